// Structures of targets, HA partners, server and file information.

#include <memory>

#include "api/qzapi.h"
#include "api/qzapiConvert.h"
#include "protocol/qzspRecords.h"
#include "protocol/qzspTypes.h"

namespace qzapi {

using namespace conv;

// Fills the C block from the record's text values. What copy stores is owned by the block, so each
// field written with copy needs its place in the matching deinit; a new text field has to be added
// in both.
void init(QzTarget& d, const qzsp::Target& r)
{
    rows(d, [&] {
        copy(d.targetName, r.get("TargetName", ""));
        copy(d.targetId, r.get("TargetId", ""));
        copy(d.targetAlias, r.get("TargetAlias", ""));
        flag(d.clustered, r.get("clustered", ""));
        stoi(d.targetNumaNode, r.get("TargetNumaNode", ""));
        // The value "disk1,disk2" becomes an array of two names, which deinit releases apart from
        // the single texts.
        init(d.targetDevices, r.devices()); // "TargetDevices" cut at every ","
        copy(d.targetLuns, r.get("TargetLuns", ""));
        // The fallback "0" makes a target without this key report LUN 0, while the other numbers
        // here hand their helper an empty text.
        stoi(d.targetLun, r.get("TargetLun", "0"));
        copy(d.targetLunId, r.get("TargetLunId", ""));
        copy(d.eui64Id, r.get("Eui64Id", ""));
        copy(d.naa64Id, r.get("Naa64Id", ""));
        copy(d.deviceId, r.get("DeviceId", ""));
        copy(d.deviceLun, r.get("DeviceLun", ""));
        // Kept as text, unlike targetNumaNode above, so it is on the list of strings to free.
        copy(d.lunNumaNode, r.get("LunNumaNode", ""));
    });
}

// Every key goes through the virtual get, so a partner view reads its own
// prefixed keys of the HA device's record.
void init(QzHaPartner& d, const qzsp::HaPartner& r)
{
    rows(d, [&] {
        copy(d.targetName, r.get("target_name", ""));
        stoul(d.priority, r.get("priority", ""));
        enumeration<qzsp::HaNodeType>(d.type, r.get("type", ""));
        copy(d.storageDeviceType, r.get("storage_device_type", ""));
        // The value is one text that describes several channels. It is parsed into a list first,
        // and init then builds one QzHaChannelInfo per entry; the heartbeat channels take the same
        // path.
        init(d.syncChannels, qzsp::parse<qzsp::HaPartChannelsInfo>(r.get("sync_channels", "")));
        init(d.heartbeatChannels, qzsp::parse<qzsp::HaPartChannelsInfo>(r.get("heartbeat_channels", "")));
        flag(d.isExistSyncValidConnection, r.get("is_exist_sync_valid_connection", ""));
        flag(d.isExistHeartbeatValidConnection, r.get("is_exist_heartbeat_valid_connection", ""));
        enumeration<qzsp::HaSyncStatus>(d.syncStatus, r.get("sync_status", ""));
        stoul(d.syncPercent, r.get("sync_percent", ""));
        enumeration<qzsp::HaSyncType>(d.syncType, r.get("sync_type", ""));
        stoul(d.syncElapsedTime, r.get("sync_elapsed_time", ""));
        stoul(d.syncEstimatedTime, r.get("sync_estimated_time", ""));
        flag(d.trackerFrozen, r.get("tracker_frozen", ""));
        copy(d.trackerSnapshotsStorage, r.get("tracker_snapshots_storage", ""));
        stoull(d.trackerMountTime, r.get("tracker_mount_time", ""));
        copy(d.trackerMountSnapshot, r.get("tracker_mount_snapshot", ""));
        enumeration<qzsp::AuthType>(d.authChapType, r.get("auth_chap_type", ""));
        copy(d.authChapLogin, r.get("auth_chap_login", ""));
        copy(d.authChapPassword, r.get("auth_chap_password", ""));
        copy(d.authMutualChapName, r.get("auth_mutual_chap_name", ""));
        copy(d.authMutualChapSecret, r.get("auth_mutual_chap_secret", ""));
    });
}

// Serves callers that hold partners by shared pointer, such as QzAddHaPartner and QzGetHaPartners.
// Passing *src by reference keeps its real type, on which the virtual get depends; src must not be
// null, as it is not tested.
void init(QzHaPartner& dst, std::shared_ptr<qzsp::HaPartner> src)
{
    init(dst, *src);
}

// The count and the items belong together: deinit hands the same pair to release, so neither may
// be changed alone.
void init(QzHaPartChannelsInfo& dst, const qzsp::HaPartChannelsInfo& src)
{
    list(dst.count, dst.items, src);
}

void init(QzHaChannelInfo& d, const qzsp::HaChannelInfo& v)
{
    // Owns nothing, so a failed row leaves nothing to release.
    rows(d, [&] {
        // Group 1 is itself a text with structure, so it is parsed a second time into an IpAddress
        // before its octets are stored.
        init(d.address, qzsp::parse<qzsp::IpAddress>(group(v, 1)));
        toUShort(d.port, group(v, 2));
        flag(d.flag, group(v, 3));
    });
}

void init(QzIpAddress& d, const qzsp::IpAddress& v)
{
    rows(d, [&] {
        toShort(d.octet1, group(v, 1));
        toShort(d.octet2, group(v, 2));
        toShort(d.octet3, group(v, 3));
        toShort(d.octet4, group(v, 4));
    });
}

// Two texts are owned by the block, the architecture and the service pack; the rest are plain
// numbers. The widths differ by field: counts and version parts go through toUShort, memory sizes
// and the time through stoull.
void init(QzSystemInfo& d, const qzsp::SystemInfo& r)
{
    rows(d, [&] {
        copy(d.architecture, r.get("Architecture", ""));
        toUShort(d.cpuCount, r.get("CPUCount", ""));
        toUShort(d.osMajorVersion, r.get("OSMajorVersion", ""));
        toUShort(d.osMinorVersion, r.get("OSMinorVersion", ""));
        stoul(d.buildNumber, r.get("BuildNumber", ""));
        copy(d.servicePack, r.get("ServicePack", ""));
        stoull(d.ramTotal, r.get("RAMTotal", ""));
        stoull(d.ramAvailable, r.get("RAMAvailable", ""));
        stoull(d.systemTime, r.get("SystemTime", ""));
    });
}

void init(QzNetInterface& d, const qzsp::NetInterface& r)
{
    rows(d, [&] {
        copy(d.address, r.get("address", ""));
        copy(d.mask, r.get("mask", ""));
        toUShort(d.port, r.get("port", ""));
        stoull(d.speed, r.get("speed", ""));
        copy(d.mac, r.get("mac", ""));
    });
}

// The fields follow the order of the parsed groups, so a change to the DirItem pattern that moves
// a group changes what C callers read.
void init(QzDirItem& d, const qzsp::DirItem& v)
{
    rows(d, [&] {
        copy(d.group1, group(v, 1));
        copy(d.group2, group(v, 2));
        copy(d.group3, group(v, 3));
    });
}

void init(QzVolumeProps& d, const qzsp::VolumeProps& r)
{
    rows(d, [&] {
        copy(d.name, r.get("Name", ""));
        enumeration<qzsp::SectorSize>(d.bytesPerLogicalSector, r.get("BytesPerLogicalSector", ""));
        enumeration<qzsp::SectorSize>(d.bytesPerPhysicalSector, r.get("BytesPerPhysicalSector", ""));
        // Missing keys get a definite value from here on: offset 0, not an SSD, not thin
        // provisioned. The two sector sizes above have no such default and pass an empty text to
        // their conversion.
        stoul(d.bytesOffsetForSectorAlignment, r.get("BytesOffsetForSectorAlignment", "0"));
        flag(d.ssd, r.get("SSD", "false"));
        flag(d.thinProvisioned, r.get("ThinProvisioned", "false"));
    });
}

void init(QzServiceInfoBanner& d, const qzsp::ServiceInfoBanner& v)
{
    rows(d, [&] {
        copy(d.group1, group(v, 1));
        copy(d.group2, group(v, 2));
        copy(d.group3, group(v, 3));
        copy(d.group4, group(v, 4));
        copy(d.group5, group(v, 5));
    });
}

// Frees what init allocated, not the block itself. The structure is const, so the freed pointers
// remain in it: it must not be read or passed here again.
void deinit(const QzTarget& d)
{
    for (char* text : {d.targetName, d.targetId, d.targetAlias, d.targetLuns, d.targetLunId, d.eui64Id, d.naa64Id,
                       d.deviceId, d.deviceLun, d.lunNumaNode})
        freeStr(text);
    deinit(d.targetDevices);
}

// The eight texts here are the ones that init stores with copy. The two channel lists are released
// separately because they are nested blocks.
void deinit(const QzHaPartner& d)
{
    for (char* text : {d.targetName, d.storageDeviceType, d.trackerSnapshotsStorage, d.trackerMountSnapshot,
                       d.authChapLogin, d.authChapPassword, d.authMutualChapName, d.authMutualChapSecret})
        freeStr(text);
    deinit(d.syncChannels);
    deinit(d.heartbeatChannels);
}

void deinit(const QzHaPartChannelsInfo& channels)
{
    release(channels.count, channels.items);
}

void deinit(const QzHaChannelInfo& channel)
{
    deinit(channel.address);
}

// Four plain numbers own no memory. The empty function lets deinit of a channel treat its address
// like any other nested block.
void deinit(const QzIpAddress&)
{
}

void deinit(const QzSystemInfo& d)
{
    freeStr(d.architecture);
    freeStr(d.servicePack);
}

void deinit(const QzNetInterface& d)
{
    for (char* text : {d.address, d.mask, d.mac})
        freeStr(text);
}

void deinit(const QzDirItem& d)
{
    for (char* text : {d.group1, d.group2, d.group3})
        freeStr(text);
}

// The name is the one allocated field; sector sizes, offset and flags live in the block.
void deinit(const QzVolumeProps& d)
{
    freeStr(d.name);
}

void deinit(const QzServiceInfoBanner& d)
{
    for (char* text : {d.group1, d.group2, d.group3, d.group4, d.group5})
        freeStr(text);
}

// The layouts C callers compile against (x86-64).
static_assert(sizeof(QzTarget) == 112);
// Eight text pointers take 64 of these bytes. A field added or widened changes the size or the
// offsets that compiled callers rely on, so a failure here means a break of the C ABI.
static_assert(sizeof(QzHaPartner) == 152);

} // namespace qzapi
