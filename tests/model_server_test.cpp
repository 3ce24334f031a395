/*
 * Drives a qz::Server against a simulated storage service and checks what it returns, what it
 * throws and which lines it sends. Tests usually seed the service first, then connect, then
 * compare the recorded commands with an exact list, so a superfluous or missing read fails as
 * surely as a wrong value. The handshake lines are seen only through the raw wire record, since
 * the command list starts empty after a connect. Several tests rely on the device and target lists
 * staying fresh for about a second, so their steps must run without long pauses.
 */
#include <algorithm>
#include <cerrno>
#include <system_error>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "model/qzDevice.h"
#include "model/qzServer.h"
#include "model/qzTarget.h"
#include "model/qzUtils.h"
#include "tests/support/logCapture.h"
#include "tests/support/modelTest.h"
#include "tests/support/simStorage.h"
#include "qzDefaultPassword.h"

namespace {

using qztest::failureOf;
using qztest::loginLine;
using qztest::namesOf;
using qztest::refuse;
using qztest::Record;
using qztest::Reply;
using Lines = std::vector<std::string>;

// Expected login lines are built from the same macro the build sets, so changing the default
// password does not break the handshake test.
const std::string CONFIGURED_PASSWORD = QZ_DEFAULT_PASSWORD;

class ServerTest : public qztest::StorageTest {
protected:
    // Opens a new connection on every call, for tests in which the credentials do not matter.
    std::shared_ptr<qz::Server> connect() { return connectAs("admin", "secret"); }
};

TEST_F(ServerTest, HandshakeSendsVersionThenLoginWithDefaults)
{
    struct Case {
        std::string login, password, loginLine;
    };
    // An empty login becomes root and an empty password becomes the configured one, each
    // independently of the other. A given login keeps its case, so 'Admin' is not folded to
    // 'admin'.
    const Case cases[] = {
        {"", "", loginLine("root", CONFIGURED_PASSWORD)},
        {"", "pw", "login root pw"},
        {"Admin", "", loginLine("Admin", CONFIGURED_PASSWORD)},
        {"Admin", "p w", "login Admin p w"}, // the password's blanks are kept
        {"admin", "trailing  ", "login admin trailing"}, // the line's trailing blanks go
    };
    // Each case opens one connection, and the wire numbers them from 0 in the order they were
    // made. The index therefore has to advance exactly once per case.
    size_t connection = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loginLine);
        const auto server = connectAs(c.login, c.password);
        EXPECT_EQ(svc.wire().lines(connection++), (Lines{"protocolversion 100", c.loginLine}));
    }
}

TEST_F(ServerTest, HandshakeFailureLeavesNoServer)
{
    struct Case {
        const char* name;
        std::string login, password;
        // A null hook lets the service answer by itself; otherwise the hook refuses the one
        // command it names.
        qztest::StorageService::Intercept hook;
        Lines sent;
        std::string failure;
    };
    // The cases fail at different points. A line feed in the password is caught locally when the
    // login line is built, after the version line has already gone out. The refusals come from the
    // service, and their text depends on the code: 401 is a Client Error, 505 a Server Error.
    const Case cases[] = {
        {"line feed in password", "admin", "se\ncret", nullptr, {"protocolversion 100"},
         "generic 22: Command holds a line break: Invalid argument"},
        {"login refused", "admin", "wrong", refuse("login admin wrong", 401, "Unauthorized"),
         {"protocolversion 100", "login admin wrong"}, "service 401: Unauthorized: Client Error (401)"},
        {"version refused", "admin", "secret", refuse("protocolversion 100", 505, "Version not supported"),
         {"protocolversion 100"}, "service 505: Version not supported: Server Error (505)"},
    };
    size_t connection = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        svc.intercept(c.hook);
        // Declared outside the lambda so that it can be checked afterwards: when connecting
        // throws, the assignment never happens and the pointer stays null.
        std::shared_ptr<qz::Server> server;
        EXPECT_EQ(failureOf([&] { server = connectAs(c.login, c.password); }), c.failure);
        EXPECT_FALSE(server);
        // A failed handshake still counts as a connection, so the index advances here too.
        EXPECT_EQ(svc.wire().lines(connection++), c.sent);
    }
}

