// Several threads on one handle through the C interface: lists, lookups,
// attach and detach and raw calls interleave on one session and one cache.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/qzapi.h"
#include "tests/support/apiTest.h"

namespace {

using CApiConcurrency = qztest::ApiTest;

// Four workers run fifty rounds each over one handle and only count what goes wrong. The single
// assertion is made after they have all joined.
TEST_F(CApiConcurrency, ThreadsShareOneHandle)
{
    for (int i = 0; i < 20; ++i)
        svc.addImage("imagefile" + std::to_string(i), 1048576);
    // This is the only target, and the attach thread reaches it by its alias t1.
    svc.addTarget({{"TargetName", "iqn.2026-01.lab:t1"}, {"TargetAlias", "t1"}});

    constexpr int ROUNDS = 50;
    std::atomic<int> failures{0};
    // The atomic is captured by reference, so the failed calls of all four threads land in one
    // total.
    const auto check = [&failures](QZErrCode code) {
        if (code != QZ_OK)
            ++failures;
    };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int r = 0; r < ROUNDS; ++r) {
            QzArray* list = nullptr;
            check(QzGetDevices(handle, &list));
            // No thread adds or removes an image, so each listing must hold exactly the 20 made
            // above, whatever the other threads do meanwhile.
            if (list && list->count != 20)
                ++failures;
            QzFreeArray(list);
        }
    });
    threads.emplace_back([&] {
        for (int r = 0; r < ROUNDS; ++r) {
            QzArray* list = nullptr;
            check(QzGetTargets(handle, &list));
            QzFreeArray(list);
            char* value = nullptr;
            check(QzGetDeviceParam(handle, "imagefile7", "DeviceType", &value));
            if (value && std::string(value) != "Image file")
                ++failures;
            QzFreeString(value);
        }
    });
    threads.emplace_back([&] {
        for (int r = 0; r < ROUNDS; ++r) {
            // Only this thread touches the attachment, so each detach follows its own attach.
            check(QzTargetAttachDevice(handle, "t1", "imagefile3"));
            check(QzTargetDetachDevice(handle, "t1", "imagefile3"));
        }
    });
    threads.emplace_back([&] {
        for (int r = 0; r < ROUNDS; ++r) {
            char* reply = nullptr;
            check(QzServerCall(handle, "list -what:targets", &reply));
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            if (reply && std::string(reply).rfind("200 OK\r\n", 0) != 0)
                ++failures;
            QzFreeString(reply);
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
