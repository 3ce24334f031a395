// Every caller text that the command catalogue places, one row each: a text
// that would end its place early is refused before anything is sent, naming
// the argument; the characters that cannot end it go out as given.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "protocol/qzsp.h"
#include "tests/support/commandCases.h"
#include "tests/support/fakeServiceControl.h"

namespace {

using namespace qzsp;
using qztest::FakeServiceControl;
using qztest::outcome;

// The kind of place decides which characters can end it. The test picks its breaking text, the
// wording of the refusal and its harmless text from it. The last kind is the fallback of that
// choice, so a new kind needs a branch of its own there.
enum class Place {
    Quoted,       // between double quotes
    Bare,         // a bare word
    PartnerValue, // an item of an HA partner map, between double quotes
};

// One text argument of one service method. The row's function puts the text under test there and
// fixed values elsewhere, so a refusal can only be about that argument.
struct Placeholder {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // characters that GoogleTest allows in a name.
    const char* name;
    // Compared letter by letter with the refusal. It need not be unique: several rows share "path"
    // or "deviceId".
    const char* argument; // as the refusal names it
    Place place;
    std::function<void(ServiceControl&, const std::string&)> invoke;
};

HaChannelsList channel(const char* text)
{
    HaChannelsList list;
    list.push_back(HaChannel(text));
    return list;
}

// An HA header with the text in one of its places.
struct Header {
    // The defaults are short texts that no place refuses. The maps use partner 1, so a setter that
    // assigns to key 1 replaces the value and does not add a second partner.
    std::string header = "h", storage = "s", serial = "1", product = "p", vendor = "v";
    HaPartTargets targets{{1, "t"}};
    HaPartAuthData logins{{1, "l"}};
    HaPartAuthData passwords{{1, "p"}};

