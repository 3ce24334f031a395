// The readers of a device's and a target's record run while another thread
// replaces that record; the ThreadSanitizer build checks that they lock.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "model/qzDevice.h"
#include "model/qzServer.h"
#include "model/qzTarget.h"
#include "tests/support/modelTest.h"
#include "tests/support/simStorage.h"

namespace {

class RecordReaders : public qztest::StorageTest {
protected:
    // Refreshes the object over and over while this thread reads it.
    template <class Object> void readWhileRefreshing(const std::shared_ptr<Object>& object,
                                                      const std::function<bool(const Object&)>& read)
    {
        std::atomic<bool> done{false};
        std::thread refresher([&] {
            for (int round = 0; round < 50; ++round)
                object->update(true);
            done = true;
        });
        int wrong = 0;
        for (int round = 0; !done || round < 50; ++round)
            wrong += !read(*object);
        refresher.join();
        EXPECT_EQ(wrong, 0);
    }
};

// Each reader alone against the refresh: one that locks in the same round
// would hide a reader that does not.
TEST_F(RecordReaders, DeviceReadersLockAgainstARefresh)
{
    svc.addDevice({{"DeviceName", "ram"}, {"DeviceType", "RAM"}});
    const auto server = connectAs("admin", "pw");
    const auto device = server->getDevice("ram");
    const std::function<bool(const qz::Device&)> readers[] = {
        [](const qz::Device& d) { return d.get("DeviceName", "") == "ram"; },
        [](const qz::Device& d) { return d.isNamed("ram"); },
        [](const qz::Device& d) { return d.record().get("DeviceType", "") == "RAM"; },
    };
    for (const auto& read : readers)
        readWhileRefreshing(device, read);
}

TEST_F(RecordReaders, TargetReadersLockAgainstARefresh)
{
    svc.addTarget({{"TargetName", "iqn.x:t1"}, {"TargetAlias", "t1"}});
    const auto server = connectAs("admin", "pw");
    const auto target = server->getTarget("iqn.x:t1");
    const std::function<bool(const qz::Target&)> readers[] = {
        [](const qz::Target& t) { return t.get("TargetName", "") == "iqn.x:t1"; },
        [](const qz::Target& t) { return t.isNamed("t1"); },
        [](const qz::Target& t) { return t.record().get("TargetAlias", "") == "t1"; },
    };
    for (const auto& read : readers)
        readWhileRefreshing(target, read);
}

// Two threads resize one device through one server, each through its own
// object of it (the list was re-read in between, as for a caller that holds
// an object across a re-read): the device ends at one of the two sizes. The
// first record read is answered only once both threads have begun, and the
// record is long to read, so that the second thread, already waiting for the
// session, would read the same size before the first one extends if the two
// resizes could interleave.
TEST(DeviceResizes, OfOneDeviceThroughTwoObjectsDoNotInterleave)
{
    constexpr unsigned long MiB = 1048576;
    qztest::StorageService svc;
    qztest::Record padding;
    for (int i = 0; i < 3000; ++i)
        padding.emplace_back("pad" + std::to_string(i), "x");
    svc.addImage("disk1", 1024 * MiB, padding);
    const auto server = qz::Server::create(svc.address(), "admin", "pw");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const auto first = server->getDevice("disk1");
        server->updateDevices();
        const auto second = server->getDevice("disk1");
        ASSERT_NE(first, second);
        const unsigned long base = svc.imageBytes("disk1");
        const unsigned long sizes[] = {base + MiB, base + 2 * MiB};
        std::atomic<int> begun{0};
        std::atomic<bool> held{false};
        svc.intercept([&](const std::string& line) -> std::optional<qztest::Reply> {
            if (!line.starts_with("DeviceInfo ") || held.exchange(true))
                return std::nullopt;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (begun.load() < 2 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return std::nullopt;
        });
        std::string failures[2];
        std::thread threads[] = {
            std::thread([&] {
                ++begun;
                failures[0] = qztest::failureOf([&] { first->resize(sizes[0]); });
            }),
            std::thread([&] {
                ++begun;
                failures[1] = qztest::failureOf([&] { second->resize(sizes[1]); });
            }),
        };
        for (std::thread& thread : threads)
            thread.join();
        svc.intercept(nullptr);
        EXPECT_EQ(failures[0], "");
        EXPECT_EQ(failures[1], "");
        const unsigned long size = svc.imageBytes("disk1");
        EXPECT_TRUE(size == sizes[0] || size == sizes[1]) << (size - base) / MiB << " MiB more";
    }
}

} // namespace
