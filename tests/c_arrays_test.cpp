// Result arrays and single results as the exported functions hand them out
// (allocate, convert, write the out pointer only on success) and as C
// callers release them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/qzapi.h"
#include "model/qzDevice.h"
#include "model/qzHaPartnerReader.h"
#include "model/qzTarget.h"
#include "protocol/qzspError.h"
#include "protocol/qzspRecords.h"
#include "protocol/qzspTypes.h"
#include "tests/support/cStructs.h"

namespace {

using qztest::deviceOf;
using qztest::Keys;
using qztest::recordOf;
using qztest::with;

// The body of an exported list function: one QzArray block, its conversion,
// and the out pointer written only after both succeeded.
template <class Convert> void handOutArray(QzArray** out, Convert&& convert)
{
    // The block exists before the conversion runs, so a throw from convert has to pass through the
    // handler below or the block would leak. The caller's pointer is set last, which is why a test
    // can start it at null and take null afterwards as proof that nothing was handed out.
    auto* array = static_cast<QzArray*>(qzapi::allocMem(sizeof(QzArray)));
    try {
        convert(*array);
    } catch (...) {
        // Only the outer block is released here, so a convert that throws must already have
        // released its own items. The bare rethrow keeps the exception's type, which the failure
        // test matches on.
        qzapi::freeMem(array);
        throw;
    }
    *out = array;
}

// The id is derived from the name, so "img1" gets "id-img1". The type text decides which kind of
// device is built from the record, and kinds with further required keys get them added by the
// caller.
Keys deviceKeys(const std::string& name, const std::string& type)
{
    return {{"DeviceName", name}, {"DeviceId", "id-" + name}, {"DeviceType", type}, {"DeviceBusType", "Virtual"}};
}

// numaNode is a parameter so that a test can pass text that is no number: the target object is
// still built, and only its conversion fails. The device list is derived from the name, so "b"
// owns "b-d1" and "b-d2".
std::shared_ptr<qz::Target> targetOf(const std::string& name, const std::string& numaNode = "0")
{
    return std::make_shared<qz::Target>(qzsp::Target(recordOf({{"TargetName", "iqn:" + name},
                                                                {"TargetId", "0x" + name},
                                                                {"TargetAlias", name},
                                                                {"clustered", "0"},
                                                                {"TargetNumaNode", numaNode},
                                                                {"TargetDevices", name + "-d1," + name + "-d2"}})),
                                        nullptr);
}

std::shared_ptr<qzsp::HaPartner> partnerOf(short index, const std::string& authType)
{
    // A partner's fields are told apart by a prefix built from the index, so index 2 supplies
    // "ha_partner_node2_priority". The priority repeats the index, which lets a test check the
    // order of a list. The authentication type goes in unchecked, so a bad text reaches the
    // conversion.
    const std::string p = "ha_partner_node" + std::to_string(index) + "_";
    const Keys keys = {{"DeviceName", "ha1"},
                       {p + "target_name", "iqn:p" + std::to_string(index)},
                       {p + "priority", std::to_string(index)},
                       {p + "type", "Sync"},
                       {p + "sync_channels", "10.0.0.1$3260$1"},
                       {p + "sync_status", "1"},
                       {p + "sync_percent", "100"},
                       {p + "sync_type", "1"},
                       {p + "sync_elapsed_time", "0"},
                       {p + "sync_estimated_time", "0"},
                       {p + "tracker_mount_time", "0"},
                       {p + "auth_chap_type", authType},
                       {p + "auth_chap_password", "secret"}};
    return std::make_shared<qz::HaPartnerReader>(index, recordOf(keys));
}

TEST(CArray, DevicesAreSeparateBlocksOfTheirKinds)
{
    // The RAM disk gets extra keys because its conversion fails without a size and a sector size.
    // The other two kinds convert from the four common keys alone.
    const std::vector<std::shared_ptr<qz::Device>> devices = {
        deviceOf(deviceKeys("img1", "Image file")),
        deviceOf(with(deviceKeys("ram1", "RAM disk"), {{"size", "8"}, {"SectorSize", "512"}, {"PhySectorSize", "512"}})),
        deviceOf(deviceKeys("pt1", "SPTI:Disk"))};
    QzArray* out = nullptr;
    handOutArray(&out, [&](QzArray& a) { qzapi::init(a, devices); });
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->count, 3u);
    EXPECT_EQ(out->itemKind, QZ_ARRAY_DEVICES);
    // Device structures differ by kind, so the items are pointers to separate blocks, unlike
    // targets, which lie side by side in a single block.
    auto** items = static_cast<QzDevice**>(out->items);
    EXPECT_EQ(items[0]->deviceType, 0);
    // The tag checked just before is what makes this cast valid. The record has no "file" key, and
    // the field is still an empty text rather than null.
    EXPECT_STREQ(reinterpret_cast<QzImgDevice*>(items[0])->file, "");
    EXPECT_EQ(items[1]->deviceType, 2);
    EXPECT_EQ(reinterpret_cast<QzRamDisk*>(items[1])->size, 8u);
    EXPECT_EQ(items[2]->deviceType, 8);
    EXPECT_STREQ(items[2]->deviceName, "pt1");
    QzFreeArray(out);
}

