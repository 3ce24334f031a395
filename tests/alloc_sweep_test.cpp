// Runs every exported function with its n-th allocation failing, for n = 1,
// 2, ... until a run allocates fewer than n blocks. Each run must report the
// failure (a non-zero code that the thread's last error holds too), or have
// done its whole job; the next run is the next call, so the library stays
// usable; and nothing leaks (the AddressSanitizer build checks at exit).
//
// This program replaces the global operator new and delete, so only it sees
// them fail; the library's C allocations go through qzapi::detail::c_calloc.
// Only allocations made on the sweeping thread are counted: the simulated
// service's threads allocate freely.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <set>
#include <ostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/qzapi.h"
#include "api/qzapiBarrier.h"
#include "log/mlog.h"
#include "model/qzHaPartnerReader.h"
#include "protocol/qzspResponse.h"
#include "tests/support/simCluster.h"

// The replacements below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Allocations left before the one that fails; negative while not armed.
constinit thread_local long t_left = -1;
// Whether the armed run reached its failing allocation.
constinit thread_local bool t_failed = false;

bool allocationFails() noexcept
{
    if (t_left < 0)
        return false;
    if (t_left == 0) {
        t_failed = true;
        return true; // every later one fails too, as memory that has run out does
    }
    --t_left;
    return false;
}

void* allocate(std::size_t size) noexcept
{
    return allocationFails() ? nullptr : std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t align) noexcept
{
    if (allocationFails())
        return nullptr;
    const auto alignment = static_cast<std::size_t>(align);
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

// Lets the test's own code allocate in the middle of an armed run.
class Unarmed {
public:
    Unarmed() : left(t_left) { t_left = -1; }
    ~Unarmed() { t_left = left; }
    Unarmed(const Unarmed&) = delete;
    Unarmed& operator=(const Unarmed&) = delete;

private:
    long left;
};

void* countedCalloc(std::size_t count, std::size_t size)
{
    return allocationFails() ? nullptr : std::calloc(count, size);
}

} // namespace

