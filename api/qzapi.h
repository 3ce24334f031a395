#ifndef QZ_API_QZAPI_H
#define QZ_API_QZAPI_H

/*
 * Public C interface of libqz. Every function returns a QZErrCode (0 on
 * success); after a failure the calling thread can read the code and a
 * message with QzGetLastErrorCode and QzGetLastErrorMessage.
 */

#include <stddef.h>
#include <stdint.h>

#include "api/qzExport.h"

#ifdef __cplusplus
#define QZ_ENUM32(name) enum name : int32_t
extern "C" {
#else
#define QZ_ENUM32(name) typedef enum name
#endif

/* Result of every call: 0, -1, or an errno value in the Windows C runtime's
 * numbering (for instance 22 invalid argument, 104 bad message, 107
 * connection refused, 138 timed out, 140 would block). */
QZ_ENUM32(QZErrCode){
    QZ_OK = 0,
    QZ_FAILED = -1,
    QZ_ERR_NOENT = 2,
    QZ_ERR_INVAL = 22,
    QZ_ERR_CODE_MIN = -2147483647 - 1, /* any 32-bit value is a valid code */
    QZ_ERR_CODE_MAX = 2147483647
}
#ifndef __cplusplus
QZErrCode
#endif
;

/* An open connection: opaque, never null while valid. */
typedef void* QzHandle;

/* Connects to a management service ("host" or "host:port", default port
 * 3261) and logs in; an empty login is "root", an empty password the
 * library's configured default. A login holding a blank, a tab or a line
 * break is refused with 22 before connecting. On success *out receives the handle;
 * on failure nothing is written. Connects run one at a time, and every other
 * call waits while one runs: a logger callback must not call the library. */
QZ_EXPORT QZErrCode QzConnect(const char* address, const char* login, const char* password, QzHandle* out);
/* Closes a connection (nothing is sent to the service); 2 when the handle
 * is not open. A call still running on the handle completes first. */
QZ_EXPORT QZErrCode QzCloseHandle(QzHandle handle);

/* The calling thread's last result code. */
QZ_EXPORT QZErrCode QzGetLastErrorCode(void);
/* A heap copy of the calling thread's last message (release it with
 * QzFreeString, or free); null when the copy cannot be allocated. */
QZ_EXPORT char* QzGetLastErrorMessage(void);

/* --- Result structures and their release --- */

/*
 * Every structure, list and text below is handed out by the library on the C
 * heap and belongs to the caller, who releases it once with the QzFree...
 * function named at the function that returned it (texts may also be
 * released with free). Texts are NUL-terminated copies, never shared: a value
 * the service left out is the empty text, not a null pointer. A list with no
 * items has count 0 and items null. Flags are 0 or 1; fields marked with an
 * enumeration name hold that protocol enumeration's number.
 */

/* A counted result list. The function that returns one says what its items
 * are; itemKind records it for QzFreeArray. */
typedef enum QzArrayKind {
    QZ_ARRAY_UNKNOWN = 0,       /* not filled by the library */
    QZ_ARRAY_DEVICES = 1,       /* items: QzDevice* [count], each its own block */
    QZ_ARRAY_TARGETS = 2,       /* items: QzTarget [count] */
    QZ_ARRAY_NET_INTERFACES = 3, /* items: QzNetInterface [count] */
    QZ_ARRAY_DIR_ITEMS = 4,     /* items: QzDirItem [count] */
    QZ_ARRAY_HA_PARTNERS = 5,   /* items: QzHaPartner [count] */
    QZ_ARRAY_STRINGS = 6        /* items: char* [count] */
} QzArrayKind;

typedef struct QzArray {
    uint32_t count;
    uint32_t itemKind; /* a QzArrayKind */
    void* items;       /* null when count is 0 */
} QzArray;

/* Lists of texts inside structures (QzTarget.targetDevices, ...). */
typedef struct QzStrList {
    uint32_t count;
    char** items;
} QzStrList;

typedef struct QzItfsList {
    uint32_t count;
    char** items;
} QzItfsList;

/* Device tags (QzDevice.deviceType) and the structure each block really is:
 * 0 QzImgDevice, 1 QzLsfsDevice, 2 QzRamDisk, 3 QzLwcDevice, 4 QzHaDevice,
 * 5 QzVtlDevice, 6 QzDiskBridge, 7 QzVirtualDvd; 8, 9 and 10 (pass-through
 * disks) are a plain QzDevice. Every kind begins with its QzDevice head, so a
 * QzDevice* may be cast to the kind's structure once the tag is read. */
typedef struct QzDevice {
    char* deviceName;
    char* deviceId;
    int32_t deviceType;    /* DeviceType */
    int32_t deviceBusType; /* DeviceBusType */
    char* serialId;
    char* eui64Id;
    char* naa64Id;
    char* deviceHeaderPath;
    uint8_t deviceMounted;
    char* targetName;
    char* targetId;
    char* parent;
    char* storage;
    int32_t state; /* DeviceState */
    uint8_t reservation;
    int32_t deviceNumaNode;
    int32_t scsiAdapter;
    int32_t scsiBus;
    int32_t scsiLun;
} QzDevice;

/* Tag 0: an image-file device. */
typedef struct QzImgDevice {
    QzDevice head;
    uint32_t header;
    char* file;
    uint8_t buffering;
    uint8_t asyncmode;
    uint8_t readonly;
    int32_t deviceState; /* ImgState */
    uint32_t imageSizeLow;
    uint32_t imageSizeHigh;
    int32_t sectorSize;    /* SectorSize: bytes, 0, 512 or 4096 */
    int32_t phySectorSize; /* SectorSize */
    int32_t cacheMode;     /* CacheMode */
    uint64_t cacheSizeMB;
    uint32_t cacheBlockExpiryPeriodMS;
    uint32_t l1CachePercentOfUsage;
    uint32_t l1CachePercentOfHits;
    int32_t l2CacheMode; /* CacheMode */
    uint64_t l2CacheSizeMB;
    uint32_t l2CachePercentOfUsage;
    uint32_t l2CachePercentOfHits;
} QzImgDevice;

/* One available action of an LSFS device and whether it is enabled. */
typedef struct QzLsfsActionEntry {
    char* name;
    uint8_t enabled;
} QzLsfsActionEntry;

/* The available actions of an LSFS device, ordered by name. */
typedef struct QzLsfsActions {
    uint32_t count;
    QzLsfsActionEntry* items;
} QzLsfsActions;

/* Tag 1: a log-structured (LSFS) device. */
typedef struct QzLsfsDevice {
    QzDevice head;
    int32_t mountStatus; /* LsfsMountStatus */
    uint32_t mountProgress;
    uint8_t snapshotsDisabled;
    char* dataPath;
    char* metadataPath;
    QzLsfsActions availableActions;
    uint64_t dataCacheSize;
    uint64_t metadataCacheSize;
    uint8_t cacheMetadata;
    uint8_t verifyData;
    uint8_t supportDeletion;
    uint32_t blockSize;
    int32_t hashType; /* LsfsHashType */
    uint8_t isReplicationRunning;
    char* replicaDataPath;
    int32_t replicaDataState; /* LsfsReplState */
    int32_t mode;             /* LsfsDeviceMode */
    uint8_t isReplicaOffLine;
    uint8_t autoDefrag;
    uint8_t deduplicationEnabled;
    int32_t lun;
    uint8_t isDeviceASnapshot;
    char* lastSnapshotID;
    uint8_t snapshotInProgress;
    uint32_t snapshotOffset;
    char* snapshotName;
    char* snapshotDescription;
    uint64_t snapshotTime;
    char* dedupRatio;
    uint32_t deviceFragmentationRatio;
    uint64_t devicePhysicalSize;
    uint64_t deviceUserDataSize;
    uint64_t deviceMetadataSize;
    uint8_t isDefragExecuted;
    uint32_t defragProgress;
    int32_t pmCacheMode; /* CacheMode */
    int32_t pmCacheSizeMB;
    uint32_t numberOfWorkerThreads;
    char* performanceHealthStatus;
    uint32_t imageSizeLow;
    uint32_t imageSizeHigh;
    int32_t sectorSize;    /* SectorSize */
    int32_t phySectorSize; /* SectorSize */
    int32_t cacheMode;     /* CacheMode */
    uint64_t cacheSizeMB;
    uint32_t cacheBlockExpiryPeriodMS;
    uint32_t l1CachePercentOfUsage;
    uint32_t l1CachePercentOfHits;
    int32_t l2CacheMode; /* CacheMode */
    uint64_t l2CacheSizeMB;
    uint32_t l2CachePercentOfUsage;
    uint32_t l2CachePercentOfHits;
} QzLsfsDevice;

/* Tag 2: a RAM disk. */
typedef struct QzRamDisk {
    QzDevice head;
    uint32_t size;
    int32_t sectorSize;    /* SectorSize */
    int32_t phySectorSize; /* SectorSize */
} QzRamDisk;

/* Tag 3: a cache (LWC) device. */
typedef struct QzLwcDevice {
    QzDevice head;
    uint64_t flags;
    char* dataPath;
    char* page;
    char* mapping;
    char* clock;
    uint32_t imageSizeLow;
    uint32_t imageSizeHigh;
    int32_t sectorSize;    /* SectorSize */
    int32_t phySectorSize; /* SectorSize */
    int32_t cacheMode;     /* CacheMode */
    uint64_t cacheSizeMB;
    uint32_t cacheBlockExpiryPeriodMS;
    uint32_t l1CachePercentOfUsage;
    uint32_t l1CachePercentOfHits;
    int32_t l2CacheMode; /* CacheMode */
    uint64_t l2CacheSizeMB;
    uint32_t l2CachePercentOfUsage;
    uint32_t l2CachePercentOfHits;
} QzLwcDevice;

/* Tag 4: an HA device; its partners come from QzGetHaPartners. */
typedef struct QzHaDevice {
    QzDevice head;
    char* haSerialidString;
    int32_t haSynchStatus; /* HaSyncStatus */
    uint32_t haSynchPercent;
    int32_t haSynchType; /* HaSyncType */
    uint32_t haSyncElapsedTime;
    uint32_t haSyncEstimatedTime;
    uint32_t haPriority;
    uint8_t haIsNodeRemovedFromPartners;
    uint8_t haIsStorageExtendSupported;
    uint8_t haIsStorageSnapshotSupported;
    uint8_t haIsStorageDeviceReady;
    uint8_t haIsStorageDeviceReadonly;
    uint8_t haIsSMISHidden;
    uint8_t haAutosynchEnabled;
    uint8_t haWaitOnAutosynch;
    uint32_t haAutoSyncPriority;
    int32_t haMaintenanceMode; /* HaMnModeStatus */
    uint32_t haSyncTrafficShare;
    int32_t haAluaGroupNodeState; /* HaAluaAccState */
    uint8_t haTracker;
    uint8_t haTrackerFrozen;
    char* haTrackerSnapshotsStorage;
    uint64_t haTrackerMountTime;
    char* haTrackerMountSnapshot;
    int32_t haTrackerStatus; /* HaReplStatus */
    uint32_t haTrackerPending;
    uint64_t haTrackerReplicated;
    uint64_t haTrackerReplicating;
    uint64_t haTrackerScheduled;
    int32_t haNodeType; /* HaNodeType */
    uint32_t imageSizeLow;
    uint32_t imageSizeHigh;
    int32_t sectorSize;    /* SectorSize */
    int32_t phySectorSize; /* SectorSize */
    int32_t cacheMode;     /* CacheMode */
    uint64_t cacheSizeMB;
    uint32_t cacheBlockExpiryPeriodMS;
    uint32_t haPartnerNodesCount;
    int32_t haFailoverConfigType; /* HaFailoverType */
} QzHaDevice;

/* One tape of a virtual tape library: the seven parts of its description. */
typedef struct QzTapeInfo {
    char* group1;
    char* group2;
    char* group3;
    char* group4;
    char* group5;
    uint8_t group6;
    char* group7;
} QzTapeInfo;

/* The tapes of a virtual tape library, in the service's order. */
typedef struct QzTapesInfoList {
    uint32_t count;
    QzTapeInfo* items;
} QzTapesInfoList;

/* Tag 5: a virtual tape library. */
typedef struct QzVtlDevice {
    QzDevice head;
    int32_t driveType;
    int32_t slotstrans;
    int32_t slotsdrive;
    int32_t slotsimpexp;
    int32_t slotsstorage;
    int32_t slotsavailable;
    char* offlineshelf;
    QzTapesInfoList tapesinfo;
    int32_t tapesfree;
    int32_t tapesincloud;
    int32_t cloudreplicatorready;
    uint8_t createTapeOnExport;
    char* awskey;
    char* awsregion;
    char* awssecretkey;
    char* awsbucket;
    char* serviceurl;
    uint8_t awsready;
    int32_t replicationtarget;
    int32_t timestart;
    int32_t timeglassier;
    int32_t timearchieve;
    int32_t timedelete;
} QzVtlDevice;

/* Tag 6: a disk bridge, the head alone. */
typedef struct QzDiskBridge {
    QzDevice head;
} QzDiskBridge;

/* Tag 7: a virtual DVD. */
typedef struct QzVirtualDvd {
    QzDevice head;
    char* file;
    char* type;
    uint8_t buffering;
    char* share;
    uint32_t sessions;
} QzVirtualDvd;

/* An iSCSI target. */
typedef struct QzTarget {
    char* targetName;
    char* targetId;
    char* targetAlias;
    uint8_t clustered;
    int32_t targetNumaNode;
    QzStrList targetDevices; /* device names, in the service's order */
    char* targetLuns;
    int32_t targetLun;
    char* targetLunId;
    char* eui64Id;
    char* naa64Id;
    char* deviceId;
    char* deviceLun;
    char* lunNumaNode;
} QzTarget;

/* A dotted IPv4 address, its four numbers in text order. */
typedef struct QzIpAddress {
    int16_t octet1;
    int16_t octet2;
    int16_t octet3;
    int16_t octet4;
} QzIpAddress;

/* One channel of an HA partner: address, port and the service's flag. */
typedef struct QzHaChannelInfo {
    QzIpAddress address;
    uint16_t port;
    uint8_t flag;
} QzHaChannelInfo;

/* A partner's channels of one kind, in the service's order. */
typedef struct QzHaPartChannelsInfo {
    uint32_t count;
    QzHaChannelInfo* items;
} QzHaPartChannelsInfo;

/* One partner node of an HA device. */
typedef struct QzHaPartner {
    char* targetName;
    uint32_t priority;
    int32_t type; /* HaNodeType */
    char* storageDeviceType;
    QzHaPartChannelsInfo syncChannels;
    QzHaPartChannelsInfo heartbeatChannels;
    uint8_t isExistSyncValidConnection;
    uint8_t isExistHeartbeatValidConnection;
    int32_t syncStatus; /* HaSyncStatus */
    uint32_t syncPercent;
    int32_t syncType; /* HaSyncType */
    uint32_t syncElapsedTime;
    uint32_t syncEstimatedTime;
    uint8_t trackerFrozen;
    char* trackerSnapshotsStorage;
    uint64_t trackerMountTime;
    char* trackerMountSnapshot;
    int32_t authChapType; /* AuthType */
    char* authChapLogin;
    char* authChapPassword;
    char* authMutualChapName;
    char* authMutualChapSecret;
} QzHaPartner;

/* The server's system information. */
typedef struct QzSystemInfo {
    char* architecture;
    uint16_t cpuCount;
    uint16_t osMajorVersion;
    uint16_t osMinorVersion;
    uint32_t buildNumber;
    char* servicePack;
    uint64_t ramTotal;
    uint64_t ramAvailable;
    uint64_t systemTime;
} QzSystemInfo;

/* One network interface of the server. */
typedef struct QzNetInterface {
    char* address;
    char* mask;
    uint16_t port;
    uint64_t speed;
    char* mac;
} QzNetInterface;

/* One directory entry: its name, then the two parts of the rest. */
typedef struct QzDirItem {
    char* group1;
    char* group2;
    char* group3;
} QzDirItem;

/* A volume's properties. */
typedef struct QzVolumeProps {
    char* name;
    int32_t bytesPerLogicalSector;  /* SectorSize: bytes */
    int32_t bytesPerPhysicalSector; /* SectorSize: bytes */
    uint32_t bytesOffsetForSectorAlignment;
    uint8_t ssd;
    uint8_t thinProvisioned;
} QzVolumeProps;

/* The service's greeting banner: name, version, build, bracketed word and
 * the optional last word ("" when the banner has none). */
typedef struct QzServiceInfoBanner {
    char* group1;
    char* group2;
    char* group3;
    char* group4;
    char* group5;
} QzServiceInfoBanner;

/* Release functions: each releases one result and everything it owns; a null
 * pointer does nothing. They never change the thread's last error. */
QZ_EXPORT void QzFreeString(char* text);
/* The array, every item as its itemKind says, and the item block. An array
 * whose kind the library did not set (QZ_ARRAY_UNKNOWN with items) is left
 * alone, since its items cannot be released safely. */
QZ_EXPORT void QzFreeArray(QzArray* array);
/* A device block of any kind; a block whose tag is not a device tag is left
 * alone. */
QZ_EXPORT void QzFreeDevice(QzDevice* device);
QZ_EXPORT void QzFreeTarget(QzTarget* target);
QZ_EXPORT void QzFreeHaPartner(QzHaPartner* partner);
QZ_EXPORT void QzFreeSystemInfo(QzSystemInfo* info);
QZ_EXPORT void QzFreeVersionInfo(QzServiceInfoBanner* banner);
QZ_EXPORT void QzFreeVolumeProps(QzVolumeProps* props);

/* --- Structures without an exported caller --- */

/*
 * No exported function returns these: a C++ caller that holds one of the
 * library's protocol records, values, lists or partner maps fills one with
 * qzapi::init and releases what it owns with qzapi::deinit (declared below).
 * The caller provides the structure, zero-filled, and keeps it until after
 * deinit. The rules of the result structures above hold for them too.
 */

/* The server's storage totals. */
typedef struct QzStorageLimits {
    uint32_t currentTotalStorage;
    uint32_t maxTotalStorage;
    uint32_t availableStorage;
} QzStorageLimits;

/* The login and password of an HA partner. */
typedef struct QzHaPartnerAuthParams {
    char* login;
    char* password;
} QzHaPartnerAuthParams;

/* An event action: its cookie, masks, event code and type. */
typedef struct QzEventActionInfo {
    char* cookie;
    uint32_t maskCode;
    uint32_t maskSeverity;
    uint32_t eventCode;
    char* type;
} QzEventActionInfo;

/* A container: its path, LUN, flags, LUN size and device name. */
typedef struct QzCaskelContainerInfo {
    char* ckContainerPath;
    int32_t lun;
    uint8_t readOnly;
    uint64_t lunSize;
    uint8_t mounted;
    char* deviceName;
} QzCaskelContainerInfo;

/* An HA snapshot. location: 0 local, 1 remote; state: -1 unknown,
 * 0 complete, 1 creating, 2 failed, 3 deleting; type: 0 user, 4 VSS,
 * 8 system, 16 scheduler. */
typedef struct QzHaSnapshotInfo {
    uint32_t id;
    char* name;
    char* description;
    uint64_t date;
    uint32_t flags;
    int32_t location; /* HaSnapshotLocation */
    uint32_t lastErr;
    int32_t state;    /* HaSnapshotState */
    int32_t type;     /* HaSnapshotType */
    int32_t progress; /* -1 when the service gives none */
} QzHaSnapshotInfo;

/* An access-list item ("destanation" is spelled as the service's key). */
typedef struct QzACLItem {
    char* aclId;
    char* name;
    char* source;
    char* destanation;
    char* action;
} QzACLItem;

/* An HA node's host, port and network interfaces. */
typedef struct QzHaNodeItfs {
    char* currentNodeHostName;
    uint16_t currentNodePort;
    QzItfsList currentNodeNetInterfaces;
} QzHaNodeItfs;

/* A NUMA node: number, flag, count ("node:flag:count"). */
typedef struct QzNumaNodeInfo {
    uint16_t group1;
    uint8_t group2;
    uint16_t group3;
} QzNumaNodeInfo;

/* An HA action: its name and whether it is available ("name:flag"). */
typedef struct QzHaActionInfo {
    char* group1;
    uint8_t group2;
} QzHaActionInfo;

/* SCSI inquiry data: vendor, product, revision. group1 is "None" when the
 * text had no vendor field. */
typedef struct QzScsiInquiry {
    char* group1;
    char* group2;
    char* group3;
} QzScsiInquiry;

/* An HA channel "address:type:port:number". */
typedef struct QzHaChannel {
    QzIpAddress address;
    int32_t type; /* HaChannelType: 0 sync, 1 heartbeat */
    uint16_t port;
    int32_t number;
} QzHaChannel;

/* An address and port "address:port". */
typedef struct QzAddrPort {
    QzIpAddress address;
    uint16_t port;
} QzAddrPort;

/* Lists of HA actions and of HA channels, in list order. */
typedef struct QzHaActionsList {
    uint32_t count;
    QzHaActionInfo* items;
} QzHaActionsList;

typedef struct QzHaChannelsList {
    uint32_t count;
    QzHaChannel* items;
} QzHaChannelsList;

/* Per-node HA parameters: one entry per node by ascending key, the node
 * index (0 the node itself, 1 and up its partners). */
typedef struct QzHaPartChannelsEntry {
    int32_t key;
    QzHaChannelsList channels;
} QzHaPartChannelsEntry;

typedef struct QzHaPartChannels {
    uint32_t count;
    QzHaPartChannelsEntry* items;
} QzHaPartChannels;

typedef struct QzHaPartPrioEntry {
    int32_t key;
    int32_t value; /* priority */
} QzHaPartPrioEntry;

typedef struct QzHaPartPrios {
    uint32_t count;
    QzHaPartPrioEntry* items;
} QzHaPartPrios;

typedef struct QzHaPartTypeEntry {
    int32_t key;
    int32_t value; /* HaNodeType, as held, not checked */
} QzHaPartTypeEntry;

typedef struct QzHaPartTypes {
    uint32_t count;
    QzHaPartTypeEntry* items;
} QzHaPartTypes;

typedef struct QzHaPartAuthTypeEntry {
    int32_t key;
    int32_t value; /* AuthType, as held, not checked */
} QzHaPartAuthTypeEntry;

typedef struct QzHaPartAuthTypes {
    uint32_t count;
    QzHaPartAuthTypeEntry* items;
} QzHaPartAuthTypes;

typedef struct QzHaPartTargetEntry {
    int32_t key;
    char* value; /* target name */
} QzHaPartTargetEntry;

typedef struct QzHaPartTargets {
    uint32_t count;
    QzHaPartTargetEntry* items;
} QzHaPartTargets;

typedef struct QzHaPartAuthDataEntry {
    int32_t key;
    char* value;
} QzHaPartAuthDataEntry;

typedef struct QzHaPartAuthData {
    uint32_t count;
    QzHaPartAuthDataEntry* items;
} QzHaPartAuthData;

#ifdef __cplusplus
} /* extern "C" */

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qzapi {

QZ_EXPORT extern thread_local std::pair<QZErrCode, std::string> g_lastError;

QZ_EXPORT QZErrCode setLastError(QZErrCode code, const std::string& message);

/* C heap memory handed to the caller: zero-filled, released with freeMem. */
QZ_EXPORT void* allocMem(size_t size);
QZ_EXPORT void freeMem(void* block);
QZ_EXPORT char* allocStr(const std::string& text);
QZ_EXPORT void freeStr(char* text);

} // namespace qzapi

