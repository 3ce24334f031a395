// The target and device functions, called as a C application calls them,
// against the simulated storage service.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/qzapi.h"
#include "tests/support/apiTest.h"
#include "tests/support/simStorage.h"

namespace {

using Lines = std::vector<std::string>;
using qztest::lastMessage;
using qztest::takeText;

constexpr uint64_t MiB = 1048576;

class TargetsApi : public qztest::ApiTest {
protected:
    void SetUp() override
    {
        targetId = svc.addTarget({{"TargetName", "iqn.2026-01.lab:t1"}, {"TargetAlias", "t1"}});
        imageId = svc.addImage("imagefile1", 64 * MiB, {{"SerialId", "A1B2"}});
        ramId = svc.addDevice({{"DeviceName", "ramdisk1"}, {"DeviceType", "RAM disk"}});
        qztest::ApiTest::SetUp();
    }

    std::string param(const char* device, const char* key)
    {
        char* value = nullptr;
        EXPECT_EQ(QzGetDeviceParam(handle, device, key, &value), QZ_OK) << lastMessage();
        return takeText(value);
    }

    std::string targetId, imageId, ramId;
};

TEST_F(TargetsApi, ArgumentChecksComeFirstAndSendNothing)
{
    char* text = nullptr;
    struct Case {
        const char* name;
        std::function<QZErrCode(QzHandle)> call;
        bool nullHandle;
    };
    const Case cases[] = {
        {"attach, no handle", [](QzHandle h) { return QzTargetAttachDevice(h, "t1", "imagefile1"); }, true},
        {"attach, no target", [](QzHandle h) { return QzTargetAttachDevice(h, nullptr, "imagefile1"); }, false},
        {"attach, no device", [](QzHandle h) { return QzTargetAttachDevice(h, "t1", nullptr); }, false},
        {"detach, no handle", [](QzHandle h) { return QzTargetDetachDevice(h, "t1", "imagefile1"); }, true},
        {"detach, no target", [](QzHandle h) { return QzTargetDetachDevice(h, nullptr, "imagefile1"); }, false},
        {"detach, no device", [](QzHandle h) { return QzTargetDetachDevice(h, "t1", nullptr); }, false},
        {"resize, no handle", [](QzHandle h) { return QzResizeDevice(h, "imagefile1", MiB); }, true},
        {"resize, no device", [](QzHandle h) { return QzResizeDevice(h, nullptr, MiB); }, false},
        {"param, no handle", [&](QzHandle h) { return QzGetDeviceParam(h, "imagefile1", "k", &text); }, true},
        {"param, no device", [&](QzHandle h) { return QzGetDeviceParam(h, nullptr, "k", &text); }, false},
        {"param, no key", [&](QzHandle h) { return QzGetDeviceParam(h, "imagefile1", nullptr, &text); }, false},
        {"param, no out", [](QzHandle h) { return QzGetDeviceParam(h, "imagefile1", "k", nullptr); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(c.nullHandle ? nullptr : handle), QZ_ERR_INVAL);
        EXPECT_EQ(lastMessage(), "Invalid argument");
    }
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(sent(), Lines{});

    // A handle that is not open is not found.
    QzCloseHandle(handle);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.nullHandle)
            continue;
        EXPECT_EQ(c.call(handle), QZ_FAILED);
        EXPECT_EQ(lastMessage(), "map::at");
    }
    handle = nullptr;
}

TEST_F(TargetsApi, AttachAndDetachFindTargetAndDeviceByAnyOfTheirNames)
{
    struct Case {
        const char* target;
        const char* device;
    };
    const Case cases[] = {
        {"t1", "imagefile1"},
        {"iqn.2026-01.lab:t1", imageId.c_str()},
        {targetId.c_str(), "imagefile1"},
    };
    const std::string add = "targetdevices " + targetId + " -add:\"imagefile1\"";
    const std::string remove = "targetdevices " + targetId + " -remove:\"imagefile1\"";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.device);
        ASSERT_EQ(QzTargetAttachDevice(handle, c.target, c.device), QZ_OK) << lastMessage();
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
    for (const std::string& line : sent())
        EXPECT_EQ(line.rfind("targetdevices", 0), std::string::npos) << line;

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
    const Case cases[] = {{100 * MiB, "36"}, {100 * MiB + MiB / 2, "36"}, {10 * MiB, "-54"}, {64 * MiB, "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newSize);
        svc.setDeviceKey("imagefile1", "ImageSizeLow", std::to_string(64 * MiB));
        ASSERT_EQ(QzResizeDevice(handle, "imagefile1", c.newSize), QZ_OK) << lastMessage();
        EXPECT_EQ(newlySent().back(), "control " + imageId + " -Extend:\"" + c.extend + "\"");
    }

    EXPECT_EQ(QzResizeDevice(handle, "ramdisk1", 100 * MiB), QZErrCode(129));
    EXPECT_EQ(lastMessage(), "Device of type <RAM disk> can't be resized: Operation not supported");
    EXPECT_EQ(QzResizeDevice(handle, "disk9", 100 * MiB), QZErrCode(19));
    EXPECT_EQ(newlySent(), Lines{}) << "neither refusal sends anything";
}

TEST_F(TargetsApi, DeviceParamReadsAnyKeyOfTheCachedRecord)
{
    EXPECT_EQ(param("imagefile1", "SerialId"), "A1B2");
    EXPECT_EQ(param(imageId.c_str(), "DeviceType"), "Image file");
    EXPECT_EQ(param("imagefile1", "NoSuchKey"), "");
    EXPECT_EQ(QzGetLastErrorCode(), QZ_OK);
    // Within the refresh period the record comes from the cache.
    svc.setDeviceKey("imagefile1", "SerialId", "C3D4");
    EXPECT_EQ(param("imagefile1", "SerialId"), "A1B2");
    EXPECT_EQ(sent(), Lines{"list"});

    char* value = nullptr;
    EXPECT_EQ(QzGetDeviceParam(handle, "disk9", "SerialId", &value), QZErrCode(19));
    EXPECT_EQ(lastMessage(), "disk9: No such device");
    EXPECT_EQ(value, nullptr);
}

} // namespace
