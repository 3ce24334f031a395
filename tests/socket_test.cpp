#include "transport/qztpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>
#include <cerrno>
#include <pthread.h>
#include <thread>
#include <chrono>

#include <gtest/gtest.h>

#include "tests/support/logCapture.h"
#include "tests/support/periodicSignal.h"
#include "tests/support/simService.h"
#include "transport/qztpClient.h"
#include "transport/qztpError.h"

namespace {

using namespace std::chrono_literals;
using qztest::Millis;
using qztest::Reply;
using qztest::SimService;
using qztp::Socket;

// Already in network byte order, so the tests pass it to connect() unchanged.
const unsigned long LOOPBACK = htonl(INADDR_LOOPBACK);
// The end of the last line plus an empty line. A single line break inside a reply therefore does
// not end it.
const std::string END = "\r\n\r\n";

// A blocking socket connected to the service, with a short receive timeout
// so that a missed terminator fails quickly instead of hanging.
void connectTo(Socket& socket, unsigned short port, unsigned int rcvTimeoutMs = 3000)
{
    // Set before connecting, so that the limit already holds for the first read.
    socket.set_rcv_timeout(rcvTimeoutMs);
    // A fatal assertion leaves only the function it stands in, which must return void. After a
    // failed connect the calling test carries on with its next statement.
    ASSERT_EQ(socket.connect(LOOPBACK, port), 0);
}

// A receive that must fail as the receive timeout does.
void expectReceiveTimeout(const Socket& socket)
{
    try {
        socket.receive(END);
        FAIL() << "no exception";
    } catch (const qztp::Exception& e) {
        EXPECT_EQ(e.code().value(), EAGAIN);
        EXPECT_STREQ(e.what(), "Failed to receive data: Resource temporarily unavailable");
    }
}

TEST(SocketTimeval, SplitsMillisecondsIntoSecondsAndMicroseconds)
{
    struct Case {
        unsigned int ms;
        time_t sec;
        suseconds_t usec;
    };
    // 1999 ms shows the split: 1999 / 1000 gives 1 second, and the remaining 999 ms become 999000
    // microseconds. 0 must stay 0 in both fields.
    for (const Case c : {Case{5000, 5, 0}, Case{10, 0, 10000}, Case{0, 0, 0}, Case{20000, 20, 0}, Case{1999, 1, 999000}}) {
        const timeval tv = qztp::to_timeval(c.ms);
        EXPECT_EQ(tv.tv_sec, c.sec) << c.ms;
        EXPECT_EQ(tv.tv_usec, c.usec) << c.ms;
    }
}

// The name becomes part of the test's name, so it must be unique among the cases and consist of
// letters and digits.
struct FramingCase {
    const char* name;
    Reply sent;
    std::string expected;
};

// GoogleTest finds this overload by the argument's type and uses it to describe the parameter.
// Without it a case would be printed in some generic form instead of by its short name.
void PrintTo(const FramingCase& c, std::ostream* out)
{
    *out << c.name;
}

class SocketFraming : public testing::TestWithParam<FramingCase> {};

// What the service sends as its greeting is what one terminator read returns.
TEST_P(SocketFraming, ReturnsEverythingUpToAndBehindTheTerminator)
{
    SimService service(qztest::ScriptTable(), GetParam().sent);
    Socket socket;
    connectTo(socket, service.port());
    EXPECT_EQ(socket.receive(END), GetParam().expected);
}

const std::string BIG_TAIL(40000, 'x');
const std::string BIG_VALUE(100000, 'v');

// The delayed pieces arrive well inside the 3000 ms receive timeout, so they force several reads
// without failing one. SplitInsideTerminator ends its first piece after three of the four
// terminator bytes, so a search confined to the newest bytes would miss the match. NulBytesKept
// gives its length because a plain C string would stop at the first NUL. The length of 20 covers
// the 19 written characters and the literal's own closing NUL, so a NUL is also expected behind
// the terminator.
INSTANTIATE_TEST_SUITE_P(
    Cases, SocketFraming,
    testing::Values(
        FramingCase{"OneRead", Reply("200 OK\r\n\r\n"), "200 OK\r\n\r\n"},
        FramingCase{"SplitTerminator", Reply("200 OK\r\n").then(150ms, "\r\n"), "200 OK\r\n\r\n"},
        FramingCase{"SplitInsideTerminator", Reply("200 OK\r\n\r").then(150ms, "\n"), "200 OK\r\n\r\n"},
        FramingCase{"LineEndsInPieces", Reply("200 OK\r\n").then(100ms, "a=\"1\"").then(100ms, "\r\n\r\n"),
                    "200 OK\r\na=\"1\"\r\n\r\n"},
        FramingCase{"BytesBehindTerminatorKept", Reply("200 OK\r\n\r\nextra"), "200 OK\r\n\r\nextra"},
        // The first read holds the terminator but more is pending; the
        // search after the last read must still find it.
        FramingCase{"TerminatorBeforePendingBytes", Reply("200 OK\r\n\r\n" + BIG_TAIL), "200 OK\r\n\r\n" + BIG_TAIL},
        FramingCase{"ReplyLongerThanOneRead", Reply("200 OK\r\nv=\"" + BIG_VALUE + "\"\r\n\r\n"),
                    "200 OK\r\nv=\"" + BIG_VALUE + "\"\r\n\r\n"},
        FramingCase{"NulBytesKept", Reply(std::string("200 OK\r\nv=\"a\0b\"\r\n\r\n", 20)),
                    std::string("200 OK\r\nv=\"a\0b\"\r\n\r\n", 20)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SocketRead, PeerCloseBeforeTerminatorFailsAtOnce)
{
    SimService service(qztest::ScriptTable(), Reply("200 OK\r\n").thenClose());
    Socket socket;
    // The 10 s timeout lies far above the 5 s bound checked at the end. A read that ignored the
    // close and waited for the timeout would fail that check.
    connectTo(socket, service.port(), 10000);
    const auto start = std::chrono::steady_clock::now();
    try {
        socket.receive(END);
        FAIL() << "no exception";
    } catch (const qztp::Exception& e) {
        EXPECT_EQ(e.code(), std::errc::connection_reset);
        EXPECT_STREQ(e.what(), "Connection closed by peer: Connection reset by peer");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// The receive timeout reports EAGAIN, which is not "Endless response", with
// or without part of the reply read.
TEST(SocketRead, StalledReplyFailsWithTheReceiveTimeout)
{
    for (const Reply& sent : {Reply::stall(), Reply("200 OK\r\n")}) {
        SimService service(qztest::ScriptTable(), sent);
        Socket socket;
        connectTo(socket, service.port(), 200);
        expectReceiveTimeout(socket);
    }
}

TEST(SocketSend, ClosedPeerFailsWithoutSignal)
{
    SimService service(qztest::ScriptTable(), Reply("bye\r\n\r\n").thenClose());
    Socket socket;
    connectTo(socket, service.port());
    socket.receive(END);
    // A thousand chunks of 64 KiB make about 65 MB, meant to be more than the socket buffers
    // absorb, so that some send has to meet the closed connection.
    const std::string chunk(65536, 'x');
    try {
        // The first sends may still be taken in before the reset arrives.
        for (int i = 0; i < 1000; ++i)
            socket.send(chunk);
        FAIL() << "no exception";
    } catch (const qztp::Exception& e) {
        // Which of the two codes appears depends on whether the send meets the reset itself or
        // comes after it. SIGPIPE would by default end the process, so arriving here also shows
        // that no signal was raised.
        EXPECT_TRUE(e.code().value() == EPIPE || e.code().value() == ECONNRESET) << e.what();
        // rfind with position 0 matches at the start only, which makes this a prefix check. The
        // rest of the text varies with the code.
        EXPECT_EQ(std::string(e.what()).rfind("Failed to send data: ", 0), 0u) << e.what();
    }
}

TEST(SocketSend, SendsEveryByte)
{
    SimService service;
    Socket socket;
    connectTo(socket, service.port());
    socket.receive(END);
    const std::string command = "x " + std::string(300000, 'a') + "\r\n";
    socket.send(command);
    // A returning send() means only that the platform took the bytes, so the test waits until the
    // service has the line before comparing.
    ASSERT_TRUE(service.waitForLines(0, 1, 10s));
    EXPECT_EQ(service.received(0), command);
}

TEST(SocketReceive, WritesNulBehindTheBytesRead)
{
    SimService service(qztest::ScriptTable(), Reply("abc"));
    Socket socket;
    connectTo(socket, service.port());
    char buffer[8];
    // Filled with a visible character, so that the NUL behind "abc" can only have been written by
    // receive().
    std::fill(std::begin(buffer), std::end(buffer), '#');
    // Asks for 7 of the 8 bytes, because the closing NUL needs one place beyond the requested
    // length.
    ASSERT_EQ(socket.receive(buffer, 7, 0), 3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(socket.get_pending_data_size(), 0);
}

// Every failing platform call reports its error number and its own text.
TEST(SocketFailures, ClosedDescriptorReportsEachCallsText)
{
    Socket socket;
    socket.close();
    EXPECT_EQ(socket.fd(), -1);
    char buffer[4];
    int value = 0;
    // Each entry pairs a call with the text its exception must start with. The lambdas work on the
    // closed socket by reference, so the descriptor is -1 in each of them.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"Failed to send data", [&] { socket.send("x"); }},
        {"Failed to receive data", [&] { socket.receive(buffer, 3, 0); }},
        {"Failed to receive data", [&] { socket.receive(END); }},
        {"Failed to get pending data", [&] { socket.get_pending_data_size(); }},
        {"Failed to get socket flags", [&] { socket.set_non_blocking(true); }},
        {"Failed to change recv timeout", [&] { socket.set_rcv_timeout(10); }},
        {"Failed to change send timeout", [&] { socket.set_snd_timeout(10); }},
        {"Failed to get socket option", [&] { socket.getopt(SO_TYPE, &value, sizeof value); }},
        {"Failed to get socket option", [&] { socket.get_error(); }},
        {"Failed to get socket option", [&] { socket.get_rcvbuf(); }},
        {"Select socket failed", [&] { socket.select(Socket::Read, 10); }},
    };
    for (const auto& [text, call] : calls) {
        try {
            call();
            // Records the failure without leaving the test, so the remaining calls are still
            // checked.
            ADD_FAILURE() << text << ": no exception";
        } catch (const qztp::Exception& e) {
            EXPECT_EQ(e.code().value(), EBADF) << text;
            EXPECT_EQ(std::string(e.what()), std::string(text) + ": Bad file descriptor");
        }
    }
}

TEST(SocketFailures, CreationFailsWhenNoDescriptorIsLeft)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer runtime needs spare descriptors to check the exception";
#endif
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup() returns the lowest free number, which is closed again at once and so stays the next
    // one to be handed out.
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit tight = saved;
    // Descriptor numbers must lie below the soft limit. If the lowest free one is 5, a limit of 5
    // allows 0 to 4, which are all taken, so the next socket fails with EMFILE.
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    try {
        Socket socket;
        // Not a fatal assertion, since leaving the test here would skip the restoring of the limit
        // and starve the tests that follow.
        ADD_FAILURE() << "no exception";
    } catch (const qztp::Exception& e) {
        EXPECT_EQ(e.code().value(), EMFILE);
        EXPECT_STREQ(e.what(), "Failed to create socket: Too many open files");
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST(SocketClose, NeverConnectedClosesQuietlyAndOnlyOnce)
{
    qztest::LogCapture log;
    Socket socket;
    const int fd = socket.fd();
    ASSERT_GE(fd, 0);
    socket.close();
    EXPECT_EQ(socket.fd(), -1);
    // Asks the platform about the old number: -1 shows that the descriptor was really released and
    // not merely forgotten by the object.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    socket.close();
    EXPECT_EQ(socket.fd(), -1);
    // Shutting down an unconnected socket is an error to the platform, yet it must not show up in
    // the log.
    EXPECT_EQ(log.all(), "");
}

// A descriptor closed behind the socket's back: shutdown and close fail.
TEST(SocketClose, FailuresAreReportedAndTheDescriptorIsDroppedAnyway)
{
    qztest::LogCapture log;
    Socket socket;
    ::close(socket.fd());
    try {
        socket.close();
        ADD_FAILURE() << "no exception";
    } catch (const qztp::Exception& e) {
        EXPECT_STREQ(e.what(), "Close socket error: Bad file descriptor");
    }
    // The failed shutdown is logged and the failed close is thrown, but the number is given up
    // either way. A later close could otherwise hit an unrelated descriptor that has since
    // received the same number.
    EXPECT_EQ(socket.fd(), -1);
    EXPECT_EQ(log.texts(mlog::ERROR), std::vector<std::string>{"Shutdown socket: Bad file descriptor"});
}

TEST(SocketClose, DestructorLogsAndLetsNothingEscape)
{
    {
        qztest::LogCapture log;
        {
            Socket socket;
            ::close(socket.fd());
        }
        // A destructor has no caller to throw to, so the close failure that close() would throw is
        // logged here as well, after the shutdown failure.
        EXPECT_EQ(log.texts(mlog::ERROR), (std::vector<std::string>{"Shutdown socket: Bad file descriptor",
                                                                    "Close socket error: Bad file descriptor"}));
    }
    // With a logger that throws, even reporting the failure fails. An exception leaving the
    // destructor would terminate the process, so reaching the end of the test is the check.
    mlog::SetLogger(mlog::ERROR, [](long long, const std::string&, mlog::Level, const std::string&) {
        throw std::runtime_error("logger failed");
    });
    {
        Socket socket;
        ::close(socket.fd());
    }
    mlog::SetLogger(mlog::ERROR, {});
}

TEST(SocketClose, MoveHandsTheDescriptorOverAndClosesTheTargetsOwn)
{
    Socket first;
    Socket second;
    const int kept = first.fd();
    const int replaced = second.fd();
    second = std::move(first);
    EXPECT_EQ(first.fd(), -1);
    EXPECT_EQ(second.fd(), kept);
    // The target's former descriptor must be closed by the assignment, or it would leak once its
    // number is overwritten.
    EXPECT_EQ(::fcntl(replaced, F_GETFD), -1);
    Socket third(std::move(second));
    EXPECT_EQ(third.fd(), kept);
    EXPECT_EQ(second.fd(), -1);
}

TEST(SocketSelect, ConnectInProgressTimesOutOrFinishes)
{
    {
        qztest::FullListener silent;
        Socket socket;
        socket.set_non_blocking(true);
        // On a non-blocking socket a connect under way is a return value, not an exception.
        ASSERT_EQ(socket.connect(LOOPBACK, silent.port()), EINPROGRESS);
        EXPECT_EQ(socket.select(Socket::Write, 200), 0);
    }
    {
        qztest::ClosedPort closed;
        Socket socket;
        socket.set_non_blocking(true);
        const int started = socket.connect(LOOPBACK, closed.port());
        // A refusal on loopback may come back from connect() itself or only later, so both
        // outcomes are accepted.
        if (started == EINPROGRESS) {
            // A failed connect also makes the socket writable. Readiness alone does not mean
            // success, so get_error() has to be asked afterwards.
            EXPECT_EQ(socket.select(Socket::Write, 2000), Socket::Write);
            EXPECT_EQ(socket.get_error(), ECONNREFUSED);
        } else {
            EXPECT_EQ(started, ECONNREFUSED);
        }
    }
    {
        SimService service;
        Socket socket;
        socket.set_non_blocking(true);
        const int started = socket.connect(LOOPBACK, service.port());
        ASSERT_TRUE(started == 0 || started == EINPROGRESS) << started;
        EXPECT_EQ(socket.select(Socket::Write, 2000), Socket::Write);
        EXPECT_EQ(socket.get_error(), 0);
        // The greeting makes it readable too.
        EXPECT_EQ(socket.select(Socket::Read, 2000), Socket::Read);
        // The result holds the directions that are ready, and 0 stands for a timeout. Combining
        // two flags yields an integer, hence the conversion back.
        EXPECT_EQ(socket.select(Socket::SelectFlags(Socket::Read | Socket::Write), 2000), Socket::Read | Socket::Write);
    }
}

// A wait on a descriptor beyond the range of fd_set stays in bounds.
TEST(SocketSelect, WorksOnDescriptorsAbove1023)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 1200)
        GTEST_SKIP() << "descriptor limit too low";
    if (limit.rlim_cur < 1200) {
        limit.rlim_cur = 1200;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    std::vector<int> fillers;
    // New descriptors take the lowest free number, so filling the table up to 1100 pushes the
    // socket opened later above it. The limit of at least 1200 leaves room for the service and the
    // socket.
    while (fillers.empty() || fillers.back() < 1100)
        fillers.push_back(::open("/dev/null", O_RDONLY));
    SimService service;
    {
        Socket socket;
        ASSERT_GT(socket.fd(), 1100);
        connectTo(socket, service.port());
        EXPECT_EQ(socket.select(Socket::Read, 2000), Socket::Read);
        EXPECT_EQ(socket.receive(END), qztest::DEFAULT_GREETING);
        // The greeting has been consumed, so nothing is readable and the wait runs out.
        EXPECT_EQ(socket.select(Socket::Read, 50), 0);
    }
    for (const int fd : fillers)
        ::close(fd);
}

// An empty handler is needed because the default action of SIGUSR1 ends the process, while an
// ignored signal would not interrupt a call.
void ignoreSignal(int) {}

// Sends SIGUSR1 to the calling thread after a delay, with a handler that
// does not restart interrupted calls.
class Interrupter {
public:
    explicit Interrupter(Millis delay) : target(::pthread_self())
    {
        // Zeroed flags leave SA_RESTART unset, so a blocked call returns EINTR. The handler is
        // installed before the thread starts, so the signal cannot arrive ahead of it.
        struct sigaction action{};
        action.sa_handler = ignoreSignal;
        ::sigaction(SIGUSR1, &action, &previous);
        thread = std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            ::pthread_kill(target, SIGUSR1);
        });
    }
    ~Interrupter()
    {
        // Joining first makes sure the signal has been sent before the former handler comes back.
        thread.join();
        ::sigaction(SIGUSR1, &previous, nullptr);
    }

private:
    pthread_t target;
    struct sigaction previous{};
    std::thread thread;
};

TEST(SocketSignals, InterruptedWaitResumesForTheRestOfItsTime)
{
    qztest::FullListener silent;
    Socket socket;
    socket.set_non_blocking(true);
    ASSERT_EQ(socket.connect(LOOPBACK, silent.port()), EINPROGRESS);
    const auto start = std::chrono::steady_clock::now();
    {
        Interrupter interrupt(100ms);
        EXPECT_EQ(socket.select(Socket::Write, 600), 0);
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    // The signal comes after 100 ms, so a wait that gave up on it would end far too early;
    // resuming means waiting about 500 ms more. The bound is 10 ms below 600 to allow for
    // rounding.
    EXPECT_GE(waited, 590ms);
    EXPECT_LT(waited, 3s);
}

TEST(SocketSignals, InterruptedReadResumes)
{
    SimService service(qztest::ScriptTable(), Reply("200 OK\r\n").then(400ms, "\r\n"));
    Socket socket;
    connectTo(socket, service.port());
    // The signal at 100 ms falls between the first piece and the second at 400 ms, while the read
    // is blocked with half a terminator gathered.
    Interrupter interrupt(100ms);
    EXPECT_EQ(socket.receive(END), "200 OK\r\n\r\n");
}

// A listener that never accepts: a connect to it completes in the kernel,
// and what is sent to it stays unread until the buffers are full.
class NeverReads {
public:
    NeverReads()
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = LOOPBACK;
        socklen_t size = sizeof addr;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
        EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size), 0);
        port = ntohs(addr.sin_port);
    }
    ~NeverReads() { ::close(fd); }
    NeverReads(const NeverReads&) = delete;
    NeverReads& operator=(const NeverReads&) = delete;

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unsigned short port = 0;
};

// More than the buffers of both ends hold on loopback.
const std::string FLOOD(32 << 20, 'f');

// A send that finds no room fails with EAGAIN once its timeout ends.
void expectSendTimeout(const Socket& socket)
{
    try {
        socket.send(FLOOD);
        FAIL() << "no exception";
    } catch (const qztp::Exception& e) {
        EXPECT_EQ(e.code().value(), EAGAIN);
        EXPECT_STREQ(e.what(), "Failed to send data: Resource temporarily unavailable");
    }
}

struct SignalCase {
    const char* name;
    bool signals;
    bool sending; // else a receive from a service that never greets
};

void PrintTo(const SignalCase& c, std::ostream* out)
{
    *out << c.name;
}

class SocketWaits : public testing::TestWithParam<SignalCase> {};

// A wait ends by its timeout however often a signal handler runs meanwhile,
// SA_RESTART or not: a signal resumes it for the time left, never anew.
TEST_P(SocketWaits, EndByTheirTimeoutWhateverSignalsArrive)
{
    SimService silent(qztest::ScriptTable(), Reply::stall());
    NeverReads sink;
    Socket socket;
    socket.set_rcv_timeout(300);
    socket.set_snd_timeout(300);
    ASSERT_EQ(socket.connect(LOOPBACK, GetParam().sending ? sink.port : silent.port()), 0);
    const auto start = std::chrono::steady_clock::now();
    {
        // 5 s of signals at most: a wait that each of them restarts ends late.
        std::optional<qztest::PeriodicSignal> signals;
        if (GetParam().signals) {
            signals.emplace(20ms, 250);
        }
        if (GetParam().sending)
            expectSendTimeout(socket);
        else
            expectReceiveTimeout(socket);
        if (GetParam().signals) {
            EXPECT_GE(qztest::PeriodicSignal::count(), 5);
        }
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 290ms);
    EXPECT_LT(waited, 3s);
}

INSTANTIATE_TEST_SUITE_P(Cases, SocketWaits,
                         testing::Values(SignalCase{"Receive", false, false}, SignalCase{"Send", false, true},
                                         SignalCase{"ReceiveUnderSignals", true, false},
                                         SignalCase{"SendUnderSignals", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A moved socket keeps the timeouts that were set on it: its waits still end.
TEST(SocketMove, TheTimeoutsGoWithTheDescriptor)
{
    // The greeting never comes, and the peer closes after a while, so that a
    // socket that lost its timeout fails the test instead of hanging it.
    SimService silent(qztest::ScriptTable(), Reply().then(1500ms, "").thenClose());
    NeverReads sink;
    for (const bool assigned : {false, true}) {
        SCOPED_TRACE(assigned ? "move-assigned" : "move-constructed");
        std::optional<Socket> receiving;
        std::optional<Socket> sending;
        for (std::optional<Socket>* target : {&receiving, &sending}) {
            Socket original;
            original.set_rcv_timeout(200);
            original.set_snd_timeout(200);
            if (assigned) {
                target->emplace();
                **target = std::move(original);
            } else {
                target->emplace(std::move(original));
            }
        }
        ASSERT_EQ(receiving->connect(LOOPBACK, silent.port()), 0);
        ASSERT_EQ(sending->connect(LOOPBACK, sink.port), 0);
        const auto start = std::chrono::steady_clock::now();
        expectReceiveTimeout(*receiving);
        expectSendTimeout(*sending);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
    }
}

// A socket without timeouts waits as long as it takes: a reply may pause
// between its pieces, also after a piece that made the minimum of the
// progress rule, a read waits for its bytes and a send for room.
TEST(SocketTimeouts, WithoutThemTheWaitsHaveNoEnd)
{
    const std::string value(64 * 1024, 'v');
    SimService service(qztest::ScriptTable(), Reply("200 OK\r\n")
                                                  .then(150ms, "v=\"" + value + "\"\r\n")
                                                  .then(150ms, "\r\n")
                                                  .then(150ms, "abc"));
    Socket socket;
    ASSERT_EQ(socket.connect(LOOPBACK, service.port()), 0);
    EXPECT_EQ(socket.receive(END), "200 OK\r\nv=\"" + value + "\"\r\n\r\n");
    char buffer[8];
    int count = -1;
    EXPECT_NO_THROW(count = socket.receive(buffer, 7, 0));
    EXPECT_EQ(count, 3);

    NeverReads late;
    Socket sending;
    ASSERT_EQ(sending.connect(LOOPBACK, late.port), 0);
    size_t drained = 0;
    std::thread reader([&] {
        std::this_thread::sleep_for(200ms);
        const int fd = ::accept(late.fd, nullptr, nullptr);
        char chunk[65536];
        pollfd entry{fd, POLLIN, 0};
        // Bounded: a send that gave up leaves nothing more to read.
        while (drained < FLOOD.size() && ::poll(&entry, 1, 2000) == 1) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            drained += static_cast<size_t>(got);
        }
        ::close(fd);
    });
    EXPECT_NO_THROW(sending.send(FLOOD));
    reader.join();
    EXPECT_EQ(drained, FLOOD.size());
}

// A program that the host application starts must not inherit the
// connection: the shell it runs checks the descriptor in its own table.
TEST(SocketCreate, ConnectedDescriptorIsNotInheritedByChildPrograms)
{
    SimService service;
    Socket socket;
    connectTo(socket, service.port());
    ASSERT_EQ(socket.receive(END), qztest::DEFAULT_GREETING);
    const auto openInChild = [](int fd) {
        return std::system(("test -e /proc/self/fd/" + std::to_string(fd)).c_str()) == 0;
    };
    // A control for the probe: if this copy were not seen in the child, the negative result below
    // would prove nothing.
    const int plain = ::dup(socket.fd()); // dup() leaves close-on-exec off
    ASSERT_GE(plain, 0);
    EXPECT_TRUE(openInChild(plain)) << "the probe must see an inherited descriptor";
    ::close(plain);
    EXPECT_FALSE(openInChild(socket.fd())) << "descriptor " << socket.fd() << " is open in the child";
}

// A scripted peer on a scripted clock, for the reply loop alone. Each step
// arrives its pause after the one before; a read takes at most len of the
// bytes that have arrived and pending counts the rest, as on a socket; a wait
// moves the clock to the next arrival, or to its deadline when nothing comes
// before it. A read with nothing there blocks as a socket's does, for up to
// its receive timeout.
class ScriptedPeer {
public:
    struct Step {
        Millis pause;
        std::string bytes; // "" fails the read with the failure instead
    };

    explicit ScriptedPeer(std::vector<Step> steps, bool endless = false) : steps(std::move(steps)), endless(endless)
    {
    }

    qztp::detail::ReplySource source()
    {
        return {[this](char* buf, int len) { return read(buf, len); },
                [this] {
                    arrive();
                    return static_cast<int>(arrived.size());
                },
                [this](std::chrono::steady_clock::time_point deadline) { return wait(deadline); },
                [this] { return now; }};
    }

    // Scripted time since the start.
    std::chrono::milliseconds elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - START);
    }

    qztp::Exception failure{ETIMEDOUT, "Failed to receive data"};
    std::chrono::milliseconds readTimeout = std::chrono::milliseconds(qztp::Client::RCV_TIMEOUT_MS);
    size_t bytesRead = 0;
    // Reads that found nothing there and blocked.
    size_t blockingReads = 0;
    // The most that a read asked for beyond the room that the limit left.
    size_t askedBeyondRoom = 0;
    size_t limit = SIZE_MAX;

private:
    static constexpr std::chrono::steady_clock::time_point START{std::chrono::hours(1)};
    static constexpr size_t MAX_STEPS = 200000; // an endless peer still ends a broken loop
    static constexpr size_t BUFFERED = 256 * 1024; // what the socket holds for the reader

    // The step at index, the last one again for an endless peer.
    const Step* step(size_t index) const
    {
        if (index < steps.size())
            return &steps[index];
        return endless && index < MAX_STEPS ? &steps.back() : nullptr;
    }

    // Takes in every step whose time has come, up to a failure or a full buffer.
    void arrive()
    {
        while (!failed && arrived.size() < BUFFERED) {
            const Step* due = step(next);
            if (!due || nextAt + due->pause > now)
                return;
            nextAt += due->pause;
            ++next;
            if (due->bytes.empty())
                failed = true;
            else
                arrived += due->bytes;
        }
    }

    bool wait(std::chrono::steady_clock::time_point deadline)
    {
        arrive();
        if (!arrived.empty() || failed)
            return true;
        const Step* due = step(next);
        if (due && nextAt + due->pause <= deadline) {
            now = nextAt + due->pause;
            arrive();
            return true;
        }
        if (deadline == std::chrono::steady_clock::time_point::max()) {
            ADD_FAILURE() << "waits without end for bytes that never come";
            return false;
        }
        now = deadline;
        return false;
    }

    int read(char* buf, int len)
    {
        arrive();
        const size_t room = limit - bytesRead;
        if (static_cast<size_t>(len) > room)
            askedBeyondRoom = std::max(askedBeyondRoom, static_cast<size_t>(len) - room);
        if (arrived.empty() && !failed) {
            ++blockingReads;
            if (!wait(now + readTimeout))
                throw qztp::Exception(EAGAIN, "Failed to receive data");
        }
        if (arrived.empty())
            throw failure;
        const size_t count = std::min(arrived.size(), static_cast<size_t>(len));
        std::copy_n(arrived.data(), count, buf);
        arrived.erase(0, count);
        bytesRead += count;
        return static_cast<int>(count);
    }

    const std::vector<Step> steps;
    const bool endless;
    std::chrono::steady_clock::time_point now = START;
    std::chrono::steady_clock::time_point nextAt = START;
    size_t next = 0;
    std::string arrived;
    bool failed = false;
};

using Steps = std::vector<ScriptedPeer::Step>;
constexpr auto WINDOW = std::chrono::milliseconds(qztp::Client::RCV_TIMEOUT_MS);
constexpr size_t KiB = 1024;

// Steps of count chunks of size bytes, one each pause.
Steps every(Millis pause, size_t count, size_t size)
{
    return Steps(count, ScriptedPeer::Step{pause, std::string(size, 'v')});
}

Steps join(std::initializer_list<Steps> parts)
{
    Steps all;
    for (const Steps& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct ProgressCase {
    const char* name;
    Steps steps;
    bool endless;
    std::optional<Millis> failsAt; // std::nullopt: the reply comes whole
};

void PrintTo(const ProgressCase& c, std::ostream* out)
{
    *out << c.name;
}

class SocketProgress : public testing::TestWithParam<ProgressCase> {};

// Within every window of the receive timeout a reply is complete or has
// grown by the minimum, or the exchange fails as a receive timeout does:
// at the end of the window in which it fell short, not when the trickle ends.
TEST_P(SocketProgress, ReplyMustGrowByTheMinimumInEveryWindow)
{
    ScriptedPeer peer(GetParam().steps, GetParam().endless);
    std::string reply;
    std::string failure;
    try {
        reply = qztp::detail::gather_reply(peer.source(), END, qztp::MAX_REPLY_SIZE, WINDOW);
    } catch (const qztp::Exception& e) {
        EXPECT_EQ(e.code().value(), EAGAIN) << e.what();
        failure = e.what();
    }
    // No read blocks on its own, the first one included: a read's own
    // timeout would start anew where the window goes on.
    EXPECT_EQ(peer.blockingReads, 0u);
    if (GetParam().failsAt) {
        EXPECT_EQ(failure, "Failed to receive data: Resource temporarily unavailable");
        EXPECT_EQ(peer.elapsed(), *GetParam().failsAt);
    } else {
        EXPECT_EQ(failure, "");
        EXPECT_EQ(reply.size(), peer.bytesRead);
        EXPECT_EQ(reply.substr(reply.size() - END.size()), END);
    }
}

const Steps REPLY_END = {{Millis(0), END}};

INSTANTIATE_TEST_SUITE_P(
    Cases, SocketProgress,
    testing::Values(
        // A reply of one byte a second goes on for as long as the peer likes
        // when each read restarts the time-out.
        ProgressCase{"TrickledReply", join({{{Millis(0), "200 OK\r\n"}}, every(1000ms, 1, 1)}), true, WINDOW},
        // A greeting of one byte every 15 s.
        ProgressCase{"TrickledGreeting", every(15000ms, 1, 1), true, WINDOW},
        ProgressCase{"NothingAtAll", {}, false, WINDOW},
        ProgressCase{"StopsAfterItsFirstLine", {{Millis(0), "200 OK\r\n"}}, false, WINDOW},
        // One byte short of the minimum in the first window; the rest would
        // have come in the second.
        ProgressCase{"JustShortOfTheMinimum", join({every(19000ms, 1, 64 * KiB - 1), every(2000ms, 1, 1), REPLY_END}),
                     false, WINDOW},
        // The minimum in each window restarts it: five windows of 19 s pass,
        // the sixth falls short.
        ProgressCase{"FallsShortInALaterWindow", join({every(19000ms, 5, 64 * KiB), every(21000ms, 1, 1), REPLY_END}),
                     false, 5 * 19000ms + WINDOW},
        ProgressCase{"MinimumInEveryWindow", join({every(19000ms, 5, 64 * KiB), REPLY_END}), false, std::nullopt},
        // The minimum counts from the start of each window, not of the
        // reply: after a first window that made it, a trickle fails in the
        // second.
        ProgressCase{"TrickleAfterAWindowThatMadeTheMinimum", join({every(19000ms, 1, 64 * KiB), every(1000ms, 1, 1)}),
                     true, 19000ms + WINDOW},
        // About 16 KiB/s, far below any real network: 256 KiB in 16 s.
        ProgressCase{"SlowNetwork", join({every(250ms, 64, 4 * KiB), REPLY_END}), false, std::nullopt},
        // A service that thinks long and then answers at once.
        ProgressCase{"LongPauseThenTheWholeReply", {{Millis(19900), "200 OK\r\n\r\n"}}, false, std::nullopt},
        // A short reply that completes within the window needs no minimum.
        ProgressCase{"ShortReplyInPieces", join({every(5000ms, 3, 10), REPLY_END}), false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The real socket applies the rule with its receive timeout as the window:
// a trickle that restarts the per-read timeout with every byte fails when
// the first window ends.
TEST(SocketRead, TrickledReplyFailsWhenTheReceiveTimeoutWindowEnds)
{
    Reply trickle("200 OK\r\n");
    for (int i = 0; i < 100; ++i)
        trickle.then(50ms, "x");
    SimService service(qztest::ScriptTable(), trickle);
    Socket socket;
    connectTo(socket, service.port(), 400);
    const auto start = std::chrono::steady_clock::now();
    expectReceiveTimeout(socket);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 390ms);
    EXPECT_LT(waited, 2500ms) << "the trickle's 5 s ran out instead";
}

TEST(SocketRead, ReplyWithoutTerminatorFailsOnceItPassesTheLimit)
{
    ScriptedPeer peer({{Millis(0), "200 OK\r\n"}, {Millis(0), "more\r\n"}}, true);
    try {
        qztp::detail::gather_reply(peer.source(), END, 100, WINDOW);
        FAIL() << "no exception";
    } catch (const qztp::Exception& e) {
        EXPECT_EQ(e.code(), std::errc::bad_message);
        EXPECT_STREQ(e.what(), "Endless response: Bad message");
    }
    EXPECT_LE(peer.bytesRead, 100u) << "read on past the limit";

    ScriptedPeer exact({{Millis(0), std::string(96, 'x')}, {Millis(0), END}});
    EXPECT_EQ(qztp::detail::gather_reply(exact.source(), END, 100, WINDOW).size(), 100u)
        << "a reply at the limit is whole";
    EXPECT_EQ(qztp::MAX_REPLY_SIZE, 268435456u);
}

struct CapCase {
    const char* name;
    size_t replySize; // the terminator is its last four bytes; 0 for none
    bool whole;
};

// The reply buffer never passes the limit: no read asks for more than the
// room left, and what is returned has reserved no more than the limit.
TEST(SocketRead, ReplyBufferNeverPassesTheLimit)
{
    constexpr size_t LIMIT = 100000; // not a multiple of a read
    for (const CapCase c : {CapCase{"Endless", 0, false}, CapCase{"AtTheLimit", LIMIT, true},
                            CapCase{"JustBelowTheLimit", LIMIT - 1, true},
                            CapCase{"OneByteOver", LIMIT + 1, false}}) {
        SCOPED_TRACE(c.name);
        Steps steps = c.replySize == 0 ? every(Millis(0), 1, 16 * KiB)
                                       : Steps{{Millis(0), std::string(c.replySize - END.size(), 'v') + END}};
        ScriptedPeer peer(steps, c.replySize == 0);
        peer.limit = LIMIT;
        try {
            const std::string reply = qztp::detail::gather_reply(peer.source(), END, LIMIT, WINDOW);
            EXPECT_TRUE(c.whole);
            EXPECT_EQ(reply.size(), c.replySize);
            EXPECT_LE(reply.capacity(), LIMIT);
        } catch (const qztp::Exception& e) {
            EXPECT_FALSE(c.whole) << e.what();
            EXPECT_EQ(e.code(), std::errc::bad_message);
            EXPECT_STREQ(e.what(), "Endless response: Bad message");
        }
        EXPECT_LE(peer.bytesRead, LIMIT);
        EXPECT_EQ(peer.askedBeyondRoom, 0u);
    }
}

// A reply whose terminator comes early is whole when it ends at the limit;
// with bytes still pending there it is endless, for those bytes would be
// taken as the start of the next command's reply.
TEST(SocketRead, ReplyThatFillsTheLimitWithBytesPendingIsEndless)
{
    constexpr size_t LIMIT = 50000;
    const std::string head = "200 OK\r\n\r\n";
    {
        ScriptedPeer peer({{Millis(0), head + std::string(LIMIT - head.size(), 't')}});
        const std::string reply = qztp::detail::gather_reply(peer.source(), END, LIMIT, WINDOW);
        EXPECT_EQ(reply.size(), LIMIT);
        EXPECT_EQ(reply.rfind(head, 0), 0u);
    }
    ScriptedPeer peer({{Millis(0), head + std::string(LIMIT, 't')}});
    try {
        qztp::detail::gather_reply(peer.source(), END, LIMIT, WINDOW);
        FAIL() << "no exception";
    } catch (const qztp::Exception& e) {
        EXPECT_EQ(e.code(), std::errc::bad_message);
        EXPECT_STREQ(e.what(), "Endless response: Bad message");
    }
    EXPECT_EQ(peer.bytesRead, LIMIT);
}

// A socket without a receive timeout waits for every piece as long as it
// takes: no deadline of the progress rule applies, not even after a piece
// that made the minimum.
TEST(SocketRead, WithoutAWindowAReplyMayTakeAnyTime)
{
    ScriptedPeer peer({{Millis(0), "200 OK\r\n"},
                       {Millis(60000), "v=\"" + std::string(64 * KiB, 'v') + "\"\r\n"},
                       {Millis(60000), "w=\"1\"\r\n"},
                       {Millis(60000), "\r\n"}});
    const std::string reply = qztp::detail::gather_reply(peer.source(), END, qztp::MAX_REPLY_SIZE, Millis(0));
    EXPECT_EQ(reply.size(), peer.bytesRead);
    EXPECT_EQ(peer.elapsed(), 180000ms);
    EXPECT_EQ(peer.blockingReads, 0u);
}

// The platform giving up in the middle of a reply is an endless reply; before
// any byte has come it is the read failure as it was.
TEST(SocketRead, TimeoutInTheMiddleOfAReplyIsAnEndlessResponse)
{
    ScriptedPeer midway({{Millis(0), "200 OK\r\n"}, {Millis(10), ""}});
    try {
        qztp::detail::gather_reply(midway.source(), END, qztp::MAX_REPLY_SIZE, WINDOW);
        FAIL() << "no exception";
    } catch (const qztp::Exception& e) {
        EXPECT_EQ(e.code(), std::errc::bad_message);
        EXPECT_STREQ(e.what(), "Endless response: Bad message");
    }
    ScriptedPeer first({{Millis(10), ""}});
    try {
        qztp::detail::gather_reply(first.source(), END, qztp::MAX_REPLY_SIZE, WINDOW);
        FAIL() << "no exception";
    } catch (const qztp::Exception& e) {
        EXPECT_EQ(e.code(), std::errc::timed_out);
        EXPECT_STREQ(e.what(), "Failed to receive data: Connection timed out");
    }
}

} // namespace
