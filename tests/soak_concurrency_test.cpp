// A long mixed run through the C interface: eight threads, four on one shared
// handle and four on a handle each, read and change targets and devices on a
// simulated storage node that now and then refuses a command, cuts a reply
// short and closes the connection, garbles a reply, or (a few times) trickles
// a reply; and a connect now and then meets a node that never greets. Every
// call must come back in time with a code that fits what happened, a broken
// connection must stay refused until it is connected again, and at the end
// the node must hold every change whose call succeeded.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/qzapi.h"
#include "tests/support/simCluster.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int THREADS = 8;
constexpr int SHARING = 4;                // threads 0-3 share one handle
constexpr int ROUNDS = 40;                // per thread, about 10 calls each
constexpr auto TIME_LIMIT = 90s;          // rounds stop early past this
// A reply must come whole or grow by 64 KiB within every 20 s, so an exchange
// with a slow node ends within one window; a call may first wait out another
// thread's exchange on its connection, or a connect that blocks calls.
constexpr auto WINDOW = 20s;
constexpr auto CALL_LIMIT = 2 * WINDOW + 5s;
constexpr unsigned FAULT_EVERY = 12;      // about one command in 12 meets a fault
// Each of these costs a window of real time: a trickled reply holds its
// connection (and the threads that share it) for a window, a connect to the
// node that never greets holds its thread. Few, so that the run stays short.
constexpr size_t TRICKLES = 2;
constexpr size_t SILENT_CONNECTS = 1;
constexpr uint64_t MiB = 1024 * 1024;
constexpr uint64_t CREATED_SIZE = 64 * MiB;
constexpr uint64_t RESIZED_SIZE = 96 * MiB;

// Result codes of the faults: a refusal (service status 503, class 5), a
// reply cut short (connection reset by the peer), a malformed reply (bad
// message), a trickled reply or a node that never greets (no reply in time),
// and every later call on the broken connection (not connected).
constexpr QZErrCode REFUSED = static_cast<QZErrCode>(5);
constexpr QZErrCode CUT = static_cast<QZErrCode>(108);
constexpr QZErrCode MALFORMED = static_cast<QZErrCode>(104);
constexpr QZErrCode TOO_SLOW = static_cast<QZErrCode>(140);
constexpr QZErrCode BROKEN = static_cast<QZErrCode>(126);
// The service refusing a command as a client error (4xx).
constexpr QZErrCode SERVICE_REFUSED = static_cast<QZErrCode>(4);
// Lookups that found no such target or device.
constexpr QZErrCode NO_TARGET = static_cast<QZErrCode>(2);
constexpr QZErrCode NO_DEVICE = static_cast<QZErrCode>(19);
// A call on a shared handle that another thread closed meanwhile.
constexpr QZErrCode RETIRED = QZ_FAILED;

// What the node holds from the start and every read must show.
const char* const BASE_DEVICE = "base1";
const char* const HA_DEVICE = "ha1";
const char* const BASE_TARGET_ALIAS = "base";

std::string lastMessage()
{
    char* text = QzGetLastErrorMessage();
    std::string message = text ? text : "";
    QzFreeString(text);
    return message;
}

// One connection: its handle and a number no other connection of the run
// has (a new handle may reuse the address of a closed one).
struct Connection {
    QzHandle handle = nullptr;
    unsigned long number = 0;
};

// The shared connection and the threads' own ones; a broken shared
// connection is closed and made anew by the first thread that reports it.
// A connect that the fault plan sends to the silent node first must fail in
// time and hand out nothing.
class Handles {
public:
    Handles(std::string address, qztest::FaultPlan& faults) : address(std::move(address)), faults(faults) {}

    Connection connect()
    {
        if (faults.meetsSilentNode())
            connectToSilentNode();
        Connection made;
        const QZErrCode code = QzConnect(address.c_str(), "admin", "secret", &made.handle);
        EXPECT_EQ(code, QZ_OK) << lastMessage(); // the handshake meets no faults
        made.number = ++connections;
        return made;
    }

