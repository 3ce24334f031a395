#include "transport/qztpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/logCapture.h"
#include "tests/support/simService.h"
#include "transport/qztp.h"
#include "transport/qztpError.h"

namespace {

using namespace std::chrono_literals;
using qztest::LogCapture;
using qztest::Reply;
using qztest::ScriptTable;
using qztest::SimService;
using Clock = std::chrono::steady_clock;

// Runs body, which must throw qztp::Exception, and returns it.
template <class F> qztp::Exception thrown(F&& body)
{
    try {
        body();
    } catch (const qztp::Exception& e) {
        return e;
    }
    ADD_FAILURE() << "no qztp::Exception";
    return qztp::Exception(0, "none");
}

TEST(ClientId, IsTheHostAsGivenAndTheDecimalPort)
{
    EXPECT_EQ(qztp::Client("10.0.0.5", 3261).id(), "10.0.0.5:3261");
    EXPECT_EQ(qztp::Client("localhost", 1).id(), "localhost:1");
}

TEST(ClientConnect, DottedHostIsNotResolvedAndTheGreetingComesWhole)
{
    const std::string greeting = qztest::ESC_GREETING + "late bytes";
    SimService service(ScriptTable(), greeting);
    LogCapture log;
    qztp::Client client("127.0.0.1", service.port());
    EXPECT_EQ(client.connect(), greeting);
    EXPECT_EQ(log.texts(mlog::DEBUG), std::vector<std::string>());
    EXPECT_EQ(log.texts(mlog::INFO), std::vector<std::string>{"Connected to 127.0.0.1"});
}

TEST(ClientConnect, HostNameIsResolvedAndNamedInTheLog)
{
    SimService service;
    LogCapture log;
    qztp::Client client("localhost", service.port());
    EXPECT_EQ(client.connect(), qztest::DEFAULT_GREETING);
    EXPECT_EQ(log.texts(mlog::DEBUG), std::vector<std::string>{"'localhost' has been resolved to [127.0.0.1]"});
    EXPECT_EQ(log.texts(mlog::INFO), std::vector<std::string>{"Connected to 127.0.0.1 of 'localhost'"});
}

TEST(ClientConnect, RefusedConnectionFailsWithItsErrorNumber)
{
    qztest::ClosedPort refusing;
    qztp::Client client("127.0.0.1", refusing.port());
    const auto e = thrown([&] { client.connect(); });
    EXPECT_EQ(e.code().value(), ECONNREFUSED);
    EXPECT_EQ(e.code().category(), std::system_category());
    EXPECT_EQ(std::string(e.what()), client.id().insert(0, "Connect ") + ": Connection refused");
}

TEST(ClientConnect, UnknownHostFailsWithANonZeroError)
{
    qztp::Client client("no-such-host.invalid", 3261);
    const auto e = thrown([&] { client.connect(); });
    EXPECT_NE(e.code().value(), 0);
    EXPECT_EQ(std::string(e.what()).rfind("Bad host 'no-such-host.invalid': ", 0), 0u) << e.what();
}

// Slow: the connect waits its 5 s for an address that never answers.
TEST(ClientConnect, SilentAddressTimesOutAfterTheConnectWait)
{
    qztest::FullListener silent;
    qztp::Client client("127.0.0.1", silent.port());
    const auto start = Clock::now();
    const auto e = thrown([&] { client.connect(); });
    const auto waited = Clock::now() - start;
    EXPECT_EQ(e.code(), std::make_error_code(std::errc::timed_out));
    EXPECT_EQ(std::string(e.what()), "Connect " + client.id() + ": Connection timed out");
    EXPECT_GE(waited, 4900ms);
    EXPECT_LT(waited, 8s);
}

TEST(ClientRequest, SendsTheCommandAsGivenAndReturnsTheReplyWhole)
{
    SimService service(ScriptTable().on("list", Reply("200 OK\r\nid=\"1\"\r\n").then(50ms, "\r\ntail")));
    qztp::Client client("127.0.0.1", service.port());
    client.connect();
    EXPECT_EQ(client.request("list\r\n"), "200 OK\r\nid=\"1\"\r\n\r\ntail");
    EXPECT_EQ(service.received(0), "list\r\n");
}

// After an exchange has failed the service may still answer it, so the
// connection refuses further requests without touching the wire.
TEST(ClientRequest, FailedExchangeBreaksTheConnection)
{
    SimService service(ScriptTable().on("list", Reply("200 OK\r\n").thenHalfClose()));
    qztp::Client client("127.0.0.1", service.port());
    client.connect();
    const auto lost = thrown([&] { client.request("list\r\n"); });
    EXPECT_EQ(lost.code(), std::errc::connection_reset);
    EXPECT_STREQ(lost.what(), "Connection closed by peer: Connection reset by peer");

    const auto refused = thrown([&] { client.request("list\r\n"); });
    EXPECT_EQ(refused.code(), std::make_error_code(std::errc::not_connected));
    EXPECT_STREQ(refused.what(), "Connection is broken: Transport endpoint is not connected");
    EXPECT_FALSE(service.waitForLines(0, 2, 300ms));
    EXPECT_EQ(service.lines(0), std::vector<std::string>{"list"});
}

// Slow: a stalled reply runs into the 20 s receive timeout.
TEST(ClientRequest, StalledReplyFailsAfterTheReceiveTimeoutAndBreaksTheConnection)
{
    SimService service(ScriptTable().on("list", Reply::stall()));
    qztp::Client client("127.0.0.1", service.port());
    client.connect();
    const auto start = Clock::now();
    const auto stalled = thrown([&] { client.request("list\r\n"); });
    const auto waited = Clock::now() - start;
    EXPECT_EQ(stalled.code().value(), EAGAIN);
    EXPECT_STREQ(stalled.what(), "Failed to receive data: Resource temporarily unavailable");
    EXPECT_GE(waited, 19900ms);
    EXPECT_LT(waited, 30s);

    const auto refused = thrown([&] { client.request("list\r\n"); });
    EXPECT_EQ(refused.code(), std::make_error_code(std::errc::not_connected));
    EXPECT_FALSE(service.waitForLines(0, 2, 300ms));
}

// Slow: one window of the receive timeout. A greeting of one byte a second
// restarts a per-read timeout with every byte; the client gives up when the
// first window ends, and the failed connect leaves it unusable.
TEST(ClientConnect, TrickledGreetingFailsWhenTheReceiveTimeoutWindowEnds)
{
    Reply trickle;
    for (const char byte : qztest::DEFAULT_GREETING)
        trickle.then(1000ms, std::string(1, byte));
    SimService service(ScriptTable(), trickle);
    qztp::Client client("127.0.0.1", service.port());
    const auto start = Clock::now();
    const auto trickled = thrown([&] { client.connect(); });
    const auto waited = Clock::now() - start;
    EXPECT_EQ(trickled.code().value(), EAGAIN);
    EXPECT_STREQ(trickled.what(), "Failed to receive data: Resource temporarily unavailable");
    EXPECT_GE(waited, 19900ms);
    EXPECT_LT(waited, 30s);
    EXPECT_EQ(thrown([&] { client.request("list\r\n"); }).code(), std::make_error_code(std::errc::not_connected));
}

// A peer of our own on loopback that sees exactly what reaches its socket.
class RawPeer {
public:
    RawPeer()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener, 1), 0);
        EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size), 0);
        port = ntohs(addr.sin_port);
    }
    ~RawPeer()
    {
        if (peer >= 0)
            ::close(peer);
        ::close(listener);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // Bounded: a client that never connects fails the test instead of hanging it.
    void accept()
    {
        pollfd entry{listener, POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, 3000), 1);
        peer = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
    }
    void send(const std::string& bytes) { ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    void stopSending() { ::shutdown(peer, SHUT_WR); }
    // Reads what comes within the wait; true once the client's end is closed.
    bool seesClose(std::chrono::milliseconds wait)
    {
        const auto deadline = Clock::now() + wait;
        char buffer[256];
        while (Clock::now() < deadline) {
            pollfd entry{peer, POLLIN, 0};
            if (::poll(&entry, 1, 50) == 1 && ::recv(peer, buffer, sizeof buffer, 0) == 0)
                return true;
        }
        return false;
    }

    unsigned short port = 0;

private:
    int listener = -1;
    int peer = -1;
};