    void send(ServiceControl& s) const
    {
        // The maps written out here have the one key 1, like the three members, so they describe
        // the same single partner whichever text is under test.
        s.createHaHeader(header, storage, 1, serial, {{1, 1}}, {{1, HaNodeType::Sync}}, targets,
                         {{1, channel("10.0.0.1:sync:3260:1")}}, {{1, AuthType::CHAP}}, logins, passwords, {{1, 0}},
                         true, HaFailoverType::Heartbeat, 1, CacheMode::None, 0, 0, 1, product, vendor, 50);
    }
};

// Turns a setter for one member into a row's function. The setter is captured by value because the
// returned function outlives this call, being kept in the table.
template <class Set> std::function<void(ServiceControl&, const std::string&)> header(Set set)
{
    return [set](ServiceControl& s, const std::string& text) {
        // A new header for each call: the breaking text of one run cannot be left over in the
        // next.
        Header h;
        set(h, text);
        h.send(s);
    };
}

// A method that takes several texts has one row for each. The kind belongs to the argument, not to
// the method: createDevice places its name bare and its header between quotes.
const Placeholder PLACEHOLDERS[] = {
    {"CreateDirPath", "path", Place::Quoted, [](ServiceControl& s, const std::string& t) { s.createDir(t); }},
    {"SettingName", "name", Place::Bare, [](ServiceControl& s, const std::string& t) { s.get(t); }},
    {"RemoveDeviceId", "deviceId", Place::Bare,
     [](ServiceControl& s, const std::string& t) { s.removeDevice(t, false, false); }},
    {"CreateDeviceName", "name", Place::Bare,
     [](ServiceControl& s, const std::string& t) { s.createDevice(t, "h", -1, false); }},
    {"CreateDeviceHeader", "header", Place::Quoted,
     [](ServiceControl& s, const std::string& t) { s.createDevice("d", t, -1, false); }},
    {"FreeSpacePath", "path", Place::Quoted, [](ServiceControl& s, const std::string& t) { s.getFreeSpace(t); }},
    {"DiskSizePath", "path", Place::Quoted, [](ServiceControl& s, const std::string& t) { s.getDiskSize(t); }},
    {"TargetName", "name", Place::Bare,
     [](ServiceControl& s, const std::string& t) {
         s.createTarget(t, "", "", true, TargetType::standard, -1, XCopyMode::Mode0);
     }},
    {"TargetAlias", "alias", Place::Quoted,
     [](ServiceControl& s, const std::string& t) {
         s.createTarget("n", t, "", true, TargetType::standard, -1, XCopyMode::Mode0);
     }},
    {"TargetDevices", "devices", Place::Quoted,
     [](ServiceControl& s, const std::string& t) {
         s.createTarget("n", "", t, true, TargetType::standard, -1, XCopyMode::Mode0);
     }},
    {"ImagePath", "path", Place::Quoted,
     [](ServiceControl& s, const std::string& t) {
         s.createImageFile(t, 1, false, SectorSize::Size512, false, "", "", false, false, false);
     }},
    {"ImageUser", "user", Place::Quoted,
     [](ServiceControl& s, const std::string& t) {
         s.createImageFile("i", 1, false, SectorSize::Size512, false, t, "", false, false, false);
     }},
    {"ImagePassword", "password", Place::Quoted,
     [](ServiceControl& s, const std::string& t) {
         // The user stays empty here, and still the harmless password is expected in the command.
         s.createImageFile("i", 1, false, SectorSize::Size512, false, "", t, false, false, false);
     }},
    {"ImgHeaderHeader", "header", Place::Quoted,
     [](ServiceControl& s, const std::string& t) {
         s.createImgHeader(t, "f", 1, false, CacheMode::None, 0, CacheMode::None, 0, "", SectorSize::Size512,
                           SectorSize::Size4096);
     }},
    {"ImgHeaderFile", "file", Place::Quoted,
     [](ServiceControl& s, const std::string& t) {
         s.createImgHeader("h", t, 1, false, CacheMode::None, 0, CacheMode::None, 0, "", SectorSize::Size512,
                           SectorSize::Size4096);
     }},
    {"ImgHeaderL2Path", "l2HeaderPath", Place::Quoted,
     [](ServiceControl& s, const std::string& t) {
         // Both cache modes are None with size 0, and the L2 path is expected in the command all
         // the same.
         s.createImgHeader("h", "f", 1, false, CacheMode::None, 0, CacheMode::None, 0, t, SectorSize::Size512,
                           SectorSize::Size4096);
     }},
    {"CheckExistsPath", "path", Place::Quoted,
     [](ServiceControl& s, const std::string& t) { s.checkFileExists(t); }},
    {"ExtendDeviceId", "deviceId", Place::Bare,
     [](ServiceControl& s, const std::string& t) { s.extendImageSize(t, 1); }},
    {"DetachTargetId", "targetId", Place::Bare,
     [](ServiceControl& s, const std::string& t) { s.removeDeviceFromTarget(t, "d"); }},
    {"DetachDeviceName", "deviceName", Place::Quoted,
     [](ServiceControl& s, const std::string& t) { s.removeDeviceFromTarget("0x1", t); }},
    {"SyncDeviceId", "deviceId", Place::Bare,
     [](ServiceControl& s, const std::string& t) { s.syncHa(t, HaSyncType::Full, ""); }},
    {"SyncPartner", "partnerTarget", Place::Quoted,
     [](ServiceControl& s, const std::string& t) { s.syncHa("D1", HaSyncType::Full, t); }},
    {"InitSyncDeviceId", "deviceId", Place::Bare,
     [](ServiceControl& s, const std::string& t) { s.initSyncHa(t, HaSyncType::Full, ""); }},
    {"InitSyncPartner", "partnerTarget", Place::Quoted,
     [](ServiceControl& s, const std::string& t) { s.initSyncHa("D1", HaSyncType::Full, t); }},
    {"RemovePartnerDeviceId", "deviceId", Place::Bare,
     [](ServiceControl& s, const std::string& t) { s.removeHaPartner(t, "T"); }},
    {"RemovePartnerTarget", "partnerTarget", Place::Quoted,
     [](ServiceControl& s, const std::string& t) { s.removeHaPartner("D1", t); }},
    {"ReserveDeviceId", "deviceId", Place::Bare,
     [](ServiceControl& s, const std::string& t) { s.reserveHaDevice(t, 1); }},
    {"ResizeDeviceId", "deviceId", Place::Bare,
     [](ServiceControl& s, const std::string& t) { s.resizeHaDevice(t, 1); }},
    {"AddPartnerDeviceId", "deviceId", Place::Bare,
     [](ServiceControl& s, const std::string& t) { s.addHaPartner(t, {}, {}, {}, {}); }},
    {"AddPartnerTargets", "targets", Place::PartnerValue,
     [](ServiceControl& s, const std::string& t) { s.addHaPartner("D1", {{1, t}}, {{1, HaNodeType::Sync}}, {}, {}); }},
    {"HaHeaderHeader", "header", Place::Quoted, header([](Header& h, const std::string& t) { h.header = t; })},
    {"HaHeaderStorage", "storage", Place::Quoted, header([](Header& h, const std::string& t) { h.storage = t; })},
    {"HaHeaderSerial", "serial", Place::Quoted, header([](Header& h, const std::string& t) { h.serial = t; })},
    {"HaHeaderProduct", "product", Place::Quoted, header([](Header& h, const std::string& t) { h.product = t; })},
    {"HaHeaderVendor", "vendor", Place::Quoted, header([](Header& h, const std::string& t) { h.vendor = t; })},
    {"HaHeaderTargets", "targets", Place::PartnerValue,
     header([](Header& h, const std::string& t) { h.targets[1] = t; })},
    {"HaHeaderLogins", "logins", Place::PartnerValue, header([](Header& h, const std::string& t) { h.logins[1] = t; })},
    {"HaHeaderPasswords", "passwords", Place::PartnerValue,
     header([](Header& h, const std::string& t) { h.passwords[1] = t; })},
};

class PlaceholderGuard : public ::testing::TestWithParam<Placeholder> {};

// GoogleTest finds this by argument lookup. Without it a failing row would be printed as the raw
// bytes of the struct.
void PrintTo(const Placeholder& p, std::ostream* os)
{
    *os << p.name;
}

TEST_P(PlaceholderGuard, RefusesWhatWouldEndThePlaceAndSendsTheRest)
{
    const Placeholder& p = GetParam();
    // What would end the place, how the refusal names it, and a text that stays inside.
    const struct {
        // The breaking text not only ends its place but goes on with something that would then
        // count: a" -Other:"b closes the quotes, adds an argument and leaves the last quote to be
        // closed by the template. The struct has no name, so the branches below refer to it as
        // decltype(place).
        std::string breaking;
        const char* described;
        // Holds characters that would end another kind of place, to show that the check is no
        // stricter than the place needs: blanks and a tab between quotes, a double quote in a bare
        // word.
        std::string harmless;
    } place = p.place == Place::Quoted ? decltype(place){"a\" -Other:\"b", "a double quote", "a b\t-x:'1'"}
              : p.place == Place::Bare ? decltype(place){"a -Other:1", "a blank or a tab", "a\"-x:'1'"}
                                       : decltype(place){"a\";#p2=b", "a double quote or a ';'", "a b-x:'1'"};
    {
        // The service would answer OK, so a text that slips through ends in "returned" or another
        // error and not in the expected refusal.
        FakeServiceControl service(qztest::OK_REPLY);
        // For the row CreateDirPath the expected text is "Exception 22: Argument 'path' must not
        // hold a double quote: Invalid argument".
        EXPECT_EQ(outcome([&] {
                      p.invoke(service, place.breaking);
                      return std::string("returned");
                  }),
                  std::string("Exception 22: Argument '") + p.argument + "' must not hold " + place.described +
                      ": Invalid argument");
        // The refusal alone is not enough: the check has to come before the command leaves.
        EXPECT_TRUE(service.sent().empty());
    }
    // The breaking text for a bare word holds a blank but no tab, so the other half of "a blank or
    // a tab" needs a run of its own.
    if (p.place == Place::Bare) {
        FakeServiceControl service(qztest::OK_REPLY);
        outcome([&] {
            p.invoke(service, "a\tb");
            return std::string();
        });
        EXPECT_TRUE(service.sent().empty()) << "a tab is refused too";
    }
    // A new service, so that its list of sent commands holds this run only.
    FakeServiceControl service(qztest::OK_REPLY);
    // The outcome is dropped on purpose. Whether the method can use this reply does not matter
    // here, only what it sent.
    outcome([&] {
        p.invoke(service, place.harmless);
        return std::string();
    });
    // Must stop the test on failure, since the next line reads the first element.
    ASSERT_EQ(service.sent().size(), 1u);
    // Finding the text whole shows that it was neither escaped nor shortened.
    EXPECT_NE(service.sent()[0].find(place.harmless), std::string::npos) << service.sent()[0];
}

// The generator copies the rows, and the lambda names each test after its row, so a single row can
// be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Catalogue, PlaceholderGuard, ::testing::ValuesIn(PLACEHOLDERS),
                         [](const ::testing::TestParamInfo<Placeholder>& info) { return std::string(info.param.name); });

} // namespace
