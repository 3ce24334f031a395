#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "model/qzHaDevice.h"
#include "model/qzServer.h"
#include "tests/support/simStorage.h"

namespace {

constexpr unsigned long long GiB = 1024ull * 1048576;

// An HA creation holds its server for the whole initial synchronisation: a
// second thread that asks the same server for its devices during the first
// poll gets them only after the last poll. The progress function runs on
// the creating thread.
TEST(HaConcurrencyTest, CreationHoldsItsServerAcrossTheSynchronisation)
{
    qztest::StorageService svc;
    const std::string target =
        svc.addTarget({{"TargetName", "iqn.2026-12.org.qzlib:a"}, {"TargetAlias", "alpha"}, {"TargetDevices", "disk1"}});
    svc.addImage("disk1", GiB, {{"DeviceHeaderPath", "My Computer\\D\\disk1.qzdsk"}, {"TargetId", target}});
    svc.completeSyncAfter(2);
    const auto server = qz::Server::create(svc.address(), "", "");

    std::mutex mutex;
    std::vector<std::string> events;
    const auto note = [&](const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    };
    const std::thread::id creator = std::this_thread::get_id();
    std::thread other;
    server->createHaDevice("disk1", "", "", qzsp::HaNodeType::Sync, qzsp::HaFailoverType::Heartbeat, "", {},
                           qzsp::HaSyncType::Fast, "", [&](unsigned poll, const std::string&) {
                               EXPECT_EQ(std::this_thread::get_id(), creator);
                               note("poll " + std::to_string(poll));
                               if (poll == 1)
                                   other = std::thread([&] {
                                       server->getDevices();
                                       note("devices read");
                                   });
                               return 0;
                           },
                           nullptr);
    other.join();
    EXPECT_EQ(events, (std::vector<std::string>{"poll 1", "poll 2", "devices read"}));
}

} // namespace
