#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/qzapi.h"
#include "api/qzapiRegistry.h"
#include "model/qzDevice.h"
#include "model/qzServer.h"
#include "model/qzTarget.h"
#include "tests/support/simStorage.h"

namespace {

using qztest::Reply;
using namespace std::chrono_literals;

constexpr unsigned long long GiB = 1073741824;

// Runs the body on several threads at once and joins them.
void onThreads(int count, const std::function<void(int)>& body)
{
    // All threads are joined before returning, so a body may capture the caller's locals by
    // reference. It must not let an exception escape, because that would end the process.
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back(body, i);
    for (std::thread& thread : threads)
        thread.join();
}

class ConcurrencyTest : public ::testing::Test {
protected:
    // Gives three devices (img1, img2, ram) and two targets, with both images on t1 and img2
    // stored on img1. The tests expect exactly these counts and links. The first target has to be
    // added before the images, which need its id.
    void SetUp() override
    {
        const std::string t1 = svc.addTarget({{"TargetName", "iqn.x:t1"}, {"TargetDevices", "img1,img2"}});
        svc.addImage("img1", GiB, {{"TargetId", t1}});
        svc.addImage("img2", GiB, {{"TargetId", t1}, {"storage", "img1"}});
        svc.addDevice({{"DeviceName", "ram"}, {"DeviceType", "RAM"}});
        svc.addTarget({{"TargetName", "iqn.x:t2"}});
    }

    // A failed connect is recorded but doesn't stop the test, and the caller then gets null,
    // because a fatal assertion can't be used in a function that returns a value.
    QzHandle connect()
    {
        QzHandle handle = nullptr;
        EXPECT_EQ(QzConnect(svc.address().c_str(), "admin", "pw", &handle), QZ_OK);
        return handle;
    }

