// Device structures: the head, the kinds, their nested lists, and the
// allocation and release of a device block by its tag.

#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <typeinfo>

#include "api/qzapi.h"
#include "api/qzapiConvert.h"
#include "model/qzDevice.h"
#include "protocol/qzspRecords.h"
#include "protocol/qzspTypes.h"

namespace qzapi {

using namespace conv;

namespace {

// Turns a head reference back into the structure of kind K around it and runs that kind's deinit.
// All instantiations have the same signature, so they fit one table column, and their addresses
// also tell kinds apart in allocDev. The head must really lie inside a K, because nothing here
// checks it.
template <class K> void releaseAs(const QzDevice& head)
{
    // Every kind is standard layout with the head as its first member.
    deinit(*reinterpret_cast<const K*>(&head));
}

// What differs between the tags: alloc builds a filled block from a live device, release frees the
// texts and nested lists of a filled structure. Neither frees a finished block; freeDev does that
// after release.
struct DeviceKind {
    QzDevice* (*alloc)(std::shared_ptr<qz::Device>);
    void (*release)(const QzDevice&);
};

// Indexed by the tag, which is the DeviceType number.
const DeviceKind KINDS[] = {
    {&allocDev<QzImgDevice, qzsp::ImgDevice>, &releaseAs<QzImgDevice>},
    {&allocDev<QzLsfsDevice, qzsp::LsfsDevice>, &releaseAs<QzLsfsDevice>},
    {&allocDev<QzRamDisk, qzsp::RamDisk>, &releaseAs<QzRamDisk>},
    {&allocDev<QzLwcDevice, qzsp::LwcDevice>, &releaseAs<QzLwcDevice>},
    {&allocDev<QzHaDevice, qzsp::HaDevice>, &releaseAs<QzHaDevice>},
    {&allocDev<QzVtlDevice, qzsp::VtlDevice>, &releaseAs<QzVtlDevice>},
    {&allocDev<QzDiskBridge, qzsp::DiskBridge>, &releaseAs<QzDiskBridge>},
    {&allocDev<QzVirtualDvd, qzsp::VirtualDvd>, &releaseAs<QzVirtualDvd>},
    {&allocDev<QzDevice, qzsp::Device>, &releaseAs<QzDevice>},
    {&allocDev<QzDevice, qzsp::Device>, &releaseAs<QzDevice>},
    {&allocDev<QzDevice, qzsp::Device>, &releaseAs<QzDevice>},
};

// The kind a tag names, or null; compared unsigned, so a negative tag is
// out of range too.
const DeviceKind* kindOf(std::int32_t tag)
{
    // KINDS has 11 rows, so tags 0 to 10 find a row and 11 gives null. A tag of -1 becomes
    // 4294967295 and gives null as well, with a single comparison.
    const auto index = static_cast<std::uint32_t>(tag);
    return index < std::size(KINDS) ? &KINDS[index] : nullptr;
}

// The plain overload is preferred for QzDevice, which is its own head; the template below takes
// the kinds that carry a head member. With the pair, allocDev can handle both shapes in one body.
QzDevice& headOf(QzDevice& device) { return device; }
template <class K> QzDevice& headOf(K& device) { return device.head; }

// The cache rows that the image-file, LSFS and LWC tables share, in their
// order, right after the kind's "CacheMode".
template <class K, class R> void cacheRows(K& d, const R& r)
{
        // These rows have no guard of their own and must run inside the caller's rows(). They
        // store only numbers, so a failure here leaves nothing extra to release, but the texts
        // made earlier in d still need the caller's guard.
        stoull(d.cacheSizeMB, r.get("CacheSizeMB", "0"));
        stoul(d.cacheBlockExpiryPeriodMS, r.get("CacheBlockExpiryPeriodMS", "0"));
        stoul(d.l1CachePercentOfUsage, r.get("L1CachePercentOfUsage", "0"));
        stoul(d.l1CachePercentOfHits, r.get("L1CachePercentOfHits", "0"));
        enumeration<qzsp::CacheMode>(d.l2CacheMode, r.get("L2CacheMode", "none"));
        stoull(d.l2CacheSizeMB, r.get("L2CacheSizeMB", "0"));
        stoul(d.l2CachePercentOfUsage, r.get("L2CachePercentOfUsage", "0"));
        stoul(d.l2CachePercentOfHits, r.get("L2CachePercentOfHits", "0"));
}

} // namespace

// --- The head and the kinds, each in the order of its table. --------------

void init(QzDevice& d, const qzsp::Device& r)
{
    // The structure must arrive zero-filled, because on a failure deinit hands all ten text
    // pointers to freeStr, including those whose rows were never reached. If "ScsiLun" holds "x",
    // for example, std::stoi throws, the ten texts already made are released and the structure is
    // zeroed before the exception goes on.
    rows(d, [&] {
        copy(d.deviceName, r.get("DeviceName", ""));
        copy(d.deviceId, r.get("DeviceId", ""));
        // This number becomes the tag of the finished block. deinitDev later chooses the release
        // function by it alone, so it must keep naming the structure that was really filled.
        value(d.deviceType, r.type());
        enumeration<qzsp::DeviceBusType>(d.deviceBusType, r.get("DeviceBusType", ""));
        copy(d.serialId, r.get("SerialId", ""));
        copy(d.eui64Id, r.get("Eui64Id", ""));
        copy(d.naa64Id, r.get("Naa64Id", ""));
        copy(d.deviceHeaderPath, r.get("DeviceHeaderPath", ""));
        flag(d.deviceMounted, r.get("DeviceMounted", "false"));
        copy(d.targetName, r.get("TargetName", ""));
        copy(d.targetId, r.get("TargetId", ""));
        copy(d.parent, r.get("parent", ""));
        copy(d.storage, r.get("storage", ""));
        enumeration<qzsp::DeviceState>(d.state, r.get("state", "0"));
        flag(d.reservation, r.get("reservation", "false"));
        // The signed conversion keeps "-1" as -1, where stoul would store 4294967295. An empty or
        // non-numeric text throws and fails the whole device.
        stoi(d.deviceNumaNode, r.get("DeviceNumaNode", "0"));
        stoi(d.scsiAdapter, r.get("ScsiAdapter", "0"));
        stoi(d.scsiBus, r.get("ScsiBus", "0"));
        stoi(d.scsiLun, r.get("ScsiLun", "0"));
    });
}

void init(QzImgDevice& d, const qzsp::ImgDevice& r)
{
    rows(d, [&] {
        // The record converts to its qzsp::Device base, which selects the head's init with its own
        // guard. If the head fails, it is already released and zeroed when this outer guard runs
        // deinit, so nothing is freed twice. If a later row fails, the outer deinit releases the
        // complete head along with this kind's own texts.
        init(d.head, r);
        stoul(d.header, r.get("header", "0"));
        copy(d.file, r.get("file", ""));
        flag(d.buffering, r.get("buffering", "false"));
        flag(d.asyncmode, r.get("asyncmode", "false"));
        flag(d.readonly, r.get("readonly", "false"));
        enumeration<qzsp::ImgState>(d.deviceState, r.get("DeviceState", "0"));
        stoul(d.imageSizeLow, r.get("ImageSizeLow", "0"));
        stoul(d.imageSizeHigh, r.get("ImageSizeHigh", "0"));
        enumeration<qzsp::SectorSize>(d.sectorSize, r.get("SectorSize", "512"));
        enumeration<qzsp::SectorSize>(d.phySectorSize, r.get("PhySectorSize", "512"));
        enumeration<qzsp::CacheMode>(d.cacheMode, r.get("CacheMode", "none"));
        cacheRows(d, r);
    });
}

void init(QzLsfsDevice& d, const qzsp::LsfsDevice& r)
{
    rows(d, [&] {
        init(d.head, r);
        enumeration<qzsp::LsfsMountStatus>(d.mountStatus, r.get("MountStatus", ""));
        stoul(d.mountProgress, r.get("MountProgress", "0"));
        flag(d.snapshotsDisabled, r.get("SnapshotsDisabled", ""));
        copy(d.dataPath, r.get("DataPath", ""));
        copy(d.metadataPath, r.get("MetadataPath", ""));
        // The action list is built as a temporary from the record's text and copied into C
        // entries. It is stored only when complete, so after a failure inside it the guard finds
        // count 0 and a null block.
        init(d.availableActions, qzsp::LsfsActions(r.get("AvailableActions", "")));
        // Number rows whose second argument to get is "" rather than "0" offer no usable number to
        // fall back on: std::stoull and std::stoul throw std::invalid_argument on an empty text,
        // and the device is refused. Flag rows with "" differ, since an empty text simply gives 0.
        stoull(d.dataCacheSize, r.get("DataCacheSize", ""));
        stoull(d.metadataCacheSize, r.get("MetadataCacheSize", "0"));
        flag(d.cacheMetadata, r.get("CacheMetadata", ""));
        flag(d.verifyData, r.get("VerifyData", ""));
        flag(d.supportDeletion, r.get("SupportDeletion", ""));
        stoul(d.blockSize, r.get("BlockSize", ""));
        value(d.hashType, r.HashType());
        flag(d.isReplicationRunning, r.get("IsReplicationRunning", "false"));
        copy(d.replicaDataPath, r.get("ReplicaDataPath", ""));
        enumeration<qzsp::LsfsReplState>(d.replicaDataState, r.get("ReplicaDataState", "2"));
        enumeration<qzsp::LsfsDeviceMode>(d.mode, r.get("mode", ""));
        flag(d.isReplicaOffLine, r.get("IsReplicaOffLine", ""));
        flag(d.autoDefrag, r.get("AutoDefrag", ""));
        flag(d.deduplicationEnabled, r.get("DeduplicationEnabled", ""));
        stoi(d.lun, r.get("lun", ""));
        flag(d.isDeviceASnapshot, r.get("IsDeviceASnapshot", ""));
        copy(d.lastSnapshotID, r.get("LastSnapshotID", ""));
        flag(d.snapshotInProgress, r.get("SnapshotInProgress", ""));
        // The record's accessor returns a value that needs no text conversion here. The assignment
        // still belongs inside the guard, so that an exception from an accessor would release the
        // texts made above.
        d.snapshotOffset = r.SnapshotOffset();
        copy(d.snapshotName, r.get("SnapshotName", ""));
        copy(d.snapshotDescription, r.get("SnapshotDescription", ""));
        d.snapshotTime = r.SnapshotTime();
        copy(d.dedupRatio, r.get("DedupRatio", ""));
        d.deviceFragmentationRatio = r.DeviceFragmentationRatio();
        d.devicePhysicalSize = r.DevicePhysicalSize();
        d.deviceUserDataSize = r.DeviceUserDataSize();
        d.deviceMetadataSize = r.DeviceMetadataSize();
        flag(d.isDefragExecuted, r.get("IsDefragExecuted", ""));
        stoul(d.defragProgress, r.get("DefragProgress", "0"));
        enumeration<qzsp::CacheMode>(d.pmCacheMode, r.get("PMCacheMode", ""));
        d.pmCacheSizeMB = r.PMCacheSizeMB();
        d.numberOfWorkerThreads = r.NumberOfWorkerThreads();
        copy(d.performanceHealthStatus, r.get("PerformanceHealthStatus", ""));
        stoul(d.imageSizeLow, r.get("ImageSizeLow", ""));
        stoul(d.imageSizeHigh, r.get("ImageSizeHigh", ""));
        enumeration<qzsp::SectorSize>(d.sectorSize, r.get("SectorSize", ""));
        enumeration<qzsp::SectorSize>(d.phySectorSize, r.get("PhySectorSize", ""));
        enumeration<qzsp::CacheMode>(d.cacheMode, r.get("CacheMode", ""));
        // From here the rows match cacheRows except for l2CacheSizeMB, which comes from
        // r.cacheSize2(). LSFS does not call cacheRows, so a change to the shared rows has to be
        // repeated here.
        stoull(d.cacheSizeMB, r.get("CacheSizeMB", "0"));
        stoul(d.cacheBlockExpiryPeriodMS, r.get("CacheBlockExpiryPeriodMS", "0"));
        stoul(d.l1CachePercentOfUsage, r.get("L1CachePercentOfUsage", "0"));
        stoul(d.l1CachePercentOfHits, r.get("L1CachePercentOfHits", "0"));
        enumeration<qzsp::CacheMode>(d.l2CacheMode, r.get("L2CacheMode", "none"));
        d.l2CacheSizeMB = r.cacheSize2();
        stoul(d.l2CachePercentOfUsage, r.get("L2CachePercentOfUsage", "0"));
        stoul(d.l2CachePercentOfHits, r.get("L2CachePercentOfHits", "0"));
    });
}

void init(QzRamDisk& d, const qzsp::RamDisk& r)
{
    // The kind owns no text itself, yet the guard is needed: when "size" fails to convert, the
    // head is already complete and only deinit(QzRamDisk) releases its ten texts.
    rows(d, [&] {
        init(d.head, r);
        stoul(d.size, r.get("size", ""));
        enumeration<qzsp::SectorSize>(d.sectorSize, r.get("SectorSize", ""));
        enumeration<qzsp::SectorSize>(d.phySectorSize, r.get("PhySectorSize", ""));
    });
}

void init(QzLwcDevice& d, const qzsp::LwcDevice& r)
{
    rows(d, [&] {
        init(d.head, r);
        stoull(d.flags, r.get("flags", ""));
        copy(d.dataPath, r.get("DataPath", ""));
        copy(d.page, r.get("page", ""));
        copy(d.mapping, r.get("mapping", ""));
        copy(d.clock, r.get("clock", ""));
        stoul(d.imageSizeLow, r.get("ImageSizeLow", ""));
        stoul(d.imageSizeHigh, r.get("ImageSizeHigh", ""));
        enumeration<qzsp::SectorSize>(d.sectorSize, r.get("SectorSize", ""));
        enumeration<qzsp::SectorSize>(d.phySectorSize, r.get("PhySectorSize", ""));
        enumeration<qzsp::CacheMode>(d.cacheMode, r.get("CacheMode", ""));
        // A throw from the shared rows passes through to this guard, which releases the head and
        // the four texts copied above.
        cacheRows(d, r);
    });
}

void init(QzHaDevice& d, const qzsp::HaDevice& r)
{
    rows(d, [&] {
        init(d.head, r);
        // Only the copy rows make memory in this long table, and they are scattered between
        // numbers and flags. deinit(QzHaDevice) names the same three fields, so a new copy row
        // here needs its field added there, or its text leaks.
        copy(d.haSerialidString, r.get("ha_serialid_string", ""));
        enumeration<qzsp::HaSyncStatus>(d.haSynchStatus, r.get("ha_synch_status", "0"));
        stoul(d.haSynchPercent, r.get("ha_synch_percent", "0"));
        enumeration<qzsp::HaSyncType>(d.haSynchType, r.get("ha_synch_type", "0"));
        stoul(d.haSyncElapsedTime, r.get("ha_sync_elapsed_time", "0"));
        stoul(d.haSyncEstimatedTime, r.get("ha_sync_estimated_time", "0"));
        stoul(d.haPriority, r.get("ha_priority", "0"));
        flag(d.haIsNodeRemovedFromPartners, r.get("ha_is_node_removed_from_partners", "false"));
        flag(d.haIsStorageExtendSupported, r.get("ha_is_storage_extend_supported", "false"));
        flag(d.haIsStorageSnapshotSupported, r.get("ha_is_storage_snapshot_supported", "false"));
        flag(d.haIsStorageDeviceReady, r.get("ha_is_storage_device_ready", "false"));
        flag(d.haIsStorageDeviceReadonly, r.get("ha_is_storage_device_readonly", "false"));
        flag(d.haIsSMISHidden, r.get("ha_is_SMISHidden", "false"));
        flag(d.haAutosynchEnabled, r.get("ha_autosynch_enabled", "false"));
        flag(d.haWaitOnAutosynch, r.get("ha_wait_on_autosynch", "false"));
        stoul(d.haAutoSyncPriority, r.get("ha_auto_sync_priority", "0"));
        enumeration<qzsp::HaMnModeStatus>(d.haMaintenanceMode, r.get("ha_maintenance_mode", "0"));
        stoul(d.haSyncTrafficShare, r.get("ha_sync_traffic_share", "0"));
        enumeration<qzsp::HaAluaAccState>(d.haAluaGroupNodeState, r.get("ha_alua_group_node_state", "255"));
        flag(d.haTracker, r.get("ha_tracker", "false"));
        flag(d.haTrackerFrozen, r.get("ha_tracker_frozen", "false"));
        copy(d.haTrackerSnapshotsStorage, r.get("ha_tracker_snapshots_storage", ""));
        stoull(d.haTrackerMountTime, r.get("ha_tracker_mount_time", "0"));
        copy(d.haTrackerMountSnapshot, r.get("ha_tracker_mount_snapshot", ""));
        enumeration<qzsp::HaReplStatus>(d.haTrackerStatus, r.get("ha_tracker_status", "-1"));
        stoul(d.haTrackerPending, r.get("ha_tracker_pending", "0"));
        stoull(d.haTrackerReplicated, r.get("ha_tracker_replicated", "0"));
        stoull(d.haTrackerReplicating, r.get("ha_tracker_replicating", "0"));
        stoull(d.haTrackerScheduled, r.get("ha_tracker_scheduled", "0"));
        enumeration<qzsp::HaNodeType>(d.haNodeType, r.get("ha_node_type", "0"));
        stoul(d.imageSizeLow, r.get("ImageSizeLow", "0"));
        stoul(d.imageSizeHigh, r.get("ImageSizeHigh", "0"));
        enumeration<qzsp::SectorSize>(d.sectorSize, r.get("SectorSize", "512"));
        enumeration<qzsp::SectorSize>(d.phySectorSize, r.get("PhySectorSize", "512"));
        enumeration<qzsp::CacheMode>(d.cacheMode, r.get("CacheMode", "none"));
        stoull(d.cacheSizeMB, r.get("CacheSizeMB", "0"));
        stoul(d.cacheBlockExpiryPeriodMS, r.get("CacheBlockExpiryPeriodMS", "0"));
        stoul(d.haPartnerNodesCount, r.get("ha_partner_nodes_count", "0"));
        enumeration<qzsp::HaFailoverType>(d.haFailoverConfigType, r.get("ha_failover_config_type", "0"));
    });
}

void init(QzVtlDevice& d, const qzsp::VtlDevice& r)
{
    rows(d, [&] {
        init(d.head, r);
        stoi(d.driveType, r.get("driveType", ""));
        stoi(d.slotstrans, r.get("slotstrans", ""));
        stoi(d.slotsdrive, r.get("slotsdrive", ""));
        stoi(d.slotsimpexp, r.get("slotsimpexp", ""));
        stoi(d.slotsstorage, r.get("slotsstorage", ""));
        stoi(d.slotsavailable, r.get("slotsavailable", ""));
        copy(d.offlineshelf, r.get("offlineshelf", ""));
        // The text is split at ";" and each part becomes one QzTapeInfo. With two parts, a block
        // of two items is made; if the second fails, its own guard clears it, list releases the
        // first and the block, and this guard then frees offlineshelf and the head.
        init(d.tapesinfo, qzsp::TapesInfoList(qzsp::split<qzsp::TapeInfo>(r.get("tapesinfo", ""), ";")));
        // From this row on the tape list is in place, so a later failure also has to release
        // tapesinfo, which deinit(QzVtlDevice) does.
        stoi(d.tapesfree, r.get("tapesfree", ""));
        stoi(d.tapesincloud, r.get("tapesincloud", ""));
        stoi(d.cloudreplicatorready, r.get("cloudreplicatorready", ""));
        flag(d.createTapeOnExport, r.get("createTapeOnExport", "false"));
        copy(d.awskey, r.get("awskey", ""));
        copy(d.awsregion, r.get("awsregion", ""));
        copy(d.awssecretkey, r.get("awssecretkey", ""));
        copy(d.awsbucket, r.get("awsbucket", ""));
        copy(d.serviceurl, r.get("serviceurl", ""));
        flag(d.awsready, r.get("awsready", "false"));
        stoi(d.replicationtarget, r.get("replicationtarget", "0"));
        stoi(d.timestart, r.get("timestart", "0"));
        stoi(d.timeglassier, r.get("timeglassier", "0"));
        stoi(d.timearchieve, r.get("timearchieve", "0"));
        stoi(d.timedelete, r.get("timedelete", "0"));
    });
}

void init(QzDiskBridge& d, const qzsp::DiskBridge& r)
{
    // No guard is needed while the head is the only thing filled, because the head's init cleans
    // up after itself. Any row added after this call would need rows() around both.
    init(d.head, r);
}

void init(QzVirtualDvd& d, const qzsp::VirtualDvd& r)
{
    rows(d, [&] {
        init(d.head, r);
        copy(d.file, r.get("file", ""));
        copy(d.type, r.get("type", ""));
        flag(d.buffering, r.get("buffering", ""));
        copy(d.share, r.get("share", ""));
        // As the last row this can fail with everything else already made; the guard then releases
        // file, type, share and the head.
        stoul(d.sessions, r.get("sessions", ""));
    });
}

// --- Nested lists. ---------------------------------------------------------

void init(QzLsfsActions& dst, const qzsp::LsfsActions& src)
{
    // The entry needs no guard of its own: copy is the only step that allocates, and if it throws,
    // the name is still null. The entries completed before it are released by list through
    // deinit(QzLsfsActionEntry).
    list(dst.count, dst.items, src, [](QzLsfsActionEntry& entry, const auto& action) {
        copy(entry.name, action.first);
        entry.enabled = action.second ? 1 : 0;
    });
}

void init(QzTapesInfoList& dst, const qzsp::TapesInfoList& src)
{
    // With no converter given, list uses ByInit, so each item goes through init(QzTapeInfo&) and
    // its guard. A failing item is therefore already empty when list releases the ones before it.
    list(dst.count, dst.items, src);
}

void init(QzTapeInfo& d, const qzsp::TapeInfo& v)
{
    // Six groups become owned texts, while group 6 becomes a 0 or 1 byte and owns nothing. A group
    // that took no part in the match is read as "".
    rows(d, [&] {
        copy(d.group1, group(v, 1));
        copy(d.group2, group(v, 2));
        copy(d.group3, group(v, 3));
        copy(d.group4, group(v, 4));
        copy(d.group5, group(v, 5));
        flag(d.group6, group(v, 6));
        copy(d.group7, group(v, 7));
    });
}

// --- Release: every text and nested list; a kind releases its head too. ----

void deinit(const QzDevice& d)
{
    // The ten fields here are exactly those the head's init fills with copy. The structure is
    // const, so the pointers keep their old values; a second call would free them again unless the
    // structure is zeroed in between, as rows() does.
    for (char* text : {d.deviceName, d.deviceId, d.serialId, d.eui64Id, d.naa64Id, d.deviceHeaderPath, d.targetName,
                       d.targetId, d.parent, d.storage})
        freeStr(text);
}

void deinit(const QzImgDevice& d)
{
    // Each kind has to release its head explicitly, because deinitDev calls only the kind's own
    // deinit for the tag.
    deinit(d.head);
    freeStr(d.file);
}

void deinit(const QzLsfsDevice& d)
{
    deinit(d.head);
    for (char* text : {d.dataPath, d.metadataPath, d.replicaDataPath, d.lastSnapshotID, d.snapshotName,
                       d.snapshotDescription, d.dedupRatio, d.performanceHealthStatus})
        freeStr(text);
    // The nested list owns a block and a name per entry, so it needs its own deinit rather than
    // freeStr.
    deinit(d.availableActions);
}

void deinit(const QzRamDisk& d)
{
    deinit(d.head);
}

void deinit(const QzLwcDevice& d)
{
    deinit(d.head);
    for (char* text : {d.dataPath, d.page, d.mapping, d.clock})
        freeStr(text);
}

void deinit(const QzHaDevice& d)
{
    deinit(d.head);
    // The remaining fields of this kind are numbers and flags stored in place, with nothing to
    // free.
    for (char* text : {d.haSerialidString, d.haTrackerSnapshotsStorage, d.haTrackerMountSnapshot})
        freeStr(text);
}

void deinit(const QzVtlDevice& d)
{
    deinit(d.head);
    for (char* text : {d.offlineshelf, d.awskey, d.awsregion, d.awssecretkey, d.awsbucket, d.serviceurl})
        freeStr(text);
    // Releases the texts of each tape and then the block that holds the tapes. An empty list has
    // count 0 and a null block, which release accepts.
    deinit(d.tapesinfo);
}

void deinit(const QzDiskBridge& d)
{
    deinit(d.head);
}

void deinit(const QzVirtualDvd& d)
{
    deinit(d.head);
    for (char* text : {d.file, d.type, d.share})
        freeStr(text);
}

void deinit(const QzLsfsActions& actions)
{
    // ByDeinit sends each entry to the deinit below before the block itself is freed; the order
    // matters because the names are reached through the block.
    release(actions.count, actions.items);
}

void deinit(const QzLsfsActionEntry& action)
{
    freeStr(action.name);
}

void deinit(const QzTapesInfoList& tapes)
{
    release(tapes.count, tapes.items);
}

void deinit(const QzTapeInfo& t)
{
    // group6 is missing on purpose of its type: it is a flag byte, not a pointer.
    for (char* text : {t.group1, t.group2, t.group3, t.group4, t.group5, t.group7})
        freeStr(text);
}

// --- Allocation and release of a whole device block. ----------------------

template <class K, class R> QzDevice* allocDev(std::shared_ptr<qz::Device> device)
{
    // One block holds the whole kind. allocMem zero-fills it, which the guards in init depend on
    // when they release a partly filled structure.
    K* const block = static_cast<K*>(allocMem(sizeof(K)));
    try {
        // The device object must be of the record kind (a cross-cast past the
        // model's classes); std::bad_cast otherwise.
        (void)dynamic_cast<const R&>(static_cast<const qzsp::Device&>(*device));
        // One consistent copy of the record, taken under the device's mutex,
        // so that every field comes from the same refresh.
        const R record(device->record());
        // If this throws, init has already released the contents, so the catch below frees only
        // the block.
        init(*block, record);
        // The tag must name the structure just filled: a refresh may have
        // changed the type text since the object was built as its kind.
        const DeviceKind* kind = kindOf(headOf(*block).deviceType);
        // Release addresses identify the structure. If a QzImgDevice was filled but the record's
        // type now reads 1, row 1 has releaseAs<QzLsfsDevice> and the block is refused; otherwise
        // deinitDev would later read it with the wrong layout. Tags 8, 9 and 10 share
        // releaseAs<QzDevice>, so a change among them is accepted.
        if (!kind || kind->release != &releaseAs<K>) {
            // init has succeeded by now and its guard is gone, so the contents must be released
            // here; the catch frees the block alone.
            deinit(*static_cast<const K*>(block));
            throw std::runtime_error("QZAPI:allocDev: Unknown device type");
        }
    } catch (...) {
        freeMem(block);
        throw;
    }
    // The head is the first member, so this pointer equals the block's address. freeDev relies on
    // that when it passes the head pointer to freeMem.
    return &headOf(*block);
}

// The template body lives in this source file, so these instantiations provide the exported
// symbols for use elsewhere. Nine suffice for the eleven table rows, since the last three rows
// share the QzDevice one.
template QZ_EXPORT QzDevice* allocDev<QzDevice, qzsp::Device>(std::shared_ptr<qz::Device>);
template QZ_EXPORT QzDevice* allocDev<QzImgDevice, qzsp::ImgDevice>(std::shared_ptr<qz::Device>);
template QZ_EXPORT QzDevice* allocDev<QzLsfsDevice, qzsp::LsfsDevice>(std::shared_ptr<qz::Device>);
template QZ_EXPORT QzDevice* allocDev<QzRamDisk, qzsp::RamDisk>(std::shared_ptr<qz::Device>);
template QZ_EXPORT QzDevice* allocDev<QzLwcDevice, qzsp::LwcDevice>(std::shared_ptr<qz::Device>);
template QZ_EXPORT QzDevice* allocDev<QzHaDevice, qzsp::HaDevice>(std::shared_ptr<qz::Device>);
template QZ_EXPORT QzDevice* allocDev<QzVtlDevice, qzsp::VtlDevice>(std::shared_ptr<qz::Device>);
template QZ_EXPORT QzDevice* allocDev<QzDiskBridge, qzsp::DiskBridge>(std::shared_ptr<qz::Device>);
template QZ_EXPORT QzDevice* allocDev<QzVirtualDvd, qzsp::VirtualDvd>(std::shared_ptr<qz::Device>);

QzDevice* allocDev(std::shared_ptr<qz::Device> device)
{
    // The device must not be null. The type read here only picks the builder; the builder then
    // checks the type in its own copy of the record, so a change between the two reads ends in an
    // exception rather than a mislabelled block.
    const DeviceKind* kind = kindOf(static_cast<std::int32_t>(device->type()));
    if (!kind)
        throw std::runtime_error("QZAPI:allocDev: Unknown device type");
    return kind->alloc(device);
}

void deinitDev(QzDevice* device)
{
    // The device must not be null and must be the head of a complete structure of the kind its tag
    // names. An unknown tag throws before anything is released.
    const DeviceKind* kind = kindOf(device->deviceType);
    if (!kind)
        throw std::runtime_error("QZAPI:deinitDev: Unknown device type");
    kind->release(*device);
}

void freeDev(QzDevice* device)
{
    if (!device)
        return;
    // The contents go first, because both the tag and the pointers to release are read from the
    // block that freeMem gives back.
    deinitDev(device);
    freeMem(device);
}

// The layouts C callers compile against (x86-64).
static_assert(sizeof(QzDevice) == 120);
// The head takes the first 120 bytes, leaving 88 for the image-file fields. A field change that
// alters the total stops the build, but swapping two fields of equal size would not, so the field
// order needs care of its own.
static_assert(sizeof(QzImgDevice) == 208);
// Here 168 bytes follow the 120-byte head.
static_assert(sizeof(QzHaDevice) == 288);

} // namespace qzapi
