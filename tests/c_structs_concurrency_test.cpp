// Converting a device or target while another thread refreshes it: every
// structure comes from one record, never from two halves.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "api/qzapi.h"
#include "model/qzDevice.h"
#include "model/qzServer.h"
#include "model/qzTarget.h"
#include "tests/support/modelTest.h"

namespace {

constexpr int ROUNDS = 40;

class ConvertWhileRefreshing : public qztest::StorageTest {
protected:
    // Each refresh answers a new version of the record, in which the two
    // keys named carry the same number.
    void answerVersions(const std::string& verb, const std::string& head, const std::string& key1,
                        const std::string& key2)
    {
        // The lambda copies verb, head and the key names, because it outlives this call, but it
        // reaches version through this. Returning nullopt declines any line that does not start
        // with the verb and a space.
        svc.intercept([=, this](const std::string& line) -> std::optional<qztest::Reply> {
            if (line.rfind(verb + " ", 0) != 0)
                return std::nullopt;
            // One increment serves both keys, so they agree within a reply and differ between
            // replies. If a conversion took one field from reply 5 and the other from reply 6, it
            // would show 5 against 6.
            const std::string n = std::to_string(++version);
            return qztest::Reply("200 OK\r\n" + head + key1 + "=\"" + n + "\"\r\n" + key2 + "=\"" + n + "\"\r\n\r\n");
        });
    }

    std::atomic<int> version{0};
};

TEST_F(ConvertWhileRefreshing, DeviceFieldsComeFromOneRecord)
{
    svc.addImage("img1", 1024);
    const auto server = connectAs("root", "pw");
    const auto device = server->getDevice("img1");
    ASSERT_NE(device, nullptr);
    const std::string id = device->id();
    answerVersions("DeviceInfo",
                   "DeviceName=\"img1\"\r\nDeviceId=\"" + id + "\"\r\nDeviceType=\"Image file\"\r\n"
                   "DeviceBusType=\"Virtual\"\r\n",
                   "ImageSizeLow", "ImageSizeHigh");
    device->update(true); // from here on every record is a version

    std::atomic<bool> done{false};
    std::thread refresher([&] {
        while (!done)
            device->update(true);
    });
    int mixed = 0;
    for (int i = 0; i < ROUNDS; ++i) {
        // The cast to QzImgDevice relies on the answered DeviceType being "Image file". The block
        // is the caller's, so it is compared before freeDev releases it.
        QzDevice* block = qzapi::allocDev(device);
        const auto* img = reinterpret_cast<const QzImgDevice*>(block);
        // Mismatches are only counted here and checked after the join, because leaving the test
        // with a joinable std::thread would terminate the process.
        mixed += img->imageSizeLow != img->imageSizeHigh;
        qzapi::freeDev(block);
    }
    // The flag must be set before join, or the refresher would loop on and join would never
    // return.
    done = true;
    refresher.join();
    EXPECT_EQ(mixed, 0);
}

TEST_F(ConvertWhileRefreshing, TargetFieldsComeFromOneRecord)
{
    svc.addTarget({{"TargetName", "iqn.x:t1"}});
    const auto server = connectAs("root", "pw");
    const auto target = server->getTarget("iqn.x:t1");
    ASSERT_NE(target, nullptr);
    answerVersions("targetInfo",
                   "TargetName=\"iqn.x:t1\"\r\nTargetId=\"" + target->get("TargetId", "") +
                       "\"\r\nTargetAlias=\"t1\"\r\nclustered=\"0\"\r\n",
                   "TargetNumaNode", "TargetLun");
    target->update(true);

    std::atomic<bool> done{false};
    std::thread refresher([&] {
        while (!done)
            target->update(true);
    });
    int mixed = 0;
    for (int i = 0; i < ROUNDS; ++i) {
        QzArray array{};
        qzapi::init(array, {target});
        const auto* t = static_cast<const QzTarget*>(array.items);
        mixed += t->targetNumaNode != t->targetLun;
        // The target's own contents go first, then the array block that holds the target; the
        // other order would make deinit read released memory.
        qzapi::deinit(*t);
        qzapi::freeMem(array.items);
    }
    done = true;
    refresher.join();
    EXPECT_EQ(mixed, 0);
}

} // namespace