    qztest::StorageService svc;
};

TEST_F(ConcurrencyTest, ThreadsShareOneHandle)
{
    const QzHandle handle = connect();
    std::atomic<int> failures{0};
    onThreads(8, [&](int id) {
        for (int round = 0; round < 30; ++round) {
            try {
                const auto server = qzapi::getServer(handle);
                // Adding the thread number spreads the six operations over the threads in the same
                // round, so reads meet refreshes: in round 0, thread 2 updates img2 while thread 1
                // lists t1's devices. Over 30 rounds each thread runs every operation five times.
                switch ((id + round) % 6) {
                case 0:
                    failures += server->getDevices().size() != 3;
                    break;
                case 1:
                    failures += server->getTarget("iqn.x:t1")->getDevices().size() != 2;
                    break;
                case 2: { // refresh a record while others read it
                    const auto device = server->getDevice("img2");
                    device->update(true);
                    failures += device->getStorage()->get("DeviceName", "") != "img1";
                    break;
                }
                case 3: {
                    const auto target = server->getTarget("iqn.x:t2");
                    target->update(true);
                    failures += target->get("TargetName", "") != "iqn.x:t2";
                    break;
                }
                case 4:
                    server->update(true);
                    break;
                default:
                    failures += server->getDevice("img1")->getTarget()->get("TargetName", "") != "iqn.x:t1";
                    break;
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
    });
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(QzCloseHandle(handle), QZ_OK);
}

TEST_F(ConcurrencyTest, CloseWaitsForTheCallInFlight)
{
    const QzHandle handle = connect();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The future is captured by value, so the hook holds its own copy. The five second limit lets
    // a broken test end instead of hanging.
    svc.intercept([released](const std::string& line) -> std::optional<Reply> {
        if (line == "list")
            released.wait_for(5s); // holds the reply until the handle is closed
        return std::nullopt;
    });

    // Held weakly so that the test itself doesn't keep the server alive; the temporary owner is
    // gone at the end of this statement.
    std::weak_ptr<qz::Server> watched = qzapi::getServer(handle);
    auto call = std::async(std::launch::async, [&] { return qzapi::getServer(handle)->getDevices().size(); });
    // Version, login and "list" make three lines. Closing before the third could remove the handle
    // ahead of the other thread's lookup, which would then throw.
    ASSERT_TRUE(svc.wire().waitForLines(0, 3, 5s)); // the call's "list" has arrived

    // Returns while the reply is still held back. If it blocked until the call had ended, the
    // server would already be gone and the check on the weak pointer below would fail.
    EXPECT_EQ(QzCloseHandle(handle), QZ_OK);
    EXPECT_THROW(qzapi::getServer(handle), std::out_of_range);
    EXPECT_FALSE(watched.expired()); // the call in flight keeps it
    release.set_value();
    EXPECT_EQ(call.get(), 3u);
    // The call's own reference is dropped before its future becomes ready, so after get() no owner
    // is left.
    EXPECT_TRUE(watched.expired());
}

// A service that accepts the connection and never greets holds up its own
// connect only: calls on another handle keep their pace, and another connect
// completes, while that connect waits.
TEST_F(ConcurrencyTest, SilentServiceHoldsUpOnlyItsOwnConnect)
{
    using Clock = std::chrono::steady_clock;
    const QzHandle healthy = connect();
    auto silent = std::make_unique<qztest::SimService>(qztest::ScriptTable(), Reply::stall());
    auto pending = std::async(std::launch::async, [address = silent->address()] {
        QzHandle handle = nullptr;
        return std::make_pair(QzConnect(address.c_str(), "admin", "pw", &handle), handle);
    });
    ASSERT_TRUE(silent->waitForConnections(1, 5s)); // that connect now waits for the greeting

    // Each a few milliseconds when nothing holds them up; the silent connect
    // would hold them for its whole receive time-out (20 s).
    const auto timed = [](const std::function<QZErrCode()>& call) {
        const auto start = Clock::now();
        EXPECT_EQ(call(), QZ_OK);
        return Clock::now() - start;
    };
    for (int round = 0; round < 3; ++round) {
        EXPECT_LT(timed([&] {
                      QzArray* targets = nullptr;
                      const QZErrCode code = QzGetTargets(healthy, &targets);
                      QzFreeArray(targets);
                      return code;
                  }),
                  3s);
        EXPECT_LT(timed([&] {
                      char* name = nullptr;
                      const QZErrCode code = QzGetDeviceParam(healthy, "img2", "storage", &name);
                      QzFreeString(name);
                      return code;
                  }),
                  3s);
    }
    QzHandle another = nullptr;
    EXPECT_LT(timed([&] { return QzConnect(svc.address().c_str(), "admin", "pw", &another); }), 3s);
    EXPECT_EQ(QzCloseHandle(another), QZ_OK);
    EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout) << "the silent connect ended early";

    silent.reset(); // closes its connection: the pending connect fails now
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    const auto [code, handle] = pending.get();
    EXPECT_EQ(code, QZErrCode(108)); // closed by the peer
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(QzCloseHandle(healthy), QZ_OK);
}

TEST_F(ConcurrencyTest, ConnectAndCloseRace)
{
    std::atomic<QzHandle> published{nullptr};
    std::atomic<int> failures{0};
    onThreads(6, [&](int id) {
        for (int round = 0; round < 15; ++round) {
            if (id % 2 == 0) { // connect, use, close
                QzHandle handle = nullptr;
                if (QzConnect(svc.address().c_str(), "", "", &handle) != QZ_OK) {
                    ++failures;
                    continue;
                }
                // Never cleared after the close, so the other threads also get handles that are
                // already closed, which is the race wanted here.
                published = handle;
                try {
                    failures += qzapi::getServer(handle)->getDevices().size() != 3;
                } catch (const std::exception&) {
                    ++failures; // only this thread closes its handle
                }
                failures += QzCloseHandle(handle) != QZ_OK;
            } else { // use whatever another thread opened, closed or not
                const QzHandle handle = published.load();
                if (!handle)
                    continue;
                try {
                    // The result doesn't matter, only that the lookup either works or throws
                    // out_of_range. Another exception type would leave the thread and end the
                    // process.
                    qzapi::getServer(handle)->findTarget("iqn.x:t1");
                } catch (const std::out_of_range&) {
                    // closed meanwhile
                }
            }
        }
    });
    EXPECT_EQ(failures, 0);
}

} // namespace