TEST(CArray, TargetsAreContiguousAndCarryTheirDeviceLists)
{
    QzArray* out = nullptr;
    handOutArray(&out, [](QzArray& a) { qzapi::init(a, {targetOf("a"), targetOf("b")}); });
    ASSERT_EQ(out->count, 2u);
    EXPECT_EQ(out->itemKind, QZ_ARRAY_TARGETS);
    // The items are the structures themselves, so plain indexing steps from one target to the
    // next.
    const auto* targets = static_cast<QzTarget*>(out->items);
    EXPECT_STREQ(targets[1].targetAlias, "b");
    ASSERT_EQ(targets[1].targetDevices.count, 2u);
    EXPECT_STREQ(targets[1].targetDevices.items[1], "b-d2");
    QzFreeArray(out);
}

// A target whose record a refresh replaces right after its "TargetNumaNode"
// was read through the object.
class RefreshedTarget : public qz::Target {
public:
    // The record class is a virtual base, so this most derived class has to initialise it itself;
    // the initialiser inside qz::Target is skipped for it.
    explicit RefreshedTarget(const qzsp::Target& record) : qzsp::Target(record), qz::Target(record, nullptr) {}
    std::string get(const std::string& name, const std::string& def) const override
    {
        // The value is fetched before the record changes, so this read still returns the old text
        // while a later read of "TargetLun" through the object would return "99".
        std::string value = qz::Target::get(name, def);
        if (name == "TargetNumaNode")
            const_cast<std::map<std::string, std::string>&>(values)["TargetLun"] = "99";
        return value;
    }
};

TEST(CArray, TargetsConvertOneCopyOfTheirRecord)
{
    // The logical unit number starts at "1". A conversion that read its fields one by one from the
    // live object could pick up the "99" written half way through, so a result of 1 shows that it
    // worked on a copy.
    const auto target = std::make_shared<RefreshedTarget>(
        qzsp::Target(recordOf({{"TargetName", "iqn:a"}, {"TargetId", "0xA"}, {"TargetAlias", "a"}, {"clustered", "0"},
                               {"TargetNumaNode", "1"}, {"TargetLun", "1"}})));
    QzArray array{};
    qzapi::init(array, {std::static_pointer_cast<qz::Target>(target)});
    ASSERT_EQ(array.count, 1u);
    EXPECT_EQ(static_cast<QzTarget*>(array.items)[0].targetLun, 1);
    // The array itself is on the stack and cannot go to QzFreeArray. The element is released first
    // because it lives inside the items block that the next call frees.
    qzapi::deinit(static_cast<QzTarget*>(array.items)[0]);
    qzapi::freeMem(array.items);
}

