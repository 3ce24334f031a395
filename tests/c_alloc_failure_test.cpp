// Every conversion run with its n-th C allocation failing, for n = 0, 1, ...
// until one run completes: each failed run hands out nothing and leaves its
// destination zeroed, and nothing leaks or is released twice (the
// AddressSanitizer build checks).

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "api/qzapi.h"
#include "api/qzapiBarrier.h"
#include "model/qzDevice.h"
#include "model/qzHaPartnerReader.h"
#include "model/qzTarget.h"
#include "protocol/qzspRecords.h"
#include "protocol/qzspTypes.h"
#include "tests/support/cStructs.h"

namespace {

using qztest::allZero;
using qztest::deviceOf;
using qztest::Keys;
using qztest::recordOf;
using qztest::sweep;
using qztest::with;

// A list body: one QzArray block and its conversion; the out pointer is
// written only when both succeeded, then the caller releases it.
template <class Fill> void handOutAndRelease(Fill&& fill)
{
    QzArray* out = nullptr;
    // Sits outside the try block because a failure here leaves no block to release.
    auto* array = static_cast<QzArray*>(qzapi::allocMem(sizeof(QzArray)));
    try {
        fill(*array);
    } catch (...) {
        // By the time fill throws it must have released everything it made and zeroed the array,
        // so only the outer block is left to free. The rethrow keeps the failed run visible to
        // sweep.
        EXPECT_TRUE(allZero(*array));
        qzapi::freeMem(array);
        throw;
    }
    out = array;
    // On success this is the only release, so it has to cover the elements and their strings as
    // well as the block from allocMem.
    QzFreeArray(out);
}

// The keys shared by all the devices in these tests. Callers add the ones specific to a type
// through with, and the name also feeds the id: "img1" gives "id-img1".
Keys deviceKeys(const std::string& name, const std::string& type)
{
    return {{"DeviceName", name}, {"DeviceId", "id-" + name}, {"DeviceType", type}, {"DeviceBusType", "Virtual"},
            {"TargetName", "iqn:t"}, {"storage", "pool"}};
}

std::shared_ptr<qzsp::HaPartner> partnerOf(short index)
{
    // Apart from DeviceName, each key carries the partner's index, so partnerOf(2) supplies
    // "ha_partner_node2_priority" and so on. A reader built with another index would find none of
    // these. The two sync channels and one heartbeat channel give the conversion nested lists to
    // undo.
    const std::string p = "ha_partner_node" + std::to_string(index) + "_";
    return std::make_shared<qz::HaPartnerReader>(
        index, recordOf({{"DeviceName", "ha1"},
                         {p + "target_name", "iqn:p"},
                         {p + "priority", "1"},
                         {p + "type", "Sync"},
                         {p + "sync_channels", "10.0.0.1$3260$1;10.0.0.2$3260$0"},
                         {p + "heartbeat_channels", "10.0.1.1$3260$1"},
                         {p + "sync_status", "1"},
                         {p + "sync_percent", "1"},
                         {p + "sync_type", "1"},
                         {p + "sync_elapsed_time", "1"},
                         {p + "sync_estimated_time", "1"},
                         {p + "tracker_mount_time", "1"},
                         {p + "auth_chap_type", "CHAP"},
                         {p + "auth_chap_login", "l"}}));
}

TEST(CAllocationFailure, DeviceListsReleaseWhatTheyMade)
{
    // Three device types, so the list mixes different conversions, and a failure in a later device
    // must also release the finished ones before it. The first two fill many optional keys and
    // nested lists, such as AvailableActions and tapesinfo, to create more points of failure; the
    // third has just the common keys.
    const std::vector<std::shared_ptr<qz::Device>> devices = {
        deviceOf(with(deviceKeys("lsfs1", "LSFS"),
                      {{"MountStatus", "1"},    {"DataCacheSize", "1"},         {"BlockSize", "1"},
                       {"HashType", "SHA1"},    {"mode", "1"},                  {"lun", "1"},
                       {"SnapshotOffset", "1"}, {"DeviceFragmentationRatio", "1"}, {"DevicePhysicalSize", "1"},
                       {"DeviceUserDataSize", "1"}, {"DeviceMetadataSize", "1"}, {"PMCacheMode", "none"},
                       {"PMCacheSizeMB", "1"},  {"NumberOfWorkerThreads", "1"}, {"ImageSizeLow", "1"},
                       {"ImageSizeHigh", "1"},  {"SectorSize", "512"},          {"PhySectorSize", "512"},
                       {"CacheMode", "none"},   {"AvailableActions", "a:1,b:0,c:1"}})),
        deviceOf(with(deviceKeys("vtl1", "VTL"),
                      {{"driveType", "1"}, {"slotstrans", "1"}, {"slotsdrive", "1"}, {"slotsimpexp", "1"},
                       {"slotsstorage", "1"}, {"slotsavailable", "1"}, {"tapesfree", "1"}, {"tapesincloud", "1"},
                       {"cloudreplicatorready", "1"},
                       {"tapesinfo", "T1,LTO,1 ,ok,s1,1,b1,None;T2,LTO,2 ,ok,s2,0,b2,None"}})),
        deviceOf(deviceKeys("img1", "Image file"))};
    // The lower bound guards the test itself: if the records stopped producing nested data, the
    // sweep would still pass but try far fewer failures.
    EXPECT_GT(sweep([&] { handOutAndRelease([&](QzArray& a) { qzapi::init(a, devices); }); }), 40);

    EXPECT_GT(sweep([&] {
                  QzDevice* device = nullptr;
                  try {
                      // When allocDev throws, the assignment never happens and device stays null,
                      // so the caller has nothing to free.
                      device = qzapi::allocDev(devices[0]);
                  } catch (...) {
                      EXPECT_EQ(device, nullptr);
                      throw;
                  }
                  QzFreeDevice(device);
              }),
              20);
}

TEST(CAllocationFailure, ListsOfStructuresReleaseWhatTheyMade)
{
    // Builds a target whose strings derive from its name, for example "iqn:a" and "0xa". Its three
    // device names make a list inside each list element, which must be unwound too.
    const auto target = [](const std::string& name) {
        return std::make_shared<qz::Target>(
            qzsp::Target(recordOf({{"TargetName", "iqn:" + name},
                                   {"TargetId", "0x" + name},
                                   {"TargetAlias", name},
                                   {"clustered", "0"},
                                   {"TargetNumaNode", "0"},
                                   {"TargetDevices", "d1,d2,d3"}})),
            nullptr);
    };
    // Two elements are the minimum for a failure in the second to find a completed first one.
    const std::vector<std::shared_ptr<qz::Target>> targets = {target("a"), target("b")};
    EXPECT_GT(sweep([&] { handOutAndRelease([&](QzArray& a) { qzapi::init(a, targets); }); }), 20);

    const std::vector<std::shared_ptr<qzsp::HaPartner>> partners = {partnerOf(1), partnerOf(2)};
    EXPECT_GT(sweep([&] { handOutAndRelease([&](QzArray& a) { qzapi::init<QzHaPartner>(a, partners); }); }), 20);

    const std::vector<std::string> texts = {"iqn.a", "", "iqn.c"};
    // An exact count, unlike the lower bounds around it: the input is small enough that one
    // allocation more or less in the conversion changes the number. The empty string in the middle
    // checks that such an element does not upset the cleanup of its neighbours.
    EXPECT_EQ(sweep([&] { handOutAndRelease([&](QzArray& a) { qzapi::init<char*>(a, texts); }); }), 5);

    const std::vector<qzsp::DirItem> entries = {qzsp::DirItem("a\rb c"), qzsp::DirItem("d\re f")};
    EXPECT_EQ(sweep([&] { handOutAndRelease([&](QzArray& a) { qzapi::init<QzDirItem>(a, entries); }); }), 8);

    EXPECT_GT(sweep([&] {
                  QzHaPartner* partner = nullptr;
                  try {
                      // Converts a single partner outside a list, so the cleanup cannot rely on an
                      // enclosing array and must be complete in allocObj itself.
                      partner = qzapi::allocObj<QzHaPartner>(partners[1]);
                  } catch (...) {
                      EXPECT_EQ(partner, nullptr);
                      throw;
                  }
                  QzFreeHaPartner(partner);
              }),
              10);
}

} // namespace
