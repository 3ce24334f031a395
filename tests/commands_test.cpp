// Commands for files, volumes, devices and targets, checked against a test
// double of the session: the exact text each method sends, what it refuses
// to send, and what it makes of the reply.

#include <string>

#include <gtest/gtest.h>

#include "protocol/qzsp.h"
#include "protocol/qzspConnection.h"
#include "tests/support/commandCases.h"
#include "tests/support/fakeServiceControl.h"
#include "tests/support/fakeTransport.h"

namespace {

using qzsp::CacheMode;
using qzsp::SectorSize;
using qzsp::ServiceControl;
using qzsp::TargetType;
using qzsp::XCopyMode;
using qztest::caseName;
using qztest::done;
using qztest::outcome;
using qztest::RefusalCase;
using qztest::ReplyCase;
using qztest::WireCase;

// One record that satisfies every method's reading, so that the wire cases
// test only what is sent.
const char* const ANY_REPLY = "200 OK\r\n"
                              "Name=\"vol\"\r\nBytesPerLogicalSector=\"512\"\r\nBytesPerPhysicalSector=\"4096\"\r\n"
                              "DeviceName=\"img1\"\r\nDeviceId=\"0x01\"\r\nDeviceType=\"Image file\"\r\n"
                              "DeviceBusType=\"iScsi\"\r\nFreeSpace=\"1\"\r\nDiskSize=\"1\"\r\n\r\n";

class CommandWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(CommandWire, SendsExactlyThisCommand)
{
    // The shared reply lets every method finish its reading, so a failing case points to the
    // command text.
    qztest::expectSent(GetParam(), ANY_REPLY);
}

// Each row gives a case name, a call and the whole command expected from it, without a line
// ending, which the real session adds as the last test shows. Texts are compared whole, so the
// order of options, their spelling and their quotes are all fixed here. An option at its default
// is mostly left out: node -1 writes nothing while node 0 writes -node:"0", and clustered appears
// only when false. A target's alias and devices are the exception and are written even when empty.
const WireCase WIRE_CASES[] = {
    // The volume path goes bare and unchecked, blanks and all.
    {"VolumePropsPathBare", [](ServiceControl& s) { s.getVolumeProps("D:/My Disks"); },
     "QueryVolumeProperties D:/My Disks"},
    {"CreateDir", [](ServiceControl& s) { s.createDir("D:/vols/new dir"); },
     R"(control FileBrowser -CreateDir:"D:/vols/new dir")"},
    {"GetSetting", [](ServiceControl& s) { s.get("DefaultStoragePoolPath"); }, "get DefaultStoragePoolPath"},
    {"RemoveDeviceBothFlagsUnquoted", [](ServiceControl& s) { s.removeDevice("0x01", true, true); },
     "remove 0x01 -StoredData:1 -DeviceFolder:1"},
    {"RemoveDeviceNoFlags", [](ServiceControl& s) { s.removeDevice("0x01", false, false); }, "remove 0x01"},
    {"RemoveDeviceFolderOnly", [](ServiceControl& s) { s.removeDevice("0x01", false, true); },
     "remove 0x01 -DeviceFolder:1"},
    {"CreateDeviceNodeZeroReadOnly", [](ServiceControl& s) { s.createDevice("img1", "D:/h.qzdsk", 0, true); },
     R"(add img1 -file:"D:/h.qzdsk" -node:"0" -readonly:"1")"},
    {"CreateDeviceNoNode", [](ServiceControl& s) { s.createDevice("img1", "D:/h.qzdsk", -1, false); },
     R"(add img1 -file:"D:/h.qzdsk")"},
    {"FreeSpace", [](ServiceControl& s) { s.getFreeSpace("D:/"); }, R"(control FileBrowser -GetFreeSpace:"D:/")"},
    {"DiskSize", [](ServiceControl& s) { s.getDiskSize("D:/"); }, R"(control FileBrowser -GetDiskSize:"D:/")"},
    {"TargetAlwaysWritesAliasAndDevices",
     [](ServiceControl& s) { s.createTarget("t1", "", "", true, TargetType::standard, -1, XCopyMode::Mode0); },
     R"(addtarget t1 -alias:"" -devices:"")"},
    {"TargetEveryOptionInKeyOrder",
     [](ServiceControl& s) { s.createTarget("iqn.x:t1", "a1", "d1", false, TargetType::vvols, 2, XCopyMode::Mode3); },
     R"(addtarget iqn.x:t1 -alias:"a1" -clustered:"0" -devices:"d1" -node:"2" -targetType:"vvols" -XcopyMode:"3")"},
    {"TargetNodeZero",
     [](ServiceControl& s) { s.createTarget("t1", "a", "", true, TargetType::standard, 0, XCopyMode::Mode0); },
     R"(addtarget t1 -alias:"a" -devices:"" -node:"0")"},
    {"ImageEveryOptionInKeyOrder",
     [](ServiceControl& s) {
         // Every flag is set and every text filled, so each option must appear. The order is not
         // alphabetical: SectorSize comes before Password.
         s.createImageFile("D:/i.img", 1024, true, SectorSize::Size4096, true, "user1", "pw1", true, true, true);
     },
     R"(control ImageFile -CreateImage:"D:/i.img" -Size:"1024" -Compressed:"1" -DeferredInit:"1" -Encrypted:"1")"
     R"( -Flat:"1" -SectorSize:"4096" -Password:"pw1" -Username:"user1" -ZeroOut:"1")"},
    {"ImageNoOption",
     [](ServiceControl& s) {
         // The size is the largest unsigned 64-bit number, which would come out as -1 if it passed
         // through a signed type. False flags, empty credentials and the 512-byte sector size add
         // nothing to the command.
         s.createImageFile("D:/i.img", 18446744073709551615ull, false, SectorSize::Size512, false, "", "", false,
                           false, false);
     },
     R"(control ImageFile -CreateImage:"D:/i.img" -Size:"18446744073709551615")"},
    {"ImageSectorSizeZeroIsWritten",
     [](ServiceControl& s) {
         // The sector size left out is Size512, not None, so a value of zero is written as an
         // explicit "0".
         s.createImageFile("i.img", 1, false, SectorSize::None, false, "", "", false, false, false);
     },
     R"(control ImageFile -CreateImage:"i.img" -Size:"1" -SectorSize:"0")"},
    {"HeaderDefaultsSendTemplateAlone",
     [](ServiceControl& s) {
         // These are the values that add no option: cache mode None, cache size 0, an empty L2
         // path, 512-byte logical and 4096-byte physical sectors. Only the fixed part of the
         // command and the three caller values remain.
         s.createImgHeader("D:/h.qzdsk", "D:/i.img", 10, false, CacheMode::None, 0, CacheMode::None, 0, "",
                           SectorSize::Size512, SectorSize::Size4096);
     },
     R"(control ImageFile -CreateHeader:"" -DeviceHeaderPath:"D:/h.qzdsk" -file:"D:/i.img" -Size:"10")"},
    {"HeaderEveryOptionInKeyOrder",
     [](ServiceControl& s) {
         // The sector sizes are swapped against their defaults, 4096 logical and 512 physical,
         // because either one at its default would be left out. The two cache modes and the two
         // cache sizes also differ from each other, so a mix-up between the first cache and L2
         // would show in the text.
         s.createImgHeader("h", "f", 10, true, CacheMode::WriteBack, 64, CacheMode::WriteThrough, 128, "l2.qzdsk",
                           SectorSize::Size4096, SectorSize::Size512);
     },
     R"(control ImageFile -CreateHeader:"" -DeviceHeaderPath:"h" -file:"f" -Size:"10" -CacheMode:"wb")"
     R"( -CacheSizeMB:"64" -L2CacheMode:"wt" -L2CacheSizeMB:"128" -storage:"l2.qzdsk" -sectorSize:"4096")"
     R"( -psectorSize:"512" -readonly:"1")"},
    {"HeaderCacheSizeWithoutMode",
     [](ServiceControl& s) {
         // Mode and size are decided separately: the size of 2 is written although the mode is
         // None and leaves no -CacheMode.
         s.createImgHeader("h", "f", 10, false, CacheMode::None, 2, CacheMode::None, 0, "", SectorSize::Size512,
                           SectorSize::Size4096);
     },
     R"(control ImageFile -CreateHeader:"" -DeviceHeaderPath:"h" -file:"f" -Size:"10" -CacheSizeMB:"2")"},
    {"CheckExists", [](ServiceControl& s) { s.checkFileExists("D:/i.img"); },
     R"(control FileBrowser -CheckExists:"D:/i.img")"},
    {"ExtendKeepsSign", [](ServiceControl& s) { s.extendImageSize("0x01", -5); }, R"(control 0x01 -Extend:"-5")"},
    {"DetachFromTarget", [](ServiceControl& s) { s.removeDeviceFromTarget("0x10", "img1"); },
     R"(targetdevices 0x10 -remove:"img1")"},
};

// caseName supplies the name for each instance, so a failure names its row. GoogleTest needs these
// names to be unique within the suite and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Commands, CommandWire, ::testing::ValuesIn(WIRE_CASES), caseName<WireCase>);

// Values that cannot be written: nothing may reach the session.
class CommandRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CommandRefusal, ThrowsAndSendsNothing)
{
    // ANY_REPLY would satisfy the method if its command did go out, so a missing refusal is not
    // hidden behind a reading error.
    qztest::expectRefused(GetParam(), ANY_REPLY);
}