TEST(CArray, ValueArraysOfEveryKind)
{
    QzArray* interfaces = nullptr;
    handOutArray(&interfaces, [](QzArray& a) {
        qzapi::init<QzNetInterface>(
            a, std::vector<qzsp::NetInterface>{qzsp::NetInterface(recordOf(
                   {{"address", "10.0.0.2"}, {"mask", "255.255.255.0"}, {"port", "3260"}, {"speed", "1000"}}))});
    });
    EXPECT_EQ(interfaces->itemKind, QZ_ARRAY_NET_INTERFACES);
    ASSERT_EQ(interfaces->count, 1u);
    EXPECT_STREQ(static_cast<QzNetInterface*>(interfaces->items)[0].address, "10.0.0.2");
    QzFreeArray(interfaces);

    QzArray* dir = nullptr;
    handOutArray(&dir, [](QzArray& a) {
        // Each text is split into groups, so the last word of the second one, "f", arrives as
        // group3.
        qzapi::init<QzDirItem>(a, std::vector<qzsp::DirItem>{qzsp::DirItem("a\rb c"), qzsp::DirItem("d\re f")});
    });
    EXPECT_EQ(dir->itemKind, QZ_ARRAY_DIR_ITEMS);
    ASSERT_EQ(dir->count, 2u);
    EXPECT_STREQ(static_cast<QzDirItem*>(dir->items)[1].group3, "f");
    QzFreeArray(dir);

    QzArray* sessions = nullptr;
    handOutArray(&sessions, [](QzArray& a) {
        // An empty string remains an item with a text of its own; it is neither dropped nor turned
        // into null.
        qzapi::init<char*>(a, std::vector<std::string>{"iqn.init:1", ""});
    });
    EXPECT_EQ(sessions->itemKind, QZ_ARRAY_STRINGS);
    ASSERT_EQ(sessions->count, 2u);
    EXPECT_STREQ(static_cast<char**>(sessions->items)[0], "iqn.init:1");
    EXPECT_STREQ(static_cast<char**>(sessions->items)[1], "");
    QzFreeArray(sessions);

    QzArray* partners = nullptr;
    handOutArray(&partners, [](QzArray& a) {
        // Different indexes and authentication types show that each element is converted from its
        // own partner: the second has priority 2, and "CHAP" becomes 1.
        qzapi::init<QzHaPartner>(a, std::vector<std::shared_ptr<qzsp::HaPartner>>{partnerOf(1, "None"),
                                                                                  partnerOf(2, "CHAP")});
    });
    EXPECT_EQ(partners->itemKind, QZ_ARRAY_HA_PARTNERS);
    ASSERT_EQ(partners->count, 2u);
    const auto* p = static_cast<QzHaPartner*>(partners->items);
    EXPECT_EQ(p[0].priority, 1u);
    EXPECT_EQ(p[1].priority, 2u);
    EXPECT_EQ(p[1].authChapType, 1);
    EXPECT_EQ(p[1].syncChannels.count, 1u);
    QzFreeArray(partners);
}

TEST(CArray, EmptyListsOfEveryKindHaveNoItems)
{
    // Wrapping the calls in one function type lets a single loop check the same rule for the six
    // list kinds.
    const std::vector<std::function<void(QzArray&)>> kinds = {
        [](QzArray& a) { qzapi::init(a, std::vector<std::shared_ptr<qz::Device>>()); },
        [](QzArray& a) { qzapi::init(a, std::vector<std::shared_ptr<qz::Target>>()); },
        [](QzArray& a) { qzapi::init<QzNetInterface>(a, std::vector<qzsp::NetInterface>()); },
        [](QzArray& a) { qzapi::init<QzDirItem>(a, std::vector<qzsp::DirItem>()); },
        [](QzArray& a) { qzapi::init<QzHaPartner>(a, std::vector<std::shared_ptr<qzsp::HaPartner>>()); },
        [](QzArray& a) { qzapi::init<char*>(a, std::vector<std::string>()); },
    };
    for (const auto& convert : kinds) {
        QzArray* out = nullptr;
        handOutArray(&out, convert);
        // An empty list is a success, not a failure: the array is handed out with count 0 and null
        // items. Its kind is still set, and QzFreeArray has to accept it in this form.
        EXPECT_EQ(out->count, 0u);
        EXPECT_EQ(out->items, nullptr);
        EXPECT_NE(out->itemKind, QZ_ARRAY_UNKNOWN);
        QzFreeArray(out);
    }
}

// A failed element fails the whole list: the elements before it and the item
// block are released (the sanitizer build checks), the array stays unset and
// the out pointer unwritten.
TEST(CArray, OneFailedElementFailsTheList)
{
    QzArray* out = nullptr;
    // The bad node text "x" sits third of five, so two targets are already converted when it fails
    // and two are still waiting.
    const std::vector<std::shared_ptr<qz::Target>> targets = {targetOf("a"), targetOf("b"), targetOf("c", "x"),
                                                              targetOf("d"), targetOf("e")};
    EXPECT_THROW(handOutArray(&out, [&](QzArray& a) { qzapi::init(a, targets); }), std::invalid_argument);
    EXPECT_EQ(out, nullptr);

    const std::vector<std::shared_ptr<qz::Device>> devices = {
        deviceOf(deviceKeys("img1", "Image file")), deviceOf(deviceKeys("lwc1", "LWC")),
        deviceOf(deviceKeys("img2", "Image file"))};
    // Zeroed at the start, so that the check after the failure can tell whether anything was
    // written to it.
    QzArray array{};
    EXPECT_THROW(qzapi::init(array, devices), std::invalid_argument); // LWC without "flags"
    EXPECT_TRUE(qztest::allZero(array));

    // The second partner fails because the authentication type is matched by name: "2" is refused
    // although "MutualChap" converts to the number 2. The array is reused and is still zero from
    // the failure before.
    const std::vector<std::shared_ptr<qzsp::HaPartner>> partners = {partnerOf(1, "None"), partnerOf(2, "2")};
    EXPECT_THROW(qzapi::init<QzHaPartner>(array, partners), qzsp::ParsingError);
    EXPECT_TRUE(qztest::allZero(array));
}

