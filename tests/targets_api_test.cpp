// The target and device functions, called as a C application calls them,
// against the simulated storage service.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "api/qzapi.h"
#include "protocol/qzspRecords.h"
#include "tests/support/apiTest.h"
#include "tests/support/logCapture.h"
#include "tests/support/simStorage.h"

namespace {

using Lines = std::vector<std::string>;
using qztest::lastMessage;
using qztest::takeText;

// Calls the C functions for targets and devices and checks three things side by side: the returned
// code and message, the block handed out, and the command lines that reached the simulated
// service. The fixtures seed that service first and then run the base set-up, so tests start from
// known ids. Lists are cached per handle, and many expectations therefore state exactly when a
// "list" line is sent and when none is. Tests that need a state of their own start a separate
// service and connect to it. Blocks handed out are freed by the test that received them.
constexpr uint64_t MiB = 1048576;

// Gives every test one target and two devices of different kinds, an image of 64 MiB and a RAM
// disk. The ids are kept because the service makes them up, while the expected command lines name
// objects by id.
class TargetsApi : public qztest::ApiTest {
protected:
    void SetUp() override
    {
        targetId = svc.addTarget({{"TargetName", "iqn.2026-01.lab:t1"}, {"TargetAlias", "t1"}});
        imageId = svc.addImage("imagefile1", 64 * MiB, {{"SerialId", "A1B2"}});
        ramId = svc.addDevice({{"DeviceName", "ramdisk1"},
                               {"DeviceType", "RAM disk"},
                               {"size", "256"},
                               {"SectorSize", "512"},
                               {"PhySectorSize", "4096"}});
        // Runs last, so the service already holds the target and devices when the base class sets
        // up.
        qztest::ApiTest::SetUp();
    }

    std::string param(const char* device, const char* key)
    {
        char* value = nullptr;
        // EXPECT rather than ASSERT, since a failing ASSERT returns without a value and cannot
        // stand in a function that returns a string.
        EXPECT_EQ(QzGetDeviceParam(handle, device, key, &value), QZ_OK) << lastMessage();
        return takeText(value);
    }

    std::string targetId, imageId, ramId;
};

TEST_F(TargetsApi, ArgumentChecksComeFirstAndSendNothing)
{
    // These start as null so that the checks after the calls can show that a refused call left its
    // out parameter alone.
    char* text = nullptr;
    QzArray* array = nullptr;
    QzTarget* target = nullptr;
    QzDevice* device = nullptr;
    // Only the two list functions have a message of their own for a missing handle; the others
    // report it like any bad argument.
    const char* const HANDLE = "Invalid handle";
    const char* const ARGUMENT = "Invalid argument";
    // Each row breaks one argument and keeps the others valid, so the refusal can have no other
    // cause. The flag is true in the rows that test a missing handle.
    const Refusal cases[] = {
        {"devices, no handle", [&](QzHandle h) { return QzGetDevices(h, &array); }, true, HANDLE},
        {"devices, no out", [](QzHandle h) { return QzGetDevices(h, nullptr); }, false, ARGUMENT},
        {"targets, no handle", [&](QzHandle h) { return QzGetTargets(h, &array); }, true, HANDLE},
        {"targets, no out", [](QzHandle h) { return QzGetTargets(h, nullptr); }, false, ARGUMENT},
        {"create target, no handle", [&](QzHandle h) { return QzCreateTarget(h, "t2", &target); }, true, ARGUMENT},
        {"create target, no alias", [&](QzHandle h) { return QzCreateTarget(h, nullptr, &target); }, false, ARGUMENT},
        {"create target, no out", [](QzHandle h) { return QzCreateTarget(h, "t2", nullptr); }, false, ARGUMENT},
        {"remove target, no handle", [](QzHandle h) { return QzRemoveTarget(h, "t1", true); }, true, ARGUMENT},
        {"remove target, no target", [](QzHandle h) { return QzRemoveTarget(h, nullptr, true); }, false, ARGUMENT},
        {"attach, no handle", [](QzHandle h) { return QzTargetAttachDevice(h, "t1", "imagefile1"); }, true, ARGUMENT},
        {"attach, no target", [](QzHandle h) { return QzTargetAttachDevice(h, nullptr, "imagefile1"); }, false,
         ARGUMENT},
        {"attach, no device", [](QzHandle h) { return QzTargetAttachDevice(h, "t1", nullptr); }, false, ARGUMENT},
        {"detach, no handle", [](QzHandle h) { return QzTargetDetachDevice(h, "t1", "imagefile1"); }, true, ARGUMENT},
        {"detach, no target", [](QzHandle h) { return QzTargetDetachDevice(h, nullptr, "imagefile1"); }, false,
         ARGUMENT},
        {"detach, no device", [](QzHandle h) { return QzTargetDetachDevice(h, "t1", nullptr); }, false, ARGUMENT},
        {"sessions, no handle", [&](QzHandle h) { return QzGetTargetSessions(h, "t1", &array); }, true, ARGUMENT},
        {"sessions, no target", [&](QzHandle h) { return QzGetTargetSessions(h, nullptr, &array); }, false,
         ARGUMENT},
        {"sessions, no out", [](QzHandle h) { return QzGetTargetSessions(h, "t1", nullptr); }, false, ARGUMENT},
        {"remove device, no handle", [](QzHandle h) { return QzRemoveDevice(h, "imagefile1", true, true); }, true,
         ARGUMENT},
        {"remove device, no device", [](QzHandle h) { return QzRemoveDevice(h, nullptr, true, true); }, false,
         ARGUMENT},
        {"resize, no handle", [](QzHandle h) { return QzResizeDevice(h, "imagefile1", MiB); }, true, ARGUMENT},
        {"resize, no device", [](QzHandle h) { return QzResizeDevice(h, nullptr, MiB); }, false, ARGUMENT},
        {"param, no handle", [&](QzHandle h) { return QzGetDeviceParam(h, "imagefile1", "k", &text); }, true,
         ARGUMENT},
        {"param, no device", [&](QzHandle h) { return QzGetDeviceParam(h, nullptr, "k", &text); }, false, ARGUMENT},
        {"param, no key", [&](QzHandle h) { return QzGetDeviceParam(h, "imagefile1", nullptr, &text); }, false,
         ARGUMENT},
        {"param, no out", [](QzHandle h) { return QzGetDeviceParam(h, "imagefile1", "k", nullptr); }, false,
         ARGUMENT},
        {"create image, no handle",
         [&](QzHandle h) { return QzCreateImageFileDevice(h, MiB, "d", "", 0, 0, 0, "", &device); }, true, ARGUMENT},
        {"create image, size 0",
         [&](QzHandle h) { return QzCreateImageFileDevice(h, 0, "d", "", 0, 0, 0, "", &device); }, false, ARGUMENT},
        {"create image, no out",
         [](QzHandle h) { return QzCreateImageFileDevice(h, MiB, "d", "", 0, 0, 0, "", nullptr); }, false, ARGUMENT},
    };
    expectRefusals(cases);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(target, nullptr);
    EXPECT_EQ(device, nullptr);
    // Not even a list was read: the checks need nothing from the service.
    EXPECT_EQ(sent(), Lines{});
}

TEST_F(TargetsApi, AttachAndDetachFindTargetAndDeviceByAnyOfTheirNames)
{
    struct Case {
        const char* target;
        const char* device;
    };
    // The rows mix alias, full name and id for the target, and name and id for the device.
    const Case cases[] = {
        {"t1", "imagefile1"},
        {"iqn.2026-01.lab:t1", imageId.c_str()},
        {targetId.c_str(), "imagefile1"},
    };
    // Whatever name the caller used, the command holds the target's id and the device's name.
    const std::string add = "targetdevices " + targetId + " -add:\"imagefile1\"";
    const std::string remove = "targetdevices " + targetId + " -remove:\"imagefile1\"";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.device);
        ASSERT_EQ(QzTargetAttachDevice(handle, c.target, c.device), QZ_OK) << lastMessage();
        // Only the last line is compared, because a list may be read again before the command.
        EXPECT_EQ(newlySent().back(), add);
        ASSERT_EQ(QzTargetDetachDevice(handle, c.target, c.device), QZ_OK) << lastMessage();
        EXPECT_EQ(newlySent().back(), remove);
    }
    // The first call read both lists; the rest came from the caches.
    EXPECT_EQ(sent().front(), "list -what:targets");
}