// A login that is not one word could never be read as one by the service,
// and would let the password into the log: it is refused before connecting,
// without its value in the message.
TEST_F(ServerTest, LoginThatIsNotOneWordIsRefusedBeforeConnecting)
{
    const std::string notOneWord = "generic 22: Argument 'login' must not hold a blank or a tab: Invalid argument";
    // A carriage return or line feed gets this message instead of the one about blanks, so the two
    // kinds of bad login stay distinguishable.
    const std::string lineBreak = "generic 22: Command holds a line break: Invalid argument";
    const std::pair<std::string, std::string> cases[] = {
        {" admin", notOneWord}, {"ad min", notOneWord}, {"admin\t", notOneWord}, {"   ", notOneWord},
        {"\t", notOneWord},     {"ad\rmin", lineBreak}, {"ad\nmin", lineBreak},
    };
    // Captured from DEBUG up because that is the level at which sent lines are logged, so a leaked
    // password would show here.
    qztest::LogCapture log(mlog::DEBUG);
    for (const auto& [login, failure] : cases) {
        SCOPED_TRACE("'" + login + "'");
        std::shared_ptr<qz::Server> server;
        const std::string& tried = login; // a lambda cannot capture a structured binding in clang 14
        EXPECT_EQ(failureOf([&] { server = connectAs(tried, "s3cret"); }), failure);
        EXPECT_FALSE(server);
    }
    // Unlike a line break in the password, which is found after the version line was sent, a bad
    // login must be found before any connection is opened.
    EXPECT_EQ(svc.wire().connectionCount(), 0u);
    EXPECT_EQ(log.all().find("s3cret"), std::string::npos);
}

// Whatever the login and password hold, the logged login line shows the
// login and the mask, never the password.
TEST_F(ServerTest, LoggedLoginLineNeverShowsThePassword)
{
    // Blanks and tabs check that the mask covers everything after the login, not just one word.
    // The percent signs would garble the line if logged text were ever used as a format string.
    const std::pair<std::string, std::string> cases[] = {
        {"admin", "pass with blanks"}, {"admin", "tab\tbed"},  {"admin", " leading"},
        {"\"quoted\"", "\"q\" pw"}, {"100%", "%s%n%d"},      {"%s", "50% off"},
        {"", "root's pw"},
    };
    size_t connection = 0;
    for (const auto& [login, password] : cases) {
        SCOPED_TRACE("'" + login + "' / '" + password + "'");
        // A fresh capture per case keeps the password search below confined to this case's own
        // lines.
        qztest::LogCapture log(mlog::DEBUG);
        const auto server = connectAs(login, password);
        const std::string shown = login.empty() ? "root" : login;
        EXPECT_EQ(svc.wire().lines(connection++).at(1), "login " + shown + " " + password);
        const std::vector<std::string> lines = log.texts(mlog::DEBUG);
        EXPECT_NE(std::find(lines.begin(), lines.end(), svc.address() + " --> login " + shown + " ***"), lines.end());
        EXPECT_EQ(log.all().find(password), std::string::npos) << log.all();
    }
}

TEST_F(ServerTest, NewServerIsDirtyUntilUpdated)
{
    // Both lists need an entry: an empty one is asked for again at each read, as
    // EmptyCacheIsAskedForEveryTime shows.
    svc.addDevice({{"DeviceName", "disk1"}, {"DeviceType", "Image file"}});
    svc.addTarget({{"TargetName", "t1"}});
    const auto server = connect();
    EXPECT_TRUE(server->dirty());
    EXPECT_TRUE(svc.commands().empty()); // the handshake reads nothing

    server->update(false);
    EXPECT_EQ(svc.commands(), (Lines{"list", "list -what:targets"}));
    EXPECT_FALSE(server->dirty());

    server->update(false); // fresh: nothing is re-read
    EXPECT_EQ(svc.commands().size(), 2u);
    // Passing true reads both lists again although they are fresh, which takes the count from two
    // commands to four.
    server->update(true);
    EXPECT_EQ(svc.commands(), (Lines{"list", "list -what:targets", "list", "list -what:targets"}));
}

