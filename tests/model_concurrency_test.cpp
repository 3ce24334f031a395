// The readers of a device's and a target's record run while another thread
// replaces that record; the ThreadSanitizer build checks that they lock.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "model/qzDevice.h"
#include "model/qzServer.h"
#include "model/qzTarget.h"
#include "tests/support/modelTest.h"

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

} // namespace
