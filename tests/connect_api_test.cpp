#include <dirent.h>

#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/qzapi.h"
#include "api/qzapiBarrier.h"
#include "api/qzapiRegistry.h"
#include "model/qzServer.h"
#include "tests/support/logCapture.h"
#include "tests/support/modelTest.h"
#include "tests/support/simStorage.h"
#include "qzDefaultPassword.h"

namespace {

using Lines = std::vector<std::string>;

const std::string CONFIGURED_PASSWORD = QZ_DEFAULT_PASSWORD;

// Fetches the text and releases it after copying, since the caller owns the returned string. A
// null pointer becomes "<null>", which keeps it apart from an empty message when compared.
std::string lastMessage()
{
    char* text = QzGetLastErrorMessage();
    const std::string message = text ? text : "<null>";
    qzapi::freeStr(text);
    return message;
}

// The count includes "." and ".." and the descriptor that opendir itself holds, so it means
// something only next to another count from this function. It gives 0 when the directory can't be
// opened.
size_t openDescriptors()
{
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

// True once no more descriptors are open than the given count (the service
// closes its side when it sees ours closed).
bool descriptorsBackTo(size_t count)
{
    // Polls because the far side closes on its own time. The steady clock keeps the five second
    // limit unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (openDescriptors() > count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// What a body on the handle gives through the error barrier.
QZErrCode callOn(QzHandle handle)
{
    // The lookup throws for a handle that isn't registered, and the barrier turns that into a code
    // and a message. QZ_OK therefore needs both the lookup and the device listing to succeed.
    return qzapi::guarded("QzProbe", [&]() -> QZErrCode {
        qzapi::getServer(handle)->getDevices();
        return QZ_OK;
    });
}

// A marker that is compared and never dereferenced. Starting from null would hide a failed connect
// that writes null to its out parameter.
QzHandle const UNTOUCHED = reinterpret_cast<QzHandle>(0x5A5A);

using ConnectTest = qztest::StorageTest;

TEST_F(ConnectTest, NullArgumentsAreRefusedWithoutTraffic)
{
    const std::string address = svc.address();
    QzHandle handle = UNTOUCHED;
    struct Case {
        const char *address, *login, *password;
        QzHandle* out;
    };
    // Each row nulls exactly one argument, so a refusal can be traced to that argument alone.
    const Case cases[] = {
        {nullptr, "", "", &handle},
        {address.c_str(), nullptr, "", &handle},
        {address.c_str(), "", nullptr, &handle},
        {address.c_str(), "", "", nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QzConnect(c.address, c.login, c.password, c.out), QZ_ERR_INVAL);
        EXPECT_EQ(QzGetLastErrorCode(), QZ_ERR_INVAL);
        EXPECT_EQ(lastMessage(), "Invalid argument");
    }
    EXPECT_EQ(handle, UNTOUCHED);
    EXPECT_EQ(svc.wire().connectionCount(), 0u);
}

TEST_F(ConnectTest, ConnectLogsInAndHandsOutTheServer)
{
    QzHandle handle = nullptr;
    ASSERT_EQ(QzConnect(svc.address().c_str(), "", "", &handle), QZ_OK);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(svc.wire().lines(0),
              (Lines{"protocolversion 100", qztest::loginLine("root", CONFIGURED_PASSWORD)}));
    EXPECT_NE(qzapi::getServer(handle), nullptr);
    EXPECT_EQ(callOn(handle), QZ_OK);
    EXPECT_EQ(QzCloseHandle(handle), QZ_OK);
}

TEST_F(ConnectTest, FailedConnectLeavesNothingBehind)
{
    const qztest::ClosedPort closedPort; // bound, never listening: refused
    const std::string closedAddress = "127.0.0.1:" + std::to_string(closedPort.port());
    struct Case {
        const char* name;
        std::string address, password;
        qztest::StorageService::Intercept hook;
        QZErrCode code;
        std::string message;
    };
    // The prefix test leaves the version line to the normal answer, so the refusal arrives halfway
    // through the handshake with the socket already open.
    const auto refuseLogin = [](int status, const char* text) {
        return qztest::refuseIf([](const std::string& line) { return line.rfind("login ", 0) == 0; }, status, text);
    };
    const Case cases[] = {
        {"nothing listens", closedAddress, "pw", nullptr, QZErrCode(107), "Connect " + closedAddress + ": Connection refused"},
        {"login refused", svc.address(), "pw", refuseLogin(401, "Unauthorized"), QZErrCode(4),
         "Unauthorized: Client Error (401)"},
        {"service fails", svc.address(), "pw", refuseLogin(503, "Unavailable"), QZErrCode(5),
         "Unavailable: Server Error (503)"},
        {"line feed in password", svc.address(), "p\nw", nullptr, QZ_ERR_INVAL,
         "Command holds a line break: Invalid argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set on every pass, null included, so the refusal of one case doesn't carry over into the
        // next.
        svc.intercept(c.hook);
        const size_t descriptors = openDescriptors();
        QzHandle handle = UNTOUCHED;
        EXPECT_EQ(QzConnect(c.address.c_str(), "admin", c.password.c_str(), &handle), c.code);
        EXPECT_EQ(handle, UNTOUCHED);
        if (!c.message.empty()) {
            EXPECT_EQ(lastMessage(), c.message);
        }
        EXPECT_TRUE(descriptorsBackTo(descriptors)) << "the session's socket stays open";
    }
}

TEST_F(ConnectTest, PortThatDoesNotExistIsRefusedBeforeConnecting)
{
    // Read loosely or cut to 16 bits, most of these ports would reach the
    // service itself, and the login with its password with them.
    const unsigned port = svc.wire().port();
    const std::string served = std::to_string(port);
    const std::vector<std::string> ports = {
        "99999", "0", "65536", "abc", "", "+80", "-1", " 80", "80x", std::to_string(port + 65536),
        "-" + std::to_string(65536 - port), "+" + served, " " + served, served + "x", served + " ",
    };
    for (const std::string& bad : ports) {
        SCOPED_TRACE("port '" + bad + "'");
        QzHandle handle = UNTOUCHED;
        EXPECT_EQ(QzConnect(("127.0.0.1:" + bad).c_str(), "admin", "pw", &handle), QZ_ERR_INVAL);
        EXPECT_EQ(QzGetLastErrorCode(), QZ_ERR_INVAL);
        EXPECT_EQ(lastMessage(), "Port '" + bad + "' is not a number from 1 to 65535: Invalid argument");
        EXPECT_EQ(handle, UNTOUCHED);
    }
    EXPECT_EQ(svc.wire().connectionCount(), 0u);

    QzHandle handle = nullptr;
    ASSERT_EQ(QzConnect(("127.0.0.1:" + served).c_str(), "admin", "pw", &handle), QZ_OK);
    EXPECT_EQ(svc.wire().connectionCount(), 1u);
    EXPECT_EQ(QzCloseHandle(handle), QZ_OK);
}

TEST_F(ConnectTest, CloseReleasesTheHandleOnce)
{
    QzHandle handle = nullptr;
    ASSERT_EQ(QzConnect(svc.address().c_str(), "admin", "pw", &handle), QZ_OK);
    const size_t lines = svc.wire().lines(0).size();

    EXPECT_EQ(QzCloseHandle(handle), QZ_OK);
    // A handle that is no longer registered gives QZ_ERR_NOENT with an empty message, while null
    // is refused as invalid with a text of its own.
    EXPECT_EQ(QzCloseHandle(handle), QZ_ERR_NOENT);
    EXPECT_EQ(lastMessage(), "");
    EXPECT_EQ(QzCloseHandle(nullptr), QZ_ERR_INVAL);
    EXPECT_EQ(lastMessage(), "Invalid handle");

    // A closed (or any unknown) handle is no longer found.
    int unknown = 0;
    for (QzHandle stale : {handle, static_cast<QzHandle>(&unknown)}) {
        EXPECT_EQ(callOn(stale), QZ_FAILED);
        EXPECT_EQ(lastMessage(), "map::at");
        EXPECT_THROW(qzapi::getServer(stale), std::out_of_range);
    }
    EXPECT_EQ(svc.wire().lines(0).size(), lines); // closing sends nothing
}

// A closed handle's value is never handed out again, so that it keeps
// meaning "closed" for as long as a caller holds it.
TEST_F(ConnectTest, HandleValuesAreNeverHandedOutTwice)
{
    std::set<QzHandle> seen;
    for (int cycle = 0; cycle < 100; ++cycle) {
        QzHandle handle = nullptr;
        ASSERT_EQ(QzConnect(svc.address().c_str(), "admin", "pw", &handle), QZ_OK) << lastMessage();
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(seen.insert(handle).second) << "cycle " << cycle << " reused " << handle;
        ASSERT_EQ(QzCloseHandle(handle), QZ_OK);
    }
}

// Cleanup code that closes an old handle a second time, or a stale handle
// used for a call, finds only the closed connection, never a newer one.
TEST_F(ConnectTest, StaleHandleLeavesTheNewerConnectionAlone)
{
    QzHandle old = nullptr;
    ASSERT_EQ(QzConnect(svc.address().c_str(), "admin", "pw", &old), QZ_OK);
    ASSERT_EQ(QzCloseHandle(old), QZ_OK);
    QzHandle newer = nullptr;
    ASSERT_EQ(QzConnect(svc.address().c_str(), "admin", "pw", &newer), QZ_OK);

    char* name = nullptr;
    EXPECT_EQ(QzGetDeviceParam(old, "x", "DeviceName", &name), QZ_FAILED);
    EXPECT_EQ(lastMessage(), "map::at");
    EXPECT_EQ(QzCloseHandle(old), QZ_ERR_NOENT);
    EXPECT_EQ(lastMessage(), "");

    const size_t sent = svc.wire().lines(1).size();
    EXPECT_EQ(callOn(newer), QZ_OK) << lastMessage();
    EXPECT_GT(svc.wire().lines(1).size(), sent) << "the call went to the newer connection";
    EXPECT_EQ(QzCloseHandle(newer), QZ_OK);
}

TEST_F(ConnectTest, CloseDropsTheConnection)
{
    const size_t descriptors = openDescriptors();
    QzHandle handle = nullptr;
    ASSERT_EQ(QzConnect(svc.address().c_str(), "admin", "pw", &handle), QZ_OK);
    EXPECT_GT(openDescriptors(), descriptors);
    EXPECT_EQ(QzCloseHandle(handle), QZ_OK);
    EXPECT_TRUE(descriptorsBackTo(descriptors)) << "the session's socket stays open";
}

TEST_F(ConnectTest, PasswordsNeverReachTheLog)
{
    qztest::LogCapture log(mlog::DEBUG);
    QzHandle handles[2] = {};
    ASSERT_EQ(QzConnect(svc.address().c_str(), "admin", "Pa55word", &handles[0]), QZ_OK);
    ASSERT_EQ(QzConnect(svc.address().c_str(), "admin", "", &handles[1]), QZ_OK);
    // Installed once both sessions are up. It matches every line, so the next connect fails on the
    // first line it sends.
    svc.intercept(qztest::refuseIf([](const std::string&) { return true; }, 401, "Unauthorized"));
    QzHandle refused = nullptr;
    EXPECT_EQ(QzConnect(svc.address().c_str(), "admin", "Pa55word", &refused), QZErrCode(4));
    for (QzHandle handle : handles)
        EXPECT_EQ(QzCloseHandle(handle), QZ_OK);

    const std::string logged = log.all();
    // Finding the masked line proves that logins were captured; without it, the missing password
    // could just mean an empty log.
    EXPECT_NE(logged.find("login admin ***"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("Pa55word"), std::string::npos) << logged;
    // Searching for an empty string succeeds at position 0, so the check makes sense only for a
    // password that has characters.
    if (!CONFIGURED_PASSWORD.empty()) {
        EXPECT_EQ(logged.find(CONFIGURED_PASSWORD), std::string::npos) << logged;
    }
}

} // namespace