// Each row holds a call and the full text of the exception it must raise. Three rules are covered:
// an enum value must be in its table, a quoted value must not hold a double quote, and a bare
// value must not hold a blank or a tab. A quote would end the value early, so that D:/x" -Other:"y
// would add an option of its own, and a blank in a bare word would do the same.
const RefusalCase REFUSAL_CASES[] = {
    {"XCopyModeOutsideTable",
     [](ServiceControl& s) { s.createTarget("t1", "", "", true, TargetType::standard, -1, XCopyMode(5)); },
     "ParsingError: Invalid enum value (5) for XCopyMode: Bad message"},
    {"TargetTypeOutsideTable",
     [](ServiceControl& s) { s.createTarget("t1", "", "", true, TargetType(2), -1, XCopyMode::Mode0); },
     "ParsingError: Invalid enum value (2) for TargetType: Bad message"},
    {"ImageSectorSizeOutsideTable",
     [](ServiceControl& s) { s.createImageFile("i", 1, false, SectorSize(1024), false, "", "", false, false, false); },
     "ParsingError: Invalid enum value (1024) for SectorSize: Bad message"},
    {"HeaderCacheModeOutsideTable",
     [](ServiceControl& s) {
         // The cast compiles for a number that has no enumerator, so the check has to happen at
         // run time, when the value is turned into text.
         s.createImgHeader("h", "f", 1, false, CacheMode(3), 0, CacheMode::None, 0, "", SectorSize::Size512,
                           SectorSize::Size4096);
     },
     "ParsingError: Invalid enum value (3) for CacheMode: Bad message"},
    {"HeaderPhysicalSectorOutsideTable",
     [](ServiceControl& s) {
         // The logical size is valid here and only the physical one is not, so both sector
         // arguments have to be checked, although the message names just the type.
         s.createImgHeader("h", "f", 1, false, CacheMode::None, 0, CacheMode::None, 0, "", SectorSize::Size512,
                           SectorSize(1));
     },
     "ParsingError: Invalid enum value (1) for SectorSize: Bad message"},
    // Caller text that would change the command: the message names the
    // argument and never shows the value.
    {"QuoteInQuotedPath", [](ServiceControl& s) { s.createDir(R"(D:/x" -Other:"y)"); },
     "Exception 22: Argument 'path' must not hold a double quote: Invalid argument"},
    {"QuoteInPassword",
     [](ServiceControl& s) {
         // The value is split by a quote so that the expected message, compared in full, also
         // proves that no part of the password is repeated in it.
         s.createImageFile("i", 1, false, SectorSize::Size512, false, "u", "se\"cret", false, false, false);
     },
     "Exception 22: Argument 'password' must not hold a double quote: Invalid argument"},
    {"QuoteInL2Header",
     [](ServiceControl& s) {
         // An empty L2 path is simply left out, but one that is given goes through the same quote
         // check as the other paths.
         s.createImgHeader("h", "f", 1, false, CacheMode::None, 0, CacheMode::None, 0, "l\"2", SectorSize::Size512,
                           SectorSize::Size4096);
     },
     "Exception 22: Argument 'l2HeaderPath' must not hold a double quote: Invalid argument"},
    {"QuoteInAlias",
     [](ServiceControl& s) { s.createTarget("t1", "a\"", "", true, TargetType::standard, -1, XCopyMode::Mode0); },
     "Exception 22: Argument 'alias' must not hold a double quote: Invalid argument"},
    {"QuoteInDetachedDeviceName", [](ServiceControl& s) { s.removeDeviceFromTarget("0x10", "img\"1"); },
     "Exception 22: Argument 'deviceName' must not hold a double quote: Invalid argument"},
    {"BlankInBareDeviceName", [](ServiceControl& s) { s.createDevice("img1 -other", "h", -1, false); },
     "Exception 22: Argument 'name' must not hold a blank or a tab: Invalid argument"},
    {"TabInBareTargetName",
     [](ServiceControl& s) { s.createTarget("t\t1", "", "", true, TargetType::standard, -1, XCopyMode::Mode0); },
     "Exception 22: Argument 'name' must not hold a blank or a tab: Invalid argument"},
    {"BlankInBareSettingName", [](ServiceControl& s) { s.get("nolisten x"); },
     "Exception 22: Argument 'name' must not hold a blank or a tab: Invalid argument"},
};