TEST_F(TargetsApi, AttachAndDetachReportWhatIsMissingOrRefused)
{
    struct Case {
        const char* name;
        std::function<QZErrCode()> call;
        QZErrCode code;
        std::string message;
    };
    // Attach and detach share the same lookup errors: a missing target and a missing device have
    // different codes, and only the target's message says what kind of object was sought.
    const Case cases[] = {
        {"unknown target", [&] { return QzTargetAttachDevice(handle, "t9", "imagefile1"); }, QZErrCode(2),
         "Target not found 't9': No such file or directory"},
        {"unknown device", [&] { return QzTargetAttachDevice(handle, "t1", "disk9"); }, QZErrCode(19),
         "disk9: No such device"},
        {"detach, unknown target", [&] { return QzTargetDetachDevice(handle, "t9", "imagefile1"); }, QZErrCode(2),
         "Target not found 't9': No such file or directory"},
        {"detach, unknown device", [&] { return QzTargetDetachDevice(handle, "t1", "disk9"); }, QZErrCode(19),
         "disk9: No such device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.code);
        EXPECT_EQ(lastMessage(), c.message);
    }
    // rfind with position 0 tests the start of the line alone. A failed lookup must not leave a
    // half-made change behind, so no targetdevices line may appear.
    for (const std::string& line : sent())
        EXPECT_EQ(line.rfind("targetdevices", 0), std::string::npos) << line;

    // Here both names are found and the service itself refuses. Its text then leads the message,
    // followed by the status.
    svc.intercept(qztest::refuseIf([](const std::string& line) { return line.rfind("targetdevices", 0) == 0; }, 409,
                                   "Device is busy"));
    EXPECT_EQ(QzTargetAttachDevice(handle, "t1", "imagefile1"), QZErrCode(4));
    EXPECT_EQ(lastMessage(), "Device is busy: Client Error (409)");
}

TEST_F(TargetsApi, ResizeExtendsAnImageByWholeMegabytesAndRefusesOtherKinds)
{
    struct Case {
        uint64_t newSize;
        const char* extend; // the MiB sent
    };
    // The command carries a difference from the 64 MiB held: 100 - 64 = 36, and the extra half MiB
    // of the second row is dropped. A smaller size gives a negative number, 10 - 64 = -54, and an
    // equal size still sends "0".
    const Case cases[] = {{100 * MiB, "36"}, {100 * MiB + MiB / 2, "36"}, {10 * MiB, "-54"}, {64 * MiB, "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newSize);
        // Puts the image back to 64 MiB, because the simulated service really applies each
        // extension. The high word can stay as it is, since all sizes here are below 4 GiB.
        svc.setDeviceKey("imagefile1", "ImageSizeLow", std::to_string(64 * MiB));
        ASSERT_EQ(QzResizeDevice(handle, "imagefile1", c.newSize), QZ_OK) << lastMessage();
        EXPECT_EQ(newlySent().back(), "control " + imageId + " -Extend:\"" + c.extend + "\"");
    }

    // The kind is checked on this side: the RAM disk is found in the list and refused without a
    // control line.
    EXPECT_EQ(QzResizeDevice(handle, "ramdisk1", 100 * MiB), QZErrCode(129));
    EXPECT_EQ(lastMessage(), "Device of type <RAM disk> can't be resized: Operation not supported");
    EXPECT_EQ(QzResizeDevice(handle, "disk9", 100 * MiB), QZErrCode(19));
    // The re-read after the last resize; neither refusal sends anything.
    EXPECT_EQ(newlySent(), Lines{"list"});
}

// Each handle caches the device at 4096 MiB; the second resize must start
// from the 2048 MiB the first one left, not from its own cached size (which
// would take 1024 MiB off the 2048).
TEST_F(TargetsApi, ResizeStartsFromTheSizeTheServiceHolds)
{
    // 4096 MiB is exactly 2^32 bytes, so the high word is 1 and the low word 0. That makes the
    // cached size easy to recognize below.
    const std::string id = svc.addImage("disk1", 4096 * MiB);
    QzHandle other = nullptr;
    ASSERT_EQ(QzConnect(svc.address().c_str(), "admin", "pw", &other), QZ_OK);
    char* high = nullptr;
    // Written out because param() uses the fixture's handle. Both reads are needed: they put the
    // old size into the cache of each handle before either one resizes.
    ASSERT_EQ(QzGetDeviceParam(other, "disk1", "ImageSizeHigh", &high), QZ_OK) << lastMessage();
    EXPECT_EQ(takeText(high), "1");
    EXPECT_EQ(param("disk1", "ImageSizeHigh"), "1");

    ASSERT_EQ(QzResizeDevice(handle, "disk1", 2048 * MiB), QZ_OK) << lastMessage();
    ASSERT_EQ(QzResizeDevice(other, "disk1", 3072 * MiB), QZ_OK) << lastMessage();
    // The second resize adds 3072 - 2048 = 1024 MiB. Reckoned from the cached 4096 it would be
    // -1024, leaving 1024 MiB.
    EXPECT_EQ(svc.imageBytes("disk1"), 3072 * MiB);
    // One record read before each extension.
    Lines lines = svc.commands(1);
    // Cache reads depend on the time that has passed; without them the order of the remaining
    // lines can be compared exactly.
    std::erase_if(lines, qztest::StorageService::isCacheRead);
    EXPECT_EQ(lines, (Lines{"DeviceInfo " + id, "control " + id + " -Extend:\"1024\""}));
    EXPECT_EQ(QzCloseHandle(other), QZ_OK);
}

// A size under 1 MiB (a size in MiB passed as bytes, say) is refused as
// creation refuses it, before anything is sent: extended by the difference,
// it would shrink the image to nothing.
TEST_F(TargetsApi, ResizeRefusesASizeUnderOneMiBBeforeSendingAnything)
{
    // Zero, a small number and the largest size that is still too small.
    for (const uint64_t size : {uint64_t{0}, uint64_t{512}, MiB - 1}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(QzResizeDevice(handle, "imagefile1", size), QZ_ERR_INVAL);
        EXPECT_EQ(lastMessage(), ": Invalid argument");
    }
    // A list read would do no harm here, so it is filtered out; what must be absent is any command
    // that touches the image.
    Lines lines = newlySent();
    std::erase_if(lines, qztest::StorageService::isCacheRead);
    EXPECT_EQ(lines, Lines{});
    EXPECT_EQ(svc.imageBytes("imagefile1"), 64 * MiB);

    // Exactly 1 MiB is the smallest size accepted, and shrinking to it sends 1 - 64 = -63.
    ASSERT_EQ(QzResizeDevice(handle, "imagefile1", MiB), QZ_OK) << lastMessage();
    EXPECT_EQ(newlySent().back(), "control " + imageId + " -Extend:\"-63\"");
    EXPECT_EQ(svc.imageBytes("imagefile1"), MiB);
}

TEST_F(TargetsApi, DeviceParamReadsAnyKeyOfTheCachedRecord)
{
    EXPECT_EQ(param("imagefile1", "SerialId"), "A1B2");
    EXPECT_EQ(param(imageId.c_str(), "DeviceType"), "Image file");
    // An unknown key is no error: it gives an empty text, and the last error code stays QZ_OK. A
    // caller cannot tell it from a key with an empty value.
    EXPECT_EQ(param("imagefile1", "NoSuchKey"), "");
    EXPECT_EQ(QzGetLastErrorCode(), QZ_OK);
    // Within the refresh period the record comes from the cache.
    svc.setDeviceKey("imagefile1", "SerialId", "C3D4");
    // The service now holds the new serial, and the old one coming back shows that the record was
    // not read again.
    EXPECT_EQ(param("imagefile1", "SerialId"), "A1B2");
    EXPECT_EQ(sent(), Lines{"list"});

    char* value = nullptr;
    // An unknown device, unlike an unknown key, is an error and leaves the out pointer null.
    EXPECT_EQ(QzGetDeviceParam(handle, "disk9", "SerialId", &value), QZErrCode(19));
    EXPECT_EQ(lastMessage(), "disk9: No such device");
    EXPECT_EQ(value, nullptr);
}

// The names of a device array's items, each checked to be a block of the
// kind its tag says.
Lines deviceNames(const QzArray& list)
{
    Lines names;
    // Device items are pointers, because the blocks behind them differ in type from one kind to
    // another.
    QzDevice* const* items = static_cast<QzDevice* const*>(list.items);
    for (uint32_t i = 0; i < list.count; ++i)
        names.push_back(items[i]->deviceName);
    return names;
}

Lines targetNames(const QzArray& list)
{
    Lines names;
    // Target items lie side by side as whole structures, so they are indexed directly and not
    // through pointers as devices are.
    const QzTarget* items = static_cast<const QzTarget*>(list.items);
    for (uint32_t i = 0; i < list.count; ++i)
        names.push_back(items[i].targetName);
    return names;
}

Lines texts(const QzArray& list)
{
    Lines found;
    // Valid for arrays of kind QZ_ARRAY_STRINGS, whose items are pointers to text.
    char* const* items = static_cast<char* const*>(list.items);
    for (uint32_t i = 0; i < list.count; ++i)
        found.push_back(items[i]);
    return found;
}

TEST_F(TargetsApi, DevicesComeAsBlocksOfTheirKindFromOneListWithinTheRefreshPeriod)
{
    // Two more kinds, so that the list covers four device types. They are added before the first
    // read, which then finds them.
    svc.addDevice({{"DeviceName", "bridge1"}, {"DeviceType", "DiskBridge"}, {"ScsiLun", "3"}});
    svc.addDevice({{"DeviceName", "passthru1"}, {"DeviceType", "SPTI:Disk"}});
    QzArray* list = nullptr;
    ASSERT_EQ(QzGetDevices(handle, &list), QZ_OK) << lastMessage();
    EXPECT_EQ(list->itemKind, static_cast<uint32_t>(QZ_ARRAY_DEVICES));
    // Stops the test if the order or number differs, since the lines below index four items and
    // cast them by position.
    ASSERT_EQ(deviceNames(*list), (Lines{"imagefile1", "ramdisk1", "bridge1", "passthru1"}));
    QzDevice* const* items = static_cast<QzDevice* const*>(list->items);
    // deviceType says which structure the pointer really leads to. It is checked before each cast
    // to a larger one.
    EXPECT_EQ(items[0]->deviceType, 0);
    EXPECT_STREQ(items[0]->deviceId, imageId.c_str());
    EXPECT_STREQ(items[0]->serialId, "A1B2");
    EXPECT_EQ(reinterpret_cast<const QzImgDevice*>(items[0])->imageSizeLow, 64 * MiB);
    EXPECT_EQ(items[1]->deviceType, 2);
    EXPECT_EQ(reinterpret_cast<const QzRamDisk*>(items[1])->phySectorSize, 4096);
    EXPECT_EQ(items[2]->deviceType, 6);
    EXPECT_EQ(items[2]->scsiLun, 3);
    EXPECT_EQ(items[3]->deviceType, 8);
    // The array is released before the same variable takes the next one.
    QzFreeArray(list);

    // Within the refresh period the cached list answers; nothing is sent.
    ASSERT_EQ(QzGetDevices(handle, &list), QZ_OK) << lastMessage();
    EXPECT_EQ(list->count, 4u);
    QzFreeArray(list);
    // Two calls, one line: the second array was built from the cache, with the same four devices.
    EXPECT_EQ(sent(), Lines{"list"});
}

TEST_F(TargetsApi, AnEmptyDeviceListIsAskedForEveryTime)
{
    svc.removeDevice("imagefile1");
    svc.removeDevice("ramdisk1");
    // Two calls in quick succession, well within the refresh period, so a cached list would show
    // up as a single line.
    for (int call = 0; call < 2; ++call) {
        QzArray* list = nullptr;
        ASSERT_EQ(QzGetDevices(handle, &list), QZ_OK) << lastMessage();
        EXPECT_EQ(list->count, 0u);
        // An empty array has a null items pointer but is itself a real block, which still has to
        // be freed.
        EXPECT_EQ(list->items, nullptr);
        QzFreeArray(list);
    }
    EXPECT_EQ(sent(), (Lines{"list", "list"}));
}

TEST_F(TargetsApi, ADeviceThatDoesNotConvertFailsTheWholeList)
{
    struct Case {
        const char* key;
        const char* value;
        QZErrCode code;
        std::string message;
    };
    // The first row fails while a number is parsed, and its message is just the text of the
    // standard exception. The other two fail on unknown enumeration names and tell which key was
    // at fault.
    const Case cases[] = {
        {"ScsiBus", "bus", QZ_FAILED, "stoi"},
        {"DeviceBusType", "Parallel", QZErrCode(104), "Failed to parse 'Parallel' as DeviceBusType: Bad message"},
        {"DeviceType", "Quantum disk", QZErrCode(104), "Failed to parse 'Quantum disk' as DeviceType: Bad message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // A service per case keeps one odd device from spoiling the next case, and a new handle
        // starts with an empty cache.
        qztest::StorageService node;
        node.addImage("imagefile1", MiB);
        // The odd device stands between two good ones, which shows that neither the devices before
        // it nor those after it are handed out.
        qztest::Record odd = {{"DeviceName", "odd1"}, {c.key, c.value}};
        // addDevice requires a type. The row that tests DeviceType brings its own, and a second
        // one would make the key appear twice.
        if (!qztest::valueOf(odd, "DeviceType"))
            odd.emplace_back("DeviceType", "Image file");
        node.addDevice(odd);
        node.addImage("imagefile3", MiB);
        QzHandle h = nullptr;
        ASSERT_EQ(QzConnect(node.address().c_str(), "admin", "pw", &h), QZ_OK);
        QzArray* list = nullptr;
        EXPECT_EQ(QzGetDevices(h, &list), c.code);
        EXPECT_EQ(lastMessage(), c.message);
        // A failed conversion hands out nothing, not a shortened list.
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(QzCloseHandle(h), QZ_OK);
    }
}

// A list of many invalid device records writes eleven lines, not one each.
TEST_F(TargetsApi, InvalidDeviceRecordsLogTenLinesAndTheirCount)
{
    std::string list = "200 OK\r\n";
    // DeviceName is the first key of the reply, so each repetition starts a new record. With
    // nothing but a name, each record is incomplete.
    for (int i = 0; i < 1000; ++i)
        list += "DeviceName=\"bad" + std::to_string(i) + "\"\r\n";
    // The list is captured by value because the service keeps the hook. Other lines get
    // std::nullopt and are answered from the state as usual.
    svc.intercept([list](const std::string& line) {
        return line == "list" ? std::optional<qztest::Reply>(list + "\r\n") : std::nullopt;
    });
    const qztest::LogCapture log(mlog::ERROR);
    QzArray* devices = nullptr;
    // Incomplete records are skipped and the call succeeds with an empty list. A complete record
    // with a value that does not convert fails the call instead.
    ASSERT_EQ(QzGetDevices(handle, &devices), QZ_OK) << lastMessage();
    EXPECT_EQ(devices->count, 0u);
    QzFreeArray(devices);
    const std::vector<std::string> lines = log.texts(mlog::ERROR);
    // Ten lines for the first ten records and one for the rest: 1000 - 10 = 990.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0].rfind("Skip invalid object of ", 0), 0u);
    // The text of typeid().name() differs between compilers, so the expectation is built from the
    // same expression.
    EXPECT_EQ(lines[10], std::string("Skip 990 more invalid objects of ") + typeid(qzsp::Device).name());
}

TEST_F(TargetsApi, TargetsAndTheirSessions)
{
    const std::string secondId =
        svc.addTarget({{"TargetName", "iqn.2026-01.lab:t2"}, {"TargetAlias", "t2"}, {"TargetNumaNode", "1"}});
    ASSERT_EQ(QzTargetAttachDevice(handle, "t1", "imagefile1"), QZ_OK) << lastMessage();
    ASSERT_EQ(QzTargetAttachDevice(handle, "t1", "ramdisk1"), QZ_OK) << lastMessage();
    // Added in reverse alphabetical order, so the comparison below also shows that sessions keep
    // the service's order and are not sorted.
    svc.addSession("iqn.2026-01.lab:t1", "iqn.1991-05.com.client:host-b");
    svc.addSession("iqn.2026-01.lab:t1", "iqn.1991-05.com.client:host-a");

    QzArray* list = nullptr;
    ASSERT_EQ(QzGetTargets(handle, &list), QZ_OK) << lastMessage();
    EXPECT_EQ(list->itemKind, static_cast<uint32_t>(QZ_ARRAY_TARGETS));
    ASSERT_EQ(targetNames(*list), (Lines{"iqn.2026-01.lab:t1", "iqn.2026-01.lab:t2"}));
    const QzTarget* items = static_cast<const QzTarget*>(list->items);
    EXPECT_STREQ(items[0].targetAlias, "t1");
    EXPECT_STREQ(items[0].targetId, targetId.c_str());
    // Read after the attaches, the list shows them.
    ASSERT_EQ(items[0].targetDevices.count, 2u);
    EXPECT_STREQ(items[0].targetDevices.items[0], "imagefile1");
    EXPECT_STREQ(items[0].targetDevices.items[1], "ramdisk1");
    EXPECT_EQ(items[1].targetNumaNode, 1);
    QzFreeArray(list);

    ASSERT_EQ(QzGetTargetSessions(handle, "t1", &list), QZ_OK) << lastMessage();
    EXPECT_EQ(list->itemKind, static_cast<uint32_t>(QZ_ARRAY_STRINGS));
    EXPECT_EQ(texts(*list), (Lines{"iqn.1991-05.com.client:host-b", "iqn.1991-05.com.client:host-a"}));
    QzFreeArray(list);
    ASSERT_EQ(QzGetTargetSessions(handle, "iqn.2026-01.lab:t2", &list), QZ_OK) << lastMessage();
    // A target without sessions is a success with an empty array, not an error.
    EXPECT_EQ(list->count, 0u);
    EXPECT_EQ(list->items, nullptr);
    QzFreeArray(list);

    // Set back to null because the variable still holds the address of the freed array, which
    // would hide whether the failing call wrote to it.
    list = nullptr;
    EXPECT_EQ(QzGetTargetSessions(handle, "t9", &list), QZErrCode(2));
    EXPECT_EQ(list, nullptr);
    // Each attach leaves both lists stale for the next lookup.
    EXPECT_EQ(newlySent(), (Lines{"list -what:targets", "list", "targetdevices " + targetId + " -add:\"imagefile1\"",
                                  "list -what:targets", "list", "targetdevices " + targetId + " -add:\"ramdisk1\"",
                                  "list -what:targets", "statistics " + targetId, "statistics " + secondId}));
}

TEST_F(TargetsApi, CreateTargetNamesItAfterTheAddressAndHandsOutTheListedTarget)
{
    // The alias is lowered for the name, "Web01" becoming "web01", and keeps its capitals as the
    // alias. The service's address holds a port, so the name is put together at run time.
    const std::string iqn = "iqn.2026-12.org.qzlib:" + svc.address() + "-web01";
    QzTarget* target = nullptr;
    ASSERT_EQ(QzCreateTarget(handle, "Web01", &target), QZ_OK) << lastMessage();
    EXPECT_EQ(target->targetName, iqn);
    EXPECT_STREQ(target->targetAlias, "Web01");
    EXPECT_EQ(target->targetDevices.count, 0u);
    EXPECT_EQ(target->targetDevices.items, nullptr);
    QzFreeTarget(target);
    // The add comes first, and the list is read afterwards to get the record that is handed out.
    EXPECT_EQ(sent(), (Lines{"addtarget " + iqn + " -alias:\"Web01\" -devices:\"\"", "list -what:targets"}));
}

TEST_F(TargetsApi, CreateTargetFailures)
{
    struct Case {
        const char* name;
        std::string alias;
        QZErrCode code;
        std::string message;
    };
    // One character more than a whole name may have, so the alias alone is too long whatever the
    // address adds.
    const std::string longAlias(224, 'a');
    // The length depends on how many digits the port has, so it is computed and not written as a
    // number.
    const size_t longIqn = ("iqn.2026-12.org.qzlib:" + svc.address() + "-").size() + longAlias.size();
    // The refusals come from different checks and so have different messages. What they share is
    // that the target does not get created.
    const Case cases[] = {
        {"empty alias", "", QZ_ERR_INVAL, ": Invalid argument"},
        {"name too long", longAlias, QZErrCode(38),
         "Argument 'alias' makes a target name of " + std::to_string(longIqn) + " characters, 223 at most: '" +
             longAlias + "': File name too long"},
        {"alias with a quote", "a\"b", QZ_ERR_INVAL, "Argument 'alias' must not hold a double quote: Invalid argument"},
        {"alias with a line feed", "a\nb", QZ_ERR_INVAL, "Command holds a line break: Invalid argument"},
        // The name built from it would hold the blank, bare in the command.
        {"alias with a blank", "my disk", QZ_ERR_INVAL,
         "Argument 'alias' must not hold a blank or a tab: Invalid argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QzTarget* target = nullptr;
        EXPECT_EQ(QzCreateTarget(handle, c.alias.c_str(), &target), c.code);
        EXPECT_EQ(lastMessage(), c.message);
        EXPECT_EQ(target, nullptr);
        // Each alias is refused before any line goes out, so nothing has to be undone on the
        // service.
        EXPECT_EQ(newlySent(), Lines{});
    }
}

TEST_F(TargetsApi, ACreatedTargetStaysWhenItCannotBeHandedOut)
{
    struct Case {
        const char* name;
        bool listed; // whether the list read after the creation holds it
        QZErrCode code;
        std::string message;
    };
    // The first message stays empty here because the expected text contains the name, which is
    // known only once the service has its port.
    const Case cases[] = {
        {"not listed", false, QZErrCode(2), ""},
        {"does not convert", true, QZ_FAILED, "stoi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qztest::StorageService node;
        const std::string iqn = "iqn.2026-12.org.qzlib:" + node.address() + "-web02";
        QzHandle h = nullptr;
        ASSERT_EQ(QzConnect(node.address().c_str(), "admin", "pw", &h), QZ_OK);
        // One reply lists no target at all; the other lists the new one with a TargetLun that is
        // not a number, which makes the conversion fail.
        const qztest::Reply listing =
            c.listed ? qztest::replyText(200, "OK",
                                         {{"TargetName", iqn}, {"TargetId", "0x9"}, {"TargetAlias", "Web02"},
                                          {"clustered", "1"}, {"TargetNumaNode", "0"}, {"TargetLun", "first"}})
                     : qztest::Reply::ok();
        // Only the target list is faked. The addtarget line reaches the state, so the target is
        // really created before the call fails.
        node.intercept([&listing](const std::string& line) -> std::optional<qztest::Reply> {
            return line == "list -what:targets" ? std::optional<qztest::Reply>(listing) : std::nullopt;
        });
        QzTarget* target = nullptr;
        EXPECT_EQ(QzCreateTarget(h, "Web02", &target), c.code);
        // Kept at once, before later calls can replace the last message.
        const std::string message = lastMessage();
        EXPECT_EQ(message, c.listed ? c.message : "Target not found '" + iqn + "': No such file or directory");
        EXPECT_EQ(target, nullptr);
        // Needed twice over: the next connection must see the real list, and the hook refers to
        // listing, which is destroyed before the service is.
        node.intercept(nullptr);

        // Another connection finds the target on the server.
        QzHandle other = nullptr;
        // A new handle has no cached list, so its answer comes from the service.
        ASSERT_EQ(QzConnect(node.address().c_str(), "admin", "pw", &other), QZ_OK);
        QzArray* list = nullptr;
        ASSERT_EQ(QzGetTargets(other, &list), QZ_OK) << lastMessage();
        // The name stands alone, since this service started without targets: the failed call left
        // exactly one behind.
        EXPECT_EQ(targetNames(*list), Lines{iqn});
        QzFreeArray(list);
        EXPECT_EQ(QzCloseHandle(other), QZ_OK);
        EXPECT_EQ(QzCloseHandle(h), QZ_OK);
    }
}

TEST_F(TargetsApi, RemoveTargetRefusesConnectedInitiatorsUnlessForced)
{
    // Has no sessions, so it can later be removed without force. It is added before the first list
    // is read and is thus in the cache from the start.
    const std::string idle = svc.addTarget({{"TargetName", "iqn.2026-01.lab:idle"}});
    svc.addSession("iqn.2026-01.lab:t1", "iqn.1991-05.com.client:host-a");
    EXPECT_EQ(QzRemoveTarget(handle, "t1", false), QZErrCode(16));
    EXPECT_EQ(lastMessage(), "There are active iSCSI connections: Device or resource busy");
    // The sessions are counted on the service by the target's id, and the refusal comes before any
    // remove line.
    EXPECT_EQ(newlySent(), (Lines{"list -what:targets", "statistics " + targetId}));

    ASSERT_EQ(QzRemoveTarget(handle, "t1", true), QZ_OK) << lastMessage();
    // With force the sessions are not even asked for, and the target comes from the cached list.
    EXPECT_EQ(newlySent(), Lines{"remove " + targetId + " -force:1"});
    // Named by its alias, the removed target has left the cache all the same.
    EXPECT_EQ(QzRemoveTarget(handle, "t1", true), QZErrCode(2));
    EXPECT_EQ(lastMessage(), "Target not found 't1': No such file or directory");
    EXPECT_EQ(newlySent(), Lines{});

    ASSERT_EQ(QzRemoveTarget(handle, idle.c_str(), false), QZ_OK) << lastMessage();
    // Without force the check runs for an idle target too, and the command then says -force:0.
    EXPECT_EQ(newlySent(), (Lines{"statistics " + idle, "remove " + idle + " -force:0"}));
}

TEST_F(TargetsApi, RemoveDeviceDetachesItAndRemovesItsFilesWhenAsked)
{
    svc.addFolder("My Computer\\D\\img");
    svc.addFile("My Computer\\D\\img\\imagefile1.img");
    svc.addFile("My Computer\\D\\img\\imagefile1.qzdsk");
    // These keys tie the device to its files. The simulated service needs them to know which files
    // and folder a removal takes along.
    svc.setDeviceKey("imagefile1", "DeviceHeaderPath", "My Computer\\D\\img\\imagefile1.qzdsk");
    svc.setDeviceKey("imagefile1", "file", "My Computer\\D\\img\\imagefile1.img");
    ASSERT_EQ(QzTargetAttachDevice(handle, "t1", "imagefile1"), QZ_OK) << lastMessage();
    svc.addSession("iqn.2026-01.lab:t1", "iqn.1991-05.com.client:host-a");
    // Attaching reads the lists, and this wait makes sure that the removal below has to read the
    // device list anew, so the expected lines do not depend on timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // the device list goes stale
    // Called for its side effect: the lines up to here are dropped from the next comparison.
    newlySent();

    // The connected initiator is on the target, not on the device, so the check goes from the
    // device to the target that carries it.
    EXPECT_EQ(QzRemoveDevice(handle, "imagefile1", true, false), QZErrCode(16));
    EXPECT_EQ(newlySent(), (Lines{"list", "list -what:targets", "statistics " + targetId}));

    ASSERT_EQ(QzRemoveDevice(handle, imageId.c_str(), true, true), QZ_OK) << lastMessage();
    // Forced, it skips the session check and reuses the lists just read. The detach must come
    // before the removal, so that no target is left naming a device that is gone.
    EXPECT_EQ(newlySent(), (Lines{"targetdevices " + targetId + " -remove:\"imagefile1\"",
                                  "remove " + imageId + " -StoredData:1 -DeviceFolder:1"}));
    EXPECT_EQ(svc.paths(), Lines{}) << "files and folder removed";

    // Without removeFiles only the device goes.
    svc.addFolder("My Computer\\D\\ram");
    ASSERT_EQ(QzRemoveDevice(handle, "ramdisk1", false, false), QZ_OK) << lastMessage();
    EXPECT_EQ(newlySent().back(), "remove " + ramId);
    EXPECT_EQ(svc.paths(), Lines{"My Computer\\D\\ram"});
    // The removed device has also left the cached list, so naming it again fails as unknown.
    EXPECT_EQ(QzRemoveDevice(handle, "ramdisk1", false, false), QZErrCode(19));
}

// Adds a default storage pool to the fixture, as both the setting that names it and the folder
// itself. Both are in place before the inherited set-up runs.
class ImageDeviceApi : public TargetsApi {
protected:
    void SetUp() override
    {
        svc.setSetting("DefaultStoragePoolPath", "My Computer\\D\\pool");
        svc.addFolder("My Computer\\D\\pool");
        TargetsApi::SetUp();
    }
};

TEST_F(ImageDeviceApi, DefaultsGiveAGeneratedNameInItsOwnFolderOfThePool)
{
    QzDevice* device = nullptr;
    // Null texts and zeros ask for the defaults: a generated name, the pool as the place, and no
    // cache.
    ASSERT_EQ(QzCreateImageFileDevice(handle, 100 * MiB, nullptr, nullptr, 0, 0, 0, nullptr, &device), QZ_OK)
        << lastMessage();
    // Must hold before the cast in the next line, because only type 0 has the image structure.
    ASSERT_EQ(device->deviceType, 0);
    const QzImgDevice* image = reinterpret_cast<const QzImgDevice*>(device);
    EXPECT_STREQ(device->deviceName, "storage1");
    EXPECT_STREQ(device->deviceHeaderPath, "My Computer\\D\\pool\\storage1\\storage1.qzdsk");
    EXPECT_EQ(image->imageSizeLow, 100 * MiB);
    EXPECT_EQ(image->cacheMode, 0);
    QzFreeDevice(device);
    // The image gets a folder named after it, holding the data file and the header. The list is
    // sorted, so the folder stands before its files.
    EXPECT_EQ(svc.paths(), (Lines{"My Computer\\D\\pool", "My Computer\\D\\pool\\storage1",
                                  "My Computer\\D\\pool\\storage1\\storage1.img",
                                  "My Computer\\D\\pool\\storage1\\storage1.qzdsk"}));

    // The new device is in the cached list at once.
    QzArray* list = nullptr;
    ASSERT_EQ(QzGetDevices(handle, &list), QZ_OK) << lastMessage();
    EXPECT_EQ(deviceNames(*list), (Lines{"imagefile1", "ramdisk1", "storage1"}));
    QzFreeArray(list);
}

TEST_F(ImageDeviceApi, NamePathCacheAndSecondLevelCacheGoIntoTheCommands)
{
    // The second-level cache device is passed by name, but the command refers to it by its header
    // path, so it needs one here.
    svc.setDeviceKey("imagefile1", "DeviceHeaderPath", "My Computer\\E\\l2\\imagefile1.qzdsk");
    const std::string folder = "My Computer\\E\\fast";
    QzDevice* device = nullptr;
    ASSERT_EQ(QzCreateImageFileDevice(handle, 2048 * MiB, "db1", folder.c_str(), 4096, 1, 256 * MiB, "imagefile1",
                                      &device),
              QZ_OK)
        << lastMessage();
    const QzImgDevice* image = reinterpret_cast<const QzImgDevice*>(device);
    EXPECT_STREQ(device->deviceName, "db1");
    EXPECT_EQ(image->sectorSize, 4096);
    EXPECT_EQ(image->cacheSizeMB, 256u);
    QzFreeDevice(device);
    const Lines commands = sent();
    // The lines before the last five are lookups, whose number may vary. The order of the five is
    // fixed: the folder, the image in it, the header that names the image, and the device that
    // names the header.
    const Lines tail(commands.end() - 5, commands.end());
    // Sizes go in as bytes and out as MiB: 2048 * MiB becomes "2048" and 256 * MiB becomes "256".
    // Cache mode 1 is sent as "wb".
    EXPECT_EQ(tail, (Lines{
                        "control FileBrowser -CheckExists:\"" + folder + "\"",
                        "control FileBrowser -CreateDir:\"" + folder + "\"",
                        "control ImageFile -CreateImage:\"" + folder + "\\db1.img\" -Size:\"2048\" -Flat:\"1\"",
                        "control ImageFile -CreateHeader:\"\" -DeviceHeaderPath:\"" + folder + "\\db1.qzdsk\" -file:\"" +
                            folder + "\\db1.img\" -Size:\"2048\" -CacheMode:\"wb\" -CacheSizeMB:\"256\" "
                                     "-L2CacheMode:\"wt\" -L2CacheSizeMB:\"64\" "
                                     "-storage:\"My Computer\\E\\l2\\imagefile1.qzdsk\" -sectorSize:\"4096\"",
                        "add db1 -file:\"" + folder + "\\db1.qzdsk\"",
                    }));
}

// Every refusal comes before the image is made: the enumerations, which
// reach the commands unchecked from C, too.
TEST_F(ImageDeviceApi, RefusalsComeBeforeTheImageIsMade)
{
    struct Case {
        const char* name;
        uint64_t size;
        const char* deviceName;
        uint32_t sectorSize, cacheMode;
        uint64_t cacheSize;
        QZErrCode code;
        std::string message;
    };
    // One value is wrong in each row and the others are acceptable. The last two pass numbers that
    // match no enumeration value, which the C types do not prevent.
    const Case cases[] = {
        {"half a MiB", MiB / 2, "d1", 512, 0, 0, QZ_ERR_INVAL, ": Invalid argument"},
        {"write-back cache below a MiB", 8 * MiB, "d2", 512, 1, MiB - 1, QZ_ERR_INVAL, ": Invalid argument"},
        {"existing name", 8 * MiB, "imagefile1", 512, 0, 0, QZErrCode(17), "Device 'imagefile1' exists: File exists"},
        {"name with a blank", 8 * MiB, "d 3", 512, 0, 0, QZ_ERR_INVAL,
         "Argument 'name' must not hold a blank or a tab: Invalid argument"},
        {"sector size 1024", 8 * MiB, "d4", 1024, 0, 0, QZErrCode(104),
         "Invalid enum value (1024) for SectorSize: Bad message"},
        {"cache mode 3", 8 * MiB, "d5", 512, 3, 8 * MiB, QZErrCode(104),
         "Invalid enum value (3) for CacheMode: Bad message"},
    };
    // Taken before the loop, since the pool folder already exists: the comparison is with this
    // state and not with an empty one.
    const Lines paths = svc.paths();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the lines of earlier rows, so a failure is reported under the case that caused it.
        newlySent();
        QzDevice* device = nullptr;
        EXPECT_EQ(QzCreateImageFileDevice(handle, c.size, c.deviceName, "", c.sectorSize, c.cacheMode, c.cacheSize,
                                          "", &device),
                  c.code);
        EXPECT_EQ(lastMessage(), c.message);
        EXPECT_EQ(device, nullptr);
        // Reading lists or settings is allowed, as an existing name can only be found that way.
        // Creating folders, images and headers all begins with "control", so no such line may
        // appear.
        for (const std::string& line : newlySent())
            EXPECT_EQ(line.rfind("control", 0), std::string::npos) << line;
    }
    EXPECT_EQ(svc.paths(), paths);
}

} // namespace