    Connection shared()
    {
        std::lock_guard lock(mutex);
        if (!current.handle)
            current = connect();
        return current;
    }

    void renewShared(unsigned long broken)
    {
        std::lock_guard lock(mutex);
        if (broken != current.number)
            return;
        EXPECT_EQ(QzCloseHandle(current.handle), QZ_OK);
        current = connect();
    }

    bool wasRetired(unsigned long number)
    {
        std::lock_guard lock(mutex);
        return number != current.number;
    }

    void closeShared()
    {
        std::lock_guard lock(mutex);
        if (current.handle) {
            EXPECT_EQ(QzCloseHandle(current.handle), QZ_OK);
        }
        current = Connection();
    }

private:
    void connectToSilentNode()
    {
        QzHandle handle = nullptr;
        const auto start = Clock::now();
        const QZErrCode code = QzConnect(faults.silentAddress().c_str(), "admin", "secret", &handle);
        const auto took = Clock::now() - start;
        EXPECT_EQ(code, TOO_SLOW) << lastMessage();
        EXPECT_EQ(handle, nullptr);
        EXPECT_LT(took, CALL_LIMIT) << "QzConnect to the node that never greets";
    }

    const std::string address;
    qztest::FaultPlan& faults;
    std::atomic<unsigned long> connections{0};
    std::mutex mutex;
    Connection current;
};

// What one thread did to the objects it made, for the final comparison.
struct Change {
    std::string target; // alias
    std::string device;
    std::optional<bool> targetThere; // nullopt: a lost reply, either way
    std::optional<bool> deviceThere;
    std::optional<uint64_t> size;     // known only while every change succeeded
};

struct Tally {
    std::atomic<size_t> calls{0};
    std::mutex mutex;
    std::map<int, size_t> failures; // by result code
    Clock::duration longest{};

    void took(Clock::duration time)
    {
        std::lock_guard lock(mutex);
        longest = std::max(longest, time);
    }
    void failed(QZErrCode code)
    {
        std::lock_guard lock(mutex);
        ++failures[code];
    }
    std::string failureText()
    {
        std::lock_guard lock(mutex);
        std::ostringstream text;
        for (const auto& [code, count] : failures)
            text << " " << count << " x " << code;
        return text.str();
    }
};

class Worker {
public:
    Worker(int index, Handles& handles, Tally& tally, Clock::time_point deadline)
        : index(index), handles(handles), tally(tally), deadline(deadline)
    {
    }

    void run()
    {
        if (!sharing())
            own = handles.connect();
        for (int round = 0; round < ROUNDS && Clock::now() < deadline; ++round)
            oneRound(round);
        if (own.handle) {
            EXPECT_EQ(QzCloseHandle(own.handle), QZ_OK);
        }
    }

    std::vector<Change> changes;

private:
    bool sharing() const { return index < SHARING; }
    Connection connection() { return sharing() ? handles.shared() : own; }

    // Runs one call on the current connection and checks its code. madeOn:
    // the connections on which the objects that the call works on were made.
    template <typename Call>
    QZErrCode call(const char* what, Call body, std::initializer_list<unsigned long> madeOn = {})
    {
        const bool earlierFailed = roundFailed;
        const Connection used = connection();
        lastUsed = used.number;
        const auto start = Clock::now();
        const QZErrCode code = body(used.handle);
        const auto took = Clock::now() - start;
        ++tally.calls;
        tally.took(took);
        history += std::string(" ") + what + "=" + std::to_string(code);
        EXPECT_LT(took, CALL_LIMIT) << what;
        if (code == QZ_OK)
            return code;
        tally.failed(code);
        roundFailed = true;
        const std::string message = lastMessage();
        // After a failed step the service may refuse a later one of the same
        // round (a device left attached, an object that is not there). A
        // connection made anew meanwhile may hold lists read before the
        // objects were made, which stay fresh for a second.
        const bool known = code == REFUSED || code == CUT || code == MALFORMED || code == TOO_SLOW || code == BROKEN ||
                           (code == RETIRED && sharing() && handles.wasRetired(used.number)) ||
                           (code == SERVICE_REFUSED && earlierFailed) ||
                           ((code == NO_TARGET || code == NO_DEVICE) &&
                            std::any_of(madeOn.begin(), madeOn.end(), [&used](unsigned long n) { return n != used.number; }));
        EXPECT_TRUE(known) << what << " on thread " << index << ": " << code << " " << message
                           << "; earlier in the round:" << history;
        if (code == CUT || code == TOO_SLOW || code == BROKEN)
            reconnect(used, code);
        return code;
    }

