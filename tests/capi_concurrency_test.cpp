// Several threads on one handle through the C interface: lists, lookups,
// attach and detach and raw calls interleave on one session and one cache.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/qzapi.h"
#include "tests/support/apiTest.h"

namespace {

using CApiConcurrency = qztest::ApiTest;

constexpr uint64_t MiB = 1048576;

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

// Two threads resize one 1024 MiB device to 2048 and 3072 MiB at once: it
// ends at one of the two. The first extension is held back until both
// calls have begun, and a little longer, so that the other one would have
// worked out its difference from the cached 1024 MiB meanwhile (and left
// 4096 MiB) if the two could interleave.
TEST_F(CApiConcurrency, ResizesOfOneDeviceEndAtARequestedSize)
{
    svc.addImage("disk1", 1024 * MiB);
    std::atomic<int> begun{0};
    std::atomic<bool> held{false};
    svc.intercept([&](const std::string& line) -> std::optional<qztest::Reply> {
        if (line.find(" -Extend:") == std::string::npos || held.exchange(true))
            return std::nullopt;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (begun.load() < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return std::nullopt;
    });
    const uint64_t sizes[] = {2048 * MiB, 3072 * MiB};
    QZErrCode codes[2] = {QZ_FAILED, QZ_FAILED};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            ++begun;
            codes[i] = QzResizeDevice(handle, "disk1", sizes[i]);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    svc.intercept(nullptr);
    EXPECT_EQ(codes[0], QZ_OK);
    EXPECT_EQ(codes[1], QZ_OK);
    const uint64_t size = svc.imageBytes("disk1");
    EXPECT_TRUE(size == sizes[0] || size == sizes[1]) << size / MiB << " MiB";
}

} // namespace
