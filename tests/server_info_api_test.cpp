// The server-information, file, raw-command and logger functions, called as
// a C application calls them, against the simulated storage service.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/qzapi.h"
#include "tests/support/apiTest.h"
#include "tests/support/simStorage.h"

namespace {

using Lines = std::vector<std::string>;
using qztest::lastMessage;
using qztest::takeText;

using ServerInfoApi = qztest::ApiTest;

TEST_F(ServerInfoApi, ArgumentChecksComeFirstAndSendNothing)
{
    char* text = nullptr;
    uint64_t number = 0;
    struct Case {
        const char* name;
        std::function<QZErrCode(QzHandle)> call;
        bool nullHandle; // the call gets a null handle instead of the open one
        const char* message;
    };
    const Case cases[] = {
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
        {"call, no handle", [&](QzHandle h) { return QzServerCall(h, "list", &text); }, true, "Invalid argument"},
        {"call, no command", [&](QzHandle h) { return QzServerCall(h, nullptr, &text); }, false, "Invalid argument"},
        {"call, no reply", [&](QzHandle h) { return QzServerCall(h, "list", nullptr); }, false, "Invalid argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(c.nullHandle ? nullptr : handle), QZ_ERR_INVAL);
        EXPECT_EQ(QzGetLastErrorCode(), QZ_ERR_INVAL);
        EXPECT_EQ(lastMessage(), c.message);
    }
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(number, 0u);
    EXPECT_EQ(sent(), Lines{});
}

TEST_F(ServerInfoApi, HostNameIsTheLookedUpNameOfTheAddressAndSendsNothing)
{
    char* host = nullptr;
    ASSERT_EQ(QzGetHostName(handle, &host), QZ_OK) << lastMessage();
    // "localhost", or "localhost.localdomain" where the hosts file says so.
    const std::string name = takeText(host);
    EXPECT_EQ(name.rfind("localhost", 0), 0u) << name;
    EXPECT_EQ(sent(), Lines{});
}

TEST_F(ServerInfoApi, StoragePoolIsReadEveryTimeAndSetAsGiven)
{
    svc.setDetectedPoolPath("My Computer\\D");
    char* pool = nullptr;
    ASSERT_EQ(QzGetStoragePool(handle, &pool), QZ_OK) << lastMessage();
    EXPECT_EQ(takeText(pool), "My Computer\\D") << "detected while the setting is empty";

    ASSERT_EQ(QzSetStoragePool(handle, "My Computer\\E\\pool dir"), QZ_OK) << lastMessage();
    ASSERT_EQ(QzGetStoragePool(handle, &pool), QZ_OK);
    EXPECT_EQ(takeText(pool), "My Computer\\E\\pool dir") << "no copy is kept";

    svc.setDetectedPoolPath("");
    ASSERT_EQ(QzSetStoragePool(handle, ""), QZ_OK) << lastMessage();
    ASSERT_EQ(QzGetStoragePool(handle, &pool), QZ_OK);
    EXPECT_EQ(takeText(pool), "") << "an empty pool is an empty text, not a failure";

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

TEST_F(ServerInfoApi, PathsThatWouldChangeTheCommandAreRefusedBeforeSending)
{
    struct Case {
        const char* name;
        std::function<QZErrCode()> call;
        std::string message;
    };
    uint64_t size = 0;
    char* reply = nullptr;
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
    qzapi::freeStr(reply);
}

TEST_F(ServerInfoApi, DeleteRemovesTheFileAndReportsTheRefusal)
{
    svc.addFolder("My Computer\\D\\img");
    svc.addFile("My Computer\\D\\img\\a.img");
    svc.addFile("My Computer\\D\\img\\b.img");
    EXPECT_EQ(QzDeleteFile(handle, "My Computer\\D\\img\\a.img"), QZ_OK) << lastMessage();
    EXPECT_EQ(svc.paths(), (Lines{"My Computer\\D\\img", "My Computer\\D\\img\\b.img"}));
    EXPECT_EQ(QzDeleteFile(handle, "My Computer\\D\\img\\a.img"), QZErrCode(4));
    EXPECT_EQ(lastMessage(), "File not found: Client Error (404)");

    svc.intercept(qztest::refuse("control FileBrowser -Delete:\"My Computer\\D\\img\"", 500, "Folder in use"));
    EXPECT_EQ(QzDeleteFile(handle, "My Computer\\D\\img"), QZErrCode(5));
    EXPECT_EQ(lastMessage(), "Folder in use: Server Error (500)");
    svc.intercept(nullptr);
    EXPECT_EQ(QzDeleteFile(handle, "My Computer\\D\\img"), QZ_OK) << lastMessage();
    EXPECT_EQ(svc.paths(), Lines{});
    EXPECT_EQ(sent(), (Lines{
                          "control FileBrowser -Delete:\"My Computer\\D\\img\\a.img\"",
                          "control FileBrowser -Delete:\"My Computer\\D\\img\\a.img\"",
                          "control FileBrowser -Delete:\"My Computer\\D\\img\"",
                          "control FileBrowser -Delete:\"My Computer\\D\\img\"",
                      }));
}

TEST_F(ServerInfoApi, DiskSizeAsksForBothNumbersAndWritesOnlyWhatWasAskedFor)
{
    svc.setDisk("My Computer\\D", "500107862016", "250053931008");
    const Lines bothRequests = {"control FileBrowser -GetDiskSize:\"My Computer\\D\"",
                                "control FileBrowser -GetFreeSpace:\"My Computer\\D\""};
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
        EXPECT_EQ(newlySent(), bothRequests);
    }
}

TEST_F(ServerInfoApi, DiskSizeFailuresWriteNothing)
{
    struct Case {
        const char* name;
        std::string size, free;
        QZErrCode code;
        std::string message;
        size_t requests;
    };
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
    EXPECT_EQ(QzGetDiskSize(handle, "My Computer\\X", &size, nullptr), QZErrCode(4));
    EXPECT_EQ(lastMessage(), "Disk not found: Client Error (404)");
}

TEST_F(ServerInfoApi, RawCallHandsOutTheReplyAsReadWhateverItsStatus)
{
    svc.addImage("imagefile1", 1048576);
    struct Case {
        const char* command;
        std::string reply;
    };
    const std::string id = "0x0000000000001F01";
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

TEST_F(ServerInfoApi, RawCallFailsOnAReplyItCannotReadAndOnALostConnection)
{
    svc.intercept([](const std::string& line) -> std::optional<qztest::Reply> {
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
    EXPECT_EQ(takeText(std::exchange(reply, nullptr)), "200 OK\r\n\r\n");

    EXPECT_EQ(QzServerCall(handle, "hang up", &reply), QZErrCode(108));
    EXPECT_EQ(lastMessage(), "Connection closed by peer: Connection reset by peer");
    // The broken session refuses every later call without sending it.
    EXPECT_EQ(QzServerCall(handle, "list", &reply), QZErrCode(126));
    EXPECT_EQ(lastMessage(), "Connection is broken: Transport endpoint is not connected");
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(sent(), (Lines{"garbled", "list", "hang up"}));
}

// The logger that the tests install: what it got, under its own lock.
struct LoggedLines {
    std::mutex mutex;
    std::vector<std::string> lines; // "<module>|<level>|<text>"
    long long lastMs = 0;
};

LoggedLines g_first, g_second;

void record(LoggedLines& into, long long ms, const char* module, int level, const char* text)
{
    std::lock_guard<std::mutex> lock(into.mutex);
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

std::vector<std::string> taken(LoggedLines& from)
{
    std::lock_guard<std::mutex> lock(from.mutex);
    return std::exchange(from.lines, {});
}

class LoggerApi : public qztest::ApiTest {
protected:
    void TearDown() override
    {
        qztest::ApiTest::TearDown();
        QzSetLogger(1, nullptr);
        taken(g_first);
        taken(g_second);
    }
};

TEST_F(LoggerApi, CallbackGetsTheLinesOfItsLevelUntilReplaced)
{
    ASSERT_EQ(QzSetLogger(4, &firstLogger), QZ_OK);
    char* reply = nullptr;
    const auto before = std::chrono::system_clock::now();
    ASSERT_EQ(QzServerCall(handle, "list", &reply), QZ_OK);
    qzapi::freeStr(reply);
    const std::vector<std::string> debug = taken(g_first);
    ASSERT_FALSE(debug.empty());
    for (const std::string& line : debug) {
        EXPECT_EQ(line.find("|4|"), line.find('|')) << line; // DEBUG
        EXPECT_EQ(line.back(), '\n') << line;
        EXPECT_NE(line[line.size() - 2], '\n') << "one line feed: " << line;
    }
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
    EXPECT_EQ(QzCloseHandle(&g_first), QZ_ERR_NOENT);
    EXPECT_EQ(taken(g_second), Lines{"QZAPI|1|(2)\n"});
    EXPECT_EQ(taken(g_first), Lines{});
}

TEST_F(LoggerApi, NullCallbackRestoresStandardOutputAtItsLevel)
{
    ASSERT_EQ(QzSetLogger(4, &firstLogger), QZ_OK);
    ASSERT_EQ(QzSetLogger(1, nullptr), QZ_OK);
    testing::internal::CaptureStdout();
    char* reply = nullptr;
    EXPECT_EQ(QzServerCall(handle, "list", &reply), QZ_OK); // DEBUG traffic only
    qzapi::freeStr(reply);
    EXPECT_EQ(QzDeleteFile(handle, nullptr), QZ_ERR_INVAL);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Invalid argument (22)"), std::string::npos) << out;
    EXPECT_EQ(out.find("list"), std::string::npos) << "no DEBUG line: " << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(taken(g_first), Lines{});
}

} // namespace
