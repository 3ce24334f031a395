#include "transport/qztpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/logCapture.h"
#include "tests/support/periodicSignal.h"
#include "tests/support/simService.h"
#include "transport/qztp.h"
#include "transport/qztpError.h"
#include "transport/qztpSocket.h"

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
        // Returned by value, so the caller can examine it after the handler is gone. An exception
        // of another type is not caught here.
        return e;
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so a placeholder still
    // has to be returned.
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
    // The extra bytes after the greeting must come back from connect as well, not be cut off.
    const std::string greeting = qztest::ESC_GREETING + "late bytes";
    SimService service(ScriptTable(), greeting);
    LogCapture log;
    qztp::Client client("127.0.0.1", service.port());
    EXPECT_EQ(client.connect(), greeting);
    // An empty debug list shows that no name lookup was logged. The host name case below expects
    // exactly one such line.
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
    // The resolver's number can depend on the machine's setup, so only a non-zero value and the
    // start of the message are checked.
    EXPECT_NE(e.code().value(), 0);
    EXPECT_EQ(std::string(e.what()).rfind("Bad host 'no-such-host.invalid': ", 0), 0u) << e.what();
}

// Waits shorter than every real caller's, so that a test of one ends soon.
constexpr qztp::Client::Timeouts SHORT_WAITS{.receiveMs = 300, .sendMs = 300, .connectWaitMs = 300};

TEST(ClientConnect, SilentAddressTimesOutAfterTheConnectWait)
{
    qztest::FullListener silent;
    qztp::Client client("127.0.0.1", silent.port(), SHORT_WAITS);
    const auto start = Clock::now();
    const auto e = thrown([&] { client.connect(); });
    const auto waited = Clock::now() - start;
    EXPECT_EQ(e.code(), std::make_error_code(std::errc::timed_out));
    EXPECT_EQ(std::string(e.what()), "Connect " + client.id() + ": Connection timed out");
    EXPECT_GE(waited, 290ms);
    EXPECT_LT(waited, 3s);
}

TEST(ClientRequest, SendsTheCommandAsGivenAndReturnsTheReplyWhole)
{
    // The first piece ends after one record line, and the blank line arrives 50 ms later together
    // with "tail". The client has to keep reading past the first piece and return both joined.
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
    // The service ends its side after the status line, before any blank line, so the reply is
    // still incomplete when the stream ends.
    SimService service(ScriptTable().on("list", Reply("200 OK\r\n").thenHalfClose()));
    qztp::Client client("127.0.0.1", service.port());
    client.connect();
    const auto lost = thrown([&] { client.request("list\r\n"); });
    // Comparing with a bare errc goes through error conditions, so an equivalent system code
    // matches too. Comparing with make_error_code, as below, also demands the generic category.
    EXPECT_EQ(lost.code(), std::errc::connection_reset);
    EXPECT_STREQ(lost.what(), "Connection closed by peer: Connection reset by peer");

    const auto refused = thrown([&] { client.request("list\r\n"); });
    EXPECT_EQ(refused.code(), std::make_error_code(std::errc::not_connected));
    EXPECT_STREQ(refused.what(), "Connection is broken: Transport endpoint is not connected");
    // The wait has to run out: a second line within 300 ms would mean that the refused request was
    // sent after all.
    EXPECT_FALSE(service.waitForLines(0, 2, 300ms));
    EXPECT_EQ(service.lines(0), std::vector<std::string>{"list"});
}

TEST(ClientRequest, StalledReplyFailsAfterTheReceiveTimeoutAndBreaksTheConnection)
{
    SimService service(ScriptTable().on("list", Reply::stall()));
    qztp::Client client("127.0.0.1", service.port(), SHORT_WAITS);
    client.connect();
    const auto start = Clock::now();
    const auto stalled = thrown([&] { client.request("list\r\n"); });
    const auto waited = Clock::now() - start;
    EXPECT_EQ(stalled.code().value(), EAGAIN);
    EXPECT_STREQ(stalled.what(), "Failed to receive data: Resource temporarily unavailable");
    EXPECT_GE(waited, 290ms);
    EXPECT_LT(waited, 3s);

    const auto refused = thrown([&] { client.request("list\r\n"); });
    EXPECT_EQ(refused.code(), std::make_error_code(std::errc::not_connected));
    EXPECT_FALSE(service.waitForLines(0, 2, 300ms));
}