TEST(CArray, SinglePartnerIsOneBlockOrNothing)
{
    QzHaPartner* partner = qzapi::allocObj<QzHaPartner>(partnerOf(3, "MutualChap"));
    ASSERT_NE(partner, nullptr);
    EXPECT_STREQ(partner->targetName, "iqn:p3");
    EXPECT_STREQ(partner->authChapPassword, "secret");
    EXPECT_EQ(partner->authChapType, 2);
    QzFreeHaPartner(partner);

    // An empty authentication type is refused as well, and the exception leaves the caller no
    // pointer to release.
    EXPECT_THROW(qzapi::allocObj<QzHaPartner>(partnerOf(3, "")), qzsp::ParsingError);
}

TEST(CRelease, NullAndUnknownArraysAreLeftAlone)
{
    QzFreeArray(nullptr);
    QzFreeTarget(nullptr);
    QzFreeHaPartner(nullptr);
    QzFreeSystemInfo(nullptr);
    QzFreeVersionInfo(nullptr);
    QzFreeVolumeProps(nullptr);

    // Items whose kind the library never set cannot be released element by
    // element; the array is left as it is.
    auto* array = static_cast<QzArray*>(qzapi::allocMem(sizeof(QzArray)));
    qzapi::init<char*>(*array, std::vector<std::string>{"x"});
    array->itemKind = QZ_ARRAY_UNKNOWN;
    // With an unknown kind this call must do nothing, which the next line proves by reading the
    // text again. The right kind is then put back so that the last call can release the array.
    QzFreeArray(array);
    EXPECT_STREQ(static_cast<char**>(array->items)[0], "x");
    array->itemKind = QZ_ARRAY_STRINGS;
    QzFreeArray(array);
}

TEST(CRelease, SingleStructuresReleaseWhatTheyOwn)
{
    auto* target = static_cast<QzTarget*>(qzapi::allocMem(sizeof(QzTarget)));
    // The structures in this test are filled in blocks from allocMem because the exported release
    // functions free the block as well as the texts in it. Nothing is asserted; a leak or a double
    // release shows up only under a memory checker.
    qzapi::init(*target, qzsp::Target(targetOf("t")->record()));
    QzFreeTarget(target);

    auto* info = static_cast<QzSystemInfo*>(qzapi::allocMem(sizeof(QzSystemInfo)));
    qzapi::init(*info, qzsp::SystemInfo(recordOf({{"Architecture", "x64"},
                                                  {"CPUCount", "4"},
                                                  {"OSMajorVersion", "1"},
                                                  {"OSMinorVersion", "0"},
                                                  {"BuildNumber", "1"},
                                                  {"ServicePack", "sp"},
                                                  {"RAMTotal", "1"},
                                                  {"RAMAvailable", "1"},
                                                  {"SystemTime", "1"}})));
    QzFreeSystemInfo(info);

    auto* banner = static_cast<QzServiceInfoBanner*>(qzapi::allocMem(sizeof(QzServiceInfoBanner)));
    qzapi::init(*banner, qzsp::parse<qzsp::ServiceInfoBanner>("Qz v1 (Build 2, [Linux], Final)"));
    QzFreeVersionInfo(banner);

    auto* props = static_cast<QzVolumeProps*>(qzapi::allocMem(sizeof(QzVolumeProps)));
    qzapi::init(*props, qzsp::VolumeProps(recordOf(
                            {{"Name", "v"}, {"BytesPerLogicalSector", "512"}, {"BytesPerPhysicalSector", "512"}})));
    QzFreeVolumeProps(props);
}

} // namespace