// The service may still answer a failed exchange; the broken connection is
// shut down at once, so the service sees it end while the client lives on.
TEST(ClientRequest, BrokenConnectionIsShutDownAtOnce)
{
    RawPeer service;
    qztp::Client client("127.0.0.1", service.port);
    std::thread greeter([&] {
        service.accept();
        service.send("banner\r\n\r\n");
    });
    client.connect();
    greeter.join();
    service.send("200 OK\r\n");
    service.stopSending();
    EXPECT_EQ(thrown([&] { client.request("list\r\n"); }).code(), std::errc::connection_reset);
    EXPECT_TRUE(service.seesClose(3s));
}

TEST(ClientConnect, FailedGreetingLeavesTheClientUnusable)
{
    SimService service(ScriptTable(), Reply("banner\r\n").thenClose());
    qztp::Client client("127.0.0.1", service.port());
    EXPECT_EQ(thrown([&] { client.connect(); }).code(), std::errc::connection_reset);
    EXPECT_EQ(thrown([&] { client.request("list\r\n"); }).code(), std::make_error_code(std::errc::not_connected));
}

TEST(TransportInit, CreatesOneInitializerUntilCleanup)
{
    LogCapture log;
    qztp::Cleanup();
    qztp::Init();
    qztp::Init();
    qztp::Cleanup();
    qztp::Cleanup();
    qztp::Init();
    EXPECT_EQ(log.texts(mlog::DEBUG), (std::vector<std::string>{"Initialize", "Cleanup", "Initialize"}));
}

} // namespace
