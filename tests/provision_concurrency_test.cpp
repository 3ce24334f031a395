#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "model/qzDevice.h"
#include "model/qzServer.h"
#include "model/qzTarget.h"
#include "tests/support/modelTest.h"
#include "tests/support/simStorage.h"

namespace {

constexpr unsigned long MiB = 1048576;

// Generating a name and creating the device under it is one step for the
// threads of a server: no two of them may pick the same free name.
TEST(ProvisionConcurrencyTest, ThreadsCreatingOnOneServerGetDistinctNames)
{
    constexpr int THREADS = 4;
    constexpr int EACH = 5;
    qztest::StorageService svc;
    svc.setSetting("DefaultStoragePoolPath", "My Computer\\Pool");
    const auto server = qz::Server::create(svc.address(), "", "");

    std::mutex mutex;
    std::vector<std::string> names, failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i) {
                std::string name;
                const std::string failure = qztest::failureOf([&] {
                    name = server
                               ->createImageFileDevice(MiB, "", "", qzsp::SectorSize::Size512, qzsp::CacheMode::None,
                                                       0, "")
                               ->get("DeviceName", "");
                    // (A generated alias would be free only until another
                    // thread creates its target: the caller names it.)
                    const auto target = server->createTarget(std::to_string(t * EACH + i) + "-t", "");
                    target->attachDevice(name);
                });
                std::lock_guard<std::mutex> lock(mutex);
                (failure.empty() ? names : failures).push_back(failure.empty() ? name : failure);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(failures, std::vector<std::string>{});
    ASSERT_EQ(std::set<std::string>(names.begin(), names.end()).size(), size_t{THREADS * EACH});
    const auto other = qz::Server::create(svc.address(), "", "");
    EXPECT_EQ(other->getDevices().size(), size_t{THREADS * EACH});
    EXPECT_EQ(other->getTargets().size(), size_t{THREADS * EACH});

    // And the removals, by name, from all threads at once. The cached device
    // records predate the attachments, so they are read again first.
    server->update(true);
    threads.clear();
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; i < THREADS * EACH; i += THREADS) {
                const std::string failure = qztest::failureOf([&] {
                    const auto device = server->getDevice(names[static_cast<size_t>(i)]);
                    const std::string targetId = device->get("TargetId", "");
                    server->removeDevice(names[static_cast<size_t>(i)], true, false);
                    server->removeTarget(targetId, true);
                });
                std::lock_guard<std::mutex> lock(mutex);
                if (!failure.empty())
                    failures.push_back(failure);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<std::string>{});
    const auto last = qz::Server::create(svc.address(), "", "");
    EXPECT_TRUE(last->getDevices().empty());
    EXPECT_TRUE(last->getTargets().empty());
}

} // namespace
