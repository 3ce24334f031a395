/*
 * Checks how a client connection is made, used and broken, first against a mock transport with
 * canned strings, then over TCP against a scripted service that records what it receives. The path
 * under test runs from an address to a transport, through the greeting read while the connection
 * is constructed, to calls that send one line and parse the reply. The failure tests turn on where
 * a call fails: a command refused before sending, or a reply read whole but unparsable, leaves the
 * session usable, while a cut or oversized reply ends it.
 */
#include "protocol/qzspConnection.h"

#include <cerrno>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/qzspError.h"
#include "tests/support/fakeTransport.h"
#include "tests/support/logCapture.h"
#include "tests/support/simService.h"
#include "transport/qztp.h"
#include "transport/qztpError.h"

namespace {

using namespace std::chrono_literals;
using qztest::MockTransport;
using qztest::Reply;
using qztest::ScriptTable;
using qztest::SimService;
using testing::NiceMock;
using testing::Return;

TEST(CreateTransport, SplitsTheAddressAtTheLastColon)
{
    // The port is parsed as a number and printed back, so "0080" comes out as 80. Without a colon
    // the port becomes 3261, and "a:b:4000" keeps "a:b" as the host.
    const std::pair<const char*, const char*> cases[] = {
        {"server", "server:3261"}, {"server:4000", "server:4000"}, {"10.0.0.5:1", "10.0.0.5:1"},
        {"server:65535", "server:65535"}, {"server:0080", "server:80"}, {"a:b:4000", "a:b:4000"},
    };
    for (const auto& [address, id] : cases)
        EXPECT_EQ(qzsp::createTransport(address)->id(), id) << address;
}

TEST(CreateTransport, BadPortFailsBeforeAnythingIsSetUp)
{
    // Undoes any transport setup left by an earlier test, which could otherwise hide an
    // initialization here. It runs before the capture starts, so nothing it logs itself is
    // counted.
    qztp::Cleanup();
    qztest::LogCapture log;
    // Several of these would pass a plain strtoul, which skips leading blanks, takes a sign and
    // stops at the first non-digit. 65536 is one past the range, and the eleven-digit value does
    // not fit 32 bits.
    for (const std::string port : {"", "x", " ", "0", "65536", "99999", "99999999999", "-1", "+80", " 80", "80 ",
                                   "80x", "12ab", "0x50", "8.0"}) {
        try {
            qzsp::createTransport("server:" + port);
            ADD_FAILURE() << port;
        } catch (const qzsp::Exception& e) {
            EXPECT_EQ(e.code().value(), EINVAL) << port;
            EXPECT_EQ(e.code().category(), std::generic_category()) << port;
            EXPECT_EQ(std::string(e.what()), "Port '" + port + "' is not a number from 1 to 65535: Invalid argument");
        }
    }
    EXPECT_EQ(log.all(), ""); // not even the transport initializer
}

TEST(Connection, KeepsTheGreetingAndReadsTheBannerFromIt)
{
    // The banner is the first line without its terminal escape sequence. An escape that never
    // ends, as in "\x1b[0", gives an empty banner rather than an error.
    const std::pair<std::string, std::string> cases[] = {
        {"\x1b[0mBanner v1\r\nsecond\r\n\r\n", "Banner v1"},
        {"Banner v1\r\n\r\n", "Banner v1"},
        {"Banner without line end", "Banner without line end"},
        {"\x1b[0", ""},
        {"", ""},
    };
    for (const auto& [greeting, banner] : cases) {
        auto transport = std::make_shared<NiceMock<MockTransport>>();
        // WillOnce also sets the count: the constructor connects, and version() and id() must not
        // connect again.
        EXPECT_CALL(*transport, do_connect()).WillOnce(Return(greeting));
        ON_CALL(*transport, id()).WillByDefault(Return("server:3261"));
        const qzsp::Connection connection(transport);
        EXPECT_EQ(connection.version(), banner);
        EXPECT_EQ(connection.id(), "server:3261");
    }
}

TEST(Connection, FailedConnectReleasesTheTransport)
{
    auto transport = std::make_shared<NiceMock<MockTransport>>();
    EXPECT_CALL(*transport, do_connect()).WillOnce(testing::Throw(qztp::Exception(ECONNREFUSED, "Connect x")));
    std::weak_ptr<qzsp::ITransport> watch = transport;
    // The pointer is moved, not copied, because a copy kept here would hold the mock alive and the
    // weak pointer could never expire.
    EXPECT_THROW(qzsp::Connection connection(std::move(transport)), qztp::Exception);
    EXPECT_TRUE(watch.expired());
}

class ConnectionCall : public testing::Test {
protected:
    ConnectionCall()
    {
        ON_CALL(*transport, do_connect()).WillByDefault(Return(qztest::DEFAULT_GREETING));
        ON_CALL(*transport, id()).WillByDefault(Return("server:3261"));
    }
    // Initialized before the constructor body runs, so the ON_CALL defaults above have a mock to
    // attach to.
    std::shared_ptr<NiceMock<MockTransport>> transport = std::make_shared<NiceMock<MockTransport>>();
};

TEST_F(ConnectionCall, AppendsTheLineEndAndReturnsAnyStatus)
{
    EXPECT_CALL(*transport, do_request("list\r\n")).WillOnce(Return("500 Internal failure\r\nid=\"7\"\r\n\r\n"));
    const qzsp::Connection connection(transport);
    const qzsp::Response reply = connection.call("list");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.text, "Internal failure");
    EXPECT_EQ(reply.params.get("id", ""), "7");
}

