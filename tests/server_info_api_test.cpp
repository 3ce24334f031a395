// The server-information, file, raw-command and logger functions, called as
// a C application calls them, against the simulated storage service.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/qzapi.h"
#include "tests/support/apiTest.h"
#include "tests/support/logCapture.h"
#include "tests/support/simStorage.h"

namespace {

using Lines = std::vector<std::string>;
using qztest::lastMessage;
using qztest::takeText;

using ServerInfoApi = qztest::ApiTest;

// A missing handle and a missing argument are refused alike, but the text differs. Calls that take
// a path or command say "Invalid argument" even for the handle, while calls with a handle and one
// out parameter say "Invalid handle".
TEST_F(ServerInfoApi, ArgumentChecksComeFirstAndSendNothing)
{
    char* text = nullptr;
    uint64_t number = 0;
    QzServiceInfoBanner* banner = nullptr;
    QzSystemInfo* info = nullptr;
    QzArray* array = nullptr;
    QzVolumeProps* props = nullptr;
    // The third field is true in the rows where the handle is what is missing. QzGetVersionInfo
    // stands apart: it answers "Invalid handle" for a missing out pointer too, so its two rows
    // expect the same text.
    const Refusal cases[] = {
        {"host name, no handle", [&](QzHandle h) { return QzGetHostName(h, &text); }, true, "Invalid handle"},
        {"host name, no out", [&](QzHandle h) { return QzGetHostName(h, nullptr); }, false, "Invalid argument"},
        {"pool, no handle", [&](QzHandle h) { return QzGetStoragePool(h, &text); }, true, "Invalid handle"},
        {"pool, no out", [&](QzHandle h) { return QzGetStoragePool(h, nullptr); }, false, "Invalid argument"},
        {"set pool, no handle", [&](QzHandle h) { return QzSetStoragePool(h, "p"); }, true, "Invalid argument"},
        {"set pool, no path", [&](QzHandle h) { return QzSetStoragePool(h, nullptr); }, false, "Invalid argument"},
        {"delete, no handle", [&](QzHandle h) { return QzDeleteFile(h, "p"); }, true, "Invalid argument"},
        {"delete, no path", [&](QzHandle h) { return QzDeleteFile(h, nullptr); }, false, "Invalid argument"},
        {"disk size, no handle", [&](QzHandle h) { return QzGetDiskSize(h, "p", &number, &number); }, true,
         "Invalid argument"},
        {"disk size, no path", [&](QzHandle h) { return QzGetDiskSize(h, nullptr, &number, &number); }, false,
         "Invalid argument"},
        {"disk size, no outs", [&](QzHandle h) { return QzGetDiskSize(h, "p", nullptr, nullptr); }, false,
         "Invalid argument"},
        {"version, no handle", [&](QzHandle h) { return QzGetVersionInfo(h, &banner); }, true, "Invalid handle"},
        {"version, no out", [&](QzHandle h) { return QzGetVersionInfo(h, nullptr); }, false, "Invalid handle"},
        {"system, no handle", [&](QzHandle h) { return QzGetSystemInfo(h, &info); }, true, "Invalid handle"},
        {"system, no out", [&](QzHandle h) { return QzGetSystemInfo(h, nullptr); }, false, "Invalid argument"},
        {"interfaces, no handle", [&](QzHandle h) { return QzGetNetInterfaces(h, &array); }, true,
         "Invalid handle"},
        {"interfaces, no out", [&](QzHandle h) { return QzGetNetInterfaces(h, nullptr); }, false,
         "Invalid argument"},
        {"list dir, no handle", [&](QzHandle h) { return QzListDir(h, "p", &array); }, true, "Invalid argument"},
        {"list dir, no path", [&](QzHandle h) { return QzListDir(h, nullptr, &array); }, false, "Invalid argument"},
        {"list dir, no out", [&](QzHandle h) { return QzListDir(h, "p", nullptr); }, false, "Invalid argument"},
        {"disk props, no handle", [&](QzHandle h) { return QzGetDiskProps(h, "p", &props); }, true,
         "Invalid argument"},
        {"disk props, no path", [&](QzHandle h) { return QzGetDiskProps(h, nullptr, &props); }, false,
         "Invalid argument"},
        {"disk props, no out", [&](QzHandle h) { return QzGetDiskProps(h, "p", nullptr); }, false,
         "Invalid argument"},
        {"call, no handle", [&](QzHandle h) { return QzServerCall(h, "list", &text); }, true, "Invalid argument"},
        {"call, no command", [&](QzHandle h) { return QzServerCall(h, nullptr, &text); }, false, "Invalid argument"},
        {"call, no reply", [&](QzHandle h) { return QzServerCall(h, "list", nullptr); }, false, "Invalid argument"},
    };
    expectRefusals(cases);
    // The lambdas capture these variables by reference and share them across the rows, so a
    // refused call that wrote to its out parameter would show here once the table has run.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(number, 0u);
    EXPECT_EQ(banner, nullptr);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(props, nullptr);
    EXPECT_EQ(sent(), Lines{});
}

TEST_F(ServerInfoApi, HostNameIsTheLookedUpNameOfTheAddressAndSendsNothing)
{
    char* host = nullptr;
    ASSERT_EQ(QzGetHostName(handle, &host), QZ_OK) << lastMessage();
    // "localhost", or "localhost.localdomain" where the hosts file says so.
    const std::string name = takeText(host);
    // Searching backwards from position 0 can match only at position 0, so this is a test for a
    // prefix and accepts both spellings of the name.
    EXPECT_EQ(name.rfind("localhost", 0), 0u) << name;
    EXPECT_EQ(sent(), Lines{});
}

// The five groups are compared as text, in the order in which the banner holds them. The greeting
// is fixed when a service is built, so every row gets a service and a connection of its own.
TEST_F(ServerInfoApi, VersionInfoIsTheGreetingBanner)
{
    struct Case {
        std::string greeting;
        std::vector<std::string> groups; // empty: not a banner
    };
    // In the third row the text after "[x86]" is just a space, which gives an empty fifth group,
    // and the second line of the greeting plays no part. The fourth row has neither the "v" before
    // the number nor the bracketed part, and does not parse.
    const Case cases[] = {
        {qztest::DEFAULT_GREETING, {"Storage Management Service", "1.0.0", "100", "x64", "Test"}},
        {qztest::ESC_GREETING, {"Storage Management Service", "1.0.0", "100", "x64", "Test"}},
        {"Block Service v8.2 (Build 15402, [x86] )\r\nsecond line\r\n\r\n", {"Block Service", "8.2", "15402", "x86", ""}},
        {"Block Service 8.2 (Build 15402)\r\n\r\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.greeting);
        qztest::StorageService node(c.greeting);
        QzHandle h = nullptr;
        // Connecting succeeds even for the greeting that is no banner. The failure appears later,
        // when the version is asked for.
        ASSERT_EQ(QzConnect(node.address().c_str(), "admin", "pw", &h), QZ_OK) << lastMessage();
        QzServiceInfoBanner* banner = nullptr;
        if (c.groups.empty()) {
            EXPECT_EQ(QzGetVersionInfo(h, &banner), QZErrCode(104));
            // The expected text quotes the greeting of the one row without groups. Another such
            // row would need a message of its own in the table.
            EXPECT_EQ(lastMessage(),
                      "Failed to parse 'Block Service 8.2 (Build 15402)' as 'ServiceInfoBanner': Bad message");
            EXPECT_EQ(banner, nullptr);
        } else {
            ASSERT_EQ(QzGetVersionInfo(h, &banner), QZ_OK) << lastMessage();
            // The groups are copied into strings for the comparison, so nothing refers to the
            // banner once it is freed below.
            EXPECT_EQ((Lines{banner->group1, banner->group2, banner->group3, banner->group4, banner->group5}),
                      c.groups);
            QzFreeVersionInfo(banner);
        }
        EXPECT_EQ(node.commands(0), Lines{}) << "the banner came with the greeting";
        EXPECT_EQ(QzCloseHandle(h), QZ_OK);
    }
}

// The first half reads a complete record. The second half damages one field at a time and expects
// the whole call to fail without handing out a partly filled structure.
TEST_F(ServerInfoApi, SystemInfoIsConvertedOrNothingIsHandedOut)
{
    const qztest::Record full = {{"Architecture", "x64"}, {"CPUCount", "16"},         {"OSMajorVersion", "10"},
                                 {"OSMinorVersion", "0"}, {"BuildNumber", "20348"},   {"ServicePack", "SP1"},
                                 {"RAMTotal", "68719476736"}, {"RAMAvailable", "34359738368"},
                                 {"SystemTime", "1798400000"}};
    svc.setSystemInfo(full);
    QzSystemInfo* info = nullptr;
    ASSERT_EQ(QzGetSystemInfo(handle, &info), QZ_OK) << lastMessage();
    EXPECT_STREQ(info->architecture, "x64");
    EXPECT_EQ(info->cpuCount, 16);
    EXPECT_EQ(info->osMajorVersion, 10);
    EXPECT_EQ(info->osMinorVersion, 0);
    EXPECT_EQ(info->buildNumber, 20348u);
    EXPECT_STREQ(info->servicePack, "SP1");
    // 68719476736 is 2 to the power 36 and the free amount is 2 to the power 35. Cut to 32 bits
    // both would become 0, so these two checks also prove that the full width survives.
    EXPECT_EQ(info->ramTotal, 68719476736u);
    EXPECT_EQ(info->ramAvailable, 34359738368u);
    EXPECT_EQ(info->systemTime, 1798400000u);
    QzFreeSystemInfo(info);
    // One request serves all nine fields.
    EXPECT_EQ(sent(), Lines{"serverinformation"});

    struct Case {
        const char* key;
        std::optional<std::string> value;
        QZErrCode code;
        std::string message;
    };
    // A value of nullopt leaves the key out. "lots" has no digits, and "stoull" is the text of the
    // exception that the conversion throws. 70000 is a proper number but lies above 65535, and in
    // 16 bits would wrap to 4464; the row wants a failure. An empty message means that the text is
    // not compared.
    const Case cases[] = {
        {"SystemTime", std::nullopt, QZErrCode(104), "Mandatory <SystemInfo> parameter 'SystemTime' is empty"},
        {"RAMTotal", "lots", QZ_FAILED, "stoull"},
        {"CPUCount", "70000", QZ_FAILED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The record is rebuilt from the complete one without the key under test, and the bad
        // value is then added at the end. For CPUCount this moves the field from second place to
        // last, while the other eight stay valid.
        qztest::Record broken;
        for (const auto& [key, value] : full)
            if (key != c.key)
                broken.emplace_back(key, value);
        if (c.value)
            broken.emplace_back(c.key, *c.value);
        svc.setSystemInfo(broken);
        // The pointer still holds the address of the structure freed above, so it must be cleared
        // for the null check below to mean anything.
        info = nullptr;
        EXPECT_EQ(QzGetSystemInfo(handle, &info), c.code);
        if (!c.message.empty()) {
            // Just the start of the message is compared, so the table can leave out whatever
            // follows.
            EXPECT_EQ(lastMessage().rfind(c.message, 0), 0u) << lastMessage();
        }
        EXPECT_EQ(info, nullptr);
    }
}

// Covers an empty list, a list with one entry filtered out, and a list that fails as a whole. The
// interfaces add up in the service from one step to the next.
TEST_F(ServerInfoApi, NetInterfacesLeaveOutTheLoopbackAddress)
{
    QzArray* list = nullptr;
    ASSERT_EQ(QzGetNetInterfaces(handle, &list), QZ_OK) << lastMessage();
    // No interfaces is a success: the caller gets an array object with a count of 0 and null
    // items, and still has to free it.
    EXPECT_EQ(list->count, 0u);
    EXPECT_EQ(list->items, nullptr);
    QzFreeArray(list);

    svc.addInterface({{"address", "10.0.0.5"}, {"mask", "255.255.255.0"}, {"port", "3260"}, {"speed", "10000000000"},
                      {"mac", "00:15:5D:01:02:03"}});
    // The loopback entry sits between two others, so the filter has to close the gap: the third
    // interface added must come out as items[1].
    svc.addInterface({{"address", "127.0.0.1"}, {"mask", "255.0.0.0"}, {"port", "3260"}, {"speed", "0"}});
    svc.addInterface({{"address", "192.168.1.9"}, {"mask", "255.255.0.0"}, {"port", "3261"}, {"speed", "1000"}});
    ASSERT_EQ(QzGetNetInterfaces(handle, &list), QZ_OK) << lastMessage();
    ASSERT_EQ(list->count, 2u);
    const QzNetInterface* items = static_cast<const QzNetInterface*>(list->items);
    EXPECT_STREQ(items[0].address, "10.0.0.5");
    EXPECT_STREQ(items[0].mask, "255.255.255.0");
    EXPECT_EQ(items[0].port, 3260);
    // 10000000000 is more than 32 bits can hold, so a narrower field would fail here.
    EXPECT_EQ(items[0].speed, 10000000000u);
    EXPECT_STREQ(items[0].mac, "00:15:5D:01:02:03");
    EXPECT_STREQ(items[1].address, "192.168.1.9");
    EXPECT_STREQ(items[1].mac, "") << "an absent mac is the empty text";
    QzFreeArray(list);

    // One interface that does not convert fails the list; nothing is handed out.
    svc.addInterface({{"address", "10.0.0.6"}, {"mask", "255.0.0.0"}, {"port", "http"}, {"speed", "1"}});
    // Cleared because the array it pointed to has been freed. The two good interfaces are still in
    // the service, so a call that handed out a partial list would be noticed.
    list = nullptr;
    EXPECT_EQ(QzGetNetInterfaces(handle, &list), QZ_FAILED);
    // This is the text of the exception thrown for the port "http", which has no digits to
    // convert.
    EXPECT_EQ(lastMessage(), "stoul");
    EXPECT_EQ(list, nullptr);
}

// Listing a folder gives its direct children. The file inside "old" is there to show that deeper
// levels stay out.
TEST_F(ServerInfoApi, ListDirHandsOutTheEntriesInTheServicesOrder)
{
    svc.addFolder("My Computer\\D\\images");
    svc.addFolder("My Computer\\D\\images\\old");
    svc.addFolder("My Computer\\D\\empty");
    svc.addFile("My Computer\\D\\images\\disk1.img");
    svc.addFile("My Computer\\D\\images\\old\\disk0.img");

    QzArray* list = nullptr;
    ASSERT_EQ(QzListDir(handle, "My Computer\\D\\images", &list), QZ_OK) << lastMessage();
    ASSERT_EQ(list->count, 2u);
    const QzDirItem* items = static_cast<const QzDirItem*>(list->items);
    // "old" was added before "disk1.img" yet is expected after it, so the order is the one in
    // which the service lists entries, not the one in which the test added them.
    EXPECT_EQ((Lines{items[0].group1, items[0].group2, items[0].group3}), (Lines{"disk1.img", "File", "0"}));
    EXPECT_EQ((Lines{items[1].group1, items[1].group2, items[1].group3}), (Lines{"old", "Folder", "0"}));
    QzFreeArray(list);

    ASSERT_EQ(QzListDir(handle, "My Computer\\D\\empty", &list), QZ_OK) << lastMessage();
    EXPECT_EQ(list->count, 0u);
    EXPECT_EQ(list->items, nullptr);
    QzFreeArray(list);

    list = nullptr;
    EXPECT_EQ(QzListDir(handle, "My Computer\\D\\none", &list), QZErrCode(4));
    EXPECT_EQ(lastMessage(), "Folder not found: Client Error (404)");
    // This path is refused for its double quote before anything goes out, which is why the list of
    // sent commands below has three lines for four calls.
    EXPECT_EQ(QzListDir(handle, "My Computer\\\"D", &list), QZ_ERR_INVAL);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(sent(), (Lines{"control FileBrowser -ListDir:\"My Computer\\D\\images\"",
                             "control FileBrowser -ListDir:\"My Computer\\D\\empty\"",
                             "control FileBrowser -ListDir:\"My Computer\\D\\none\""}));
}

// An entry is a name, a carriage return, a type, a space and a size. One that does not fit is left
// out and logged, and the call still succeeds with the rest.
TEST_F(ServerInfoApi, ListDirSkipsEntriesOfAnotherForm)
{
    qztest::LogCapture log(mlog::ERROR);
    // Returning nullopt leaves a command to the service's usual handling; returning a reply
    // replaces it. The same holds for the other interceptors below.
    svc.intercept([](const std::string& line) -> std::optional<qztest::Reply> {
        if (line.rfind("control FileBrowser -ListDir:", 0) != 0)
            return std::nullopt;
        // The last space separates type and size, so "Folder x 0" gives the type "Folder x" and
        // the size "0". The space in the name "b c" does no harm, because the name ends at the
        // carriage return.
        return qztest::Reply(qztest::replyText(
            200, "OK", {{"Dir", "a.img\rFile 1024"}, {"Dir", "no carriage return 1"}, {"Dir", "b c\rFolder x 0"}}));
    });
    QzArray* list = nullptr;
    ASSERT_EQ(QzListDir(handle, "My Computer\\D", &list), QZ_OK) << lastMessage();
    ASSERT_EQ(list->count, 2u);
    const QzDirItem* items = static_cast<const QzDirItem*>(list->items);
    EXPECT_EQ((Lines{items[0].group1, items[0].group2, items[0].group3}), (Lines{"a.img", "File", "1024"}));
    EXPECT_EQ((Lines{items[1].group1, items[1].group2, items[1].group3}), (Lines{"b c", "Folder x", "0"}));
    QzFreeArray(list);
    const std::string logged = log.all();
    // The skipped entry has to appear in the log, since the caller sees nothing but a shorter
    // list.
    EXPECT_NE(logged.find("no carriage return 1"), std::string::npos) << logged;
}

// This command carries the path without enclosing quotes, so a quote inside the path is sent as it
// is. Calls that wrap the path in quotes refuse such a path.
TEST_F(ServerInfoApi, DiskPropsSendThePathBareAndReadTheVolume)
{
    // The physical sector size arrives as a word, and "Size4096" is read as 4096. The record has
    // no entry for thin provisioning, which is expected to read as 0.
    svc.setVolume("My Computer\\D\\my \"disk\"",
                  {{"Name", "D:"}, {"BytesPerLogicalSector", "512"}, {"BytesPerPhysicalSector", "Size4096"},
                   {"BytesOffsetForSectorAlignment", "1048576"}, {"SSD", "true"}});
    svc.setVolume("My Computer\\E", {{"Name", "E:"}, {"BytesPerLogicalSector", "0"}, {"BytesPerPhysicalSector", "None"}});
    // The physical sector size is a bare 512 here, without the word form used for D, and reading
    // this volume is expected to fail with 104.
    svc.setVolume("My Computer\\F", {{"Name", "F:"}, {"BytesPerLogicalSector", "1024"}, {"BytesPerPhysicalSector", "512"}});

    QzVolumeProps* props = nullptr;
    ASSERT_EQ(QzGetDiskProps(handle, "My Computer\\D\\my \"disk\"", &props), QZ_OK) << lastMessage();
    EXPECT_STREQ(props->name, "D:");
    EXPECT_EQ(props->bytesPerLogicalSector, 512);
    EXPECT_EQ(props->bytesPerPhysicalSector, 4096);
    EXPECT_EQ(props->bytesOffsetForSectorAlignment, 1048576u);
    EXPECT_EQ(props->ssd, 1);
    EXPECT_EQ(props->thinProvisioned, 0);
    QzFreeVolumeProps(props);

    ASSERT_EQ(QzGetDiskProps(handle, "My Computer\\E", &props), QZ_OK) << lastMessage();
    EXPECT_EQ(props->bytesPerLogicalSector, 0);
    // The record of E has no alignment offset, and an absent one reads as 0 instead of failing the
    // call.
    EXPECT_EQ(props->bytesOffsetForSectorAlignment, 0u);
    QzFreeVolumeProps(props);

    // The freed pointer is cleared first, so that the null check after the failing call can detect
    // a write.
    props = nullptr;
    EXPECT_EQ(QzGetDiskProps(handle, "My Computer\\F", &props), QZErrCode(104));
    EXPECT_EQ(props, nullptr);
    EXPECT_EQ(QzGetDiskProps(handle, "My Computer\\G", &props), QZErrCode(4));
    EXPECT_EQ(sent(), (Lines{"QueryVolumeProperties My Computer\\D\\my \"disk\"", "QueryVolumeProperties My Computer\\E",
                             "QueryVolumeProperties My Computer\\F", "QueryVolumeProperties My Computer\\G"}));
}

// Reading the pool takes one request when the setting holds a path, and a second one for detection
// when it is empty. The list of commands at the end proves which reads needed both.
TEST_F(ServerInfoApi, StoragePoolIsReadEveryTimeAndSetAsGiven)
{
    svc.setDetectedPoolPath("My Computer\\D");
    char* pool = nullptr;
    ASSERT_EQ(QzGetStoragePool(handle, &pool), QZ_OK) << lastMessage();
    EXPECT_EQ(takeText(pool), "My Computer\\D") << "detected while the setting is empty";

    // The space in this path needs no special treatment, because the command puts the path between
    // double quotes.
    ASSERT_EQ(QzSetStoragePool(handle, "My Computer\\E\\pool dir"), QZ_OK) << lastMessage();
    ASSERT_EQ(QzGetStoragePool(handle, &pool), QZ_OK);
    EXPECT_EQ(takeText(pool), "My Computer\\E\\pool dir") << "no copy is kept";

    // With the detected path cleared as well, both sources are empty, and the caller must still
    // get a text that it can take over.
    svc.setDetectedPoolPath("");
    ASSERT_EQ(QzSetStoragePool(handle, ""), QZ_OK) << lastMessage();
    ASSERT_EQ(QzGetStoragePool(handle, &pool), QZ_OK);
    EXPECT_EQ(takeText(pool), "") << "an empty pool is an empty text, not a failure";

    // Three reads and two writes make seven commands. The middle read has no detection after it
    // because the setting then held a path.
    EXPECT_EQ(sent(), (Lines{
                          "get DefaultStoragePoolPath",
                          "control FileBrowser -DetectPathForDefaultStoragePool:\"\"",
                          "set DefaultStoragePoolPath = \"My Computer\\E\\pool dir\"",
                          "get DefaultStoragePoolPath",
                          "set DefaultStoragePoolPath = \"\"",
                          "get DefaultStoragePoolPath",
                          "control FileBrowser -DetectPathForDefaultStoragePool:\"\"",
                      }));
}

// Paths are placed between double quotes and a command ends at a line break. A character that
// closes either one early would turn the rest of the path into something else for the service to
// carry out.
TEST_F(ServerInfoApi, PathsThatWouldChangeTheCommandAreRefusedBeforeSending)
{
    struct Case {
        const char* name;
        std::function<QZErrCode()> call;
        std::string message;
    };
    uint64_t size = 0;
    char* reply = nullptr;
    // Sent as it is, the first path would give: set DefaultStoragePoolPath = "a" -x:"1". Quotes
    // are checked for each path argument by name. Line breaks are checked on the finished command,
    // so raw calls, which may contain quotes, are covered too.
    const Case cases[] = {
        {"pool with a quote", [&] { return QzSetStoragePool(handle, "a\" -x:\"1"); },
         "Argument 'path' must not hold a double quote: Invalid argument"},
        {"delete with a quote", [&] { return QzDeleteFile(handle, "a\"b"); },
         "Argument 'path' must not hold a double quote: Invalid argument"},
        {"disk size with a quote", [&] { return QzGetDiskSize(handle, "a\"b", &size, nullptr); },
         "Argument 'path' must not hold a double quote: Invalid argument"},
        {"pool with a line feed", [&] { return QzSetStoragePool(handle, "a\nlist"); },
         "Command holds a line break: Invalid argument"},
        {"raw call with a carriage return", [&] { return QzServerCall(handle, "list\rlist", &reply); },
         "Command holds a line break: Invalid argument"},
        {"raw call with a line feed", [&] { return QzServerCall(handle, "list\n", &reply); },
         "Command holds a line break: Invalid argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), QZ_ERR_INVAL);
        EXPECT_EQ(lastMessage(), c.message);
    }
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(sent(), Lines{});
    // The session is still usable.
    ASSERT_EQ(QzServerCall(handle, "list", &reply), QZ_OK) << lastMessage();
    QzFreeString(reply);
}

// Goes from a plain delete to a repeated one, then to a folder that the service first refuses to
// delete and then removes.
TEST_F(ServerInfoApi, DeleteRemovesTheFileAndReportsTheRefusal)
{
    svc.addFolder("My Computer\\D\\img");
    svc.addFile("My Computer\\D\\img\\a.img");
    svc.addFile("My Computer\\D\\img\\b.img");
    EXPECT_EQ(QzDeleteFile(handle, "My Computer\\D\\img\\a.img"), QZ_OK) << lastMessage();
    EXPECT_EQ(svc.paths(), (Lines{"My Computer\\D\\img", "My Computer\\D\\img\\b.img"}));
    // The library does not remember that the file is gone. The second delete is sent again, and
    // the 404 from the service becomes code 4.
    EXPECT_EQ(QzDeleteFile(handle, "My Computer\\D\\img\\a.img"), QZErrCode(4));
    EXPECT_EQ(lastMessage(), "File not found: Client Error (404)");

    // The refusal is given in place of the service's own answer, so the folder and b.img are still
    // there for the later attempt.
    svc.intercept(qztest::refuse("control FileBrowser -Delete:\"My Computer\\D\\img\"", 500, "Folder in use"));
    EXPECT_EQ(QzDeleteFile(handle, "My Computer\\D\\img"), QZErrCode(5));
    EXPECT_EQ(lastMessage(), "Folder in use: Server Error (500)");
    svc.intercept(nullptr);
    EXPECT_EQ(QzDeleteFile(handle, "My Computer\\D\\img"), QZ_OK) << lastMessage();
    // Deleting the folder also removed b.img, which was still inside it.
    EXPECT_EQ(svc.paths(), Lines{});
    EXPECT_EQ(sent(), (Lines{
                          "control FileBrowser -Delete:\"My Computer\\D\\img\\a.img\"",
                          "control FileBrowser -Delete:\"My Computer\\D\\img\\a.img\"",
                          "control FileBrowser -Delete:\"My Computer\\D\\img\"",
                          "control FileBrowser -Delete:\"My Computer\\D\\img\"",
                      }));
}

// The total and the free space are separate requests, and both go out even when the caller passes
// null for one of them.
TEST_F(ServerInfoApi, DiskSizeAsksForBothNumbersAndWritesOnlyWhatWasAskedFor)
{
    svc.setDisk("My Computer\\D", "500107862016", "250053931008");
    // The order matters: the total is asked for first and the free space second.
    const Lines bothRequests = {"control FileBrowser -GetDiskSize:\"My Computer\\D\"",
                                "control FileBrowser -GetFreeSpace:\"My Computer\\D\""};
    // A value that differs from both expected numbers, so that a variable the call did not write
    // can be told from one that it did.
    const uint64_t UNTOUCHED = 7;
    struct Case {
        const char* name;
        bool wantSize, wantFree;
    };
    const Case cases[] = {{"both", true, true}, {"free space only", false, true}, {"size only", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t size = UNTOUCHED, free = UNTOUCHED;
        ASSERT_EQ(QzGetDiskSize(handle, "My Computer\\D", c.wantSize ? &size : nullptr, c.wantFree ? &free : nullptr),
                  QZ_OK)
            << lastMessage();
        EXPECT_EQ(size, c.wantSize ? 500107862016u : UNTOUCHED);
        EXPECT_EQ(free, c.wantFree ? 250053931008u : UNTOUCHED);
        // Taking just the commands sent since the last check keeps the rounds of this loop apart.
        EXPECT_EQ(newlySent(), bothRequests);
    }
}

// The two numbers are handed out together or not at all. A failure in the second request must not
// leave the first number written.
TEST_F(ServerInfoApi, DiskSizeFailuresWriteNothing)
{
    struct Case {
        const char* name;
        std::string size, free;
        QZErrCode code;
        std::string message;
        size_t requests;
    };
    // The last field tells how far the call got: a bad total stops it after one request, a bad
    // free space after two. Text after "Failed:" becomes the message, as in "disk gone"; when
    // nothing follows, the message is "Failed" itself.
    const Case cases[] = {
        {"size reports a failure", "Failed: disk gone", "1", QZErrCode(5), "disk gone: Server Error (500)", 1},
        {"free space reports a bare failure", "1", "Failed:", QZErrCode(5), "Failed: Server Error (500)", 2},
        {"size is no number", "many", "1", QZ_FAILED, "stoull", 1},
        {"free space is no number", "1", "", QZ_FAILED, "stoull", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        svc.setDisk("My Computer\\D", c.size, c.free);
        uint64_t size = 7, free = 7;
        EXPECT_EQ(QzGetDiskSize(handle, "My Computer\\D", &size, &free), c.code);
        EXPECT_EQ(lastMessage(), c.message);
        EXPECT_EQ(size, 7u);
        EXPECT_EQ(free, 7u);
        EXPECT_EQ(newlySent().size(), c.requests);
    }
    uint64_t size = 7;
    // No disk was set under this path, so the service answers 404, which comes back as code 4
    // rather than as a conversion error.
    EXPECT_EQ(QzGetDiskSize(handle, "My Computer\\X", &size, nullptr), QZErrCode(4));
    EXPECT_EQ(lastMessage(), "Disk not found: Client Error (404)");
}

// A raw call succeeds when the reply can be read, even if its status is an error. The caller has
// to look at the status line in the text.
TEST_F(ServerInfoApi, RawCallHandsOutTheReplyAsReadWhateverItsStatus)
{
    svc.addImage("imagefile1", 1048576);
    struct Case {
        const char* command;
        std::string reply;
    };
    const std::string id = "0x0000000000001F01";
    // The replies are compared to the byte, with the status line, the line ends and the closing
    // blank line. The two spaces in "no such command  -x" show that the command is not tidied up
    // before sending.
    const Case cases[] = {
        {"list", "200 OK\r\nDeviceName=\"imagefile1\"\r\nDeviceId=\"" + id +
                     "\"\r\nDeviceType=\"Image file\"\r\nDeviceBusType=\"Virtual\"\r\nImageSizeHigh=\"0\"\r\n"
                     "ImageSizeLow=\"1048576\"\r\n\r\n"},
        {"no such command  -x:\"1\"", "500 Unknown command\r\n\r\n"},
        {"", "500 Unknown command\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        char* reply = nullptr;
        ASSERT_EQ(QzServerCall(handle, c.command, &reply), QZ_OK) << lastMessage();
        EXPECT_EQ(QzGetLastErrorCode(), QZ_OK);
        EXPECT_EQ(takeText(reply), c.reply);
        EXPECT_EQ(newlySent(), Lines{c.command}) << "sent unchanged";
    }
}

// Separates two kinds of failure: a reply that was received whole but is malformed, and a
// connection that ends without a reply. The session survives the first kind only.
TEST_F(ServerInfoApi, RawCallFailsOnAReplyItCannotReadAndOnALostConnection)
{
    svc.intercept([](const std::string& line) -> std::optional<qztest::Reply> {
        // The space in "bad name" makes the parameter name invalid, while the reply is still
        // properly closed by a blank line. The next reply therefore starts at the right place.
        if (line == "garbled")
            return qztest::Reply("200 OK\r\nbad name=\"x\"\r\n\r\n");
        if (line == "hang up")
            return qztest::Reply("").thenClose();
        return std::nullopt;
    });
    char* reply = nullptr;
    EXPECT_EQ(QzServerCall(handle, "garbled", &reply), QZErrCode(104));
    EXPECT_EQ(lastMessage(), "Param name is invalid: bad name: Bad message");
    EXPECT_EQ(reply, nullptr);
    // A reply that could not be read leaves the session usable.
    ASSERT_EQ(QzServerCall(handle, "list", &reply), QZ_OK) << lastMessage();
    // The exchange hands the text over and leaves null in the variable, so the later checks do not
    // look at an old pointer.
    EXPECT_EQ(takeText(std::exchange(reply, nullptr)), "200 OK\r\n\r\n");

    // The call that meets the closed connection gets 108. Later calls get 126, because the session
    // is by then known to be broken.
    EXPECT_EQ(QzServerCall(handle, "hang up", &reply), QZErrCode(108));
    EXPECT_EQ(lastMessage(), "Connection closed by peer: Connection reset by peer");
    // The broken session refuses every later call without sending it.
    EXPECT_EQ(QzServerCall(handle, "list", &reply), QZErrCode(126));
    EXPECT_EQ(lastMessage(), "Connection is broken: Transport endpoint is not connected");
    EXPECT_EQ(reply, nullptr);
    // The second "list" after the hang-up is missing here, which proves that it was refused
    // without being sent.
    EXPECT_EQ(sent(), (Lines{"garbled", "list", "hang up"}));
}

// After a broken session the calls that would send fail with 126; those that
// answer from what the handle holds still answer: the greeting, the address,
// and lists read less than a second ago that no change has marked.
TEST_F(ServerInfoApi, ABrokenSessionStillAnswersFromWhatTheHandleHolds)
{
    constexpr QZErrCode BROKEN = static_cast<QZErrCode>(126);
    svc.addImage("disk1", 1048576);
    svc.addTarget({{"TargetName", "iqn.2026-12.org.qzlib:t1"}});
    QzArray* devices = nullptr;
    QzArray* targets = nullptr;
    // Reading both lists once fills what the handle keeps. The arrays are freed straight away,
    // because the later answers must not depend on the caller's copies.
    ASSERT_EQ(QzGetDevices(handle, &devices), QZ_OK) << lastMessage();
    QzFreeArray(devices);
    ASSERT_EQ(QzGetTargets(handle, &targets), QZ_OK) << lastMessage();
    QzFreeArray(targets);
    // A query, which marks no list, meets a lost connection.
    svc.intercept([](const std::string& line) -> std::optional<qztest::Reply> {
        return line == "serverinformation" ? std::optional<qztest::Reply>(qztest::Reply("").thenClose())
                                           : std::nullopt;
    });
    QzSystemInfo* info = nullptr;
    ASSERT_EQ(QzGetSystemInfo(handle, &info), QZErrCode(108)) << lastMessage();
    // Counted after the connection is lost, so the command that met the loss is included and the
    // total must not grow from here on.
    const size_t sentBefore = sent().size();

    QzServiceInfoBanner* banner = nullptr;
    EXPECT_EQ(QzGetVersionInfo(handle, &banner), QZ_OK) << lastMessage();
    QzFreeVersionInfo(banner);
    char* text = nullptr;
    EXPECT_EQ(QzGetHostName(handle, &text), QZ_OK) << lastMessage();
    QzFreeString(std::exchange(text, nullptr));
    // This and the calls down to the device parameter have to run within a second of the first
    // reads. A slow step put in between would let the lists expire, and they would fail with 126.
    ASSERT_EQ(QzGetDevices(handle, &devices), QZ_OK) << lastMessage();
    EXPECT_EQ(devices->count, 1u);
    QzFreeArray(devices);
    ASSERT_EQ(QzGetTargets(handle, &targets), QZ_OK) << lastMessage();
    EXPECT_EQ(targets->count, 1u);
    QzFreeArray(targets);
    // The parameter is taken from the device list that the handle holds, so it needs no request
    // either.
    EXPECT_EQ(QzGetDeviceParam(handle, "disk1", "DeviceType", &text), QZ_OK) << lastMessage();
    EXPECT_EQ(takeText(std::exchange(text, nullptr)), "Image file");

    EXPECT_EQ(QzGetSystemInfo(handle, &info), BROKEN);
    EXPECT_EQ(QzGetStoragePool(handle, &text), BROKEN);
    // Must stay after the checks of the kept lists. A raw command could change anything, so it
    // marks the lists as out of date even though it fails here.
    EXPECT_EQ(QzServerCall(handle, "list", &text), BROKEN);
    EXPECT_EQ(lastMessage(), "Connection is broken: Transport endpoint is not connected");
    // The raw call marked both lists: they are read again, and that fails.
    EXPECT_EQ(QzGetDevices(handle, &devices), BROKEN);
    EXPECT_EQ(QzGetTargets(handle, &targets), BROKEN);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(sent().size(), sentBefore) << "nothing is sent on a broken session";
}

// The logger that the tests install: what it got, under its own lock.
struct LoggedLines {
    // The logger may be called from a different thread than the one that reads the lines, so both
    // sides take this lock.
    std::mutex mutex;
    std::vector<std::string> lines; // "<module>|<level>|<text>"
    long long lastMs = 0;
};

// The callback has no parameter for user data, so the loggers must reach their storage through
// globals. Having two shows which of two callbacks received a line.
LoggedLines g_first, g_second;

void record(LoggedLines& into, long long ms, const char* module, int level, const char* text)
{
    std::lock_guard<std::mutex> lock(into.mutex);
    // The text is stored as it arrives, with its line feed, so tests can check the ending.
    into.lines.push_back(std::string(module) + "|" + std::to_string(level) + "|" + text);
    into.lastMs = ms;
}

void firstLogger(long long ms, const char* module, int level, const char* text)
{
    record(g_first, ms, module, level, text);
}

void secondLogger(long long ms, const char* module, int level, const char* text)
{
    record(g_second, ms, module, level, text);
}

// Gives the lines gathered since the last call and leaves the list empty, in one step under the
// lock, so that no line is lost or seen twice. The time of the last line is kept.
std::vector<std::string> taken(LoggedLines& from)
{
    std::lock_guard<std::mutex> lock(from.mutex);
    return std::exchange(from.lines, {});
}

// The installed logger and the two global stores outlive a single test, so this fixture puts them
// back after each one.
class LoggerApi : public qztest::ApiTest {
protected:
    void TearDown() override
    {
        qztest::ApiTest::TearDown();
        // The logger is taken away before the stores are emptied. The other way round, a late line
        // could land in a store already emptied and turn up in the next test.
        QzSetLogger(1, nullptr);
        taken(g_first);
        taken(g_second);
    }
};

// Walks through the levels with one callback and then swaps it for another. The stores are emptied
// between steps, so a line is counted for the step that caused it.
TEST_F(LoggerApi, CallbackGetsTheLinesOfItsLevelUntilReplaced)
{
    ASSERT_EQ(QzSetLogger(4, &firstLogger), QZ_OK);
    char* reply = nullptr;
    const auto before = std::chrono::system_clock::now();
    ASSERT_EQ(QzServerCall(handle, "list", &reply), QZ_OK);
    QzFreeString(reply);
    const std::vector<std::string> debug = taken(g_first);
    ASSERT_FALSE(debug.empty());
    for (const std::string& line : debug) {
        // In "X|4|text" both searches give 1, so the level follows the first bar directly. With
        // another level the first search would find a later place or nothing.
        EXPECT_EQ(line.find("|4|"), line.find('|')) << line; // DEBUG
        EXPECT_EQ(line.back(), '\n') << line;
        EXPECT_NE(line[line.size() - 2], '\n') << "one line feed: " << line;
    }
    // The start time is cut to whole milliseconds, as the logged time is. A line logged within the
    // same millisecond therefore still passes the comparison.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
    EXPECT_GE(g_first.lastMs, ms);

    // A failure logs one ERROR line under QZAPI.
    ASSERT_EQ(QzSetLogger(1, &firstLogger), QZ_OK);
    EXPECT_EQ(QzDeleteFile(handle, nullptr), QZ_ERR_INVAL);
    EXPECT_EQ(taken(g_first), Lines{"QZAPI|1|Invalid argument (22)\n"});

    // Level 0 keeps the callback but lets nothing through.
    ASSERT_EQ(QzSetLogger(0, &firstLogger), QZ_OK);
    EXPECT_EQ(QzDeleteFile(handle, nullptr), QZ_ERR_INVAL);
    EXPECT_EQ(taken(g_first), Lines{});

    // Once replaced, the first callback is never called again, not even
    // after the handle is gone.
    ASSERT_EQ(QzSetLogger(1, &secondLogger), QZ_OK);
    EXPECT_EQ(QzCloseHandle(handle), QZ_OK);
    handle = nullptr;
    // The address of a global is not null but was never given out as a handle. The call has to
    // fail by not finding it, and the failure gives the second callback its line.
    EXPECT_EQ(QzCloseHandle(&g_first), QZ_ERR_NOENT);
    // This single line also shows that the successful close before it logged nothing at level 1.
    EXPECT_EQ(taken(g_second), Lines{"QZAPI|1|(2)\n"});
    EXPECT_EQ(taken(g_first), Lines{});
}

// A callback is installed first, so that null has something to replace. The level passed along
// with null must hold for standard output as well.
TEST_F(LoggerApi, NullCallbackRestoresStandardOutputAtItsLevel)
{
    ASSERT_EQ(QzSetLogger(4, &firstLogger), QZ_OK);
    ASSERT_EQ(QzSetLogger(1, nullptr), QZ_OK);
    // Capturing starts after the logger is set and ends before the checks, so the output holds
    // what the two calls below logged.
    testing::internal::CaptureStdout();
    char* reply = nullptr;
    EXPECT_EQ(QzServerCall(handle, "list", &reply), QZ_OK); // DEBUG traffic only
    QzFreeString(reply);
    EXPECT_EQ(QzDeleteFile(handle, nullptr), QZ_ERR_INVAL);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Invalid argument (22)"), std::string::npos) << out;
    EXPECT_EQ(out.find("list"), std::string::npos) << "no DEBUG line: " << out;
    // One line feed means one line: the failure was logged once, and the successful call added
    // nothing.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(taken(g_first), Lines{});
}

// A logger that calls the library: each line makes the calls below once and
// keeps "<function> <result> <last error code> <last message>" of each.
struct CallsFromTheLogger {
    std::mutex mutex;
    QzHandle handle = nullptr;
    std::string address;
    std::vector<std::string> outcomes;
};

CallsFromTheLogger g_calling;

// Tries to change the logger, to connect and to use the session that is being logged. Any of these
// could wait for a lock that the logging thread already holds.
void callingLogger(long long, const char*, int, const char*)
{
    // The library call is evaluated before this helper starts, so the last error read here belongs
    // to that call. The lock is taken just for storing the text and is not held during a library
    // call.
    const auto keep = [](const char* name, QZErrCode code) {
        const std::string text = std::string(name) + " " + std::to_string(code) + " " +
                                 std::to_string(QzGetLastErrorCode()) + " " + lastMessage();
        std::lock_guard<std::mutex> lock(g_calling.mutex);
        g_calling.outcomes.push_back(text);
    };
    // If this were carried out, the callback would be gone after its first line and the test would
    // count too few outcomes.
    keep("QzSetLogger", QzSetLogger(1, nullptr));
    QzHandle another = nullptr;
    keep("QzConnect", QzConnect(g_calling.address.c_str(), "admin", "pw", &another));
    char* reply = nullptr;
    keep("QzServerCall", QzServerCall(g_calling.handle, "list", &reply));
    QzFreeString(reply); // null: the release functions are served
}

// Runs the call on a thread of its own and gives its result, or ends the
// whole process when the call does not return within seconds: a call that
// hangs holds the logging lock for good, and nothing after it could run.
QZErrCode returnsInTime(const std::function<QZErrCode()>& call)
{
    // A future from a packaged task does not wait in its destructor, as one from std::async would.
    // Together with the detached thread this lets the caller stop waiting for a call that hangs.
    std::packaged_task<QZErrCode()> task(call);
    std::future<QZErrCode> result = task.get_future();
    std::thread(std::move(task)).detach();
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        std::fprintf(stderr, "a call from the logger callback hangs\n");
        // Ends the process without running destructors or exit handlers, which could themselves
        // wait for the lock that the hanging call holds.
        std::_Exit(EXIT_FAILURE);
    }
    return result.get();
}

TEST_F(LoggerApi, CallFromTheCallbackIsRefusedAtOnce)
{
    // Set before the logger is installed, because the first logged line already uses both values.
    g_calling.handle = handle;
    g_calling.address = svc.address();
    ASSERT_EQ(QzSetLogger(4, &callingLogger), QZ_OK);
    // A call that succeeds and logs its traffic while it holds the session,
    // and one that fails and logs its failure: both keep their own result.
    // Once a call has returned, its thread is out of the callback, and its
    // next call is served.
    char* reply = nullptr;
    // Both calls run on one thread, since the second is there to show that this thread is no
    // longer treated as being inside the callback. Capturing by reference works because the helper
    // returns after the result is ready or not at all.
    EXPECT_EQ(returnsInTime([&] {
                  const QZErrCode first = QzServerCall(handle, "list", &reply);
                  QzFreeString(reply);
                  reply = nullptr;
                  return first == QZ_OK ? QzServerCall(handle, "list", &reply) : first;
              }),
              QZ_OK);
    QzFreeString(reply);
    // The last error is read on the thread that made the call. The callback has produced three
    // errors of its own by then, and if one had replaced the outer error, this would return
    // QZ_FAILED.
    EXPECT_EQ(returnsInTime([&] {
                  const QZErrCode code = QzDeleteFile(handle, nullptr);
                  return code == QzGetLastErrorCode() && lastMessage() == "Invalid argument" ? code : QZ_FAILED;
              }),
              QZ_ERR_INVAL);

    std::vector<std::string> outcomes;
    {
        std::lock_guard<std::mutex> lock(g_calling.mutex);
        outcomes = std::exchange(g_calling.outcomes, {});
    }
    // One logged line adds three outcomes, so 9 stands for three lines.
    ASSERT_GE(outcomes.size(), 9u) << "a line of each call, and two of the traffic";
    for (size_t i = 0; i < outcomes.size(); ++i) {
        // The callback makes its calls in a fixed order, so the position gives the name: outcome 4
        // leaves 1 when divided by 3 and must be from QzConnect.
        const std::string name = i % 3 == 0 ? "QzSetLogger" : i % 3 == 1 ? "QzConnect" : "QzServerCall";
        // The first 36 is the returned code and the second is the last error code, so a refusal
        // must report the same in both ways.
        EXPECT_EQ(outcomes[i], name + " 36 36 " + name +
                                   " was called from inside the logger callback: Resource deadlock avoided");
    }
    // The refused calls changed nothing: the callback stays, no connection
    // was made, nothing more was sent.
    EXPECT_EQ(svc.wire().connectionCount(), 1u);
    EXPECT_EQ(newlySent(), (Lines{"list", "list"}));
    // Called from outside the callback, the same function works again, and the next failure goes
    // to the new logger alone.
    ASSERT_EQ(QzSetLogger(1, &firstLogger), QZ_OK);
    EXPECT_EQ(QzDeleteFile(handle, nullptr), QZ_ERR_INVAL);
    EXPECT_EQ(taken(g_first), Lines{"QZAPI|1|Invalid argument (22)\n"});
}

} // namespace