// The server's own stamp counts besides its caches: with a period of zero
// it is dirty right after an update, while every device and target is fresh.
TEST_F(ServerTest, OwnStaleStampMakesTheServerDirty)
{
    svc.addDevice({{"DeviceName", "disk1"}, {"DeviceType", "Image file"}});
    svc.addTarget({{"TargetName", "t1"}});
    const auto server = connect();
    server->update(true);
    // These three checks establish the starting point: under the default period everything is
    // fresh, so the dirtiness seen later can only come from the changed period.
    ASSERT_FALSE(server->devicesDirty());
    ASSERT_FALSE(server->targetsDirty());
    ASSERT_FALSE(server->dirty());
    server->setUpdatePeriod(std::chrono::seconds(0));
    // Updating again under the new period makes the stamp as recent as possible, so only its age
    // measured against zero can make the server dirty.
    server->update(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2)); // past the stamp's instant
    EXPECT_FALSE(server->devicesDirty());
    EXPECT_FALSE(server->targetsDirty());
    EXPECT_TRUE(server->dirty());
}

TEST_F(ServerTest, LookupsShareOneListPerSecond)
{
    svc.addDevice({{"DeviceName", "disk1"}, {"DeviceType", "Image file"}});
    svc.addTarget({{"TargetName", "t1"}});
    const auto server = connect();

    // The first device call and the first target call each fetch a whole list, and the rest are
    // answered from it. Even the miss for 'none' does not cause another read.
    server->getDevices();
    server->getDevice("disk1");
    server->findDevice("none");
    server->getTargets();
    server->getTarget("t1");
    EXPECT_EQ(svc.commands(), (Lines{"list", "list -what:targets"}));

    // Longer than the one second for which both lists stay fresh, so the next lookup of each kind
    // fetches its list again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    server->getDevice("disk1");
    server->findTarget("t1");
    EXPECT_EQ(svc.commands(), (Lines{"list", "list -what:targets", "list", "list -what:targets"}));
}

// A change inside another hands its marks outward and adds them to the outer
// change's own: nothing is read again in between, and once the outer change
// returns, every list that either of them names is.
TEST_F(ServerTest, NestedChangeAddsItsMarksToTheOuterOnes)
{
    using qz::Server;
    struct Case {
        Server::Caches outer, inner;
        Lines reread;
    };
    // The first case names a different list on each level and expects both to be read. The other
    // two put NoCache on one level and show that it does not cancel the mark of the other.
    const Case cases[] = {
        {Server::TargetList, Server::DeviceList, {"list", "list -what:targets"}},
        {Server::DeviceList, Server::NoCache, {"list"}},
        {Server::NoCache, Server::TargetList, {"list -what:targets"}},
    };
    svc.addDevice({{"DeviceName", "disk1"}, {"DeviceType", "Image file"}});
    svc.addTarget({{"TargetName", "t1"}});
    size_t connection = 0;
    for (const Case& c : cases) {
        // Calling front() needs a non-empty list, so a case that expects no read at all would need
        // another label.
        SCOPED_TRACE(c.reread.size() == 2 ? "both" : c.reread.front());
        const auto server = connect();
        // The lines that reading both lists sends.
        const auto readBoth = [&] {
            // Remembering the count before the reads lets the lambda return only the new lines. If
            // 2 commands were recorded and reading adds 'list', the result is just that one line.
            const size_t before = svc.commands(connection).size();
            server->getDevices();
            server->getTargets();
            const Lines all = svc.commands(connection);
            return Lines(all.begin() + static_cast<long>(before), all.end());
        };
        // Fills both caches, so that from here on a read sends something only if a change has
        // marked its list.
        readBoth();
        {
            // A change takes effect when its object is destroyed, so the braces matter: the inner
            // one ends first, the reads below run while the outer one is still alive, and the
            // closing brace releases the marks.
            const Server::Change outer(server, c.outer);
            { const Server::Change inner(server, c.inner); }
            EXPECT_EQ(readBoth(), Lines{}) << "the marks wait for the outer change";
        }
        EXPECT_EQ(readBoth(), c.reread);
        // The index is used several times per case, so it advances only at the end.
        ++connection;
    }
}