// The refusal neither sends nor quotes the command, which may hold a password.
TEST_F(ConnectionCall, RefusesALineBreakBeforeSendingAndStaysUsable)
{
    // Once a method has an expectation, even a NiceMock fails on a call that does not match it. A
    // leaked "list\r" would arrive as "list\r\r\n" and fail the test.
    EXPECT_CALL(*transport, do_request("list\r\n")).WillOnce(Return("200 OK\r\n\r\n"));
    const qzsp::Connection connection(transport);
    for (const char* command : {"login root se\ncret", "list\r", "\nlist", "list\r\nlogin a b"}) {
        try {
            connection.call(command);
            ADD_FAILURE() << command;
        } catch (const qzsp::Exception& e) {
            EXPECT_EQ(e.code(), std::errc::invalid_argument);
            // Comparing a code with std::errc tests equivalence, which another category can
            // satisfy too, so the category is checked separately.
            EXPECT_EQ(e.code().category(), std::generic_category());
            EXPECT_EQ(std::string(e.what()), "Command holds a line break: Invalid argument");
        }
    }
    EXPECT_EQ(connection.call("list").status, 200);
}

class SessionOverTcp : public testing::Test {
protected:
    // "bad" is complete, ending in a blank line, but has a record that does not parse. "drop"
    // stops inside a quoted value and then closes.
    SimService service{ScriptTable()
                           .on("list", Reply(qztest::replyText(500, "Failed", {{"id", "1"}})))
                           .on("bad", Reply("200 OK\r\nbad name=\"x\"\r\n\r\n"))
                           .on("drop", Reply("200 OK\r\nid=\"1").thenClose())};
};

TEST_F(SessionOverTcp, CallSendsOneLineAndReadsTheReply)
{
    const auto session = qzsp::connect(service.address());
    EXPECT_EQ(session->id(), service.address());
    EXPECT_EQ(session->version(), qztest::BANNER);
    const qzsp::Response reply = session->call("list");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.params.get("id", ""), "1");
    EXPECT_THROW(session->call("list\nx"), qzsp::Exception);
    EXPECT_EQ(session->call("list").status, 500);
    // The refused "list\nx" left no byte between the two good commands.
    EXPECT_EQ(service.received(0), "list\r\nlist\r\n");
}

// A reply read whole but unreadable leaves the session in step.
TEST_F(SessionOverTcp, ParsingErrorKeepsTheSessionUsable)
{
    const auto session = qzsp::connect(service.address());
    EXPECT_THROW(session->call("bad"), qzsp::ParsingError);
    EXPECT_EQ(session->call("list").status, 500);
}

TEST_F(SessionOverTcp, PeerCloseDuringCallFailsAndLaterCallsSendNothing)
{
    const auto session = qzsp::connect(service.address());
    try {
        session->call("drop");
        FAIL() << "no exception";
    } catch (const qztp::Exception& e) {
        EXPECT_EQ(e.code(), std::errc::connection_reset);
    }
    EXPECT_THROW(session->call("list"), qztp::Exception);
    // The second call failed locally: the service saw nothing after "drop".
    EXPECT_EQ(service.lines(0), std::vector<std::string>{"drop"});
}

// A reply whose records would pass the limit is refused, and the session
// is left as after a failed exchange, whichever way the reply was asked for.
TEST(SessionLimit, AReplyTooLargeToReadBreaksTheSession)
{
    std::string large = "200 OK\r\n";
    // The reply is only 8 + 1000 * 6 + 2 = 6010 bytes, well under the 16384 limit below. It is the
    // cost of holding 1000 parsed records that passes it, not the length of the text.
    for (int i = 0; i < 1000; ++i)
        large += "a=\"\"\r\n";
    SimService service{ScriptTable().on("large", Reply(large + "\r\n")).on("list", Reply("200 OK\r\n\r\n"))};
    const std::function<void(const qzsp::Connection&)> asks[] = {
        [](const qzsp::Connection& session) { (void)session.call("large"); },
        [](const qzsp::Connection& session) { (void)session.callText("large"); },
    };
    // Each way of asking gets its own connection, since the first failure ends the session. The
    // index doubles as the service's connection number, so a pass must open exactly one.
    for (size_t connection = 0; connection < std::size(asks); ++connection) {
        SCOPED_TRACE(connection);
        const qzsp::Connection session(qzsp::createTransport(service.address()), 16 * 1024);
        try {
            asks[connection](session);
            ADD_FAILURE() << "no failure";
        } catch (const qzsp::ReplyTooLarge& e) {
            EXPECT_EQ(e.code(), std::errc::bad_message);
            EXPECT_STREQ(e.what(), "Reply is too large: Bad message");
        }
        try {
            (void)session.call("list");
            ADD_FAILURE() << "no failure";
        } catch (const qztp::Exception& e) {
            EXPECT_EQ(e.code(), std::errc::not_connected);
        }
        EXPECT_EQ(service.lines(connection), std::vector<std::string>{"large"});
    }
}

TEST(SessionConnect, RefusedPortFailsWithTheTransportError)
{
    const qztest::ClosedPort closed;
    try {
        // The connection is made inside connect(), so the refusal surfaces here and not at a first
        // call.
        qzsp::connect("127.0.0.1:" + std::to_string(closed.port()));
        ADD_FAILURE() << "no exception";
    } catch (const qztp::Exception& e) {
        EXPECT_EQ(e.code().value(), ECONNREFUSED);
    }
}

} // namespace
