/*
 * Measures a "list" call through a qzsp session against the same exchange over a bare TCP socket,
 * both talking to one scripted service in the test support code. Two benchmarks time each side
 * alone; a third alternates them and reports mean microseconds and their ratio. Connections are
 * opened before the timed loops, so connecting and the greeting are not counted.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "protocol/qzspConnection.h"
#include "tests/support/simService.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string LIST_REPLY = qztest::replyText(200, "OK", {{"id", "1"}, {"name", "disk1"}, {"size", "1024"}});

qztest::SimService& service()
{
    // Built on the first call and then shared, so every benchmark meets the same port and the same
    // scripted reply.
    static qztest::SimService instance(qztest::ScriptTable().on("list", qztest::Reply(LIST_REPLY)));
    return instance;
}

// The same exchange done by hand: one send, reads until the empty line.
class RawPeer {
public:
    RawPeer()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(service().port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("raw connect");
        // Left unread, the greeting would be taken for the first command's reply and each later
        // reply would lag by one.
        readReply();  // the greeting
    }
    ~RawPeer() { ::close(fd); }

    size_t roundTrip(const std::string& command)
    {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; a partial send
        // also throws.
        if (::send(fd, command.data(), command.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(command.size()))
            throw std::runtime_error("raw send");
        return readReply();
    }

private:
    size_t readReply()
    {
        reply.clear();
        char buffer[16384];
        // Searches all the text gathered so far, so an end marker split between two reads is still
        // found.
        while (reply.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                throw std::runtime_error("raw recv");
            reply.append(buffer, static_cast<size_t>(n));
        }
        return reply.size();
    }

    int fd = -1;
    std::string reply;
};

void BM_SessionCallList(benchmark::State& state)
{
    const auto session = qzsp::connect(service().address());
    for (auto _ : state)
        benchmark::DoNotOptimize(session->call("list").status);
}
// Real time, because the thread spends much of an exchange blocked on the socket, which CPU time
// would leave out.
BENCHMARK(BM_SessionCallList)->UseRealTime();

void BM_RawPingPongList(benchmark::State& state)
{
    RawPeer raw;
    const std::string command = "list\r\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(raw.roundTrip(command));
}
BENCHMARK(BM_RawPingPongList)->UseRealTime();

// Both exchanges alternate in one loop, so that they see the same machine
// load; "ratio" is session time over raw time (target: at most 1.3).
void BM_SessionOverRawRatio(benchmark::State& state)
{
    const auto session = qzsp::connect(service().address());
    RawPeer raw;
    const std::string command = "list\r\n";
    Clock::duration sessionTime{};
    Clock::duration rawTime{};
    const auto timed = [](Clock::duration& total, auto&& exchange) {
        const auto start = Clock::now();
        exchange();
        total += Clock::now() - start;
    };
    const auto sessionCall = [&] { benchmark::DoNotOptimize(session->call("list").status); };
    const auto rawCall = [&] { benchmark::DoNotOptimize(raw.roundTrip(command)); };
    // The order flips every iteration: neither side always runs first.
    bool sessionFirst = true;
    for (auto _ : state) {
        if (sessionFirst) {
            timed(sessionTime, sessionCall);
            timed(rawTime, rawCall);
        } else {
            timed(rawTime, rawCall);
            timed(sessionTime, sessionCall);
        }
        sessionFirst = !sessionFirst;
    }
    const double n = static_cast<double>(state.iterations());
    // Mean per iteration: 0.5 s in total over 2000 iterations gives 250 us.
    const auto us = [n](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / n; };
    state.counters["session_us"] = us(sessionTime);
    state.counters["raw_us"] = us(rawTime);
    // With means of 250 and 200 us the ratio is 1.25; a raw time of zero gives 0 instead of a
    // division by zero.
    state.counters["ratio"] = us(rawTime) > 0 ? us(sessionTime) / us(rawTime) : 0;
}
BENCHMARK(BM_SessionOverRawRatio)->UseRealTime();

} // namespace