    // A failed connection is refused with 126 until it is closed and
    // connected again.
    void reconnect(const Connection& broken, QZErrCode seen)
    {
        if (sharing()) {
            handles.renewShared(broken.number);
            return;
        }
        // A query that is never answered from a cache.
        QzSystemInfo* info = nullptr;
        EXPECT_EQ(QzGetSystemInfo(broken.handle, &info), BROKEN) << "after " << seen;
        EXPECT_EQ(info, nullptr);
        EXPECT_EQ(QzCloseHandle(broken.handle), QZ_OK);
        own = handles.connect();
    }

    // Reads must show what the node held from the start: a reply taken as
    // the answer to another command would not.
    void readAll()
    {
        QzArray* devices = nullptr;
        if (call("QzGetDevices", [&](QzHandle h) { return QzGetDevices(h, &devices); }) == QZ_OK) {
            std::set<std::string> names;
            const auto* items = static_cast<QzDevice* const*>(devices->items);
            for (uint32_t i = 0; i < devices->count; ++i)
                names.insert(items[i]->deviceName);
            EXPECT_TRUE(names.count(BASE_DEVICE) && names.count(HA_DEVICE)) << "devices: " << devices->count;
            QzFreeArray(devices);
        }
        QzArray* targets = nullptr;
        if (call("QzGetTargets", [&](QzHandle h) { return QzGetTargets(h, &targets); }) == QZ_OK) {
            bool base = false;
            const auto* items = static_cast<const QzTarget*>(targets->items);
            for (uint32_t i = 0; i < targets->count; ++i)
                base = base || std::string(items[i].targetAlias) == BASE_TARGET_ALIAS;
            EXPECT_TRUE(base) << "targets: " << targets->count;
            QzFreeArray(targets);
        }
        QzArray* partners = nullptr;
        if (call("QzGetHaPartners", [&](QzHandle h) { return QzGetHaPartners(h, HA_DEVICE, &partners); }) ==
            QZ_OK) {
            EXPECT_EQ(partners->count, 1u);
            QzFreeArray(partners);
        }
    }

