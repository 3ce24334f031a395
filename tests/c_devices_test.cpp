// Device structures: every field of every kind from its key, the defaults of
// absent keys, the failures a C caller sees, and release by tag.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

#include "api/qzapi.h"
#include "model/qzDevice.h"
#include "model/qzHaDevice.h"
#include "protocol/qzspRecords.h"
#include "tests/support/cStructs.h"

namespace {

using qztest::allZero;
using qztest::deviceOf;
using qztest::Keys;
using qztest::outcomeOf;
using qztest::recordOf;
using qztest::with;
using qztest::without;

// The four keys every device record holds.
Keys deviceKeys(const std::string& type)
{
    // The type text selects both the device object and the structure it converts to. Tests lay
    // further keys over these four, and a key given again replaces the value set here.
    return {{"DeviceName", "dev1"}, {"DeviceId", "0x0D"}, {"DeviceType", type}, {"DeviceBusType", "iSCSI"}};
}

// A device structure that releases itself, as a caller does with freeDev.
struct DeviceBlock {
    explicit DeviceBlock(const Keys& keys) : DeviceBlock(deviceOf(keys)) {}
    // If allocDev throws, construction never completes and the destructor does not run, so there
    // is nothing to release and device is never read.
    explicit DeviceBlock(std::shared_ptr<qz::Device> object) : device(qzapi::allocDev(std::move(object))) {}
    // freeDev picks the release by deviceType and throws on a tag it does not know. A throw out of
    // a destructor ends the program, so a test that changes the tag must not hold its device in a
    // DeviceBlock.
    ~DeviceBlock() { qzapi::freeDev(device); }
    // A copy would hold the same pointer, and both destructors would release it.
    DeviceBlock(const DeviceBlock&) = delete;
    DeviceBlock& operator=(const DeviceBlock&) = delete;
    // Nothing checks the cast: the caller must name the structure that matches deviceType. It
    // works because the structures for the larger kinds begin with a QzDevice head, so a pointer
    // to the head is also a pointer to the whole.
    template <class K> const K& as() const { return *reinterpret_cast<const K*>(device); }
    QzDevice* device;
};

TEST(CDevice, HeadTakesEveryFieldFromItsKey)
{
    // The texts differ from field to field, and so do the adapter, bus and unit numbers 3, 4 and
    // 5, so a field filled from a neighbour's key fails its check. "SPTI:Disk" is used because
    // this kind needs no keys beyond the head.
    const DeviceBlock block({{"DeviceName", "dev1"},
                             {"DeviceId", "0x0D"},
                             {"DeviceType", "SPTI:Disk"},
                             {"DeviceBusType", "BackedVirtual"},
                             {"SerialId", "ser1"},
                             {"Eui64Id", "eui1"},
                             {"Naa64Id", "naa1"},
                             {"DeviceHeaderPath", "/pool/h.qzdsk"},
                             {"DeviceMounted", "Yes"},
                             {"TargetName", "iqn.t1"},
                             {"TargetId", "0x0T"},
                             {"parent", "par1"},
                             {"storage", "sto1"},
                             {"state", "Disabled"},
                             {"reservation", "TRUE"},
                             {"DeviceNumaNode", "-2"},
                             {"ScsiAdapter", "3"},
                             {"ScsiBus", "4"},
                             {"ScsiLun", "5"}});
    const QzDevice& d = *block.device;
    EXPECT_STREQ(d.deviceName, "dev1");
    EXPECT_STREQ(d.deviceId, "0x0D");
    EXPECT_EQ(d.deviceType, 8);
    // Bus types are matched by name and case: "BackedVirtual" gives 15, while the failure cases
    // further down show that "scsi" and the number "1" are both refused.
    EXPECT_EQ(d.deviceBusType, 15);
    EXPECT_STREQ(d.serialId, "ser1");
    EXPECT_STREQ(d.eui64Id, "eui1");
    EXPECT_STREQ(d.naa64Id, "naa1");
    EXPECT_STREQ(d.deviceHeaderPath, "/pool/h.qzdsk");
    // Flags ignore case, unlike the enumerated names: "Yes" here and "TRUE" for the reservation
    // both give 1.
    EXPECT_EQ(d.deviceMounted, 1);
    EXPECT_STREQ(d.targetName, "iqn.t1");
    EXPECT_STREQ(d.targetId, "0x0T");
    EXPECT_STREQ(d.parent, "par1");
    EXPECT_STREQ(d.storage, "sto1");
    // The state numbers have a gap: "Disabled" is 3, and the text "2" is refused in the failure
    // cases below.
    EXPECT_EQ(d.state, 3);
    EXPECT_EQ(d.reservation, 1);
    // The node is signed, so "-2" has to survive as it is.
    EXPECT_EQ(d.deviceNumaNode, -2);
    EXPECT_EQ(d.scsiAdapter, 3);
    EXPECT_EQ(d.scsiBus, 4);
    EXPECT_EQ(d.scsiLun, 5);
}

TEST(CDevice, HeadDefaultsAreEmptyTextsAndZeros)
{
    // Only the four common keys are present, so everything checked below the tag comes from a
    // default.
    const DeviceBlock block(deviceKeys("SPTIUnknown"));
    const QzDevice& d = *block.device;
    EXPECT_EQ(d.deviceType, 10);
    // The loop walks the optional texts of the head. The null check comes first and stops the
    // test, because a C caller may read these fields without testing them.
    for (const char* text : {d.serialId, d.eui64Id, d.naa64Id, d.deviceHeaderPath, d.targetName, d.targetId, d.parent,
                             d.storage}) {
        ASSERT_NE(text, nullptr); // an absent key is an empty text of its own
        EXPECT_STREQ(text, "");
    }
    // Two absent keys must not share one empty text, since a release that frees field by field
    // would then free the same memory twice.
    EXPECT_NE(d.serialId, d.eui64Id);
    EXPECT_EQ(d.deviceMounted, 0);
    EXPECT_EQ(d.state, 0);
    EXPECT_EQ(d.reservation, 0);
    EXPECT_EQ(d.deviceNumaNode, 0);
    EXPECT_EQ(d.scsiAdapter, 0);
    EXPECT_EQ(d.scsiBus, 0);
    EXPECT_EQ(d.scsiLun, 0);
}

TEST(CDevice, ImageFileDeviceTakesEveryField)
{
    // The values mix the accepted spellings on purpose: flags as "1", "true" and "yes", sector
    // sizes as "4096" and "Size512", cache modes as "wt" and "WriteBack". Together the checks show
    // that the short and long forms land on the same numbers.
    const DeviceBlock block(with(deviceKeys("Image file"), {{"header", "7"},
                                                            {"file", "/pool/f.img"},
                                                            {"buffering", "1"},
                                                            {"asyncmode", "true"},
                                                            {"readonly", "yes"},
                                                            {"DeviceState", "Mounting"},
                                                            {"ImageSizeLow", "4294967297"},
                                                            {"ImageSizeHigh", "2"},
                                                            {"SectorSize", "4096"},
                                                            {"PhySectorSize", "Size512"},
                                                            {"CacheMode", "wt"},
                                                            {"CacheSizeMB", "8589934592"},
                                                            {"CacheBlockExpiryPeriodMS", "11"},
                                                            {"L1CachePercentOfUsage", "12"},
                                                            {"L1CachePercentOfHits", "13"},
                                                            {"L2CacheMode", "WriteBack"},
                                                            {"L2CacheSizeMB", "8589934593"},
                                                            {"L2CachePercentOfUsage", "14"},
                                                            {"L2CachePercentOfHits", "15"}}));
    const auto& d = block.as<QzImgDevice>();
    EXPECT_STREQ(d.head.deviceName, "dev1");
    EXPECT_EQ(d.head.deviceType, 0);
    EXPECT_EQ(d.header, 7u);
    EXPECT_STREQ(d.file, "/pool/f.img");
    EXPECT_EQ(d.buffering, 1);
    EXPECT_EQ(d.asyncmode, 1);
    EXPECT_EQ(d.readonly, 1);
    // "Mounting" is 4 here but 3 as the mount status of an LSFS device, so the two states need
    // separate tables and their numbers must not be mixed.
    EXPECT_EQ(d.deviceState, 4);
    // 4294967297 is 2^32 + 1, so 1 remains. The part cut off is not carried into imageSizeHigh,
    // which comes from its own key and stays 2.
    EXPECT_EQ(d.imageSizeLow, 1u); // the low 32 bits
    EXPECT_EQ(d.imageSizeHigh, 2u);
    EXPECT_EQ(d.sectorSize, 4096);
    EXPECT_EQ(d.phySectorSize, 512);
    EXPECT_EQ(d.cacheMode, 2);
    // 8589934592 is 2^33, which a 32-bit field would cut to 0. The level 2 size, one larger, would
    // be cut to 1, so both checks also prove the width of the fields.
    EXPECT_EQ(d.cacheSizeMB, 8589934592ull);
    EXPECT_EQ(d.cacheBlockExpiryPeriodMS, 11u);
    EXPECT_EQ(d.l1CachePercentOfUsage, 12u);
    EXPECT_EQ(d.l1CachePercentOfHits, 13u);
    // The two cache levels are given different modes, so a mix-up between their keys shows: "wt"
    // gives 2 for the first and "WriteBack" gives 1 for the second.
    EXPECT_EQ(d.l2CacheMode, 1);
    EXPECT_EQ(d.l2CacheSizeMB, 8589934593ull);
    EXPECT_EQ(d.l2CachePercentOfUsage, 14u);
    EXPECT_EQ(d.l2CachePercentOfHits, 15u);
}

TEST(CDevice, ImageFileDeviceDefaults)
{
    // "ImageFile" without the space names the same kind as "Image file".
    const DeviceBlock block(deviceKeys("ImageFile"));
    const auto& d = block.as<QzImgDevice>();
    EXPECT_EQ(d.header, 0u);
    EXPECT_STREQ(d.file, "");
    // The sum is 0 when the three flags are all clear, and a single flag set to 1 already breaks
    // it.
    EXPECT_EQ(d.buffering + d.asyncmode + d.readonly, 0);
    EXPECT_EQ(d.deviceState, 0);
    EXPECT_EQ(d.imageSizeLow, 0u);
    // An image file without a sector size gets 512. That default belongs to the kind: an LWC
    // device or a RAM disk without the key fails instead.
    EXPECT_EQ(d.sectorSize, 512);
    EXPECT_EQ(d.phySectorSize, 512);
    EXPECT_EQ(d.cacheMode, 0);
    EXPECT_EQ(d.cacheSizeMB, 0u);
    EXPECT_EQ(d.l2CacheMode, 0);
    EXPECT_EQ(d.l2CacheSizeMB, 0u);
}

// The flags value is 2^64 - 1, the largest an unsigned 64-bit number can hold, so a signed or
// narrower conversion on the way would fail or change it. The failure cases take single keys out
// of this set to see what the conversion reports.
const Keys LWC_REQUIRED = {{"flags", "18446744073709551615"}, {"ImageSizeLow", "1"},  {"ImageSizeHigh", "2"},
                           {"SectorSize", "512"},             {"PhySectorSize", "4096"}, {"CacheMode", "wb"}};

TEST(CDevice, LwcDeviceTakesEveryField)
{
    // The optional keys are laid over the required ones. The counters run from 21 to 27 without a
    // repeat, so two swapped cache fields cannot go unnoticed.
    const DeviceBlock block(with(with(deviceKeys("LWC"), LWC_REQUIRED), {{"DataPath", "/d"},
                                                                         {"page", "pg"},
                                                                         {"mapping", "map"},
                                                                         {"clock", "clk"},
                                                                         {"CacheSizeMB", "21"},
                                                                         {"CacheBlockExpiryPeriodMS", "22"},
                                                                         {"L1CachePercentOfUsage", "23"},
                                                                         {"L1CachePercentOfHits", "24"},
                                                                         {"L2CacheMode", "wt"},
                                                                         {"L2CacheSizeMB", "25"},
                                                                         {"L2CachePercentOfUsage", "26"},
                                                                         {"L2CachePercentOfHits", "27"}}));
    const auto& d = block.as<QzLwcDevice>();
    EXPECT_EQ(d.head.deviceType, 3);
    EXPECT_EQ(d.flags, 18446744073709551615ull);
    EXPECT_STREQ(d.dataPath, "/d");
    EXPECT_STREQ(d.page, "pg");
    EXPECT_STREQ(d.mapping, "map");
    EXPECT_STREQ(d.clock, "clk");
    EXPECT_EQ(d.imageSizeLow, 1u);
    EXPECT_EQ(d.imageSizeHigh, 2u);
    EXPECT_EQ(d.sectorSize, 512);
    EXPECT_EQ(d.phySectorSize, 4096);
    // The modes are the reverse of the image-file test: "wb" gives 1 for the first level here, and
    // "wt" gives 2 for the second.
    EXPECT_EQ(d.cacheMode, 1);
    EXPECT_EQ(d.cacheSizeMB, 21u);
    EXPECT_EQ(d.cacheBlockExpiryPeriodMS, 22u);
    EXPECT_EQ(d.l1CachePercentOfUsage, 23u);
    EXPECT_EQ(d.l1CachePercentOfHits, 24u);
    EXPECT_EQ(d.l2CacheMode, 2);
    EXPECT_EQ(d.l2CacheSizeMB, 25u);
    EXPECT_EQ(d.l2CachePercentOfUsage, 26u);
    EXPECT_EQ(d.l2CachePercentOfHits, 27u);
}

TEST(CDevice, LwcDeviceDefaultsBeyondItsRequiredKeys)
{
    // Nothing optional is given, so the conversion has to succeed on the required keys and fill
    // the rest with empty texts and zeros.
    const DeviceBlock block(with(deviceKeys("LWC"), LWC_REQUIRED));
    const auto& d = block.as<QzLwcDevice>();
    EXPECT_STREQ(d.clock, "");
    EXPECT_EQ(d.cacheSizeMB, 0u);
    EXPECT_EQ(d.l2CacheMode, 0);
    EXPECT_EQ(d.l2CachePercentOfHits, 0u);
}

TEST(CDevice, RamDiskAndVirtualDvdTakeEveryField)
{
    // stoul accepts a minus sign and wraps the value around, so "-1" is not an error: it becomes
    // the largest unsigned long, whose low 32 bits are 4294967295. The sector sizes use the named
    // forms, where "None" stands for 0 and "Size4096" for 4096.
    const DeviceBlock ram(
        with(deviceKeys("RAM disk"), {{"size", "-1"}, {"SectorSize", "None"}, {"PhySectorSize", "Size4096"}}));
    const auto& r = ram.as<QzRamDisk>();
    EXPECT_EQ(r.head.deviceType, 2);
    EXPECT_EQ(r.size, 4294967295u); // stoul of "-1", low 32 bits
    EXPECT_EQ(r.sectorSize, 0);
    EXPECT_EQ(r.phySectorSize, 4096);

    const DeviceBlock dvd(with(deviceKeys("Virtual DVD"),
                               {{"file", "/iso/a.iso"}, {"type", "iso"}, {"buffering", "1"}, {"share", "sh"}, {"sessions", "9"}}));
    const auto& v = dvd.as<QzVirtualDvd>();
    EXPECT_EQ(v.head.deviceType, 7);
    EXPECT_STREQ(v.file, "/iso/a.iso");
    EXPECT_STREQ(v.type, "iso");
    EXPECT_EQ(v.buffering, 1);
    EXPECT_STREQ(v.share, "sh");
    EXPECT_EQ(v.sessions, 9u);

    // The session count has no default, and leaving it out fails the conversion, so even the
    // barest DVD record has to carry it. The flag and the texts may be absent.
    const DeviceBlock bare(with(deviceKeys("VirtualDVD"), {{"sessions", "0"}}));
    EXPECT_EQ(bare.as<QzVirtualDvd>().buffering, 0);
    EXPECT_STREQ(bare.as<QzVirtualDvd>().share, "");
}

TEST(CDevice, DiskBridgeIsTheHeadAlone)
{
    // The storage text is read through the cast structure and the tag through the head, which
    // shows that both views address the same block.
    const DeviceBlock block(with(deviceKeys("DiskBridge"), {{"storage", "s1"}}));
    EXPECT_EQ(block.device->deviceType, 6);
    EXPECT_STREQ(block.as<QzDiskBridge>().head.storage, "s1");
}

TEST(CDevice, HaDeviceTakesEveryField)
{
    // The narrow counters run from 41 to 50 and the wide ones start at 8589934594, which is 2^33 +
    // 2. Each number occurs once, so a swapped pair of counters fails, and a wide field cut to 32
    // bits would shrink to a small number such as 2.
    const DeviceBlock block(with(deviceKeys("HA Image"), {{"ha_serialid_string", "sid"},
                                                          {"ha_synch_status", "InProgress"},
                                                          {"ha_synch_percent", "41"},
                                                          {"ha_synch_type", "FullHash"},
                                                          {"ha_sync_elapsed_time", "42"},
                                                          {"ha_sync_estimated_time", "43"},
                                                          {"ha_priority", "44"},
                                                          {"ha_is_node_removed_from_partners", "1"},
                                                          {"ha_is_storage_extend_supported", "true"},
                                                          {"ha_is_storage_snapshot_supported", "yes"},
                                                          {"ha_is_storage_device_ready", "1"},
                                                          {"ha_is_storage_device_readonly", "0"},
                                                          {"ha_is_SMISHidden", "1"},
                                                          {"ha_autosynch_enabled", "True"},
                                                          {"ha_wait_on_autosynch", "1"},
                                                          {"ha_auto_sync_priority", "45"},
                                                          {"ha_maintenance_mode", "InProgressOff"},
                                                          {"ha_sync_traffic_share", "46"},
                                                          {"ha_alua_group_node_state", "14"},
                                                          {"ha_tracker", "1"},
                                                          {"ha_tracker_frozen", "1"},
                                                          {"ha_tracker_snapshots_storage", "snaps"},
                                                          {"ha_tracker_mount_time", "8589934594"},
                                                          {"ha_tracker_mount_snapshot", "mnt"},
                                                          {"ha_tracker_status", "Stopped"},
                                                          {"ha_tracker_pending", "47"},
                                                          {"ha_tracker_replicated", "8589934595"},
                                                          {"ha_tracker_replicating", "8589934596"},
                                                          {"ha_tracker_scheduled", "8589934597"},
                                                          {"ha_node_type", "16"},
                                                          {"ImageSizeLow", "48"},
                                                          {"ImageSizeHigh", "49"},
                                                          {"SectorSize", "4096"},
                                                          {"PhySectorSize", "0"},
                                                          {"CacheMode", "wb"},
                                                          {"CacheSizeMB", "8589934598"},
                                                          {"CacheBlockExpiryPeriodMS", "50"},
                                                          {"ha_partner_nodes_count", "2"},
                                                          {"ha_failover_config_type", "NodeMajority"}}));
    const auto& d = block.as<QzHaDevice>();
    EXPECT_EQ(d.head.deviceType, 4);
    EXPECT_STREQ(d.haSerialidString, "sid");
    // Enumerated texts become numbers through a table for each field, so similar names do not
    // share a number: "InProgress" is 2 for the synchronisation status, while "InProgressOff" is 3
    // for the maintenance mode.
    EXPECT_EQ(d.haSynchStatus, 2);
    EXPECT_EQ(d.haSynchPercent, 41u);
    EXPECT_EQ(d.haSynchType, 7);
    EXPECT_EQ(d.haSyncElapsedTime, 42u);
    EXPECT_EQ(d.haSyncEstimatedTime, 43u);
    EXPECT_EQ(d.haPriority, 44u);
    EXPECT_EQ(d.haIsNodeRemovedFromPartners, 1);
    EXPECT_EQ(d.haIsStorageExtendSupported, 1);
    EXPECT_EQ(d.haIsStorageSnapshotSupported, 1);
    EXPECT_EQ(d.haIsStorageDeviceReady, 1);
    // This flag is the one given as "0" among flags that are set, so a conversion that treated a
    // present key as true would be caught here.
    EXPECT_EQ(d.haIsStorageDeviceReadonly, 0);
    EXPECT_EQ(d.haIsSMISHidden, 1);
    EXPECT_EQ(d.haAutosynchEnabled, 1);
    EXPECT_EQ(d.haWaitOnAutosynch, 1);
    EXPECT_EQ(d.haAutoSyncPriority, 45u);
    EXPECT_EQ(d.haMaintenanceMode, 3);
    EXPECT_EQ(d.haSyncTrafficShare, 46u);
    // The group state is given as a number and keeps it, but the number must belong to the known
    // set: 14 is accepted, while "5" is refused in the failure cases.
    EXPECT_EQ(d.haAluaGroupNodeState, 14);
    EXPECT_EQ(d.haTracker, 1);
    EXPECT_EQ(d.haTrackerFrozen, 1);
    EXPECT_STREQ(d.haTrackerSnapshotsStorage, "snaps");
    EXPECT_EQ(d.haTrackerMountTime, 8589934594ull);
    EXPECT_STREQ(d.haTrackerMountSnapshot, "mnt");
    // "Stopped" gives 4. The text "0" is refused for this field, so no record can produce 0 in it.
    EXPECT_EQ(d.haTrackerStatus, 4);
    EXPECT_EQ(d.haTrackerPending, 47u);
    EXPECT_EQ(d.haTrackerReplicated, 8589934595ull);
    EXPECT_EQ(d.haTrackerReplicating, 8589934596ull);
    EXPECT_EQ(d.haTrackerScheduled, 8589934597ull);
    EXPECT_EQ(d.haNodeType, 16);
    EXPECT_EQ(d.imageSizeLow, 48u);
    EXPECT_EQ(d.imageSizeHigh, 49u);
    EXPECT_EQ(d.sectorSize, 4096);
    // The sector size "0" is accepted and means the same as "None" in the RAM disk test.
    EXPECT_EQ(d.phySectorSize, 0);
    EXPECT_EQ(d.cacheMode, 1);
    EXPECT_EQ(d.cacheSizeMB, 8589934598ull);
    EXPECT_EQ(d.cacheBlockExpiryPeriodMS, 50u);
    EXPECT_EQ(d.haPartnerNodesCount, 2u);
    EXPECT_EQ(d.haFailoverConfigType, 1);
}

TEST(CDevice, HaDeviceDefaults)
{
    // The short name "HA" selects the same kind as "HA Image", and the four common keys are enough
    // for it.
    const DeviceBlock block(deviceKeys("HA"));
    const auto& d = block.as<QzHaDevice>();
    EXPECT_STREQ(d.haSerialidString, "");
    EXPECT_EQ(d.haSynchStatus, 0);
    // Absent does not mean 0 for each enumeration. The group state falls back to 255 and the
    // tracker status below to -1, so a caller must compare with these numbers to recognise a
    // missing value.
    EXPECT_EQ(d.haAluaGroupNodeState, 255);
    EXPECT_EQ(d.haTrackerStatus, -1);
    EXPECT_EQ(d.haNodeType, 0);
    EXPECT_EQ(d.sectorSize, 512);
    EXPECT_EQ(d.phySectorSize, 512);
    EXPECT_EQ(d.cacheMode, 0);
    EXPECT_EQ(d.haFailoverConfigType, 0);
    EXPECT_EQ(d.haTrackerMountTime, 0u);
}

// The LSFS keys whose absence fails the conversion, in table order.
const Keys LSFS_REQUIRED = {{"MountStatus", "Mounting"},
                            {"DataCacheSize", "8589934599"},
                            {"BlockSize", "61"},
                            {"HashType", "SHA256"},
                            {"mode", "2"},
                            {"lun", "-62"},
                            {"SnapshotOffset", "63"},
                            {"DeviceFragmentationRatio", "64"},
                            {"DevicePhysicalSize", "8589934600"},
                            {"DeviceUserDataSize", "8589934601"},
                            {"DeviceMetadataSize", "8589934602"},
                            {"PMCacheMode", "WriteThrough"},
                            {"PMCacheSizeMB", "-65"},
                            {"NumberOfWorkerThreads", "66"},
                            {"ImageSizeLow", "67"},
                            {"ImageSizeHigh", "68"},
                            {"SectorSize", "512"},
                            {"PhySectorSize", "4096"},
                            {"CacheMode", "None"}};

TEST(CDevice, LsfsDeviceTakesEveryField)
{
    // The action list is written out of order and with one digit that is neither 0 nor 1, to test
    // both the sorting and the reading of the flag. The numbers in the record do not repeat, apart
    // from the flags, which are set throughout.
    const DeviceBlock block(with(with(deviceKeys("LSFS Disk"), LSFS_REQUIRED), {{"MountProgress", "70"},
                                                                                {"SnapshotsDisabled", "1"},
                                                                                {"DataPath", "/data"},
                                                                                {"MetadataPath", "/meta"},
                                                                                {"AvailableActions", "b:1,a:0,B:2"},
                                                                                {"MetadataCacheSize", "8589934603"},
                                                                                {"CacheMetadata", "1"},
                                                                                {"VerifyData", "yes"},
                                                                                {"SupportDeletion", "true"},
                                                                                {"IsReplicationRunning", "1"},
                                                                                {"ReplicaDataPath", "/rep"},
                                                                                {"ReplicaDataState", "Suspended"},
                                                                                {"IsReplicaOffLine", "1"},
                                                                                {"AutoDefrag", "1"},
                                                                                {"DeduplicationEnabled", "1"},
                                                                                {"IsDeviceASnapshot", "1"},
                                                                                {"LastSnapshotID", "snap9"},
                                                                                {"SnapshotInProgress", "1"},
                                                                                {"SnapshotName", "sn"},
                                                                                {"SnapshotDescription", "sd"},
                                                                                {"SnapshotTime", "8589934604"},
                                                                                {"DedupRatio", "1.5"},
                                                                                {"IsDefragExecuted", "1"},
                                                                                {"DefragProgress", "71"},
                                                                                {"PerformanceHealthStatus", "ok"},
                                                                                {"CacheSizeMB", "72"},
                                                                                {"CacheBlockExpiryPeriodMS", "73"},
                                                                                {"L1CachePercentOfUsage", "74"},
                                                                                {"L1CachePercentOfHits", "75"},
                                                                                {"L2CacheMode", "wb"},
                                                                                {"L2CacheSizeMB", "8589934605"},
                                                                                {"L2CachePercentOfUsage", "76"},
                                                                                {"L2CachePercentOfHits", "77"}}));
    const auto& d = block.as<QzLsfsDevice>();
    EXPECT_EQ(d.head.deviceType, 1);
    // "Mounting" gives 3 in this table, not the 4 it has as the state of an image file.
    EXPECT_EQ(d.mountStatus, 3);
    EXPECT_EQ(d.mountProgress, 70u);
    EXPECT_EQ(d.snapshotsDisabled, 1);
    EXPECT_STREQ(d.dataPath, "/data");
    EXPECT_STREQ(d.metadataPath, "/meta");
    // Ordered by name byte by byte; the flag is the digit read as a flag.
    ASSERT_EQ(d.availableActions.count, 3u);
    // Upper case sorts before lower case by byte value, 66 for "B" against 97 for "a" and 98 for
    // "b". So "b:1,a:0,B:2" comes out as B, a, b. The digit 2 does not count as set, so B is
    // disabled like a.
    EXPECT_STREQ(d.availableActions.items[0].name, "B");
    EXPECT_EQ(d.availableActions.items[0].enabled, 0);
    EXPECT_STREQ(d.availableActions.items[1].name, "a");
    EXPECT_EQ(d.availableActions.items[1].enabled, 0);
    EXPECT_STREQ(d.availableActions.items[2].name, "b");
    EXPECT_EQ(d.availableActions.items[2].enabled, 1);
    EXPECT_EQ(d.dataCacheSize, 8589934599ull);
    EXPECT_EQ(d.metadataCacheSize, 8589934603ull);
    EXPECT_EQ(d.cacheMetadata, 1);
    EXPECT_EQ(d.verifyData, 1);
    EXPECT_EQ(d.supportDeletion, 1);
    EXPECT_EQ(d.blockSize, 61u);
    // The hash is accepted by name alone: "SHA256" gives 1, but the text "1" is refused in the
    // failure cases.
    EXPECT_EQ(d.hashType, 1);
    EXPECT_EQ(d.isReplicationRunning, 1);
    EXPECT_STREQ(d.replicaDataPath, "/rep");
    EXPECT_EQ(d.replicaDataState, 4);
    EXPECT_EQ(d.mode, 2);
    EXPECT_EQ(d.isReplicaOffLine, 1);
    EXPECT_EQ(d.autoDefrag, 1);
    EXPECT_EQ(d.deduplicationEnabled, 1);
    // The unit number is signed, as is the PM cache size further down; the negative inputs -62 and
    // -65 would come out as huge numbers from unsigned fields.
    EXPECT_EQ(d.lun, -62);
    EXPECT_EQ(d.isDeviceASnapshot, 1);
    EXPECT_STREQ(d.lastSnapshotID, "snap9");
    EXPECT_EQ(d.snapshotInProgress, 1);
    EXPECT_EQ(d.snapshotOffset, 63u);
    EXPECT_STREQ(d.snapshotName, "sn");
    EXPECT_STREQ(d.snapshotDescription, "sd");
    EXPECT_EQ(d.snapshotTime, 8589934604ull);
    // The ratio stays a text and is copied as it came, so a record may hold something that is no
    // number here without failing the conversion.
    EXPECT_STREQ(d.dedupRatio, "1.5");
    EXPECT_EQ(d.deviceFragmentationRatio, 64u);
    EXPECT_EQ(d.devicePhysicalSize, 8589934600ull);
    EXPECT_EQ(d.deviceUserDataSize, 8589934601ull);
    EXPECT_EQ(d.deviceMetadataSize, 8589934602ull);
    EXPECT_EQ(d.isDefragExecuted, 1);
    EXPECT_EQ(d.defragProgress, 71u);
    // The PM cache has a mode of its own, and its long name "WriteThrough" gives 2, just as "wt"
    // does for the other caches. The three modes in this record differ: 2 here, 0 for the first
    // level and 1 for the second.
    EXPECT_EQ(d.pmCacheMode, 2);
    EXPECT_EQ(d.pmCacheSizeMB, -65);
    EXPECT_EQ(d.numberOfWorkerThreads, 66u);
    EXPECT_STREQ(d.performanceHealthStatus, "ok");
    EXPECT_EQ(d.imageSizeLow, 67u);
    EXPECT_EQ(d.imageSizeHigh, 68u);
    EXPECT_EQ(d.sectorSize, 512);
    EXPECT_EQ(d.phySectorSize, 4096);
    EXPECT_EQ(d.cacheMode, 0);
    EXPECT_EQ(d.cacheSizeMB, 72u);
    EXPECT_EQ(d.cacheBlockExpiryPeriodMS, 73u);
    EXPECT_EQ(d.l1CachePercentOfUsage, 74u);
    EXPECT_EQ(d.l1CachePercentOfHits, 75u);
    EXPECT_EQ(d.l2CacheMode, 1);
    EXPECT_EQ(d.l2CacheSizeMB, 8589934605ull);
    EXPECT_EQ(d.l2CachePercentOfUsage, 76u);
    EXPECT_EQ(d.l2CachePercentOfHits, 77u);
}

TEST(CDevice, LsfsDeviceDefaultsBeyondItsRequiredKeys)
{
    // "LSFS" is a second name for the kind called "LSFS Disk" in the test above.
    const DeviceBlock block(with(deviceKeys("LSFS"), LSFS_REQUIRED));
    const auto& d = block.as<QzLsfsDevice>();
    // A missing action list is a valid empty list with count 0 and null items, and the destructor
    // of the block then has to release a device without that nested array.
    EXPECT_EQ(d.availableActions.count, 0u);
    EXPECT_EQ(d.availableActions.items, nullptr);
    EXPECT_EQ(d.mountProgress, 0u);
    EXPECT_EQ(d.snapshotsDisabled, 0);
    EXPECT_EQ(d.metadataCacheSize, 0u);
    // The default here is 2, not 0, so a caller cannot read 0 as the absence of a replica state.
    EXPECT_EQ(d.replicaDataState, 2);
    EXPECT_EQ(d.snapshotTime, 0u);
    EXPECT_EQ(d.l2CacheMode, 0);
    EXPECT_EQ(d.l2CacheSizeMB, 0u);
    EXPECT_STREQ(d.lastSnapshotID, "");
}

// The numbers run from 81 to 89 without a repeat to expose swapped slots, and the last one is
// negative because that field is signed. One failure case removes "tapesfree" from this set.
const Keys VTL_REQUIRED = {{"driveType", "81"},       {"slotstrans", "82"},    {"slotsdrive", "83"},
                           {"slotsimpexp", "84"},     {"slotsstorage", "85"},  {"slotsavailable", "86"},
                           {"tapesfree", "87"},       {"tapesincloud", "88"}, {"cloudreplicatorready", "-89"}};

TEST(CDevice, VtlDeviceTakesEveryField)
{
    // A tape is one comma-separated text. The size is written with a space before the comma, and
    // this space must not reach the structure. The second tape differs in every piece but the
    // last, so the checks can tell the two apart.
    const std::string tape1 = "T1,LTO,100 ,ok,slot3,1,bc1,None";
    const std::string tape2 = "T2,LTO5,200 ,new tape,slot4,0,bc2,None";
    // The bad piece stands between two good ones on purpose: skipping it must not end the list or
    // leave a gap. The final ";" adds an empty piece at the end.
    const DeviceBlock block(with(with(deviceKeys("VTL"), VTL_REQUIRED), {{"offlineshelf", "shelf"},
                                                                         {"tapesinfo", tape1 + ";bad tape;" + tape2 + ";"},
                                                                         {"createTapeOnExport", "1"},
                                                                         {"awskey", "ak"},
                                                                         {"awsregion", "ar"},
                                                                         {"awssecretkey", "as"},
                                                                         {"awsbucket", "ab"},
                                                                         {"serviceurl", "su"},
                                                                         {"awsready", "yes"},
                                                                         {"replicationtarget", "90"},
                                                                         {"timestart", "91"},
                                                                         {"timeglassier", "92"},
                                                                         {"timearchieve", "93"},
                                                                         {"timedelete", "-94"}}));
    const auto& d = block.as<QzVtlDevice>();
    EXPECT_EQ(d.head.deviceType, 5);
    EXPECT_EQ(d.driveType, 81);
    EXPECT_EQ(d.slotstrans, 82);
    EXPECT_EQ(d.slotsdrive, 83);
    EXPECT_EQ(d.slotsimpexp, 84);
    EXPECT_EQ(d.slotsstorage, 85);
    EXPECT_EQ(d.slotsavailable, 86);
    EXPECT_STREQ(d.offlineshelf, "shelf");
    // The piece that is no tape and the empty one after the last ";" are left out.
    ASSERT_EQ(d.tapesinfo.count, 2u);
    // Index 1 holds the second good tape although it was the third piece of the text, so the items
    // are packed without a hole.
    const QzTapeInfo& t = d.tapesinfo.items[1];
    EXPECT_STREQ(t.group1, "T2");
    EXPECT_STREQ(t.group2, "LTO5");
    // The text held "200 " and the trailing space is gone.
    EXPECT_STREQ(t.group3, "200");
    EXPECT_STREQ(t.group4, "new tape");
    EXPECT_STREQ(t.group5, "slot4");
    // The sixth piece becomes a number instead of a text: 0 for this tape and 1 for the first one.
    EXPECT_EQ(t.group6, 0);
    EXPECT_STREQ(t.group7, "bc2");
    EXPECT_STREQ(d.tapesinfo.items[0].group1, "T1");
    EXPECT_EQ(d.tapesinfo.items[0].group6, 1);
    EXPECT_EQ(d.tapesfree, 87);
    EXPECT_EQ(d.tapesincloud, 88);
    EXPECT_EQ(d.cloudreplicatorready, -89);
    EXPECT_EQ(d.createTapeOnExport, 1);
    EXPECT_STREQ(d.awskey, "ak");
    EXPECT_STREQ(d.awsregion, "ar");
    EXPECT_STREQ(d.awssecretkey, "as");
    EXPECT_STREQ(d.awsbucket, "ab");
    EXPECT_STREQ(d.serviceurl, "su");
    EXPECT_EQ(d.awsready, 1);
    EXPECT_EQ(d.replicationtarget, 90);
    EXPECT_EQ(d.timestart, 91);
    EXPECT_EQ(d.timeglassier, 92);
    EXPECT_EQ(d.timearchieve, 93);
    // A negative time is kept, so this field has to stay signed.
    EXPECT_EQ(d.timedelete, -94);
}

TEST(CDevice, VtlDeviceDefaultsBeyondItsRequiredKeys)
{
    // No tape text is given, and the result is an empty list with null items rather than a
    // failure.
    const DeviceBlock block(with(deviceKeys("VTL"), VTL_REQUIRED));
    const auto& d = block.as<QzVtlDevice>();
    EXPECT_EQ(d.tapesinfo.count, 0u);
    EXPECT_EQ(d.tapesinfo.items, nullptr);
    EXPECT_EQ(d.createTapeOnExport, 0);
    EXPECT_EQ(d.awsready, 0);
    EXPECT_EQ(d.timedelete, 0);
    EXPECT_STREQ(d.serviceurl, "");
}

// One row of the failure table: a record that can be built but not converted, and what a C caller
// would see of it. The code is 104 with a full sentence when a value is not in its table, and -1
// with the bare name of the conversion function when a number cannot be read.
struct FailingDevice {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique in the table.
    const char* name;
    Keys keys;
    int code;
    // For numbers this is the what() text of the standard library. libstdc++ uses the bare
    // function name, such as "stoi", while other libraries word it differently, so these rows
    // depend on the library.
    std::string message;
};

// The common tail of the parsing errors. Rows for unreadable numbers leave it out because their
// text comes from the standard library.
const std::string BAD = ": Bad message";

// The changes are laid on last, so they can replace a required value as well as add an optional
// one: {"HashType", "1"} takes the place of "SHA256". Removing a key needs without() around the
// result.
Keys lsfs(const Keys& changes)
{
    return with(with(deviceKeys("LSFS"), LSFS_REQUIRED), changes);
}

// The fixture holds no state; it only gives the parameter type, and the test builds its device
// afresh for each row.
class CDeviceFailure : public ::testing::TestWithParam<FailingDevice> {};

// Each case fails after texts (and some after nested lists) were made; the
// sanitizer build checks that all of them are released once.
TEST_P(CDeviceFailure, FailsTheWholeDeviceWithTheFieldsError)
{
    const FailingDevice& c = GetParam();
    // The device is built outside the checked call, since a bad value must not stop the object
    // from being made. The failure is then known to come from the conversion.
    const std::shared_ptr<qz::Device> device = deviceOf(c.keys);
    // Starts at null, so the last check shows that a failed allocDev returned nothing the caller
    // would have to release.
    QzDevice* block = nullptr;
    const qztest::Outcome outcome = outcomeOf([&] { block = qzapi::allocDev(device); });
    EXPECT_EQ(static_cast<int>(outcome.code), c.code);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(block, nullptr);
}

// The first bad field decides the error, so rows with several faults also fix the order. The plain
// RAM record lacks both its size and its sector size and must report "stoul", which means the size
// is read first. A missing required number is read as unreadable text and gives -1, while a
// missing required choice is reported as the value '' with 104. The LSFS and VTL rows with lists
// fail at different points: in the head, after the list, or in the last optional field.
INSTANTIATE_TEST_SUITE_P(
    Fields, CDeviceFailure,
    ::testing::Values(
        FailingDevice{"BusTypeLowerCase", with(deviceKeys("ImageFile"), {{"DeviceBusType", "scsi"}}), 104,
                      "Failed to parse 'scsi' as DeviceBusType" + BAD},
        FailingDevice{"BusTypeNumber", with(deviceKeys("ImageFile"), {{"DeviceBusType", "1"}}), 104,
                      "Failed to parse '1' as DeviceBusType" + BAD},
        FailingDevice{"StatePresentButEmpty", with(deviceKeys("ImageFile"), {{"state", ""}}), 104,
                      "Failed to parse '' as DeviceState" + BAD},
        FailingDevice{"StateHasNoTwo", with(deviceKeys("ImageFile"), {{"state", "2"}}), 104,
                      "Failed to parse '2' as DeviceState" + BAD},
        FailingDevice{"ImgStateIsTheDeviceStateKey", with(deviceKeys("ImageFile"), {{"DeviceState", "Active"}}), 104,
                      "Failed to parse 'Active' as ImgState" + BAD},
        FailingDevice{"NumaNodeNotANumber", with(deviceKeys("ImageFile"), {{"DeviceNumaNode", "x"}}), -1, "stoi"},
        FailingDevice{"ImageSizeOutOfRange", with(deviceKeys("ImageFile"), {{"ImageSizeLow", "99999999999999999999"}}),
                      -1, "stoul"},
        FailingDevice{"SectorSizeNotABytesCount", with(deviceKeys("ImageFile"), {{"SectorSize", "1024"}}), 104,
                      "Failed to parse '1024' as SectorSize" + BAD},
        FailingDevice{"CacheModeCase", with(deviceKeys("ImageFile"), {{"CacheMode", "WB"}}), 104,
                      "Failed to parse 'WB' as CacheMode" + BAD},
        FailingDevice{"LwcWithoutFlags", with(deviceKeys("LWC"), without(LWC_REQUIRED, {"flags"})), -1, "stoull"},
        FailingDevice{"LwcWithoutSectorSize", with(deviceKeys("LWC"), without(LWC_REQUIRED, {"SectorSize"})), 104,
                      "Failed to parse '' as SectorSize" + BAD},
        FailingDevice{"RamSizeReportedBeforeSectorSize", deviceKeys("RAM"), -1, "stoul"},
        FailingDevice{"RamWithoutSectorSize", with(deviceKeys("RAM"), {{"size", "1"}}), 104,
                      "Failed to parse '' as SectorSize" + BAD},
        FailingDevice{"DvdWithoutSessions", deviceKeys("VirtualDVD"), -1, "stoul"},
        FailingDevice{"HaTrackerStatusHasNoZero", with(deviceKeys("HA"), {{"ha_tracker_status", "0"}}), 104,
                      "Failed to parse '0' as HaReplStatus" + BAD},
        FailingDevice{"HaMaintenanceMode", with(deviceKeys("HA"), {{"ha_maintenance_mode", "9"}}), 104,
                      "Failed to parse '9' as HaMnModeStatus" + BAD},
        FailingDevice{"HaFailoverType", with(deviceKeys("HA"), {{"ha_failover_config_type", "x"}}), 104,
                      "Failed to parse 'x' as HaFailoverType" + BAD},
        FailingDevice{"HaAluaGap", with(deviceKeys("HA"), {{"ha_alua_group_node_state", "5"}}), 104,
                      "Failed to parse '5' as HaAluaAccState" + BAD},
        FailingDevice{"LsfsHashTypeByNameOnly", lsfs({{"HashType", "1"}}), 104,
                      "Failed to parse '1' as LsfsHashType" + BAD},
        FailingDevice{"LsfsOneBadAction", lsfs({{"AvailableActions", "a:1,bad"}}), 104,
                      "Failed to parse 'bad' as 'LsfsActions' value" + BAD},
        FailingDevice{"LsfsFailsAfterItsActions", without(lsfs({{"AvailableActions", "a:1,b:0"}}), {"DataCacheSize"}),
                      -1, "stoull"},
        FailingDevice{"LsfsFailsLastRow", lsfs({{"AvailableActions", "a:1"}, {"L2CachePercentOfHits", "z"}}), -1,
                      "stoul"},
        FailingDevice{"LsfsFailsInItsHead", lsfs({{"AvailableActions", "a:1"}, {"ScsiLun", "z"}}), -1, "stoi"},
        FailingDevice{"VtlFailsAfterItsTapes",
                      with(without(with(deviceKeys("VTL"), VTL_REQUIRED), {"tapesfree"}),
                           {{"tapesinfo", "T1,LTO,100 ,ok,slot3,1,bc1,None"}, {"awskey", "k"}}),
                      -1, "stoi"}),
    [](const auto& info) { return std::string(info.param.name); });

// The guard of a structure leaves it as it found it: all zero, owning nothing.
TEST(CDevice, FailedConversionLeavesTheStructureZeroed)
{
    // The action list and the path give the structure a nested array and texts to own, and the "?"
    // for the unit number makes the conversion fail. The ratio "r" is harmless, as that field is a
    // text.
    const qzsp::Response::Params record =
        recordOf(with(lsfs({{"AvailableActions", "a:1,b:0"}, {"DataPath", "/d"}}), {{"DedupRatio", "r"}, {"lun", "?"}}));
    // It has to start zeroed, or the comparison after the failure would prove nothing.
    QzLsfsDevice d{};
    EXPECT_THROW(qzapi::init(d, qzsp::LsfsDevice(record)), std::invalid_argument);
    EXPECT_TRUE(allZero(d));

    QzDevice head{};
    // The same rule for the head alone: it converts as a plain qzsp::Device, and "q" is no bus
    // number. The names and ids that the head also owns must be gone afterwards.
    EXPECT_THROW(qzapi::init(head, qzsp::Device(recordOf(with(deviceKeys("LWC"), {{"ScsiBus", "q"}})))),
                 std::invalid_argument);
    EXPECT_TRUE(allZero(head));
}

TEST(CDevice, EveryTagGetsTheStructureOfItsKind)
{
    struct Case {
        const char* type;
        std::int32_t tag;
    };
    // These four kinds need nothing beyond the head. Tags 0 to 5 and 7 are checked by the tests of
    // their own structures, so together they cover 0 to 10.
    for (const Case& c : {Case{"SPTI:Disk", 8}, Case{"SPTI:CD/DVD", 9}, Case{"SPTIUnknown", 10}, Case{"DiskBridge", 6}}) {
        const DeviceBlock block(with(deviceKeys(c.type), {{"parent", "p"}}));
        // The type is added to the message because a failure inside the loop would not otherwise
        // say which case it was.
        EXPECT_EQ(block.device->deviceType, c.tag) << c.type;
        EXPECT_STREQ(block.device->parent, "p") << c.type;
    }
}

TEST(CDevice, ObjectOfAnotherKindIsRefusedWithNothingMade)
{
    // A plain device object whose record names an image file: not an ImgDevice.
    const auto plain = std::make_shared<qz::Device>(qzsp::Device(recordOf(deviceKeys("Image file"))), nullptr);
    EXPECT_THROW(qzapi::allocDev(plain), std::bad_cast);
    // The same refusal seen from the C side, where the exception becomes the code QZ_FAILED.
    EXPECT_EQ(outcomeOf([&] { qzapi::allocDev(plain); }).code, QZ_FAILED);

    // A pair's conversion refuses what is not of its record kind.
    EXPECT_THROW((qzapi::allocDev<QzHaDevice, qzsp::HaDevice>(deviceOf(deviceKeys("Image file")))), std::bad_cast);
}

TEST(CDevice, RecordWhoseTypeNoLongerMatchesItsKindIsRefused)
{
    // An image-file object whose refreshed record now names an HA device: a
    // block tagged 4 but sized as an image file would break every release.
    const auto changed =
        std::make_shared<qz::ImgDevice>(qzsp::Device(recordOf(deviceKeys("HA Image"))), nullptr);
    // The extra parentheses are needed because the comma between the template arguments would
    // otherwise split the macro's first argument in two.
    EXPECT_THROW((qzapi::allocDev<QzImgDevice, qzsp::ImgDevice>(changed)), std::runtime_error);
}

// An image-file device whose record a refresh replaces right after its
// "ImageSizeLow" was read through the object.
class RefreshedBetweenReads : public qz::ImgDevice {
public:
    // The record class is a virtual base, so it is initialised here, and before qz::ImgDevice
    // whatever the order written. That is why it takes a copy and the move comes second; a move in
    // the first place would leave an empty record for the other.
    explicit RefreshedBetweenReads(qzsp::Device record) : qzsp::Device(record), qz::ImgDevice(std::move(record), nullptr) {}
    std::string get(const std::string& name, const std::string& def) const override
    {
        // The old value is read before the map is changed, so the caller gets a correct low half
        // while the high half is already replaced. The cast is needed because get is const.
        std::string value = qz::ImgDevice::get(name, def);
        if (name == "ImageSizeLow")
            const_cast<std::map<std::string, std::string>&>(values)["ImageSizeHigh"] = "99";
        return value;
    }
};

TEST(CDevice, ConvertsOneCopyOfTheRecord)
{
    // Both halves start at "1". Reading them one after the other from the live object would give 1
    // and 99, a size that neither version of the record ever held.
    const auto device = std::make_shared<RefreshedBetweenReads>(
        qzsp::Device(recordOf(with(deviceKeys("Image file"), {{"ImageSizeLow", "1"}, {"ImageSizeHigh", "1"}}))));
    // The cast hands over a base pointer, so the conversion sees an ordinary device and reaches
    // the override only through virtual calls.
    const DeviceBlock block(std::static_pointer_cast<qz::Device>(device));
    EXPECT_EQ(block.as<QzImgDevice>().imageSizeLow, 1u);
    EXPECT_EQ(block.as<QzImgDevice>().imageSizeHigh, 1u);
}

TEST(CDevice, ReleaseByTag)
{
    // A null pointer is accepted by both the internal release and the exported one.
    qzapi::freeDev(nullptr); // nothing
    QzFreeDevice(nullptr);

    // The two values lie just outside the tags used in this file, 11 above the highest, 10, and -1
    // below the lowest, 0.
    for (std::int32_t bad : {11, -1}) {
        QzDevice* device = qzapi::allocDev(deviceOf(with(deviceKeys("Image file"), {{"file", "f"}})));
        // The true tag is kept because it is the only record of the block's kind; without it the
        // device could not be released at the end.
        const std::int32_t tag = device->deviceType;
        device->deviceType = bad;
        try {
            // A try block is used instead of EXPECT_THROW so that the message can be checked too.
            // The failure line after it is reached only when the call did not throw.
            qzapi::deinitDev(device);
            ADD_FAILURE() << "tag " << bad << " was released";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "QZAPI:deinitDev: Unknown device type");
        }
        EXPECT_THROW(qzapi::freeDev(device), std::runtime_error); // the block stays
        // The exported function meets the same unknown tag but must not let an exception reach a C
        // caller, so it returns quietly and leaves the block as it is.
        QzFreeDevice(device);                                     // and stays
        // Reading the text again shows that neither the block nor what it owns was released by the
        // three refused calls. The cast goes by the kind the device was made as, not by the tag,
        // which is still wrong here.
        EXPECT_STREQ(reinterpret_cast<QzImgDevice*>(device)->file, "f");
        // Putting the tag back makes the device releasable again; otherwise each turn of the loop
        // would leak one.
        device->deviceType = tag;
        QzFreeDevice(device);
    }
}

} // namespace