TEST_F(ServerTest, EmptyCacheIsAskedForEveryTime)
{
    const auto server = connect();
    EXPECT_TRUE(server->getDevices().empty());
    EXPECT_FALSE(server->findDevice("disk1"));
    EXPECT_EQ(failureOf([&] { server->getDevice("disk1"); }), "generic 19: disk1: No such device");
    EXPECT_TRUE(server->getTargets().empty());
    // All three device calls send 'list', because an empty result is not treated as a cached
    // answer. The fourth command belongs to the targets.
    EXPECT_EQ(svc.commands(), (Lines{"list", "list", "list", "list -what:targets"}));
}

TEST_F(ServerTest, RefusedListLeavesCacheEmpty)
{
    svc.addDevice({{"DeviceName", "disk1"}, {"DeviceType", "Image file"}});
    const auto server = connect();
    svc.intercept(refuse("list", 503, "Busy"));
    EXPECT_EQ(failureOf([&] { server->getDevices(); }), "service 503: Busy: Server Error (503)");

    // Removes the refusal. The second 'list' expected below shows that the failed read did not
    // count as a fresh, empty one.
    svc.intercept(nullptr);
    EXPECT_EQ(namesOf(server->getDevices()), (Lines{"disk1"}));
    EXPECT_EQ(svc.commands(), (Lines{"list", "list"}));
}

TEST_F(ServerTest, UnknownDeviceTypeFailsEveryReadUntilFixed)
{
    svc.addDevice({{"DeviceName", "disk1"}, {"DeviceType", "Image file"}});
    // The bad record sits between two good ones, so disk1 has already been parsed when the read
    // fails.
    svc.addDevice({{"DeviceName", "odd"}, {"DeviceType", "Quantum"}});
    svc.addDevice({{"DeviceName", "disk3"}, {"DeviceType", "RAM"}});
    const auto server = connect();

    const std::string failure = "generic 74: Failed to parse 'Quantum' as DeviceType: Bad message";
    EXPECT_EQ(failureOf([&] { server->getDevices(); }), failure);
    // The devices read before the bad record never pass for the whole list.
    EXPECT_TRUE(server->devicesDirty());
    // Asking for disk1 fails as well, although its own record is good: lookups need the complete
    // list, and each attempt reads it again.
    EXPECT_EQ(failureOf([&] { server->getDevice("disk1"); }), failure);

    svc.setDeviceKey("odd", "DeviceType", "VTL");
    EXPECT_EQ(namesOf(server->getDevices()), (Lines{"disk1", "odd", "disk3"}));
    EXPECT_EQ(svc.commands(), (Lines{"list", "list", "list"}));
}

TEST_F(ServerTest, InvalidRecordsAreSkippedWithALogLine)
{
    svc.addDevice({{"DeviceName", "disk1"}, {"DeviceType", "Image file"}});
    // An empty mandatory value drops only this record, whereas an unknown device type makes the
    // whole read fail.
    svc.addDevice({{"DeviceName", "broken"}, {"DeviceType", "Image file"}, {"DeviceBusType", ""}});
    const auto server = connect();
    qztest::LogCapture log(mlog::ERROR);
    EXPECT_EQ(namesOf(server->getDevices()), (Lines{"disk1"}));
    const Lines errors = log.texts(mlog::ERROR);
    // Must stop the test on a mismatch, because the next line indexes the first entry.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Mandatory <Device> parameter 'DeviceBusType' is empty"), std::string::npos);
}