    void oneRound(int round)
    {
        roundFailed = false;
        history.clear();
        Change change;
        change.target = "soak" + std::to_string(index) + "x" + std::to_string(round);
        change.device = change.target;
        readAll();

        QzTarget* target = nullptr;
        const QZErrCode targetMade = call("QzCreateTarget", [&](QzHandle h) {
            return QzCreateTarget(h, change.target.c_str(), &target);
        });
        const unsigned long targetOn = lastUsed;
        if (targetMade == QZ_OK) {
            EXPECT_EQ(std::string(target->targetAlias), change.target);
            QzFreeTarget(target);
        }
        change.targetThere = targetMade == QZ_OK ? std::optional<bool>(true) : std::nullopt;

        QzDevice* device = nullptr;
        const QZErrCode deviceMade = call("QzCreateImageFileDevice", [&](QzHandle h) {
            return QzCreateImageFileDevice(h, CREATED_SIZE, change.device.c_str(), nullptr, 512, 0, 0, nullptr,
                                           &device);
        });
        const unsigned long deviceOn = lastUsed;
        if (deviceMade == QZ_OK) {
            EXPECT_EQ(std::string(device->deviceName), change.device);
            QzFreeDevice(device);
            change.deviceThere = true;
            change.size = CREATED_SIZE;
        }

        if (targetMade == QZ_OK && deviceMade == QZ_OK) {
            call("QzTargetAttachDevice", [&](QzHandle h) {
                return QzTargetAttachDevice(h, change.target.c_str(), change.device.c_str());
            }, {targetOn, deviceOn});
            const QZErrCode resized = call("QzResizeDevice", [&](QzHandle h) {
                return QzResizeDevice(h, change.device.c_str(), RESIZED_SIZE);
            }, {deviceOn});
            change.size = resized == QZ_OK ? std::optional<uint64_t>(RESIZED_SIZE) : std::nullopt;
            readAll();
            call("QzTargetDetachDevice", [&](QzHandle h) {
                return QzTargetDetachDevice(h, change.target.c_str(), change.device.c_str());
            }, {targetOn, deviceOn});
        }

        // Every other round removes what it made; the rest must stay.
        if (round % 2 == 1) {
            if (deviceMade == QZ_OK) {
                const QZErrCode removed = call("QzRemoveDevice", [&](QzHandle h) {
                    return QzRemoveDevice(h, change.device.c_str(), true, true);
                }, {deviceOn});
                change.deviceThere = removed == QZ_OK ? std::optional<bool>(false) : std::nullopt;
            }
            if (targetMade == QZ_OK) {
                const QZErrCode removed = call("QzRemoveTarget", [&](QzHandle h) {
                    return QzRemoveTarget(h, change.target.c_str(), true);
                }, {targetOn});
                change.targetThere = removed == QZ_OK ? std::optional<bool>(false) : std::nullopt;
            }
        }
        changes.push_back(change);
    }

    const int index;
    Handles& handles;
    Tally& tally;
    const Clock::time_point deadline;
    Connection own;
    bool roundFailed = false;
    unsigned long lastUsed = 0;
    std::string history; // this round's calls and their codes, for messages
};

uint64_t imageSize(const QzDevice* device)
{
    const auto* image = reinterpret_cast<const QzImgDevice*>(device);
    return (static_cast<uint64_t>(image->imageSizeHigh) << 32) | image->imageSizeLow;
}