// A greeting of one byte every 100 ms restarts a per-read timeout with every
// byte; the client gives up when the first window of its receive timeout
// ends, and the failed connect leaves it unusable.
TEST(ClientConnect, TrickledGreetingFailsWhenTheReceiveTimeoutWindowEnds)
{
    Reply trickle;
    for (const char byte : qztest::DEFAULT_GREETING)
        trickle.then(100ms, std::string(1, byte));
    SimService service(ScriptTable(), trickle);
    qztp::Client client("127.0.0.1", service.port(), {.receiveMs = 400});
    const auto start = Clock::now();
    const auto trickled = thrown([&] { client.connect(); });
    const auto waited = Clock::now() - start;
    EXPECT_EQ(trickled.code().value(), EAGAIN);
    EXPECT_STREQ(trickled.what(), "Failed to receive data: Resource temporarily unavailable");
    EXPECT_GE(waited, 390ms);
    EXPECT_LT(waited, 2500ms) << "the trickle's 6 s ran out instead";
    EXPECT_EQ(thrown([&] { client.request("list\r\n"); }).code(), std::make_error_code(std::errc::not_connected));
}

struct SignalCase {
    const char* name;
    std::errc expected;
};

void PrintTo(const SignalCase& c, std::ostream* out)
{
    *out << c.name;
}

class ClientUnderSignals : public testing::TestWithParam<SignalCase> {};

// A host process with a periodic timer: its signal handler runs every 20 ms,
// installed with SA_RESTART. Each wait of an exchange still ends with its
// timeout: the connect wait, the greeting and the reply to a request.
TEST_P(ClientUnderSignals, EveryWaitEndsByItsTimeout)
{
    const std::string name = GetParam().name;
    qztest::FullListener unanswered;
    SimService silent(ScriptTable(), Reply::stall());
    SimService mute(ScriptTable().on("list", Reply::stall()));
    const unsigned short port =
        name == "SilentAddress" ? unanswered.port() : name == "NoGreeting" ? silent.port() : mute.port();
    qztp::Client client("127.0.0.1", port, SHORT_WAITS);
    if (name == "UnansweredRequest")
        client.connect();
    const auto start = Clock::now();
    {
        // 5 s of signals at most: a wait that each of them restarts ends late.
        qztest::PeriodicSignal signals(20ms, 250);
        const auto e = thrown([&] { name == "UnansweredRequest" ? client.request("list\r\n") : client.connect(); });
        EXPECT_EQ(e.code(), GetParam().expected) << e.what();
        EXPECT_GE(qztest::PeriodicSignal::count(), 5);
    }
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 290ms);
    EXPECT_LT(waited, 3s);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientUnderSignals,
                         testing::Values(SignalCase{"SilentAddress", std::errc::timed_out},
                                         SignalCase{"NoGreeting", std::errc::resource_unavailable_try_again},
                                         SignalCase{"UnansweredRequest", std::errc::resource_unavailable_try_again}),
                         [](const auto& info) { return std::string(info.param.name); });

// A peer of our own on loopback that sees exactly what reaches its socket.
class RawPeer {
public:
    RawPeer()
    {
        // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads it
        // back for the tests.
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
        // The peer stays -1 until accept succeeds, so a test that ends early closes only the
        // listener.
        if (peer >= 0)
            ::close(peer);
        ::close(listener);
    }
    // The object owns two descriptors, and a copy would close them a second time.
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
    // Goes without reading what is left, which resets the client's end.
    void drop()
    {
        ::close(peer);
        peer = -1;
    }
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
    // Once the command has come, sends the head, count filler bytes and,
    // once the client's end has taken all of them in, the tail in one
    // segment, so that its bytes reach the client together. Meanwhile keeps
    // what the client sends in seen and notes its close in closed; ends when
    // the client goes or the wait is over.
    void answer(const std::string& command, const std::string& head, size_t count, const std::string& tail,
                std::chrono::milliseconds wait)
    {
        const auto deadline = Clock::now() + wait;
        const std::string filler(1 << 20, 'f');
        size_t headLeft = head.size();
        size_t fillerLeft = count;
        bool tailSent = false;
        while (Clock::now() < deadline && !closed && !tailSent) {
            const bool answering = seen.size() >= command.size();
            pollfd entry{peer, static_cast<short>(POLLIN | (answering ? POLLOUT : 0)), 0};
            if (::poll(&entry, 1, 50) <= 0)
                continue;
            if (entry.revents & POLLIN) {
                char buffer[256];
                const ssize_t got = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got == 0)
                    closed = true;
                else if (got > 0)
                    seen.append(buffer, static_cast<size_t>(got));
            }
            if (!(entry.revents & POLLOUT))
                continue;
            int unacknowledged = 0;
            if (headLeft + fillerLeft == 0) {
                if (::ioctl(peer, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0)
                    tailSent = ::send(peer, tail.data(), tail.size(), MSG_NOSIGNAL) == ssize_t(tail.size());
                else
                    ::poll(nullptr, 0, 1);
                continue;
            }
            const bool inHead = headLeft > 0;
            const char* from = inHead ? head.data() + head.size() - headLeft : filler.data();
            const size_t size = inHead ? headLeft : std::min(fillerLeft, filler.size());
            const ssize_t sent = ::send(peer, from, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno != EAGAIN)
                return; // the client has gone
            if (sent > 0)
                (inHead ? headLeft : fillerLeft) -= static_cast<size_t>(sent);
        }
    }