// --- Result structures: conversion and release (C++) ---
//
// Each init fills a zero-filled structure from its source in table order; on
// failure it releases what it made, leaves the structure zeroed and lets the
// same exception go on (the structure is then not to be passed to deinit).
// Each deinit releases what a structure owns, not the structure itself.

namespace qz {
class Device;
class Target;
} // namespace qz

namespace qzsp {
class Device;
class ImgDevice;
class LsfsDevice;
class RamDisk;
class LwcDevice;
class HaDevice;
class VtlDevice;
class DiskBridge;
class VirtualDvd;
class Target;
class HaPartner;
class SystemInfo;
class NetInterface;
class VolumeProps;
class LsfsActions;
struct StrList;
struct ItfsList;
struct TapesInfoList;
struct TapeInfo;
struct HaPartChannelsInfo;
struct HaChannelInfo;
struct IpAddress;
struct DirItem;
struct ServiceInfoBanner;
} // namespace qzsp

namespace qzapi {

// Texts and text lists.
QZ_EXPORT char* allocObj(const std::string& text); // the same as allocStr
QZ_EXPORT void init(char*& dst, const std::string& src);
QZ_EXPORT void deinit(char*& text); // freeStr; the pointer keeps its value
QZ_EXPORT void init(QzStrList& list, const qzsp::StrList& src);
QZ_EXPORT void deinit(const QzStrList& list);
QZ_EXPORT void init(QzItfsList& list, const qzsp::ItfsList& src);
QZ_EXPORT void deinit(const QzItfsList& list);

// Devices. allocDev makes a block of the device's kind (the record read from
// one consistent copy); freeDev releases any device block.
QZ_EXPORT QzDevice* allocDev(std::shared_ptr<qz::Device> device);
// The same for one kind pair: structure K from record kind R; std::bad_cast
// when the device is not an R.
template <class K, class R> QZ_EXPORT QzDevice* allocDev(std::shared_ptr<qz::Device> device);
QZ_EXPORT void deinitDev(QzDevice* device);
QZ_EXPORT void freeDev(QzDevice* device);

QZ_EXPORT void init(QzDevice& dst, const qzsp::Device& src);
QZ_EXPORT void init(QzImgDevice& dst, const qzsp::ImgDevice& src);
QZ_EXPORT void init(QzLsfsDevice& dst, const qzsp::LsfsDevice& src);
QZ_EXPORT void init(QzRamDisk& dst, const qzsp::RamDisk& src);
QZ_EXPORT void init(QzLwcDevice& dst, const qzsp::LwcDevice& src);
QZ_EXPORT void init(QzHaDevice& dst, const qzsp::HaDevice& src);
QZ_EXPORT void init(QzVtlDevice& dst, const qzsp::VtlDevice& src);
QZ_EXPORT void init(QzDiskBridge& dst, const qzsp::DiskBridge& src);
QZ_EXPORT void init(QzVirtualDvd& dst, const qzsp::VirtualDvd& src);
QZ_EXPORT void init(QzLsfsActions& dst, const qzsp::LsfsActions& src);
QZ_EXPORT void init(QzTapesInfoList& dst, const qzsp::TapesInfoList& src);
QZ_EXPORT void init(QzTapeInfo& dst, const qzsp::TapeInfo& src);

QZ_EXPORT void deinit(const QzDevice& device);
QZ_EXPORT void deinit(const QzImgDevice& device);
QZ_EXPORT void deinit(const QzLsfsDevice& device);
QZ_EXPORT void deinit(const QzRamDisk& device);
QZ_EXPORT void deinit(const QzLwcDevice& device);
QZ_EXPORT void deinit(const QzHaDevice& device);
QZ_EXPORT void deinit(const QzVtlDevice& device);
QZ_EXPORT void deinit(const QzDiskBridge& device);
QZ_EXPORT void deinit(const QzVirtualDvd& device);
QZ_EXPORT void deinit(const QzLsfsActions& actions);
QZ_EXPORT void deinit(const QzLsfsActionEntry& action);
QZ_EXPORT void deinit(const QzTapesInfoList& tapes);
QZ_EXPORT void deinit(const QzTapeInfo& tape);

// Targets, HA partners, server and file information. A partner is read
// through its record's virtual get, so pass the partner view itself.
QZ_EXPORT void init(QzTarget& dst, const qzsp::Target& src);
QZ_EXPORT void init(QzHaPartner& dst, const qzsp::HaPartner& src);
QZ_EXPORT void init(QzHaPartner& dst, std::shared_ptr<qzsp::HaPartner> src);
QZ_EXPORT void init(QzHaPartChannelsInfo& dst, const qzsp::HaPartChannelsInfo& src);
QZ_EXPORT void init(QzHaChannelInfo& dst, const qzsp::HaChannelInfo& src);
QZ_EXPORT void init(QzIpAddress& dst, const qzsp::IpAddress& src);
QZ_EXPORT void init(QzSystemInfo& dst, const qzsp::SystemInfo& src);
QZ_EXPORT void init(QzNetInterface& dst, const qzsp::NetInterface& src);
QZ_EXPORT void init(QzDirItem& dst, const qzsp::DirItem& src);
QZ_EXPORT void init(QzVolumeProps& dst, const qzsp::VolumeProps& src);
QZ_EXPORT void init(QzServiceInfoBanner& dst, const qzsp::ServiceInfoBanner& src);

QZ_EXPORT void deinit(const QzTarget& target);
QZ_EXPORT void deinit(const QzHaPartner& partner);
QZ_EXPORT void deinit(const QzHaPartChannelsInfo& channels);
QZ_EXPORT void deinit(const QzHaChannelInfo& channel);
QZ_EXPORT void deinit(const QzIpAddress& address);
QZ_EXPORT void deinit(const QzSystemInfo& info);
QZ_EXPORT void deinit(const QzNetInterface& itf);
QZ_EXPORT void deinit(const QzDirItem& item);
QZ_EXPORT void deinit(const QzVolumeProps& props);
QZ_EXPORT void deinit(const QzServiceInfoBanner& banner);

// Result arrays: count and items are set only once the whole list converted;
// a failed element releases the ones before it and the item block.
QZ_EXPORT void init(QzArray& dst, const std::vector<std::shared_ptr<qz::Device>>& devices);
QZ_EXPORT void init(QzArray& dst, const std::vector<std::shared_ptr<qz::Target>>& targets);
// Contiguous T from S for (QzNetInterface, qzsp::NetInterface), (QzDirItem,
// qzsp::DirItem), (QzHaPartner, std::shared_ptr<qzsp::HaPartner>), and texts
// for (char*, std::string).
template <class T, class S> QZ_EXPORT void init(QzArray& dst, const std::vector<S>& sources);
// One new structure T converted from S, or nothing: for (QzHaPartner,
// std::shared_ptr<qzsp::HaPartner>).
template <class T, class S> QZ_EXPORT T* allocObj(const S& source);

extern template QzDevice* allocDev<QzDevice, qzsp::Device>(std::shared_ptr<qz::Device>);
extern template QzDevice* allocDev<QzImgDevice, qzsp::ImgDevice>(std::shared_ptr<qz::Device>);
extern template QzDevice* allocDev<QzLsfsDevice, qzsp::LsfsDevice>(std::shared_ptr<qz::Device>);
extern template QzDevice* allocDev<QzRamDisk, qzsp::RamDisk>(std::shared_ptr<qz::Device>);
extern template QzDevice* allocDev<QzLwcDevice, qzsp::LwcDevice>(std::shared_ptr<qz::Device>);
extern template QzDevice* allocDev<QzHaDevice, qzsp::HaDevice>(std::shared_ptr<qz::Device>);
extern template QzDevice* allocDev<QzVtlDevice, qzsp::VtlDevice>(std::shared_ptr<qz::Device>);
extern template QzDevice* allocDev<QzDiskBridge, qzsp::DiskBridge>(std::shared_ptr<qz::Device>);
extern template QzDevice* allocDev<QzVirtualDvd, qzsp::VirtualDvd>(std::shared_ptr<qz::Device>);
extern template void init<QzNetInterface, qzsp::NetInterface>(QzArray&, const std::vector<qzsp::NetInterface>&);
extern template void init<QzDirItem, qzsp::DirItem>(QzArray&, const std::vector<qzsp::DirItem>&);
extern template void init<QzHaPartner, std::shared_ptr<qzsp::HaPartner>>(
    QzArray&, const std::vector<std::shared_ptr<qzsp::HaPartner>>&);
extern template void init<char*, std::string>(QzArray&, const std::vector<std::string>&);
extern template QzHaPartner* allocObj<QzHaPartner, std::shared_ptr<qzsp::HaPartner>>(
    const std::shared_ptr<qzsp::HaPartner>&);

} // namespace qzapi

