// HA device creation through the C interface holds its server while the
// initial synchronisation polls: other threads on the handle wait for it.

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/qzapi.h"
#include "tests/support/simStorage.h"

namespace {

QzHandle g_handle = nullptr;
std::thread g_other;
std::atomic<bool> g_otherDone{false};
std::atomic<QZErrCode> g_otherCode{QZ_FAILED};
std::vector<bool> g_doneAtPoll; // written by the creating thread only

// Starts a lookup on another thread at the first poll; at every poll notes
// whether that lookup has finished.
int watchOtherThread(unsigned int value, const char*)
{
    if (value == 1)
        g_other = std::thread([] {
            QzArray* list = nullptr;
            g_otherCode = QzGetHaPartners(g_handle, "disk1", &list);
            QzFreeArray(list);
            g_otherDone = true;
        });
    g_doneAtPoll.push_back(g_otherDone);
    return 0;
}

TEST(HaApiConcurrency, CreationHoldsTheServerWhileItPolls)
{
    qztest::StorageService svc;
    svc.addImage("disk1", 64ull << 20, {{"DeviceHeaderPath", "D:\\pool\\disk1.qzdsk"}, {"SerialId", "S1"}});
    const std::string target = svc.addTarget({{"TargetName", "iqn.t"}, {"TargetDevices", "disk1"}});
    svc.setDeviceKey("disk1", "TargetId", target);
    svc.completeSyncAfter(3);
    ASSERT_EQ(QzConnect(svc.address().c_str(), "", "", &g_handle), QZ_OK);

    QzDevice* device = nullptr;
    const QZErrCode created = QzCreateHaDevice(g_handle, "disk1", "ha1", "iqn.t", 1, 0, "", nullptr, 0, 1, "",
                                               &watchOtherThread, &device);
    if (g_other.joinable())
        g_other.join();
    EXPECT_EQ(created, QZ_OK);
    // Polls 2 and 3 came 750 ms and 1.5 s after the other thread started:
    // it was still waiting for the server each time.
    EXPECT_EQ(g_doneAtPoll, (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(g_otherDone);
    EXPECT_EQ(g_otherCode, QZ_OK);
    QzFreeDevice(device);
    EXPECT_EQ(QzCloseHandle(g_handle), QZ_OK);
}

} // namespace
