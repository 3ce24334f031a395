/*
 * Six threads share one session to a simulated service and each sends 25 numbered echo commands,
 * counting every reply whose number is not the one it sent. The main thread checks the results
 * after all threads have joined: no mismatch, one received line per call, and a logged line for
 * each command and each reply.
 */
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/qzspConnection.h"
#include "tests/support/logCapture.h"
#include "tests/support/simService.h"

namespace {

using namespace std::chrono_literals;

// The reply comes in two pieces, so that an unguarded second exchange would
// get between them.
qztest::Reply echo(const std::string& line)
{
    const std::string n = line.substr(line.find(' ') + 1);
    return qztest::Reply("200 OK\r\n").then(1ms, "n=\"" + n + "\"\r\n\r\n");
}

TEST(SessionThreads, ExchangesOnOneSessionStayPaired)
{
    qztest::SimService service(qztest::ScriptTable().on("echo", echo));
    qztest::LogCapture log(mlog::DEBUG);
    const auto session = qzsp::connect(service.address());
    constexpr int THREADS = 6;
    constexpr int CALLS = 25;
    // Each thread writes its own element only, so the counters need no lock.
    std::vector<int> mismatches(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < CALLS; ++i) {
                // Numbers never repeat across threads while CALLS stays below 1000: thread 2, call
                // 7 sends 2007.
                const std::string n = std::to_string(t * 1000 + i);
                if (session->call("echo " + n).params.get("n", "") != n)
                    ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(THREADS, 0));
    EXPECT_EQ(service.lines(0).size(), size_t(THREADS * CALLS));
    const auto logged = log.texts(mlog::DEBUG);
    const auto traffic = std::count_if(logged.begin(), logged.end(), [](const std::string& text) {
        return text.find(" --> echo ") != std::string::npos || text.find(" <-- 200 OK") != std::string::npos;
    });
    // 2 * 6 * 25 = 300 lines.
    EXPECT_EQ(traffic, 2 * THREADS * CALLS);
}

} // namespace