TEST(Soak, MixedCallsOnSharedAndOwnHandlesSurviveFaultsAndKeepEveryConfirmedChange)
{
    QzSetLogger(0, nullptr); // every fault would log a line
    qztest::SimCluster cluster(1);
    qztest::StorageService& node = cluster.node(0);
    node.addImage(BASE_DEVICE, 256 * MiB);
    qztest::Record ha = {{"DeviceName", HA_DEVICE}, {"DeviceType", "HA Image"}, {"ha_partner_nodes_count", "1"}};
    for (const auto& [key, value] : qztest::Record{{"target_name", "iqn.2026-12.org.qzlib:node2-ha1"},
                                                   {"priority", "1"},
                                                   {"type", "1"},
                                                   {"storage_device_type", "Image file"},
                                                   {"sync_channels", "10.0.0.2$3260$1"},
                                                   {"heartbeat_channels", "172.16.0.2$3260$1"},
                                                   {"is_exist_sync_valid_connection", "1"},
                                                   {"is_exist_heartbeat_valid_connection", "1"},
                                                   {"sync_status", "1"},
                                                   {"sync_percent", "100"},
                                                   {"sync_type", "1"},
                                                   {"sync_elapsed_time", "0"},
                                                   {"sync_estimated_time", "0"},
                                                   {"tracker_frozen", "0"},
                                                   {"tracker_mount_time", "0"},
                                                   {"auth_chap_type", "None"}})
        ha.emplace_back("ha_partner_node1_" + key, value);
    node.addDevice(ha);
    node.addTarget({{"TargetName", "iqn.2026-12.org.qzlib:node1-base"}, {"TargetAlias", BASE_TARGET_ALIAS}});
    qztest::FaultPlan faults(20261227, FAULT_EVERY, TRICKLES, SILENT_CONNECTS);
    faults.install(node);

    Handles handles(node.address(), faults);
    Tally tally;
    std::vector<Worker> workers;
    const auto start = Clock::now();
    for (int i = 0; i < THREADS; ++i)
        workers.emplace_back(i, handles, tally, start + TIME_LIMIT);
    std::vector<std::thread> threads;
    for (Worker& worker : workers)
        threads.emplace_back([&worker] { worker.run(); });
    for (std::thread& thread : threads)
        thread.join();
    handles.closeShared();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    qztest::FaultPlan::clear(node);

    std::printf("soak: %zu calls in %.2f s (%.0f calls/s, the longest %.2f s), failures by code:%s; faults: %zu "
                "refused, %zu cut short, %zu malformed, %zu trickled, %zu connects to a node that never greets\n",
                tally.calls.load(), seconds, tally.calls.load() / seconds,
                std::chrono::duration<double>(tally.longest).count(), tally.failureText().c_str(),
                faults.count(qztest::FaultPlan::Refused), faults.count(qztest::FaultPlan::Cut),
                faults.count(qztest::FaultPlan::Malformed), faults.count(qztest::FaultPlan::Trickled),
                faults.silentConnectsMet());
    // The run is long enough to meet every kind of fault.
    EXPECT_GT(faults.count(qztest::FaultPlan::Refused), 0u);
    EXPECT_GT(faults.count(qztest::FaultPlan::Cut), 0u);
    EXPECT_GT(faults.count(qztest::FaultPlan::Malformed), 0u);
    EXPECT_EQ(faults.count(qztest::FaultPlan::Trickled), TRICKLES);
    EXPECT_EQ(faults.silentConnectsMet(), SILENT_CONNECTS);
    EXPECT_GE(tally.failures[TOO_SLOW], TRICKLES) << "each trickled reply fails its call";

    // The node's state, read on a fresh connection without faults.
    QzHandle check = handles.connect().handle;
    ASSERT_NE(check, nullptr);
    QzArray* devices = nullptr;
    ASSERT_EQ(QzGetDevices(check, &devices), QZ_OK) << lastMessage();
    std::map<std::string, uint64_t> sizes;
    for (uint32_t i = 0; i < devices->count; ++i) {
        const QzDevice* device = static_cast<QzDevice* const*>(devices->items)[i];
        sizes[device->deviceName] = device->deviceType == 0 ? imageSize(device) : 0;
    }
    QzFreeArray(devices);
    QzArray* targets = nullptr;
    ASSERT_EQ(QzGetTargets(check, &targets), QZ_OK) << lastMessage();
    std::set<std::string> aliases;
    for (uint32_t i = 0; i < targets->count; ++i)
        aliases.insert(static_cast<const QzTarget*>(targets->items)[i].targetAlias);
    QzFreeArray(targets);
    EXPECT_EQ(QzCloseHandle(check), QZ_OK);

    size_t confirmed = 0;
    for (const Worker& worker : workers) {
        for (const Change& change : worker.changes) {
            if (change.targetThere) {
                ++confirmed;
                EXPECT_EQ(aliases.count(change.target) > 0, *change.targetThere) << "target " << change.target;
            }
            if (change.deviceThere) {
                ++confirmed;
                EXPECT_EQ(sizes.count(change.device) > 0, *change.deviceThere) << "device " << change.device;
                if (*change.deviceThere && change.size && sizes.count(change.device)) {
                    EXPECT_EQ(sizes[change.device], *change.size) << "size of " << change.device;
                }
            }
        }
    }
    EXPECT_GT(confirmed, 0u);
}

} // namespace