    unsigned short port = 0;
    std::string seen;
    bool closed = false;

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
    // connect waits for the greeting, so the peer has to accept and send from another thread. The
    // join after it ensures that peer is set before this thread uses it.
    std::thread greeter([&] {
        service.accept();
        service.send("banner\r\n\r\n");
    });
    client.connect();
    greeter.join();
    // The unfinished reply is queued before the request is made. The request then finds a status
    // line followed by the end of the stream.
    service.send("200 OK\r\n");
    service.stopSending();
    EXPECT_EQ(thrown([&] { client.request("list\r\n"); }).code(), std::errc::connection_reset);
    // The client is still in scope here, so the close cannot come from its destructor.
    EXPECT_TRUE(service.seesClose(3s));
}

// A reply that fills the cap while more of it is still pending is endless:
// the bytes left in the socket are never read as the next command's reply,
// for the connection breaks and the next request fails at once.
TEST(ClientRequest, ReplyThatFillsTheCapWithBytesPendingIsEndlessAndBreaksTheConnection)
{
    RawPeer service;
    qztp::Client client("127.0.0.1", service.port, {.receiveMs = 2000});
    std::thread greeter([&] {
        service.accept();
        service.send("banner\r\n\r\n");
    });
    client.connect();
    greeter.join();
    // The terminator comes in the last 100 bytes within the cap, and 100
    // bytes more follow it in the same segment.
    const std::string head = "200 OK\r\n";
    const std::string tail = std::string(60, 'f') + "\r\n\r\n" + std::string(136, 'f');
    std::thread answering(
        [&] { service.answer("list\r\n", head, qztp::MAX_REPLY_SIZE - head.size() - 100, tail, 20s); });
    const auto endless = thrown([&] { client.request("list\r\n"); });
    EXPECT_EQ(endless.code(), std::errc::bad_message);
    EXPECT_STREQ(endless.what(), "Endless response: Bad message");
    const auto start = Clock::now();
    const auto refused = thrown([&] { client.request("list\r\n"); });
    EXPECT_EQ(refused.code(), std::make_error_code(std::errc::not_connected));
    EXPECT_LT(Clock::now() - start, 100ms);
    answering.join();
    EXPECT_TRUE(service.closed || service.seesClose(3s));
    EXPECT_EQ(service.seen, "list\r\n");
}

// A service that takes no more of a command: the send fails once the
// client's send timeout has passed without room, and the connection breaks.
TEST(ClientRequest, CommandTheServiceDoesNotTakeFailsAfterTheSendTimeout)
{
    RawPeer service;
    qztp::Client client("127.0.0.1", service.port, SHORT_WAITS);
    std::thread greeter([&] {
        service.accept();
        service.send("banner\r\n\r\n");
    });
    client.connect();
    greeter.join();
    // Far more than the socket buffers on both ends hold.
    const std::string command(64 << 20, 'c');
    const auto start = Clock::now();
    // A send without its timeout would wait until the service goes, which
    // it does after 5 s.
    std::promise<void> ended;
    std::thread leaving([&service, sent = ended.get_future()] {
        if (sent.wait_for(5s) == std::future_status::timeout)
            service.drop();
    });
    const auto unsent = thrown([&] { client.request(command); });
    const auto waited = Clock::now() - start;
    ended.set_value();
    EXPECT_EQ(unsent.code().value(), EAGAIN);
    EXPECT_STREQ(unsent.what(), "Failed to send data: Resource temporarily unavailable");
    EXPECT_GE(waited, 290ms);
    EXPECT_LT(waited, 3s);
    EXPECT_EQ(thrown([&] { client.request("list\r\n"); }).code(), std::make_error_code(std::errc::not_connected));
    leaving.join();
}

TEST(ClientConnect, FailedGreetingLeavesTheClientUnusable)
{
    // The greeting breaks off before its blank line, so connect fails although some bytes did
    // arrive.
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
    // Six calls leave three lines: the first Cleanup finds nothing to release, and the repeated
    // Init and the repeated Cleanup change nothing.
    EXPECT_EQ(log.texts(mlog::DEBUG), (std::vector<std::string>{"Initialize", "Cleanup", "Initialize"}));
}

} // namespace