INSTANTIATE_TEST_SUITE_P(Commands, CommandRefusal, ::testing::ValuesIn(REFUSAL_CASES), caseName<RefusalCase>);

// What each method makes of a reply.
class CommandReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(CommandReply, ReadsTheReply)
{
    // Replies are canned here, so what is tested is the result or the error that a method draws
    // from them.
    qztest::expectRead(GetParam());
}

// Results are turned into text so that numbers, flags and error messages all fit the one
// expected-string column of the table.
std::string freeSpace(ServiceControl& s)
{
    return std::to_string(s.getFreeSpace("D:/"));
}

// The two words keep a false answer apart from an error, whose text would appear in the same
// column.
std::string exists(ServiceControl& s)
{
    return s.checkFileExists("D:/i.img") ? "exists" : "absent";
}

// A failure value far longer than a recursive matcher's stack would take.
const std::string LONG_FAILURE_REPLY = "200 OK\r\nCheckExists=\"Failed" + std::string(200000, 'x') + "\"\r\n\r\n";

// createDir returns nothing, so done wraps it into a query that yields "done" when no exception is
// thrown.
const qztest::Query createDir = done([](ServiceControl& s) { s.createDir("D:/d"); });

// Rows hold a name, the raw reply, the query and the expected text. A status outside 200 to 299
// wins over any key: 299 passes and 300 fails. A value starting with "Failed:", in that exact
// case, becomes error 500 with the trimmed reason, or with the whole value if no reason follows.
// Other free space text goes to stoull, so "123abc" gives 123 and "failed: x" gives
// invalid_argument. The strings and createDir used by the rows must be defined above, since
// namespace-scope objects in one source file are initialized in order.
const ReplyCase REPLY_CASES[] = {
    {"SettingValue", "200 OK\r\nValue=\"D:/pool\"\r\n\r\n",
     [](ServiceControl& s) { return s.get("DefaultStoragePoolPath"); }, "D:/pool"},
    {"SettingAbsentIsEmpty", "200 OK\r\n\r\n",
     [](ServiceControl& s) { return std::string("[") + s.get("nolisten") + "]"; }, "[]"},
    {"SettingFromFirstRecordOnly", "200 OK\r\nValue=\"first\"\r\nValue=\"second\"\r\n\r\n",
     [](ServiceControl& s) { return s.get("x"); }, "first"},
    {"FreeSpace", "200 OK\r\nFreeSpace=\"18446744073709551615\"\r\n\r\n", freeSpace, "18446744073709551615"},
    {"FreeSpaceStopsAtNonDigit", "200 OK\r\nFreeSpace=\"123abc\"\r\n\r\n", freeSpace, "123"},
    {"FreeSpaceFailure", "200 OK\r\nFreeSpace=\"Failed: access denied \"\r\n\r\n", freeSpace,
     "ServiceError 500: access denied: Server Error (500)"},
    // A failure without a reason is still a failure.
    {"FreeSpaceBareFailure", "200 OK\r\nFreeSpace=\"Failed:\"\r\n\r\n", freeSpace,
     "ServiceError 500: Failed: Server Error (500)"},
    {"FreeSpaceLowerCaseIsNoFailure", "200 OK\r\nFreeSpace=\"failed: x\"\r\n\r\n", freeSpace,
     "invalid_argument: stoull"},
    {"FreeSpaceAbsent", "200 OK\r\n\r\n", freeSpace, "invalid_argument: stoull"},
    {"FreeSpaceBeyond64Bits", "200 OK\r\nFreeSpace=\"18446744073709551616\"\r\n\r\n", freeSpace,
     "out_of_range: stoull"},
    {"FailureInLaterRecordIgnored", "200 OK\r\nFreeSpace=\"10\"\r\nFreeSpace=\"Failed: x\"\r\n\r\n", freeSpace,
     "10"},
    {"DiskSize", "200 OK\r\nDiskSize=\"4096\"\r\n\r\n",
     [](ServiceControl& s) { return std::to_string(s.getDiskSize("D:/")); }, "4096"},
    {"DiskSizeFailure", "200 OK\r\nDiskSize=\"Failed: no disk\"\r\n\r\n",
     [](ServiceControl& s) { return std::to_string(s.getDiskSize("D:/")); },
     "ServiceError 500: no disk: Server Error (500)"},
    {"CreateDirDone", "200 OK\r\nCreateDir=\"Created\"\r\n\r\n", createDir, "done"},
    {"CreateDirWithoutKey", "200 OK\r\n\r\n", createDir, "done"},
    {"CreateDirFailure", "200 OK\r\nCreateDir=\"Failed: exists\"\r\n\r\n", createDir,
     "ServiceError 500: exists: Server Error (500)"},
    {"CreateDirBareFailure", "200 OK\r\nCreateDir=\"Failed:\"\r\n\r\n", createDir,
     "ServiceError 500: Failed: Server Error (500)"},
    // The status is tested before any result key.
    {"StatusBeforeFailureKey", "404 Not Found\r\nFreeSpace=\"Failed: x\"\r\n\r\n", freeSpace,
     "ServiceError 404: Not Found: Client Error (404)"},
    {"StatusOfCommandWithoutKey", "500 Internal Error\r\n\r\n",
     done([](ServiceControl& s) { s.removeDevice("0x01", false, false); }),
     "ServiceError 500: Internal Error: Server Error (500)"},
    {"StatusJustOutsideSuccess", "300 Moved\r\n\r\n", createDir, "ServiceError 300: Moved: Undefined (300)"},
    {"StatusTopOfSuccess", "299 Fine\r\n\r\n", createDir, "done"},
    {"ExistsFailedAlone", "200 OK\r\nCheckExists=\"Failed\"\r\n\r\n", exists, "absent"},
    {"ExistsFailedWithText", "200 OK\r\nCheckExists=\"Failed: no such file\"\r\n\r\n", exists, "absent"},
    {"ExistsLowerCase", "200 OK\r\nCheckExists=\"failed\"\r\n\r\n", exists, "exists"},
    {"ExistsOk", "200 OK\r\nCheckExists=\"OK\"\r\n\r\n", exists, "exists"},
    {"ExistsWithoutKey", "200 OK\r\n\r\n", exists, "exists"},
    {"ExistsMultiLineFailed", "200 OK\r\nCheckExists=\"Failed\r\nmore\"\r\n\r\n", exists, "exists"},
    {"ExistsFailedWithCarriageReturn", "200 OK\r\nCheckExists=\"Failed\rmore\"\r\n\r\n", exists, "exists"},
    {"ExistsLongFailure", LONG_FAILURE_REPLY.c_str(), exists, "absent"},
    {"VolumeProps", "200 OK\r\nName=\"D:\"\r\nBytesPerLogicalSector=\"512\"\r\nBytesPerPhysicalSector=\"4096\"\r\n\r\n",
     [](ServiceControl& s) {
         // Reading two keys back shows that the reply's record reached the returned object. Both
         // fall back to an empty string, so a lost key would change the joined text.
         const qzsp::VolumeProps props = s.getVolumeProps("D:");
         return props.get("Name", "") + " " + props.get("BytesPerPhysicalSector", "");
     },
     "D: 4096"},
    {"VolumePropsMandatoryKey", "200 OK\r\nName=\"D:\"\r\nBytesPerPhysicalSector=\"4096\"\r\n\r\n",
     [](ServiceControl& s) {
         // The reply lacks BytesPerLogicalSector, so the call itself has to throw. The text "made"
         // would turn up only if the properties were accepted without that key.
         s.getVolumeProps("D:");
         return std::string("made");
     },
     "ParsingError: Mandatory <VolumeProps> parameter 'BytesPerLogicalSector' is empty: Bad message"},
    {"CreatedDevice",
     "200 OK\r\nDeviceName=\"img1\"\r\nDeviceId=\"0x7\"\r\nDeviceType=\"Image file\"\r\nDeviceBusType=\"iScsi\"\r\n"
     "\r\n",
     [](ServiceControl& s) { return s.createDevice("img1", "h", -1, false).get("DeviceId", ""); }, "0x7"},
    {"CreatedDeviceMandatoryKey", "200 OK\r\nDeviceName=\"img1\"\r\nDeviceType=\"Image file\"\r\n\r\n",
     [](ServiceControl& s) { return s.createDevice("img1", "h", -1, false).get("DeviceId", ""); },
     "ParsingError: Mandatory <Device> parameter 'DeviceId' is empty: Bad message"},
    {"MalformedReplyPassesThrough", "200 OK\r\nbad name=\"x\"\r\n\r\n", createDir,
     "ParsingError: Param name is invalid: bad name: Bad message"},
};