void* operator new(std::size_t size)
{
    if (void* block = allocate(size))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t align)
{
    if (void* block = allocateAligned(size, align))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align)
{
    return operator new(size, align);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, align);
}
void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete[](void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept
{
    std::free(block);
}

namespace {

std::string lastMessage()
{
    char* text = QzGetLastErrorMessage();
    std::string copy = text ? text : "(null)";
    qzapi::freeStr(text);
    return copy;
}

// What the calls of one run share: the simulated node, a handle for calls
// that need one, the run's number (for names no earlier run used), an object
// that prepare made for the call, and the results a call hands out.
struct Sweep {
    Sweep(std::string address, qztest::StorageService& node) : address(std::move(address)), node(node) {}

    const std::string address;
    qztest::StorageService& node;
    QzHandle handle = nullptr;
    long run = 0;
    std::string name;
    char* text = nullptr;
    QzArray* array = nullptr;
    QzDevice* device = nullptr;
    QzTarget* target = nullptr;
    QzHaPartner* partner = nullptr;
    QzSystemInfo* info = nullptr;
    QzServiceInfoBanner* banner = nullptr;
    QzVolumeProps* props = nullptr;
};

// One exported call: prepare runs before the failing allocation is armed,
// call runs the exported function and returns its code, release (unarmed)
// gives back what a call that succeeded handed out. The last-error readers
// report no code of their own: their row makes one of what they return, and
// the thread's last error stays the earlier failure.
// cleanup (unarmed, after every run) removes what a run may have left on the
// node, so that no run works on more than the first one did.
struct SweptCall {
    const char* name;
    std::function<void(Sweep&)> prepare;
    std::function<QZErrCode(Sweep&)> call;
    std::function<void(Sweep&)> release;
    bool codeIsLastError = true;
    std::function<void(Sweep&)> cleanup = nullptr;
};

void connectUnarmed(Sweep& s)
{
    ASSERT_EQ(QzConnect(s.address.c_str(), "admin", "pw", &s.handle), QZ_OK) << lastMessage();
}

void closeIfOpen(Sweep& s)
{
    if (s.handle)
        QzCloseHandle(s.handle); // QZ_ERR_NOENT when the call closed it already
    s.handle = nullptr;
}

// A failure the readers must keep reporting.
void failWithMessage(Sweep&)
{
    QzConnect(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(QzGetLastErrorCode(), QZ_ERR_INVAL);
}

// What a function reports while its body is not built (ENOSYS).
constexpr QZErrCode NOT_BUILT = QZErrCode(40);

// The node's state that the calls below work on.
constexpr unsigned long long MiB = 1024 * 1024;
const char* const POOL = "My Computer\\D\\qzpool";
const char* const TARGET = "iqn.2026-12.org.qzlib:node1-t1";
const char* const DISK = "disk1";
const char* const HA = "ha1";
const char* const PARTNER_TARGET = "iqn.2026-12.org.qzlib:node2-ha1";
// Objects the runs make are named with this prefix.
const std::string MADE = "sweep";

qztest::Record partnerKeys()
{
    qztest::Record keys = {{"ha_partner_nodes_count", "1"}};
    for (const auto& [key, value] : qztest::Record{{"target_name", PARTNER_TARGET},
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
        keys.emplace_back("ha_partner_node1_" + key, value);
    return keys;
}

void seed(qztest::StorageService& node)
{
    node.addTarget({{"TargetName", TARGET}, {"TargetAlias", "t1"}});
    node.addImage(DISK, 64 * MiB);
    qztest::Record ha = {{"DeviceName", HA}, {"DeviceType", "HA Image"}, {"ImageSizeHigh", "0"},
                         {"ImageSizeLow", std::to_string(64 * MiB)}};
    const qztest::Record partner = partnerKeys();
    ha.insert(ha.end(), partner.begin(), partner.end());
    node.addDevice(ha);
    node.addSession(TARGET, "iqn.1991-05.com.example:initiator1");
    node.addFolder(POOL);
    node.addFile(std::string(POOL) + "\\disk1.img");
    node.setVolume("My Computer\\D", {{"Name", "D:"}, {"BytesPerLogicalSector", "512"},
                                       {"BytesPerPhysicalSector", "4096"}});
}

// The HA device back to its one partner, whatever a run added or removed.
void resetPartners(Sweep& s)
{
    for (const auto& [key, value] : partnerKeys())
        s.node.setDeviceKey(HA, key, value);
    for (const char* key : {"target_name", "priority", "type"})
        s.node.setDeviceKey(HA, std::string("ha_partner_node2_") + key, std::nullopt);
}

// Gives back every result a call handed out, then the handle.
void releaseResults(Sweep& s)
{
    QzFreeString(s.text);
    QzFreeArray(s.array);
    QzFreeDevice(s.device);
    QzFreeTarget(s.target);
    QzFreeHaPartner(s.partner);
    QzFreeSystemInfo(s.info);
    QzFreeVersionInfo(s.banner);
    QzFreeVolumeProps(s.props);
    s.text = nullptr;
    s.array = nullptr;
    s.device = nullptr;
    s.target = nullptr;
    s.partner = nullptr;
    s.info = nullptr;
    s.banner = nullptr;
    s.props = nullptr;
    closeIfOpen(s);
}

// Removes every target and device a run made (their names begin with MADE).
void removeMade(Sweep& s)
{
    QzHandle h = nullptr;
    ASSERT_EQ(QzConnect(s.address.c_str(), "admin", "pw", &h), QZ_OK) << lastMessage();
    std::vector<std::string> devices, targets;
    QzArray* list = nullptr;
    if (QzGetDevices(h, &list) == QZ_OK) {
        for (uint32_t i = 0; i < list->count; ++i) {
            const std::string name = static_cast<QzDevice* const*>(list->items)[i]->deviceName;
            if (name.rfind(MADE, 0) == 0)
                devices.push_back(name);
        }
        QzFreeArray(list);
    }
    if (QzGetTargets(h, &list) == QZ_OK) {
        for (uint32_t i = 0; i < list->count; ++i) {
            const QzTarget& target = static_cast<const QzTarget*>(list->items)[i];
            if (std::string(target.targetAlias).rfind(MADE, 0) == 0)
                targets.push_back(target.targetName);
        }
        QzFreeArray(list);
    }
    // An HA device goes with the device beneath it, which may be listed too.
    for (const std::string& name : devices) {
        const QZErrCode code = QzRemoveDevice(h, name.c_str(), true, true);
        EXPECT_TRUE(code == QZ_OK || code == QZErrCode(19)) << name << ": " << code << " " << lastMessage();
    }
    for (const std::string& name : targets)
        EXPECT_EQ(QzRemoveTarget(h, name.c_str(), true), QZ_OK) << name << ": " << lastMessage();
    QzCloseHandle(h);
}

// A new image device for the call, named after the run.
void connectWithImage(Sweep& s)
{
    connectUnarmed(s);
    s.name = MADE + "d" + std::to_string(s.run);
    QzDevice* made = nullptr;
    ASSERT_EQ(QzCreateImageFileDevice(s.handle, 64 * MiB, s.name.c_str(), nullptr, 512, 0, 0, nullptr, &made), QZ_OK)
        << lastMessage();
    QzFreeDevice(made);
}

// A row for a call on a handle whose results releaseResults gives back.
SweptCall onHandle(const char* name, std::function<QZErrCode(Sweep&)> call,
                   std::function<void(Sweep&)> prepare = connectUnarmed,
                   std::function<void(Sweep&)> cleanup = nullptr)
{
    return {name, std::move(prepare), std::move(call), releaseResults, true, std::move(cleanup)};
}

// A row for a release function: prepare gets the result unarmed, the call
// releases it armed (a release must not need memory).
SweptCall release(const char* name, std::function<void(Sweep&)> get, std::function<void(Sweep&)> free)
{
    return {name,
            [get](Sweep& s) {
                connectUnarmed(s);
                get(s);
            },
            [free](Sweep& s) {
                free(s);
                return QZ_OK;
            },
            closeIfOpen};
}

// Every exported function, one row each: a function added to the library
// adds its row here.
const SweptCall SWEPT_CALLS[] = {
    {"QzConnect", nullptr,
     [](Sweep& s) { return QzConnect(s.address.c_str(), "admin", "pw", &s.handle); },
     [](Sweep& s) {
         EXPECT_EQ(QzCloseHandle(s.handle), QZ_OK) << "a connect that succeeded must give a usable handle";
         s.handle = nullptr;
     }},
    {"QzCloseHandle", connectUnarmed, [](Sweep& s) { return QzCloseHandle(s.handle); }, closeIfOpen},
    {"QzGetLastErrorCode", failWithMessage,
     [](Sweep&) { return QzGetLastErrorCode() == QZ_ERR_INVAL ? QZ_OK : QZ_FAILED; }, nullptr, false},
    // The message reader reports a failure by returning null; the last error stays.
    {"QzGetLastErrorMessage", failWithMessage,
     [](Sweep&) {
         char* text = QzGetLastErrorMessage();
         const Unarmed unarmed;
         const bool whole = text && std::string(text) == "Invalid argument";
         qzapi::freeStr(text);
         return whole ? QZ_OK : QZ_ERR_INVAL;
     },
     nullptr, false},
    onHandle("QzGetHostName", [](Sweep& s) { return QzGetHostName(s.handle, &s.text); }),
    onHandle("QzGetVersionInfo", [](Sweep& s) { return QzGetVersionInfo(s.handle, &s.banner); }),
    onHandle("QzGetSystemInfo", [](Sweep& s) { return QzGetSystemInfo(s.handle, &s.info); }),
    onHandle("QzGetNetInterfaces", [](Sweep& s) { return QzGetNetInterfaces(s.handle, &s.array); }),
    onHandle("QzGetStoragePool", [](Sweep& s) { return QzGetStoragePool(s.handle, &s.text); }),
    onHandle("QzSetStoragePool", [](Sweep& s) { return QzSetStoragePool(s.handle, POOL); }),
    onHandle("QzListDir", [](Sweep& s) { return QzListDir(s.handle, POOL, &s.array); }),
    onHandle("QzDeleteFile", [](Sweep& s) { return QzDeleteFile(s.handle, s.name.c_str()); },
             [](Sweep& s) {
                 connectUnarmed(s);
                 s.name = std::string(POOL) + "\\" + MADE + std::to_string(s.run) + ".txt";
                 s.node.addFile(s.name);
             }),
    onHandle("QzGetDiskSize",
             [](Sweep& s) {
                 uint64_t size = 0, free = 0;
                 return QzGetDiskSize(s.handle, "My Computer\\D", &size, &free);
             }),
    onHandle("QzGetDiskProps", [](Sweep& s) { return QzGetDiskProps(s.handle, "My Computer\\D", &s.props); }),
    onHandle("QzServerCall", [](Sweep& s) { return QzServerCall(s.handle, "list", &s.text); }),
    {"QzSetLogger", nullptr, [](Sweep&) { return QzSetLogger(4, [](long long, const char*, int, const char*) {}); },
     nullptr},
    onHandle("QzGetDevices", [](Sweep& s) { return QzGetDevices(s.handle, &s.array); }),
    onHandle("QzGetTargets", [](Sweep& s) { return QzGetTargets(s.handle, &s.array); }),
    onHandle("QzCreateTarget",
             [](Sweep& s) { return QzCreateTarget(s.handle, (MADE + std::to_string(s.run)).c_str(), &s.target); },
             connectUnarmed, removeMade),
    onHandle("QzRemoveTarget", [](Sweep& s) { return QzRemoveTarget(s.handle, s.name.c_str(), true); },
             [](Sweep& s) {
                 connectUnarmed(s);
                 QzTarget* made = nullptr;
                 ASSERT_EQ(QzCreateTarget(s.handle, (MADE + std::to_string(s.run)).c_str(), &made), QZ_OK)
                     << lastMessage();
                 s.name = made->targetName;
                 QzFreeTarget(made);
             },
             removeMade),
    onHandle("QzTargetAttachDevice", [](Sweep& s) { return QzTargetAttachDevice(s.handle, TARGET, s.name.c_str()); },
             connectWithImage, removeMade),
    onHandle("QzTargetDetachDevice", [](Sweep& s) { return QzTargetDetachDevice(s.handle, TARGET, DISK); },
             [](Sweep& s) {
                 connectUnarmed(s);
                 ASSERT_EQ(QzTargetAttachDevice(s.handle, TARGET, DISK), QZ_OK) << lastMessage();
             }),
    onHandle("QzGetTargetSessions", [](Sweep& s) { return QzGetTargetSessions(s.handle, TARGET, &s.array); }),
    onHandle("QzRemoveDevice", [](Sweep& s) { return QzRemoveDevice(s.handle, s.name.c_str(), true, true); },
             connectWithImage, removeMade),
    onHandle("QzResizeDevice", [](Sweep& s) { return QzResizeDevice(s.handle, s.name.c_str(), 128 * MiB); },
             connectWithImage, removeMade),
    onHandle("QzGetDeviceParam", [](Sweep& s) { return QzGetDeviceParam(s.handle, DISK, "DeviceType", &s.text); }),
    onHandle("QzCreateImageFileDevice",
             [](Sweep& s) {
                 return QzCreateImageFileDevice(s.handle, 64 * MiB, (MADE + "c" + std::to_string(s.run)).c_str(),
                                                nullptr, 512, 0, 0, nullptr, &s.device);
             },
             connectUnarmed, removeMade),
    // On this node alone: a partner's own connection is swept by QzConnect.
    onHandle("QzCreateHaDevice",
             [](Sweep& s) {
                 return QzCreateHaDevice(s.handle, s.name.c_str(), (MADE + "h" + std::to_string(s.run)).c_str(),
                                         TARGET, 1, 0, "", nullptr, 0, 0, "", nullptr, &s.device);
             },
             connectWithImage, removeMade),
    onHandle("QzAddHaPartner",
             [](Sweep& s) {
                 QzHaPartnerParams params = {};
                 params.target = "iqn.2026-12.org.qzlib:node3-ha1";
                 params.nodeType = 1;
                 params.channels = "10.0.0.3:sync:3260:1";
                 return QzAddHaPartner(s.handle, HA, "", &s.partner, params);
             },
             [](Sweep& s) {
                 resetPartners(s);
                 connectUnarmed(s);
             }),
    onHandle("QzRemoveHaPartner", [](Sweep& s) { return QzRemoveHaPartner(s.handle, HA, PARTNER_TARGET); },
             [](Sweep& s) {
                 resetPartners(s);
                 connectUnarmed(s);
             }),
    onHandle("QzGetHaPartners", [](Sweep& s) { return QzGetHaPartners(s.handle, HA, &s.array); }),
    onHandle("QzSyncHaDevice", [](Sweep& s) { return QzSyncHaDevice(s.handle, HA, 1, "", nullptr); }),
    release("QzFreeString", [](Sweep& s) { ASSERT_EQ(QzGetHostName(s.handle, &s.text), QZ_OK); },
            [](Sweep& s) { QzFreeString(std::exchange(s.text, nullptr)); }),
    release("QzFreeArray", [](Sweep& s) { ASSERT_EQ(QzGetDevices(s.handle, &s.array), QZ_OK); },
            [](Sweep& s) { QzFreeArray(std::exchange(s.array, nullptr)); }),
    release("QzFreeDevice",
            [](Sweep& s) {
                ASSERT_EQ(QzCreateImageFileDevice(s.handle, 64 * MiB, (MADE + "f" + std::to_string(s.run)).c_str(),
                                                  nullptr, 512, 0, 0, nullptr, &s.device),
                          QZ_OK);
            },
            [](Sweep& s) { QzFreeDevice(std::exchange(s.device, nullptr)); }),
    release("QzFreeTarget",
            [](Sweep& s) {
                ASSERT_EQ(QzCreateTarget(s.handle, (MADE + "f" + std::to_string(s.run)).c_str(), &s.target), QZ_OK);
            },
            [](Sweep& s) { QzFreeTarget(std::exchange(s.target, nullptr)); }),
    // Made as QzAddHaPartner hands a partner out, from the partner view.
    release("QzFreeHaPartner",
            [](Sweep& s) {
                const qzsp::Response reply(qztest::replyText(200, "OK", partnerKeys()));
                s.partner = qzapi::allocObj<QzHaPartner, std::shared_ptr<qzsp::HaPartner>>(
                    std::make_shared<qz::HaPartnerReader>(1, reply.params));
            },
            [](Sweep& s) { QzFreeHaPartner(std::exchange(s.partner, nullptr)); }),
    release("QzFreeSystemInfo", [](Sweep& s) { ASSERT_EQ(QzGetSystemInfo(s.handle, &s.info), QZ_OK); },
            [](Sweep& s) { QzFreeSystemInfo(std::exchange(s.info, nullptr)); }),
    release("QzFreeVersionInfo", [](Sweep& s) { ASSERT_EQ(QzGetVersionInfo(s.handle, &s.banner), QZ_OK); },
            [](Sweep& s) { QzFreeVersionInfo(std::exchange(s.banner, nullptr)); }),
    release("QzFreeVolumeProps",
            [](Sweep& s) { ASSERT_EQ(QzGetDiskProps(s.handle, "My Computer\\D", &s.props), QZ_OK); },
            [](Sweep& s) { QzFreeVolumeProps(std::exchange(s.props, nullptr)); }),
};

void PrintTo(const SweptCall& swept, std::ostream* os)
{
    *os << swept.name;
}

class AllocSweep : public ::testing::TestWithParam<SweptCall> {
protected:
    void SetUp() override
    {
        // Every line is formatted and handed over, so the logging paths are swept too.
        mlog::SetLogger(mlog::DEBUG, [](long long, const std::string&, mlog::Level, const std::string&) {});
        qzapi::detail::c_calloc = countedCalloc;
    }
    void TearDown() override
    {
        qzapi::detail::c_calloc = std::calloc;
        mlog::SetLogger(mlog::ERROR, {});
    }
};

TEST_P(AllocSweep, EveryFailingAllocationIsReportedAndLeavesTheLibraryUsable)
{
    const SweptCall& swept = GetParam();
    qztest::SimCluster cluster(1);
    seed(cluster.node(0));
    Sweep sweep(cluster.node(0).address(), cluster.node(0));
    constexpr long MOST_ALLOCATIONS = 100000; // a bound on the sweep, far above any call
    long n = 0;
    for (; n < MOST_ALLOCATIONS; ++n) {
        SCOPED_TRACE(std::string(swept.name) + " with allocation " + std::to_string(n + 1) + " failing");
        sweep.run = n;
        if (swept.prepare)
            swept.prepare(sweep);
        if (testing::Test::HasFatalFailure())
            break;
        t_failed = false;
        t_left = n;
        const QZErrCode code = swept.call(sweep);
        t_left = -1;
        const bool failed = t_failed;
        // A function whose body is not built yet has nothing to sweep.
        if (!failed && code == NOT_BUILT)
            GTEST_SKIP() << swept.name << ": " << lastMessage();
        if (code != QZ_OK) {
            EXPECT_TRUE(failed) << "failed without an allocation failure: " << code;
            EXPECT_NE(QzGetLastErrorCode(), QZ_OK) << "a failure reads as success";
            if (swept.codeIsLastError) {
                EXPECT_EQ(QzGetLastErrorCode(), code);
            }
            EXPECT_NE(lastMessage(), "(null)");
        }
        if (swept.release && code == QZ_OK)
            swept.release(sweep);
        else if (swept.release)
            closeIfOpen(sweep);
        if (swept.cleanup)
            swept.cleanup(sweep);
        if (testing::Test::HasFailure())
            break;
        if (!failed) {
            EXPECT_EQ(code, QZ_OK) << "without a failing allocation: " << lastMessage();
            break;
        }
    }
    EXPECT_LT(n, MOST_ALLOCATIONS);
    std::printf("%s: %ld allocations swept\n", swept.name, n);
}

// Every C function that libqz.so exports has its row above.
TEST(AllocSweepRows, CoverEveryExportedCFunction)
{
    std::ifstream exports(QZ_EXPORTS_FILE);
    ASSERT_TRUE(exports) << QZ_EXPORTS_FILE;
    std::set<std::string> exported, swept;
    for (std::string line; std::getline(exports, line);)
        if (line.rfind("Qz", 0) == 0 && line.find_first_of(" (<") == std::string::npos)
            exported.insert(line);
    for (const SweptCall& row : SWEPT_CALLS)
        swept.insert(row.name);
    EXPECT_EQ(swept, exported);
}

INSTANTIATE_TEST_SUITE_P(Exported, AllocSweep, ::testing::ValuesIn(SWEPT_CALLS),
                         [](const ::testing::TestParamInfo<SweptCall>& info) { return std::string(info.param.name); });

} // namespace
