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
#include <memory>
#include <new>
#include <set>
#include <ostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "api/qzapi.h"
#include "api/qzapiBarrier.h"
#include "log/mlog.h"
#include "model/qzHaPartnerReader.h"
#include "protocol/qzspResponse.h"
#include "tests/support/haRecords.h"
#include "tests/support/replacedNew.h"
#include "tests/support/simStorage.h"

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

namespace qztest {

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

} // namespace qztest

namespace {

std::string lastMessage()
{
    char* text = QzGetLastErrorMessage();
    std::string copy = text ? text : "(null)";
    qzapi::freeStr(text);
    return copy;
}

// What the calls of one run share: the service and a handle for calls that
// need one, and what a call that succeeded handed out.
struct Sweep {
    const std::string address;
    qztest::StorageService* storage = nullptr;
    QzHandle handle = nullptr;
    unsigned runs = 0;
    std::string name{}; // new in every run, for calls that create or remove
    char* text = nullptr;
    QzArray* array = nullptr;
    QzDevice* device = nullptr;
    QzTarget* target = nullptr;
    QzHaPartner* partner = nullptr;
    QzServiceInfoBanner* banner = nullptr;
    QzSystemInfo* info = nullptr;
    QzVolumeProps* props = nullptr;
    uint64_t size = 0, freeSpace = 0;
};

// One exported call: prepare runs before the failing allocation is armed,
// call runs the exported function and returns its code, release (unarmed)
// gives back what a call that succeeded handed out. The last-error readers
// report no code of their own: their row makes one of what they return, and
// the thread's last error stays the earlier failure.
struct SweptCall {
    const char* name;
    std::function<void(Sweep&)> prepare;
    std::function<QZErrCode(Sweep&)> call;
    std::function<void(Sweep&)> release;
    bool codeIsLastError = true;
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

// Releases whatever the call handed out, through the C release functions,
// and closes the handle.
void releaseAll(Sweep& s)
{
    QzFreeString(std::exchange(s.text, nullptr));
    QzFreeArray(std::exchange(s.array, nullptr));
    QzFreeDevice(std::exchange(s.device, nullptr));
    QzFreeTarget(std::exchange(s.target, nullptr));
    QzFreeHaPartner(std::exchange(s.partner, nullptr));
    QzFreeVersionInfo(std::exchange(s.banner, nullptr));
    QzFreeSystemInfo(std::exchange(s.info, nullptr));
    QzFreeVolumeProps(std::exchange(s.props, nullptr));
    closeIfOpen(s);
}

// A name no earlier run used and a connection whose caches are read after
// the server got what the run needs (made by addNew). What the run before
// may have left on the server under its name is taken away first, through
// the library on a connection of its own, so that the server stays small.
void connectWithNewName(Sweep& s, const std::function<void(QzHandle, const std::string&)>& removeLeftOver,
                        const std::function<void(Sweep&)>& addNew = nullptr)
{
    if (!s.name.empty()) {
        QzHandle cleaner = nullptr;
        ASSERT_EQ(QzConnect(s.address.c_str(), "admin", "pw", &cleaner), QZ_OK) << lastMessage();
        removeLeftOver(cleaner, s.name);
        QzCloseHandle(cleaner);
    }
    s.name = "sweep" + std::to_string(++s.runs);
    if (addNew)
        addNew(s);
    connectUnarmed(s);
}

const char* const TARGET_PREFIX = "iqn.2026-01.lab:";

const char* const POOL = "My Computer\\D\\pool";
const char* const POOL_DIR = "My Computer\\D\\pool\\dir";
const char* const DISK = "My Computer\\D";

// The small server that the server, file, target and device calls see.
void seed(qztest::StorageService& storage)
{
    storage.setSetting("DefaultStoragePoolPath", POOL);
    storage.addFolder(POOL);
    storage.addFolder(POOL_DIR);
    storage.addFile(std::string(POOL_DIR) + "\\a.img");
    storage.addTarget({{"TargetName", "iqn.2026-01.lab:t1"}, {"TargetAlias", "t1"}});
    storage.addSession("iqn.2026-01.lab:t1", "iqn.1991-05.com.client:host-a");
    storage.addImage("imagefile1", 64 * 1048576ull, {{"SerialId", "A1B2"}});
    storage.setSystemInfo({{"Architecture", "x64"}, {"CPUCount", "4"}, {"OSMajorVersion", "10"},
                           {"OSMinorVersion", "0"}, {"BuildNumber", "20348"}, {"RAMTotal", "8589934592"},
                           {"RAMAvailable", "4294967296"}, {"SystemTime", "1798400000"}});
    storage.addInterface({{"address", "10.0.0.5"}, {"mask", "255.255.255.0"}, {"port", "3260"}, {"speed", "1000"}});
    storage.setDisk(DISK, "500107862016", "250053931008");
    storage.setVolume(DISK, {{"Name", "D:"}, {"BytesPerLogicalSector", "512"}, {"BytesPerPhysicalSector", "4096"}});
}

void silentLogger(long long, const char*, int, const char*) {}

// The HA rows: the image disk1 on the target iqn.t, and the HA device
// hlisted with two partners, as each run finds them whatever the run before
// it changed.
void prepareHaNode(Sweep& s)
{
    qztest::StorageService& storage = *s.storage;
    if (!storage.device("disk1")) {
        storage.addImage("disk1", 64ull << 20, {{"DeviceHeaderPath", "D:\\pool\\disk1.qzdsk"}, {"SerialId", "S1"}});
        const std::string target = storage.addTarget({{"TargetName", "iqn.t"}, {"TargetDevices", "disk1"}});
        storage.setDeviceKey("disk1", "TargetId", target);
    }
    storage.setTargetKey("iqn.t", "TargetDevices", "disk1");
    for (const char* name : {"hcreated", "hlisted"})
        storage.removeDevice(name);
    storage.addDevice(qztest::haDeviceRecord("hlisted", {{"iqn.b", "1"}, {"iqn.c", "2"}}));
    connectUnarmed(s);
}

int continuePolling(unsigned int, const char*)
{
    return 0;
}

// A failure the readers must keep reporting.
void failWithMessage(Sweep&)
{
    QzConnect(nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(QzGetLastErrorCode(), QZ_ERR_INVAL);
}

// A release function's row: get (unarmed) takes a result on a fresh handle,
// the armed call releases it: a release must need no memory.
SweptCall releaseRow(const char* name, std::function<void(Sweep&)> get, std::function<void(Sweep&)> release)
{
    return {name,
            [get](Sweep& s) {
                connectUnarmed(s);
                get(s);
            },
            [release](Sweep& s) {
                release(s);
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

    // Server information, files, raw command and logger.
    {"QzGetHostName", connectUnarmed, [](Sweep& s) { return QzGetHostName(s.handle, &s.text); }, releaseAll},
    {"QzGetVersionInfo", connectUnarmed, [](Sweep& s) { return QzGetVersionInfo(s.handle, &s.banner); }, releaseAll},
    {"QzGetSystemInfo", connectUnarmed, [](Sweep& s) { return QzGetSystemInfo(s.handle, &s.info); }, releaseAll},
    {"QzGetNetInterfaces", connectUnarmed, [](Sweep& s) { return QzGetNetInterfaces(s.handle, &s.array); },
     releaseAll},
    {"QzGetStoragePool", connectUnarmed, [](Sweep& s) { return QzGetStoragePool(s.handle, &s.text); }, releaseAll},
    {"QzSetStoragePool", connectUnarmed, [](Sweep& s) { return QzSetStoragePool(s.handle, POOL); }, releaseAll},
    {"QzListDir", connectUnarmed, [](Sweep& s) { return QzListDir(s.handle, POOL_DIR, &s.array); }, releaseAll},
    {"QzDeleteFile",
     [](Sweep& s) {
         connectWithNewName(
             s, [](QzHandle h, const std::string& path) { QzDeleteFile(h, path.c_str()); },
             [](Sweep& t) {
                 t.name = std::string(POOL_DIR) + "\\" + t.name + ".img";
                 t.storage->addFile(t.name);
             });
     },
     [](Sweep& s) { return QzDeleteFile(s.handle, s.name.c_str()); }, releaseAll},
    {"QzGetDiskSize", connectUnarmed, [](Sweep& s) { return QzGetDiskSize(s.handle, DISK, &s.size, &s.freeSpace); },
     releaseAll},
    {"QzGetDiskProps", connectUnarmed, [](Sweep& s) { return QzGetDiskProps(s.handle, DISK, &s.props); },
     releaseAll},
    {"QzServerCall", connectUnarmed, [](Sweep& s) { return QzServerCall(s.handle, "list", &s.text); }, releaseAll},
    {"QzSetLogger", nullptr, [](Sweep&) { return QzSetLogger(4, &silentLogger); }, nullptr},

    // Targets and devices.
    {"QzGetDevices", connectUnarmed, [](Sweep& s) { return QzGetDevices(s.handle, &s.array); }, releaseAll},
    {"QzGetTargets", connectUnarmed, [](Sweep& s) { return QzGetTargets(s.handle, &s.array); }, releaseAll},
    {"QzCreateTarget",
     [](Sweep& s) {
         connectWithNewName(s, [](QzHandle h, const std::string& alias) { QzRemoveTarget(h, alias.c_str(), true); });
     },
     [](Sweep& s) { return QzCreateTarget(s.handle, s.name.c_str(), &s.target); }, releaseAll},
    {"QzRemoveTarget",
     [](Sweep& s) {
         connectWithNewName(
             s, [](QzHandle h, const std::string& iqn) { QzRemoveTarget(h, iqn.c_str(), true); },
             [](Sweep& t) {
                 t.name = TARGET_PREFIX + t.name;
                 t.storage->addTarget({{"TargetName", t.name}});
             });
     },
     [](Sweep& s) { return QzRemoveTarget(s.handle, s.name.c_str(), true); }, releaseAll},
    {"QzTargetAttachDevice", connectUnarmed,
     [](Sweep& s) { return QzTargetAttachDevice(s.handle, "t1", "imagefile1"); }, releaseAll},
    {"QzTargetDetachDevice", connectUnarmed,
     [](Sweep& s) { return QzTargetDetachDevice(s.handle, "t1", "imagefile1"); }, releaseAll},
    {"QzGetTargetSessions", connectUnarmed, [](Sweep& s) { return QzGetTargetSessions(s.handle, "t1", &s.array); },
     releaseAll},
    {"QzRemoveDevice",
     [](Sweep& s) {
         connectWithNewName(
             s, [](QzHandle h, const std::string& name) { QzRemoveDevice(h, name.c_str(), false, true); },
             [](Sweep& t) { t.storage->addImage(t.name, 1048576); });
     },
     [](Sweep& s) { return QzRemoveDevice(s.handle, s.name.c_str(), false, true); }, releaseAll},
    {"QzResizeDevice", connectUnarmed, [](Sweep& s) { return QzResizeDevice(s.handle, "imagefile1", 64 * 1048576ull); },
     releaseAll},
    {"QzGetDeviceParam", connectUnarmed,
     [](Sweep& s) { return QzGetDeviceParam(s.handle, "imagefile1", "SerialId", &s.text); }, releaseAll},
    {"QzCreateImageFileDevice",
     [](Sweep& s) {
         connectWithNewName(s,
                            [](QzHandle h, const std::string& name) { QzRemoveDevice(h, name.c_str(), true, true); });
     },
     [](Sweep& s) {
         return QzCreateImageFileDevice(s.handle, 8 * 1048576ull, s.name.c_str(), nullptr, 512, 1, 2 * 1048576ull,
                                        nullptr, &s.device);
     },
     releaseAll},

    // HA devices.
    {"QzCreateHaDevice", prepareHaNode,
     [](Sweep& s) {
         QzHaPartnerParams listedOnly = {};
         listedOnly.target = "iqn.p";
         listedOnly.channels = "10.0.0.3:sync:3260:1";
         // One initial-synchronisation request, no polling.
         return QzCreateHaDevice(s.handle, "disk1", "hcreated", "iqn.t", 1, 0, "", &listedOnly, 1, 1, "", nullptr,
                                 &s.device);
     },
     releaseAll},
    {"QzAddHaPartner", prepareHaNode,
     [](Sweep& s) {
         QzHaPartnerParams partner = {};
         partner.target = "iqn.d";
         partner.channels = "10.0.0.4:sync:3260:1,10.0.0.4:heartbeat:3261:1";
         return QzAddHaPartner(s.handle, "hlisted", "10.0.0.1:sync:3260:1", &s.partner, partner);
     },
     releaseAll},
    {"QzRemoveHaPartner", prepareHaNode, [](Sweep& s) { return QzRemoveHaPartner(s.handle, "hlisted", "iqn.b"); },
     releaseAll},
    {"QzGetHaPartners", prepareHaNode, [](Sweep& s) { return QzGetHaPartners(s.handle, "hlisted", &s.array); },
     releaseAll},
    {"QzSyncHaDevice", prepareHaNode,
     [](Sweep& s) { return QzSyncHaDevice(s.handle, "hlisted", 1, "iqn.b", continuePolling); }, releaseAll},

    // Release functions.
    releaseRow("QzFreeString", [](Sweep& s) { ASSERT_EQ(QzGetHostName(s.handle, &s.text), QZ_OK); },
               [](Sweep& s) { QzFreeString(std::exchange(s.text, nullptr)); }),
    releaseRow("QzFreeArray", [](Sweep& s) { ASSERT_EQ(QzGetDevices(s.handle, &s.array), QZ_OK); },
               [](Sweep& s) { QzFreeArray(std::exchange(s.array, nullptr)); }),
    releaseRow("QzFreeDevice", [](Sweep& s) { ASSERT_EQ(QzGetDevices(s.handle, &s.array), QZ_OK); },
               [](Sweep& s) {
                   // The array's first device, taken out of it before the array goes.
                   QzArray* devices = std::exchange(s.array, nullptr);
                   QzDevice*& first = static_cast<QzDevice**>(devices->items)[0];
                   QzFreeDevice(std::exchange(first, nullptr));
                   const Unarmed unarmed;
                   QzFreeArray(devices);
               }),
    releaseRow("QzFreeTarget",
               [](Sweep& s) {
                   closeIfOpen(s);
                   connectWithNewName(s, [](QzHandle h, const std::string& alias) {
                       QzRemoveTarget(h, alias.c_str(), true);
                   });
                   ASSERT_EQ(QzCreateTarget(s.handle, s.name.c_str(), &s.target), QZ_OK) << lastMessage();
               },
               [](Sweep& s) { QzFreeTarget(std::exchange(s.target, nullptr)); }),
    // Made as QzAddHaPartner hands a partner out: from the partner view.
    releaseRow("QzFreeHaPartner",
               [](Sweep& s) {
                   const qzsp::Response reply(
                       qztest::replyText(200, "OK", qztest::haDeviceRecord("h", {{"iqn.b", "1"}})));
                   s.partner = qzapi::allocObj<QzHaPartner, std::shared_ptr<qzsp::HaPartner>>(
                       std::make_shared<qz::HaPartnerReader>(1, reply.params));
               },
               [](Sweep& s) { QzFreeHaPartner(std::exchange(s.partner, nullptr)); }),
    releaseRow("QzFreeSystemInfo", [](Sweep& s) { ASSERT_EQ(QzGetSystemInfo(s.handle, &s.info), QZ_OK); },
               [](Sweep& s) { QzFreeSystemInfo(std::exchange(s.info, nullptr)); }),
    releaseRow("QzFreeVersionInfo", [](Sweep& s) { ASSERT_EQ(QzGetVersionInfo(s.handle, &s.banner), QZ_OK); },
               [](Sweep& s) { QzFreeVersionInfo(std::exchange(s.banner, nullptr)); }),
    releaseRow("QzFreeVolumeProps", [](Sweep& s) { ASSERT_EQ(QzGetDiskProps(s.handle, DISK, &s.props), QZ_OK); },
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
    qztest::StorageService service;
    seed(service);
    Sweep sweep{service.address(), &service};
    constexpr long MOST_ALLOCATIONS = 100000; // a bound on the sweep, far above any call
    long n = 0;
    for (; n < MOST_ALLOCATIONS; ++n) {
        SCOPED_TRACE(std::string(swept.name) + " with allocation " + std::to_string(n + 1) + " failing");
        if (swept.prepare)
            swept.prepare(sweep);
        t_failed = false;
        t_left = n;
        const QZErrCode code = swept.call(sweep);
        t_left = -1;
        const bool failed = t_failed;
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