TEST_F(ServerTest, DevicesByNamesFollowCacheOrder)
{
    const std::string idA = svc.addDevice({{"DeviceName", "a"}, {"DeviceType", "Image file"}});
    svc.addDevice({{"DeviceName", "b"}, {"DeviceType", "RAM"}});
    svc.addDevice({{"DeviceName", "disk1"}, {"DeviceType", "LWC"}});
    const auto server = connect();
    struct Case {
        std::vector<std::string> names;
        Lines found;
    };
    // Names or ids select devices, and the result follows the order of the cache, so asking for b,
    // a gives a, b. A name given twice yields its device twice, while unknown and empty names are
    // skipped without an error.
    const Case cases[] = {
        {{"b", "a"}, {"a", "b"}},
        {{"disk1", "disk1"}, {"disk1", "disk1"}},
        {{idA}, {"a"}},
        {{"b", "nothing", ""}, {"b"}},
        {{"A"}, {}}, // exact comparison
        {{}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(namesOf(server->getDevices(c.names)), c.found);
    EXPECT_EQ(server->getDevice(idA)->get("DeviceName", ""), "a");
    // All the lookups above, including the one by id, are served by a single read.
    EXPECT_EQ(svc.commands(), (Lines{"list"}));
}

TEST_F(ServerTest, TypedLookupChecksTheKind)
{
    // The type is written here without a blank and is accepted just like 'Image file' in other
    // tests; 'RAM disk' is likewise accepted besides 'RAM'.
    svc.addDevice({{"DeviceName", "img"}, {"DeviceType", "ImageFile"}});
    svc.addDevice({{"DeviceName", "ram"}, {"DeviceType", "RAM disk"}});
    const auto server = connect();
    EXPECT_EQ(server->getDevice<qz::ImgDevice>("img")->get("DeviceName", ""), "img");
    const std::string failure = failureOf([&] { server->getDevice<qz::ImgDevice>("ram"); });
    // The text between the angle brackets is checked only for the class name, so the message is
    // compared in pieces. Searching backwards from position 0 can match only at the very start,
    // which makes this a prefix test.
    EXPECT_EQ(failure.rfind("generic 19: Wrong device type <", 0), 0u) << failure;
    EXPECT_NE(failure.find("ImgDevice"), std::string::npos) << failure;
    const std::string end = "> for 'ram': No such device";
    // Taking the smaller size keeps the unsigned subtraction from wrapping. A message of 5
    // characters gives substr(0), so the comparison fails with a readable difference instead of
    // throwing.
    EXPECT_EQ(failure.substr(failure.size() - std::min(failure.size(), end.size())), end) << failure;
    EXPECT_EQ(failureOf([&] { server->getDevice<qz::ImgDevice>("none"); }), "generic 19: none: No such device");
}

TEST_F(ServerTest, TargetsByNameIdOrAlias)
{
    const std::string id = svc.addTarget({{"TargetName", "iqn.x:t1"}, {"TargetAlias", "t1"}});
    // This alias equals the first target's name, so the key 'iqn.x:t1' fits both targets. The
    // lookup must return the one that has it as its name.
    svc.addTarget({{"TargetName", "iqn.x:t2"}, {"TargetAlias", "iqn.x:t1"}});
    const auto server = connect();
    EXPECT_EQ(server->findTarget(""), nullptr);
    EXPECT_TRUE(svc.commands().empty()); // even with an empty cache

    for (const std::string& key : {std::string("iqn.x:t1"), id, std::string("t1")})
        EXPECT_EQ(server->getTarget(key)->get("TargetId", ""), id) << key;
    EXPECT_EQ(server->getTargets().size(), 2u);
    EXPECT_EQ(server->findTarget("x"), nullptr);
    EXPECT_EQ(failureOf([&] { server->getTarget("x"); }),
              "generic 2: Target not found 'x': No such file or directory");
    // One read serves every lookup, including the two misses for 'x'.
    EXPECT_EQ(svc.commands(), (Lines{"list -what:targets"}));
}

TEST_F(ServerTest, HostNameComesFromTheSessionAddress)
{
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        qztest::LogCapture log(mlog::ERROR);
        const auto server = qz::Server::create(host + ":" + std::to_string(svc.wire().port()), "", "");
        // "localhost", or "localhost.localdomain" where the hosts file says so.
        EXPECT_EQ(server->getHostName().rfind("localhost", 0), 0u) << server->getHostName();
        // The empty log proves that the lookup really succeeded: for 'localhost' the fallback to
        // the given host would return the same name.
        EXPECT_TRUE(log.entries().empty()) << log.all();
    }
}

// A reverse lookup that fails gives the host as it was given, and the
// failure is logged once with that host.
TEST_F(ServerTest, FailedReverseLookupIsLoggedAndGivesTheHostAsGiven)
{
    const auto server = connect();
    // The lookup function is a replaceable global shared by the whole process. It is put back
    // before the checks, so that later tests resolve names normally.
    const auto saved = qz::detail::reverse_lookup;
    qz::detail::reverse_lookup = [](unsigned long) -> std::string {
        throw std::system_error(EHOSTUNREACH, std::system_category(), "Name or service not known");
    };
    qztest::LogCapture log(mlog::ERROR);
    const std::string name = server->getHostName();
    qz::detail::reverse_lookup = saved;
    EXPECT_EQ(name, "127.0.0.1");
    // The system's text for the error number is fetched rather than spelled out, since its wording
    // depends on the platform.
    EXPECT_EQ(log.texts(mlog::ERROR),
              Lines{"127.0.0.1: Name or service not known: " + std::generic_category().message(EHOSTUNREACH)});
}

TEST_F(ServerTest, SystemInfoAndInterfaces)
{
    svc.setSystemInfo({{"Architecture", "x64"}, {"CPUCount", "8"}, {"OSMajorVersion", "10"},
                       {"OSMinorVersion", "0"}, {"BuildNumber", "17763"}, {"RAMTotal", "1024"},
                       {"RAMAvailable", "512"}, {"SystemTime", "1700000000"}});
    for (const char* address : {"10.0.0.5", "127.0.0.1", "127.0.0.2"})
        svc.addInterface({{"address", address}, {"mask", "255.0.0.0"}, {"port", "3260"}, {"speed", "1000"}});
    svc.addInterface({{"address", "10.0.0.9"}, {"port", "3260"}, {"speed", "1000"}}); // no mask
    const auto server = connect();

    EXPECT_EQ(server->getSystemInfo().get("BuildNumber", ""), "17763");
    qztest::LogCapture log(mlog::ERROR);
    std::vector<std::string> addresses;
    for (const auto& itf : server->getNetInterfaces())
        addresses.push_back(itf.get("address", ""));
    EXPECT_EQ(addresses, (Lines{"10.0.0.5", "127.0.0.2"}));
    EXPECT_EQ(log.texts(mlog::ERROR).size(), 1u);

    // System information is not cached, so the changed record is seen at once. The three calls in
    // this test send three 'serverinformation' commands.
    svc.setSystemInfo({{"Architecture", "x64"}});
    EXPECT_EQ(failureOf([&] { server->getSystemInfo(); }),
              "generic 74: Mandatory <SystemInfo> parameter 'CPUCount' is empty: Bad message");
    svc.intercept(refuse("serverinformation", 403, "Forbidden"));
    EXPECT_EQ(failureOf([&] { server->getSystemInfo(); }), "service 403: Forbidden: Client Error (403)");
    EXPECT_EQ(svc.commands(),
              (Lines{"serverinformation", "list -what:ipconfigports", "serverinformation", "serverinformation"}));
}

TEST_F(ServerTest, VersionInfoReadsTheGreetingBanner)
{
    for (const Reply& greeting : {Reply(qztest::DEFAULT_GREETING), Reply(qztest::ESC_GREETING)}) {
        // The greeting is fixed when the service is constructed, so this test needs services of
        // its own instead of the fixture's.
        qztest::StorageService service(greeting);
        const auto server = qz::Server::create(service.address(), "", "");
        const qzsp::ServiceInfoBanner banner = server->versionInfo();
        EXPECT_EQ(banner.match[1].str(), "Storage Management Service");
        EXPECT_EQ(banner.match[2].str(), "1.0.0");
        EXPECT_EQ(banner.match[3].str(), "100");
        // The banner was received while connecting, so reading it sends no command.
        EXPECT_TRUE(service.commands().empty());
    }
    // A greeting that cannot be parsed does not prevent the connection; the failure appears only
    // when the version is asked for.
    qztest::StorageService service(Reply("Hello\r\n\r\n"));
    const auto server = qz::Server::create(service.address(), "", "");
    EXPECT_EQ(failureOf([&] { server->versionInfo(); }),
              "generic 74: Failed to parse 'Hello' as 'ServiceInfoBanner': Bad message");
}

TEST_F(ServerTest, StoragePoolIsDetectedOnlyWhenNotConfigured)
{
    const auto server = connect();
    svc.setDetectedPoolPath("D:\\pool");
    EXPECT_EQ(server->getStoragePoolPath(), "D:\\pool");
    // A configured path wins over the detected one. It is asked for on each call, so the new value
    // shows immediately and the second call sends no detection command.
    svc.setSetting("DefaultStoragePoolPath", "E:\\set");
    EXPECT_EQ(server->getStoragePoolPath(), "E:\\set");
    EXPECT_EQ(svc.commands(), (Lines{"get DefaultStoragePoolPath",
                                     "control FileBrowser -DetectPathForDefaultStoragePool:\"\"",
                                     "get DefaultStoragePoolPath"}));
}

TEST_F(ServerTest, DiskSizeAndProperties)
{
    svc.setDisk("My Computer\\D", "1000", "400");
    // The size is valid here but the free space reply reports a failure, which must surface as a
    // service error and not as a number.
    svc.setDisk("My Computer\\E", "1000", "Failed: access denied");
    svc.setVolume("My Computer\\D", {{"Name", "Data"}, {"BytesPerLogicalSector", "512"},
                                     {"BytesPerPhysicalSector", "4096"}});
    const auto server = connect();

    EXPECT_EQ(server->getDiskSize("My Computer\\D"), std::make_pair(1000ull, 400ull));
    EXPECT_EQ(failureOf([&] { server->getDiskSize("My Computer\\E"); }),
              "service 500: access denied: Server Error (500)");
    EXPECT_EQ(server->getDiskProps("My Computer\\D").get("Name", ""), "Data");
    // Both queries go out for drive E too, as only the second one fails. The path is quoted in the
    // FileBrowser commands but sent bare to QueryVolumeProperties, in spite of its blank.
    EXPECT_EQ(svc.commands(), (Lines{"control FileBrowser -GetDiskSize:\"My Computer\\D\"",
                                     "control FileBrowser -GetFreeSpace:\"My Computer\\D\"",
                                     "control FileBrowser -GetDiskSize:\"My Computer\\E\"",
                                     "control FileBrowser -GetFreeSpace:\"My Computer\\E\"",
                                     "QueryVolumeProperties My Computer\\D"}));
}

TEST_F(ServerTest, DestructionSendsNothing)
{
    svc.addDevice({{"DeviceName", "disk1"}, {"DeviceType", "Image file"}});
    auto server = connect();
    const auto device = server->getDevice("disk1");
    // Drops the last owner: holding a device does not keep its server alive.
    server.reset();
    EXPECT_EQ(svc.commands(), (Lines{"list"}));
    // The device finds its server gone and reports that as an error.
    EXPECT_EQ(failureOf([&] { device->server(); }), "generic 130: : Owner died");
    EXPECT_EQ(device->get("DeviceName", ""), "disk1"); // the copy stays readable
}

} // namespace
