/*
 * Four threads fail guarded calls at the same time with different errnos, and each must read back
 * the code mapped from its own exception, which works only if the last error is kept per thread.
 */
#include "api/qzapi.h"
#include "api/qzapiBarrier.h"
#include "log/mlog.h"
#include "transport/qztpError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace {

TEST(BarrierConcurrency, EachThreadReadsItsOwnLastError)
{
    mlog::SetLogger(mlog::DISABLED, {});
    const int errnos[] = {ECONNREFUSED, ETIMEDOUT, EAGAIN, EINVAL};
    const int results[] = {107, 138, 140, 22};
    std::atomic<int> ready{0};
    std::vector<int> seen(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                qzapi::guarded("QzTest", [&]() -> QZErrCode { throw qztp::Exception(errnos[t], "x"); });
                if (round == 0) {
                    // Holds every thread until all four have failed once, so a shared last error
                    // would already be exposed to overwriting by the others.
                    ++ready;
                    while (ready < 4)
                        std::this_thread::yield();
                }
                // Leaving early keeps seen[t] at 0, which matches no expected result, so the
                // mismatch surfaces after the join.
                if (QzGetLastErrorCode() != results[t])
                    return;
            }
            seen[t] = QzGetLastErrorCode();
        });
    }
    for (auto& th : threads)
        th.join();
    mlog::SetLogger(mlog::ERROR, {});
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(seen[t], results[t]);
}

} // namespace
