/*
 * Checks the text helpers behind object names, ids, server paths and image sizes, then the
 * generators that find a free device name or target alias. The helpers are plain functions driven
 * by tables of input and expected output. The generators need a server connected to a simulated
 * service, since they compare candidates with the names in the lists it reports. They build on the
 * digit split and the index text: the trailing digits of the wish set where the count starts and
 * how wide its numbers are.
 */
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "model/qzServer.h"
#include "model/qzServerDetail.h"
#include "model/qzUtils.h"
#include "protocol/qzspResponse.h"
#include "tests/support/modelTest.h"
#include "tests/support/simStorage.h"

namespace {

using qz::detail::appendPath;
using qz::detail::digiTailCut;
using qz::detail::isObjectId;
using qz::detail::isTargetName;
using qz::detail::replaceFileName;
using qztest::failureOf;
using Lines = std::vector<std::string>;
using Pair = std::pair<std::string, std::string>;

// Splits a name into a head and its trailing digits. With a limit of 4, "disk12345" leaves its
// first digit in the head: "disk1" and "2345". The digits stay text, so the zeros of "007" still
// tell the width.
TEST(NameTextTest, DigitTailSplitsAtMostMaxTrailingDigits)
{
    struct Case {
        std::string text;
        unsigned long max;
        Pair split;
    };
    const Case cases[] = {
        {"storage1", 4, {"storage", "1"}},
        {"disk12345", 4, {"disk1", "2345"}},
        {"1234", 4, {"", "1234"}},
        {"lun007", 4, {"lun", "007"}},
        {"disk", 4, {"disk", ""}},
        {"disk1x", 4, {"disk1x", ""}}, // only a tail counts
        {"disk12", 0, {"disk12", ""}},
        {"", 4, {"", ""}},
        {"a\xd9\xa3", 4, {"a\xd9\xa3", ""}}, // a non-ASCII digit is no digit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(digiTailCut(c.text, c.max), c.split);
    }
}

// The index is padded with zeros to the width, cut to seven characters from the left, and then
// reduced to its last maxLength characters. The first cut can lose the number itself: 9 at width 8
// is "00000009" and comes out as seven zeros. The second drops leading digits, as in 12345 to
// "2345".
TEST(NameTextTest, IndexTextIsPaddedToAMinimumWidthThenCut)
{
    struct Case {
        unsigned short index;
        unsigned long width, maxLength;
        std::string text;
    };
    const Case cases[] = {
        {7, 0, 4, "7"},         {7, 3, 4, "007"},      {1000, 3, 4, "1000"},  {12345, 0, 4, "2345"},
        {12345, 0, 10, "12345"}, {9, 7, 10, "0000009"}, // 7 characters fill the buffer
        {9, 8, 10, "0000000"},  // a wider field is cut to what the buffer holds
        {9, 1000000, 10, "0000000"}, {65535, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " width " + std::to_string(c.width));
        EXPECT_EQ(qz::idxstr(c.index, c.width, c.maxLength), c.text);
    }
    EXPECT_EQ(qz::strtail("abcdef", 4), "cdef");
    EXPECT_EQ(qz::strtail("ab", 4), "ab");
    EXPECT_EQ(qz::strtail("abcd", 4), "abcd");
}

// A target name is recognised by its prefix alone, so the bare prefix counts as one.
TEST(NameTextTest, TargetNamesAndObjectIds)
{
    EXPECT_TRUE(isTargetName(qz::IQN_PREFIX));
    EXPECT_TRUE(isTargetName(qz::IQN_PREFIX + ":host-disk1"));
    EXPECT_FALSE(isTargetName("IQN.2026-12.org.qzlib:host-disk1")); // case counts
    EXPECT_FALSE(isTargetName(qz::IQN_PREFIX.substr(0, qz::IQN_PREFIX.size() - 1)));
    EXPECT_FALSE(isTargetName(""));
    EXPECT_FALSE(isTargetName("disk1"));

    struct Case {
        std::string text;
        bool id;
    };
    // An id is a lower-case "0x" and exactly 16 hex digits of either case, with nothing around
    // them. The characters '@', 'G' and 'g' lie just outside the letter ranges and catch a bound
    // that is off by one. The last text is built with an explicit length to keep its zero byte: it
    // has the right 18 characters, so only the digit check can reject it.
    const Case cases[] = {
        {"0x0000000000001F01", true},
        {"0xabcdef0123456789", true},
        {"0xAbCdEf0123456789", true},
        {"0X0000000000001F01", false},
        {"0x000000000001F01", false},  // 15 digits
        {"0x00000000000001F01", false}, // 17 digits
        {"0x000000000000IF01", false},
        {"0x000000000000001g", false},
        {"0x000000000000001G", false},
        {"0x000000000000001@", false},
        {"0x", false},
        {"", false},
        {"1F01", false},
        {" 0x0000000000001F01", false},
        {"0x0000000000001F01 ", false},
        {"0x-000000000001F01", false},
        {std::string("0x0000000000001F0\0", 18), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isObjectId(c.text), c.id);
    }
}

// A forward slash is an ordinary character in these paths, neither a separator nor a reason to
// leave out the backslash.
TEST(NameTextTest, ServerPathsUseBackslashesOnly)
{
    struct Join {
        std::string directory, name, path;
    };
    // A backslash is put in unless the directory is empty or already ends with one. "pool/"
    // therefore becomes "pool/\a".
    const Join joins[] = {
        {"", "a", "a"},
        {"pool\\", "a", "pool\\a"},
        {"pool", "a", "pool\\a"},
        {"pool", "\\a", "pool\\\\a"}, // the name is taken as it is
        {"pool/", "a", "pool/\\a"},
        {"My Computer\\D\\Pool", "disk1.img", "My Computer\\D\\Pool\\disk1.img"},
    };
    for (const Join& j : joins)
        EXPECT_EQ(appendPath(j.directory, j.name), j.path) << j.directory << " + " << j.name;

    struct Split {
        std::string path, replaced, directory; // the file name put in is "new.qzdsk"
    };
    // Both functions cut at the last backslash; replaceFileName keeps it and getDirPath drops it.
    // As a result "\disk1" and "disk1.qzdsk" both have an empty directory.
    const Split splits[] = {
        {"pool\\images\\disk1.qzdsk", "pool\\images\\new.qzdsk", "pool\\images"},
        {"disk1.qzdsk", "new.qzdsk", ""},
        {"pool\\", "pool\\new.qzdsk", "pool"},
        {"\\disk1", "\\new.qzdsk", ""},
        {"a/b\\c/d", "a/b\\new.qzdsk", "a/b"},
        {"", "new.qzdsk", ""},
    };
    for (const Split& s : splits) {
        SCOPED_TRACE(s.path);
        EXPECT_EQ(replaceFileName(s.path, "new.qzdsk"), s.replaced);
        EXPECT_EQ(qz::getDirPath(s.path), s.directory);
    }
}

// The size is the high word times 2^32 plus the low word: 2 * 4294967296 + 2147483648 =
// 10737418240.
TEST(NameTextTest, ImageSizeJoinsTheTwoWords)
{
    struct Case {
        const char* name;
        qztest::Record keys;
        std::string result; // the size, or the failure
    };
    // An absent word counts as 0. A low word above 32 bits loses its upper part and does not
    // carry: 4294967301 is 2^32 + 5, so only 5 is added to the high word's 2^32.
    const Case cases[] = {
        {"10 GiB", {{"ImageSizeHigh", "2"}, {"ImageSizeLow", "2147483648"}}, "10737418240"},
        {"absent keys", {}, "0"},
        {"low word cut to 32 bits", {{"ImageSizeHigh", "1"}, {"ImageSizeLow", "4294967301"}}, "4294967301"},
        {"low word alone", {{"ImageSizeLow", "4294967296"}}, "0"},
        {"not a number", {{"ImageSizeHigh", "x"}}, "stoul"},
        {"beyond unsigned long", {{"ImageSizeLow", "99999999999999999999"}}, "stoul"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record comes from parsing a reply text, so the keys reach imageSize in the form that
        // the response parser gives them.
        std::string reply = "200 OK\r\n";
        for (const auto& [key, value] : c.keys)
            reply += key + "=\"" + value + "\"\r\n";
        const qzsp::Response::Params record = qzsp::Response(reply + "\r\n").params;
        std::string result;
        const std::string failure = failureOf([&] { result = std::to_string(qz::imageSize(record)); });
        // An empty failure means that the call returned, and then the size is compared.
        EXPECT_EQ(failure.empty() ? result : failure, c.result);
    }
}

class NameGeneratorTest : public qztest::StorageTest {
protected:
    std::shared_ptr<qz::Server> connect() { return connectAs("", ""); }

    void addDevices(const Lines& names)
    {
        for (const std::string& name : names)
            svc.addDevice({{"DeviceName", name}, {"DeviceType", "Image file"}});
    }
    void addAliases(const Lines& aliases)
    {
        // The prefix keeps the target's name different from its alias, so a test can tell which of
        // the two blocks a candidate.
        for (const std::string& alias : aliases)
            svc.addTarget({{"TargetName", "iqn.t-" + alias}, {"TargetAlias", alias}});
    }
    // head, head1 ... head<last>.
    static Lines numbered(const std::string& head, unsigned last, unsigned first = 0)
    {
        Lines names;
        // Index 0 stands for the bare head, as it does in the generators: numbered("x", 2) gives
        // x, x1, x2.
        for (unsigned n = first; n <= last; ++n)
            names.push_back(n == 0 ? head : head + std::to_string(n));
        return names;
    }
};

// The base itself is the first candidate and the index grows until head, number and suffix
// together are free.
TEST_F(NameGeneratorTest, DeviceNamesCountOnFromTheBase)
{
    struct Case {
        Lines taken;
        std::string base, suffix, name;
    };
    // Numbers keep at least the width of the digits in the base. "x9999" splits into "x" and 9999;
    // when it is taken the index wraps to 0, the bare "x", and then goes on to 1, written "x0001".
    // A base without digits starts at index 0, so "disk" is tried before "disk1".
    const Case cases[] = {
        {{"storage1", "storage2"}, "storage1", "", "storage3"},
        {{}, "storage1", "", "storage1"},
        {{"disk1"}, "disk1", "-ha", "disk1-ha"}, // the number comes before the suffix
        {{"disk1-ha"}, "disk1", "-ha", "disk2-ha"},
        {{"lun007", "lun008"}, "lun007", "", "lun009"},
        {{"lun999"}, "lun999", "", "lun1000"}, // the width is a minimum
        {{"disk"}, "disk", "", "disk1"},
        {{"disk", "disk1"}, "disk", "", "disk2"},
        {{}, "disk00", "", "disk"}, // index 0 is the bare head
        {{"disk"}, "disk00", "", "disk01"},
        {{}, "disk12345", "", "disk12345"},
        {{"disk12345"}, "disk12345", "", "disk12346"},
        {{"disk12345", "disk12346"}, "disk12345", "", "disk12347"},
        {{"x9999"}, "x9999", "", "x"}, // 9999 is followed by 0
        {{"x9999", "x"}, "x9999", "", "x0001"},
        {{"Storage1"}, "storage1", "", "storage1"}, // compared exactly
        {{}, "", "", ""},
        {{}, "", "-ha", "-ha"},
        {{"-ha"}, "", "-ha", "1-ha"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base + c.suffix + " -> " + c.name);
        // The names taken in one case must not block those of the next.
        qztest::StorageService service;
        for (const std::string& name : c.taken)
            service.addDevice({{"DeviceName", name}, {"DeviceType", "Image file"}});
        const auto server = qz::Server::create(service.address(), "", "");
        EXPECT_EQ(server->genDeviceName(c.base, c.suffix), c.name);
    }
}

// Only names are compared. An id that belongs to a device is returned unchanged, because no device
// bears it as a name.
TEST_F(NameGeneratorTest, DeviceIdsDoNotBlockAName)
{
    const std::string id = svc.addDevice({{"DeviceName", "disk1"}, {"DeviceType", "Image file"}});
    EXPECT_EQ(connect()->genDeviceName(id, ""), id);
}

// The search makes 9999 tries over the 10000 indexes 0 to 9999, so the one just before the start
// is left out.
TEST_F(NameGeneratorTest, ExhaustedSearchNeverTriesTheIndexBeforeItsStart)
{
    // From index 0 the last candidate is 9998: with x9999 free the search
    // still fails.
    addDevices(numbered("x", 9998));
    const auto server = connect();
    EXPECT_EQ(failureOf([&] { server->genDeviceName("x", ""); }),
              "generic 17: Failed to generate new device name 'x': File exists");
    // With four digits in the base the candidate after the bare "x" is "x0001", a different text
    // from the taken "x1".
    EXPECT_EQ(server->genDeviceName("x0000", ""), "x0001");
    // From index 5 the candidates are 5..9999, then the bare head, then 1..3;
    // 4 is never tried.
    svc.addDevice({{"DeviceName", "x9999"}, {"DeviceType", "Image file"}});
    svc.removeDevice("x4");
    svc.removeDevice("x3");
    // The list just read still counts as fresh, so the changes above need a forced read to be
    // seen.
    server->update(true);
    EXPECT_EQ(server->genDeviceName("x5", ""), "x3");
    svc.addDevice({{"DeviceName", "x3"}, {"DeviceType", "Image file"}});
    server->update(true);
    // Now x4 is the only free index and the search from 5 fails. Starting at 4 finds it at once.
    EXPECT_EQ(failureOf([&] { server->genDeviceName("x5", ""); }),
              "generic 17: Failed to generate new device name 'x5': File exists");
    EXPECT_EQ(server->genDeviceName("x4", ""), "x4");
}

// An empty alias is treated as "storage1"; from there the search works as it does for devices,
// without a suffix.
TEST_F(NameGeneratorTest, TargetAliasesCompareOnlyAliases)
{
    // A target named storage1 or with the id as its name does not block.
    svc.addTarget({{"TargetName", "storage1"}, {"TargetAlias", "other"}});
    const auto server = connect();
    EXPECT_EQ(server->genTargetAlias(""), "storage1");
    EXPECT_EQ(server->genTargetAlias("other"), "other1");

    addAliases({"storage1", "storage2", "disk", "Lun7"});
    server->update(true);
    struct Case {
        std::string alias, generated;
    };
    // The comparison minds case: "lun7" is free although "Lun7" is taken, whereas "Lun7" moves on
    // to "Lun8".
    const Case cases[] = {
        {"", "storage3"}, {"storage1", "storage3"}, {"storage2", "storage3"},
        {"disk", "disk1"}, {"lun7", "lun7"},        {"Lun7", "Lun8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server->genTargetAlias(c.alias), c.generated) << c.alias;
}

// Starting from 1 the tries end at 9999, so the free bare "storage" is not reached. The message
// shows the alias that was put in for the empty one.
TEST_F(NameGeneratorTest, EmptyAliasFailsUnderItsStandInName)
{
    addAliases(numbered("storage", 9999, 1));
    const auto server = connect();
    EXPECT_EQ(failureOf([&] { server->genTargetAlias(""); }),
              "generic 17: Failed to generate new target alias 'storage1': File exists");
    EXPECT_EQ(server->genTargetAlias("storage7"), "storage"); // after 9999 comes the bare head
}

// Four calls share one read of each list, as the generators reuse a list while it is fresh.
TEST_F(NameGeneratorTest, GeneratorsReadOnlyAStaleList)
{
    addDevices({"storage1"});
    addAliases({"storage1"});
    const auto server = connect();
    EXPECT_EQ(server->genDeviceName("storage1", ""), "storage2");
    EXPECT_EQ(server->genDeviceName("storage1", "-ha"), "storage1-ha");
    EXPECT_EQ(server->genTargetAlias(""), "storage2");
    EXPECT_EQ(server->genTargetAlias("a"), "a");
    EXPECT_EQ(svc.commands(), (Lines{"list", "list -what:targets"}));

    // Nothing is reserved: a name the service took since the last read is
    // offered until the list is read again.
    addDevices({"storage2"});
    EXPECT_EQ(server->genDeviceName("storage1", ""), "storage2");
    // Outlasts the time for which a list counts as fresh. The next call reads the devices again,
    // but not the targets, which a device name does not need.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(server->genDeviceName("storage1", ""), "storage3");
    EXPECT_EQ(svc.commands(), (Lines{"list", "list -what:targets", "list"}));
}

// A failed read must not pass for an empty list, which would offer the taken "storage1".
TEST_F(NameGeneratorTest, FailedReadPropagatesAndLeavesTheServerUsable)
{
    addDevices({"storage1"});
    const auto server = connect();
    svc.intercept(qztest::refuse("list", 503, "Busy"));
    EXPECT_EQ(failureOf([&] { server->genDeviceName("storage1", ""); }), "service 503: Busy: Server Error (503)");
    // With the refusal lifted, the same server reads the list on the next call and finds
    // "storage1" in it.
    svc.intercept(nullptr);
    EXPECT_EQ(server->genDeviceName("storage1", ""), "storage2");
}

} // namespace