// --- Structures without an exported caller (C++) ---
//
// init fills a zero-filled structure from what the caller holds and deinit
// releases what it owns, by the rules of the result structures above. A
// record's numbers and enumerations without a default fail when their key is
// absent (std::invalid_argument "stoul", "stoi", ..., or the enumeration's
// ParsingError); a snapshot needs "state" and "type" too. A value's groups
// fail where they are converted: an unsigned short out of range
// (std::range_error), a channel type other than sync or heartbeat, an
// address that is no dotted IPv4 address (ParsingError).

namespace qzsp {
class StorageLimits;
class HaPartnerAuthParams;
class EventActionInfo;
class CaskelContainerInfo;
class HaSnapshotInfo;
class ACLItem;
class HaNodeItfs;
struct NumaNodeInfo;
struct HaActionInfo;
struct ScsiInquiry;
struct HaChannel;
struct AddrPort;
struct HaActionsList;
struct HaChannelsList;
enum class HaNodeType : int32_t;
enum class AuthType : int32_t;
template <class Value, class Writer> class HaPartMap;
struct HaTargetText;
struct HaNodeTypeText;
struct HaPrioText;
struct HaChannelsText;
struct HaAuthTypeText;
struct HaAuthDataText;
// The same aliases as the protocol's own: a unit that sees both fails to
// compile if they ever part.
using HaPartTargets = HaPartMap<std::string, HaTargetText>;
using HaPartTypes = HaPartMap<HaNodeType, HaNodeTypeText>;
using HaPartPrios = HaPartMap<int, HaPrioText>;
using HaPartChannels = HaPartMap<HaChannelsList, HaChannelsText>;
using HaPartAuthTypes = HaPartMap<AuthType, HaAuthTypeText>;
using HaPartAuthData = HaPartMap<std::string, HaAuthDataText>;
} // namespace qzsp