// The prefix may be shared by all three suites because the fixture name is part of each full test
// name, as in Commands/CommandReply.
INSTANTIATE_TEST_SUITE_P(Commands, CommandReply, ::testing::ValuesIn(REPLY_CASES), caseName<ReplyCase>);

// Over the real session the commands reach the transport as one line, and a
// line break anywhere in caller text stops the command before it is sent.
TEST(CommandsOverSession, SendOneLineAndRefuseLineBreaks)
{
    using ::testing::_;
    using ::testing::Return;
    // NiceMock keeps calls without an expectation, such as id and do_connect, from printing
    // warnings. The transport is shared because the session receives it while the test still sets
    // expectations on it.
    auto transport = std::make_shared<::testing::NiceMock<qztest::MockTransport>>();
    ON_CALL(*transport, id()).WillByDefault(Return("server:3261"));
    // The test never connects explicitly, so this default supplies a greeting, closed by its blank
    // line, whenever the session asks for one.
    ON_CALL(*transport, do_connect()).WillByDefault(Return("banner\r\n\r\n"));
    // The trailing line break is part of the expected argument. The rows above leave it out
    // because they stop at the session's double, while this one sees what the session passes to
    // the transport.
    EXPECT_CALL(*transport, do_request("control FileBrowser -CreateDir:\"D:/d\"\r\n"))
        .WillOnce(Return("200 OK\r\n\r\n"));
    qzsp::Connection session(transport);
    session.createDir("D:/d");

    // The cases cover a lone line feed, a lone carriage return and the pair of them, in quoted as
    // well as bare arguments. The password case shows the danger: after "pw" and a line break,
    // "list" would start a line of its own and could be read as a second command.
    const qztest::Command withLineBreaks[] = {
        [](ServiceControl& s) { s.createDir("D:/a\nb"); },
        [](ServiceControl& s) { s.removeDevice("0x\r01", false, false); },
        [](ServiceControl& s) {
            s.createImageFile("i", 1, false, SectorSize::Size512, false, "u", "pw\r\nlist", false, false, false);
        },
        [](ServiceControl& s) { s.removeHaPartner("D1", "T\n2"); },
    };
    EXPECT_CALL(*transport, do_request(_)).Times(0);
    for (const auto& invoke : withLineBreaks) {
        // The lambda returns "sent" if the command gets through, so a missed refusal shows up as
        // that word against the expected message. The message is the same for all four calls and
        // repeats neither the argument nor its value, which matters for the password.
        EXPECT_EQ(outcome([&] {
                      invoke(session);
                      return std::string("sent");
                  }),
                  "Exception 22: Command holds a line break: Invalid argument");
    }
}

} // namespace