namespace qzapi {

QZ_EXPORT void init(QzStorageLimits& dst, const qzsp::StorageLimits& src);
QZ_EXPORT void init(QzHaPartnerAuthParams& dst, const qzsp::HaPartnerAuthParams& src);
QZ_EXPORT void init(QzEventActionInfo& dst, const qzsp::EventActionInfo& src);
QZ_EXPORT void init(QzCaskelContainerInfo& dst, const qzsp::CaskelContainerInfo& src);
QZ_EXPORT void init(QzHaSnapshotInfo& dst, const qzsp::HaSnapshotInfo& src);
QZ_EXPORT void init(QzACLItem& dst, const qzsp::ACLItem& src);
QZ_EXPORT void init(QzHaNodeItfs& dst, const qzsp::HaNodeItfs& src);
QZ_EXPORT void init(QzNumaNodeInfo& dst, const qzsp::NumaNodeInfo& src);
QZ_EXPORT void init(QzHaActionInfo& dst, const qzsp::HaActionInfo& src);
QZ_EXPORT void init(QzScsiInquiry& dst, const qzsp::ScsiInquiry& src);
QZ_EXPORT void init(QzHaChannel& dst, const qzsp::HaChannel& src);
QZ_EXPORT void init(QzAddrPort& dst, const qzsp::AddrPort& src);
QZ_EXPORT void init(QzHaActionsList& dst, const qzsp::HaActionsList& src);
QZ_EXPORT void init(QzHaChannelsList& dst, const qzsp::HaChannelsList& src);
QZ_EXPORT void init(QzHaPartChannels& dst, const qzsp::HaPartChannels& src);
QZ_EXPORT void init(QzHaPartPrios& dst, const qzsp::HaPartPrios& src);
QZ_EXPORT void init(QzHaPartTypes& dst, const qzsp::HaPartTypes& src);
QZ_EXPORT void init(QzHaPartAuthTypes& dst, const qzsp::HaPartAuthTypes& src);
QZ_EXPORT void init(QzHaPartTargets& dst, const qzsp::HaPartTargets& src);
QZ_EXPORT void init(QzHaPartAuthData& dst, const qzsp::HaPartAuthData& src);

QZ_EXPORT void deinit(const QzStorageLimits& limits); // owns nothing
QZ_EXPORT void deinit(const QzHaPartnerAuthParams& auth);
QZ_EXPORT void deinit(const QzEventActionInfo& event);
QZ_EXPORT void deinit(const QzCaskelContainerInfo& container);
QZ_EXPORT void deinit(const QzHaSnapshotInfo& snapshot);
QZ_EXPORT void deinit(const QzACLItem& item);
QZ_EXPORT void deinit(const QzHaNodeItfs& node);
QZ_EXPORT void deinit(const QzNumaNodeInfo& node); // owns nothing
QZ_EXPORT void deinit(const QzHaActionInfo& action);
QZ_EXPORT void deinit(const QzScsiInquiry& inquiry);
QZ_EXPORT void deinit(const QzHaChannel& channel);   // owns nothing
QZ_EXPORT void deinit(const QzAddrPort& address);    // owns nothing
QZ_EXPORT void deinit(const QzHaActionsList& actions);
QZ_EXPORT void deinit(const QzHaChannelsList& channels);
QZ_EXPORT void deinit(const QzHaPartChannels& map);
QZ_EXPORT void deinit(const QzHaPartChannelsEntry& entry);
QZ_EXPORT void deinit(const QzHaPartPrios& map);     // the entry array only
QZ_EXPORT void deinit(const QzHaPartTypes& map);     // the entry array only
QZ_EXPORT void deinit(const QzHaPartAuthTypes& map); // the entry array only
QZ_EXPORT void deinit(const QzHaPartTargets& map);
QZ_EXPORT void deinit(const QzHaPartTargetEntry& entry);
QZ_EXPORT void deinit(const QzHaPartAuthData& map);
QZ_EXPORT void deinit(const QzHaPartAuthDataEntry& entry);

} // namespace qzapi
#endif

#undef QZ_ENUM32

#endif
