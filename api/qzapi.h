#ifndef QZ_API_QZAPI_H
#define QZ_API_QZAPI_H

/*
 * libqz: the C interface of a client for a storage server's management
 * service. An application connects (QzConnect), receives a handle, reads and
 * changes the server through the functions below, and closes the handle
 * (QzCloseHandle).
 *
 * What holds for every function unless its comment says otherwise:
 *
 * Results. Every function returns a QZErrCode: 0 on success, else the code of
 * the failure. The calling thread's last code and message stay readable
 * through QzGetLastErrorCode and QzGetLastErrorMessage until its next call;
 * a successful call leaves 0 and an empty message. Every failure is also
 * logged at level 1 (ERROR) under the module "QZAPI". The codes and what
 * each means (a function's comment names the cases of its own):
 *     0  success
 *    -1  a handle that is not open ("map::at"); a number in a reply that
 *        does not convert ("stoul", "stoull", ...); a reply whose status
 *        is missing or below 100; no memory; any other failure without a
 *        code below
 *     2  no such object: an unknown target ("Target not found '<target>'"),
 *        no storage pool for a new image; QzCloseHandle of a handle that is
 *        not open (empty message)
 *  4, 5  the service refused the command: the first digit of its status
 *        (4 for 4xx, 5 for 5xx; 1 or 3 for a status of such a class), or it
 *        reported "Failed: <text>" in its result (5)
 *    16  busy: initiators are connected ("There are active iSCSI connections")
 *    17  exists: a device name that is taken, or no free generated name
 *    19  no such device ("<device>: No such device"), or a device of another
 *        kind than the call needs ("Wrong device type <...> for '<device>'")
 *    22  a null handle or argument ("Invalid handle", "Invalid argument"),
 *        or another argument the call refuses (an empty alias, a size below
 *        1 MiB, a bad port in the address, ...), refused before anything is
 *        sent; also a text that would change the command it goes into: a
 *        line break ("Command holds a line break") or a character that
 *        would end its place ("Argument '<name>' must not hold ...")
 *    36  a call made from inside the logger callback (see QzLoggerCallback)
 *    38  a target name of 224 characters or more ("Argument '<field>' makes
 *        a target name of <n> characters, 223 at most: '<text>'")
 *   101  an HA channel on an address the service does not listen on
 *   104  a reply, or a value in it, that could not be read; a reply that
 *        never ends (more than 256 MiB, "Endless response"), or whose
 *        records would take more than 512 MiB once read ("Reply is too
 *        large"); a number outside its protocol enumeration, refused where
 *        it is written
 *   107  connection refused
 *   108  connection closed or reset by the peer
 *   110  unknown host, or host unreachable
 *   126  the session broke earlier (a send or receive failed: 104 for a
 *        reply that never ends or is too large, 108, 140, ...): every call that has to send
 *        fails so until the handle is closed and connected again. The calls
 *        that answer from what the handle holds still answer: QzGetVersionInfo
 *        (the greeting kept at connect), QzGetHostName (the address given to
 *        QzConnect), QzCloseHandle, and reads of the device and target lists
 *        (QzGetDevices, QzGetTargets, QzGetDeviceParam, QzGetHaPartners)
 *        while the lists are less than a second old and no change has
 *        marked them
 *   129  not supported: a device kind that cannot be resized, an HA device's
 *        storage that is not an image-file device
 *   138  connect timed out
 *   140  no reply in time: within every 20 s the greeting or reply must be
 *        complete or have grown by 64 KiB
 *  Any other failure of the platform's socket calls gives its errno in the
 *  numbering of QZErrCode (for instance 32 broken pipe, 118 network
 *  unreachable).
 *
 * Memory. Out pointers are written only on success; a failed call hands out
 * nothing. Everything handed out is the caller's and is released exactly
 * once with the function its comment names. Texts passed in are read during
 * the call only; the library keeps no pointer to them.
 *
 * Threads. Any function may be called from any thread, and several threads
 * may use one handle at once: the library sends one request at a time per
 * connection. The last error is per thread.
 *
 * C++ callers may release results with the qzapi:: functions at the end of
 * this header instead (QzFreeString is qzapi::freeStr, QzFreeDevice is
 * qzapi::freeDev, ...).
 */

#include <stdbool.h>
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
 * numbering. The list at the top of this header gives each code the library
 * returns and its meaning. */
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

/* An open connection: an opaque value, never null while valid. No value is
 * handed out twice in a process: a closed handle stays closed (QzCloseHandle
 * gives 2, every other call -1 "map::at") and never reaches a connection
 * opened later. */
typedef void* QzHandle;

/* Connects to a management service ("host" or "host:port", default port
 * 3261) and logs in; an empty login is "root", an empty password the
 * library's configured default. A login holding a blank, a tab or a line
 * break is refused with 22 before connecting, and so is a port that is not
 * a decimal number from 1 to 65535 (digits only: no sign, no blank), with
 * "Port '<port>' is not a number from 1 to 65535: Invalid argument". On
 * success *out receives the handle, which the caller closes with
 * QzCloseHandle. Null arguments: 22 "Invalid argument". A host that cannot
 * be resolved gives 110 ("Bad host '<host>': ..."), as does one the system
 * reports unreachable; otherwise a refused or failed connect gives the
 * transport's code (107 refused, 138 timed out, ...), a refused login the
 * service's (4, 5); nothing stays open then. A connect holds up no other
 * call: while it waits for a slow service, calls on other handles and other
 * connects go on. The logger callback may run during a connect; a call from
 * it gives 36 (see QzLoggerCallback). */
QZ_EXPORT QZErrCode QzConnect(const char* address, const char* login, const char* password, QzHandle* out);
/* Closes a connection (nothing is sent to the service) and releases what
 * the library holds for it. 22 "Invalid handle" for null; 2, with an empty
 * message, when the handle is not open. A call still running on the handle
 * in another thread completes normally; the connection goes when it ends. */
QZ_EXPORT QZErrCode QzCloseHandle(QzHandle handle);

/* The calling thread's last result code. Changes nothing. */
QZ_EXPORT QZErrCode QzGetLastErrorCode(void);
/* A heap copy of the calling thread's last message, empty after a success
 * (release it with QzFreeString, or free); null when the copy cannot be
 * allocated. Changes nothing. */
QZ_EXPORT char* QzGetLastErrorMessage(void);

/* --- Result structures and their release --- */

/*
 * Every structure, list and text below is handed out by the library on the C
 * heap and belongs to the caller, who releases it once with the QzFree...
 * function named at the function that returned it (texts may also be
 * released with free). Texts are NUL-terminated copies, never shared: a value
 * the service left out is the empty text, not a null pointer. A list with no
 * items has count 0 and items null. Flags are 0 or 1; fields marked with an
 * enumeration name hold that protocol enumeration's number, one of these:
 *   DeviceType       the device tags, listed at QzDevice
 *   DeviceBusType    0 Unknown, 1 Scsi, 2 Atapi, 3 Ata, 4 IEEE1394, 5 Ssa,
 *                    6 Fiber, 7 Usb, 8 RAID, 9 iScsi, 10 Sas, 11 Sata, 12 Sd,
 *                    13 Mmc, 14 Virtual, 15 BackedVirtual, 16 Spaces, 17 NVMe
 *   DeviceState      0 Active, 1 NonActive, 3 Disabled, 4 Closing
 *   ImgState         0 NotInit, 1 Ready, 2 Creating, 3 Initializing,
 *                    4 Mounting, 5 InitFailed
 *   SectorSize       0 (none given), 512 or 4096 bytes
 *   CacheMode        0 none, 1 write-back, 2 write-through
 *   LsfsMountStatus  0 Incomplete, 1 Complete, 2 Creating, 3 Mounting
 *   LsfsHashType     0 SHA1, 1 SHA256
 *   LsfsReplState    0 Starting, 1 Running, 2 Stopped, 3 Stopping, 4 Suspended
 *   LsfsDeviceMode   0 Unknown, 1 Normal, 2 Readonly, 3 NoDedupl, 4 IncBackup,
 *                    5 Cow, 6 CowDiscard, 7 Management, 8 Maintenance
 *   HaSyncStatus     0 Unknown, 1 Synchronized, 2 InProgress, 3 NotSynchronized
 *   HaSyncType       0 Unknown, 1 Full, 2 Fast, 3 Clear, 4 Stop, 5 Snapshot,
 *                    6 FullSnapshot, 7 FullHash
 *   HaNodeType       0 Unknown, 1 Sync, 2 Async, 4 Heartbeat, 8 Witness, 16 SIS
 *   HaFailoverType   0 Heartbeat, 1 NodeMajority
 *   HaMnModeStatus   0 Off, 1 On, 2 InProgressOn, 3 InProgressOff
 *   HaAluaAccState   0 Optimized, 1 NonOptimized, 2 Standby, 3 Unavailable,
 *                    4 LBD, 14 Offline, 15 Transition, 255 Unknown
 *   HaReplStatus     -1 Unknown, 1 Sending, 2 Waiting, 3 Error, 4 Stopped
 *   AuthType         0 None, 1 CHAP, 2 MutualChap
 *   HaChannelType, HaSnapshotLocation, HaSnapshotState, HaSnapshotType: at
 *                    the structure that holds them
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
 * pointer does nothing. They never change the thread's last error. Each
 * takes only what the library handed out (or null), once: anything else is
 * read as the library's own structure of the kind it claims to be, past its
 * end where that kind is larger, and its pointers are freed. A caller's own
 * zero-filled QzDevice, for instance, reads as an image-file device (tag 0)
 * and is read beyond its head. */
QZ_EXPORT void QzFreeString(char* text);
/* The array, every item as its itemKind says, and the item block. An array
 * whose kind the library did not set (QZ_ARRAY_UNKNOWN with items) is left
 * alone, since its items cannot be released safely. */
QZ_EXPORT void QzFreeArray(QzArray* array);
/* A device block of any kind; a block whose tag is not a device tag is left
 * alone. */
QZ_EXPORT void QzFreeDevice(QzDevice* device);
/* One target from QzCreateTarget: its texts, its device list and the block. */
QZ_EXPORT void QzFreeTarget(QzTarget* target);
/* One partner from QzAddHaPartner: its texts, channel lists and the block. */
QZ_EXPORT void QzFreeHaPartner(QzHaPartner* partner);
/* The structure from QzGetSystemInfo: its texts and the block. */
QZ_EXPORT void QzFreeSystemInfo(QzSystemInfo* info);
/* The banner from QzGetVersionInfo: its five texts and the block. */
QZ_EXPORT void QzFreeVersionInfo(QzServiceInfoBanner* banner);
/* The structure from QzGetDiskProps: its texts and the block. */
QZ_EXPORT void QzFreeVolumeProps(QzVolumeProps* props);

/* --- Server information, files, raw command and logger --- */

/* The server's host: the host part of the address given to QzConnect, or,
 * for an IPv4 address, the name a reverse lookup gives for it (the address
 * text when there is none). Sends nothing. *out: a text, released with
 * QzFreeString. Null handle: 22 "Invalid handle". */
QZ_EXPORT QZErrCode QzGetHostName(QzHandle handle, char** out);
/* The service's banner, as it greeted the connection: name, version, build,
 * platform and the optional last word. Sends nothing. *out: released with
 * QzFreeVersionInfo. A null handle or out gives 22 "Invalid handle"; a
 * banner of another form 104. */
QZ_EXPORT QZErrCode QzGetVersionInfo(QzHandle handle, QzServiceInfoBanner** out);
/* The server's processor architecture and count, operating system version,
 * memory and clock. *out: released with QzFreeSystemInfo. Null handle: 22
 * "Invalid handle". A reply without one of the required values: 104; one
 * that is not a number: -1. */
QZ_EXPORT QZErrCode QzGetSystemInfo(QzHandle handle, QzSystemInfo** out);
/* The server's network interfaces in the service's order, without the
 * loopback address 127.0.0.1. *out: a QzArray of QzNetInterface (count 0,
 * items null when there are none), released with QzFreeArray. Null handle:
 * 22 "Invalid handle". */
QZ_EXPORT QZErrCode QzGetNetInterfaces(QzHandle handle, QzArray** out);
/* The server's default storage pool (the folder of new images): the
 * "DefaultStoragePoolPath" setting, or the folder the service detects when
 * the setting is empty. Read from the service on every call. *out: a text,
 * possibly empty, released with QzFreeString. Null handle: 22 "Invalid
 * handle". */
QZ_EXPORT QZErrCode QzGetStoragePool(QzHandle handle, char** out);
/* Sets the server's default storage pool to the path (the empty path
 * clears it). A path holding a double quote: 22. */
QZ_EXPORT QZErrCode QzSetStoragePool(QzHandle handle, const char* path);

/* Paths below are paths on the server as its file browser writes them, for
 * instance "My Computer\D\images". */

/* The entries of a folder on the server, in the service's order: each the
 * name, and the two parts of the rest of the service's text. Entries the
 * service writes in another form are left out (the first ten logged, the
 * rest counted in one line). *out: a
 * QzArray of QzDirItem (count 0, items null for an empty folder), released
 * with QzFreeArray. A path holding a double quote: 22. */
QZ_EXPORT QZErrCode QzListDir(QzHandle handle, const char* path, QzArray** out);
/* Deletes a file or folder on the server. A path holding a double quote:
 * 22; the service's refusal: 4 or 5. */
QZ_EXPORT QZErrCode QzDeleteFile(QzHandle handle, const char* path);
/* The size and the free space of the disk that holds the path, in bytes.
 * Both are always read (two requests); each is written only through its
 * pointer when that is not null, and one of them may be null, not both
 * (22). A "Failed: ..." answer gives 5, a value that is not a number -1. */
QZ_EXPORT QZErrCode QzGetDiskSize(QzHandle handle, const char* path, uint64_t* size, uint64_t* freeSpace);
/* The properties of the volume at the path: its name, sector sizes,
 * alignment, and whether it is a solid-state or thin-provisioned disk. The
 * path goes to the service as the rest of the command line, blanks and
 * quotes included. *out: released with QzFreeVolumeProps. A reply without
 * the required values, or with a sector size other than 0, 512 or 4096:
 * 104. */
QZ_EXPORT QZErrCode QzGetDiskProps(QzHandle handle, const char* path, QzVolumeProps** out);

/* Sends one command line to the service exactly as given ("\r\n" is
 * appended) and hands its reply out unchanged: *reply receives the reply
 * text as read (status line, "Name=\"value\"" lines, and the final empty
 * line, each ending in "\r\n"), released with QzFreeString. The result is 0
 * for every reply that could be read, whatever its status: the status is
 * the caller's to examine. The next device or target read reads its list
 * again, since the command may have changed it. Null reply pointer: 22. A
 * line break in the command: 22, nothing sent. A reply that cannot be read:
 * 104; one too large to read also breaks the session (126 afterwards). */
QZ_EXPORT QZErrCode QzServerCall(QzHandle handle, const char* command, char** reply);

/* A log line: the time in milliseconds since the Unix epoch, the module tag
 * ("QZAPI", "QZSP", ...), the level (1 ERROR, 2 WARNING, 3 INFO, 4 DEBUG) and
 * the text, which ends with one line feed. The texts are valid only during
 * the call. The callback runs on the thread that logs, under the logging
 * lock, which QzSetLogger and every call that writes a log line take too,
 * and often inside a call that holds a lock of its own: it should not block,
 * and it cannot use the library. A call from it returns at once with 36 and
 * the message "<function> was called from inside the logger callback:
 * Resource deadlock avoided" as the thread's last error, does nothing and
 * logs nothing; the call that was logging keeps its own result. Only
 * QzGetLastErrorCode, QzGetLastErrorMessage and the QzFree... functions,
 * which take no lock, are served there. */
typedef void (*QzLoggerCallback)(long long milliseconds, const char* module, int level, const char* text);
/* Sets the log level (0 nothing, 1 ERROR (the initial level), 2 WARNING,
 * 3 INFO, 4 DEBUG, which shows the traffic with secrets masked) and where
 * the lines go: to the callback, or, for null, to standard output. Both
 * change at once, for the whole process, and stay until the next call;
 * once it returns, the previous callback is never called again. 0, except
 * from inside the logger callback: 36, and nothing changes (see
 * QzLoggerCallback). */
QZ_EXPORT QZErrCode QzSetLogger(int level, QzLoggerCallback logger);

/* --- Targets and devices --- */

/* Arguments named target take a target's name (its IQN), id or alias;
 * arguments named device a device's name or id. The library keeps the
 * server's device and target lists and reads them again when they are
 * older than one second, and after any change made through the handle
 * (QzServerCall included) that may have touched them, so that the next
 * read shows the change, even one that failed part-way. A change marks the
 * lists it may have touched, and a failed one marks both: an HA device
 * creation, an attach, a detach and QzServerCall mark both; a device
 * removal takes the removed devices out of the device list and marks the
 * target list (the detach of a device on a target marks both); a target removal takes the target
 * out and marks the device list; a resize and the HA partner and
 * synchronisation calls mark the device list. A target creation reads the
 * target list again at once, and an image-file device creation adds the new
 * device to the device list, so that neither marks a list. An unknown target gives 2 ("Target not found
 * '<target>'"), an unknown device 19 ("<device>: No such device"). Null
 * arguments: 22 "Invalid argument", except a null handle of QzGetDevices
 * and QzGetTargets: 22 "Invalid handle". A function that changes the server
 * returns once the service has done it; a failure after a step that
 * created something (a conversion of the new object) leaves that object on
 * the server. */

/* Every device of the server, in the service's order. *out: a QzArray of
 * QzDevice pointers, each a block of its device's kind (see QzDevice),
 * count 0 and items null when there are none; released with QzFreeArray.
 * A device type the library does not know: 104. */
QZ_EXPORT QZErrCode QzGetDevices(QzHandle handle, QzArray** out);
/* Every target of the server, in the service's order. *out: a QzArray of
 * QzTarget, released with QzFreeArray. */
QZ_EXPORT QZErrCode QzGetTargets(QzHandle handle, QzArray** out);
/* Creates a target with the alias; its name is built from a fixed prefix,
 * the address given to QzConnect and the alias, in lower case. *out: the new
 * target, released with QzFreeTarget. An empty alias: 22; a name of 224
 * characters or more: 38, naming 'alias' and the alias; an alias with a blank or a tab, which the name
 * cannot hold: 22 "Argument 'alias' must not hold a blank or a tab" (these
 * three before anything is sent); a new target the service does not list: 2. */
QZ_EXPORT QZErrCode QzCreateTarget(QzHandle handle, const char* alias, QzTarget** out);
/* Removes the target. Unless force is true, a target with connected
 * initiators is refused with 16 ("There are active iSCSI connections"). */
QZ_EXPORT QZErrCode QzRemoveTarget(QzHandle handle, const char* target, bool force);
/* Attaches the device to the target (it is not detached from another one
 * first). */
QZ_EXPORT QZErrCode QzTargetAttachDevice(QzHandle handle, const char* target, const char* device);
/* Detaches the device from the target. */
QZ_EXPORT QZErrCode QzTargetDetachDevice(QzHandle handle, const char* target, const char* device);
/* The initiator names of the sessions connected to the target, in the
 * service's order. *out: a QzArray of texts (count 0 when none), released
 * with QzFreeArray. */
QZ_EXPORT QZErrCode QzGetTargetSessions(QzHandle handle, const char* target, QzArray** out);

/* Removes the device: off its target first (unless force is true, refused
 * with 16 while initiators are connected to it), then the device, with its
 * image and header files and its folder when removeFiles is true, then the
 * same for the device it is built on, if any. */
QZ_EXPORT QZErrCode QzRemoveDevice(QzHandle handle, const char* device, bool removeFiles, bool force);
/* Resizes the device to newSize bytes: an image-file device grows or
 * shrinks by whole MiB, an HA device on every node; any other kind gives
 * 129 ("Device of type <...> can't be resized"). The change is worked out
 * from the size the service reports just before (one request more), and
 * resizes of one device through one handle run one after the other. An
 * image grows or shrinks by a difference, though: another client that
 * resizes it between that read and the change leaves it at a size neither
 * asked for. An image-file device refuses a newSize under 1 MiB (1048576)
 * with 22 before anything is sent, as creation does. */
QZ_EXPORT QZErrCode QzResizeDevice(QzHandle handle, const char* device, uint64_t newSize);
/* Any parameter of the device's record as the service lists it, also those
 * no structure carries. *out: the value, or "" when the record has no such
 * parameter (still 0); released with QzFreeString. */
QZ_EXPORT QZErrCode QzGetDeviceParam(QzHandle handle, const char* device, const char* param, char** out);
/* Creates an image-file device: an image of size bytes (whole MiB) and its
 * header in the folder path, and the device on them.
 *  - name: the device's name; null or "" for a free one generated from
 *    "storage1"; an existing name gives 17.
 *  - path: the folder, created when missing; null or "" for a folder named
 *    after the device in the storage pool, a relative path is taken under
 *    the pool. No pool: 2.
 *  - sectorSize: 0 or 512 (512 bytes) or 4096.
 *  - cacheMode: 0 none, 1 write-back, 2 write-through; cacheSize in bytes
 *    (whole MiB), at least 1 MiB with a cache, else 22 before anything is
 *    sent.
 *  - A sectorSize or cacheMode outside these gives 104 before anything is
 *    sent.
 *  - l2Device: an image-file device to serve as second-level cache, or null
 *    or "" for none.
 * size 0 gives 22 at once; below 1 MiB 22 from the check before sending.
 * *out: the new device (a QzImgDevice), released with QzFreeDevice. */
QZ_EXPORT QZErrCode QzCreateImageFileDevice(QzHandle handle, uint64_t size, const char* name, const char* path,
                                            uint32_t sectorSize, uint32_t cacheMode, uint64_t cacheSize,
                                            const char* l2Device, QzDevice** out);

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

/* --- HA devices --- */

/* One partner node of an HA device, read by QzCreateHaDevice (an array) and
 * QzAddHaPartner (by value). The caller owns it: the library reads it during
 * the call only and copies every text. A null text reads as "". A
 * zero-filled structure has node type 0 (Unknown), not Sync. */
typedef struct QzHaPartnerParams {
    const char* host;        /* the partner's service, "host" or "host:port";
                                empty: the node is not contacted */
    const char* login;       /* empty: "root" */
    const char* password;    /* empty: the library's configured default */
    const char* haName;      /* the HA device on the partner; empty: generated */
    const char* storageName; /* the image-file device behind it; empty:
                                generated and created on the partner */
    const char* imageFolder; /* folder of a new image; empty: the partner's
                                storage pool */
    const char* target;      /* the partner's target (name, id or alias);
                                empty: created there */
    uint32_t nodeType;       /* HA node type: 1 Sync, 2 Async, 4 Heartbeat,
                                8 Witness, 16 SIS (passed on unchecked) */
    const char* channels;    /* the partner's channels: "address:type:port:n"
                                items (type sync or heartbeat) joined by "," */
} QzHaPartnerParams;

/* Progress of an HA synchronisation: value is the poll number (1, 2, 3, ...)
 * and text the status the service reported for it, valid only until the
 * callback returns. Return 0 to go on polling; anything else stops the
 * polling (the synchronisation on the service goes on). The callback runs
 * on the calling thread. During QzCreateHaDevice the handle's server is
 * locked meanwhile: the callback may call the library on that thread, but
 * must not wait for another thread that uses the same handle. During
 * QzSyncHaDevice no lock is held. A call the callback makes is the caller's
 * own: what it changes shows in the next read, in the callback too, and its
 * reads show what the operation has made so far (for QzCreateHaDevice, the
 * HA device and its storage's parent). */
typedef int (*QzProgressCallback)(unsigned int value, const char* text);

/* Creates an HA device on the handle's server from its image-file device
 * storageName (name or id; "" takes the one device of target), mirrored on
 * up to 4 partner nodes. haName ("" generated), target (name, id or alias;
 * "" the storage's own target, else a new one) and channels ("address:type:
 * port:n" items joined by ",") describe this node; nodeType, failover (0
 * Heartbeat, 1 NodeMajority) and syncType (0 none, 1 Full, 2 Fast, ...) are
 * protocol numbers. Each partner with a host is provisioned through its own
 * service (image, target, HA device); partners null or partnerCount 0: a
 * single-node device. With syncType not 0
 * the initial synchronisation starts, towards syncPartner ("" for the
 * default); with a callback the call then polls it every 750 ms, calling
 * callback(1, text), (2, text), ... until the status begins "Completed" or
 * the callback returns non-zero, and returns 0 either way. Other calls on the
 * handle wait meanwhile. Null texts other than storageName read as "".
 * On success *out receives the new device (a QzHaDevice, tag 4), released
 * with QzFreeDevice. Every refusal below comes before any node is changed; a
 * failure after that (a command the service refuses) leaves on the nodes
 * what was created so far.
 * 22 "Invalid argument": null handle, storageName or out, or partnerCount
 * above 4; 22 "Argument '<name>' must not hold ..." or "Command holds a line
 * break" for a text that would change a command (both before anything is
 * sent to any node); a target to be made, here for target or on a partner
 * for its target, under a name that would hold a blank or a tab (22
 * "Argument 'target' ..." or "Argument 'partners[<i>].target' must not hold
 * a blank or a tab") or have 224 characters or more (38 "Argument
 * 'partners[<i>].target' makes a target name of <n> characters, 223 at
 * most: '<text>'"); 22 "Argument 'partners[<i>].host' names this node" or
 * "... names the node of 'partners[<j>].host'" for a partner at the address
 * (host, port) of this node or of an earlier partner; 104 a nodeType,
 * failover, syncType or partner nodeType outside its table; 101 a channel
 * of this node or of a partner that its service does not listen on;
 * 2 "Target not found '...'"; 19 no such image-file device, here or as a
 * partner's storageName; 2 "Storage pool not defined" for a partner whose
 * image is to be made there without a rooted imageFolder. */
QZ_EXPORT QZErrCode QzCreateHaDevice(QzHandle handle, const char* storageName, const char* haName,
                                     const char* target, uint32_t nodeType, uint32_t failover,
                                     const char* channels, const QzHaPartnerParams* partners,
                                     uint32_t partnerCount, uint32_t syncType, const char* syncPartner,
                                     QzProgressCallback callback, QzDevice** out);

/* Adds a partner node to the HA device (name or id). With params.host the
 * partner is provisioned through its own service first (image, target, HA
 * device listing this node with localChannels and the existing partners);
 * without, it must exist already and is only added here. On success *out
 * receives the new partner as the refreshed device reports it, released with
 * QzFreeHaPartner. 22 "Invalid argument": null handle, device or out;
 * 22 "Argument '<name>' must not hold ..." as for QzCreateHaDevice, and for
 * the partner's target as for QzCreateHaDevice under 'partner.target', or 2
 * for an id that names no target there; 22 "Argument 'partner.host' names
 * this node"; 104 a params.nodeType outside its table, or a failover value
 * of the device that cannot be read; 101 a partner channel that the
 * partner's service does not listen on: all before the partner is changed;
 * 19 no such device, or "Wrong device type <...> for '<device>'" for a device
 * that is not an HA device (nothing sent). */
QZ_EXPORT QZErrCode QzAddHaPartner(QzHandle handle, const char* device, const char* localChannels,
                                   QzHaPartner** out, QzHaPartnerParams params);

/* Removes the partner, named by its target name, from the HA device (name or
 * id); the next read shows it gone.
 * 22 "Invalid argument": null handle, device or partner; 19 as for
 * QzAddHaPartner; the status class (4, 5) of a refusal; 5 for a failure the
 * service reports. */
QZ_EXPORT QZErrCode QzRemoveHaPartner(QzHandle handle, const char* device, const char* partner);

/* The partners of the device (name or id), from its cached record: *out
 * receives a QzArray of QzHaPartner (partner 1 first), released with
 * QzFreeArray. A device of another kind has none: an empty array and 0.
 * 22 "Invalid argument": null handle, device or out; 19 no such device. */
QZ_EXPORT QZErrCode QzGetHaPartners(QzHandle handle, const char* device, QzArray** out);

/* Asks the service to synchronise the HA device (name or id) with syncType
 * (1 Full, 2 Fast, 3 Clear, 4 Stop, 5 Snapshot, 6 FullSnapshot, 7 FullHash)
 * towards partner (null or "": none named). One request; a callback is then
 * called once, with 1 and the service's answer, and its result is not used.
 * 22 "Invalid argument": null handle or device; 104 a syncType above 7
 * (nothing sent); 19 as for QzAddHaPartner; the status class (4, 5) of a
 * refusal; 5 for a failure the service reports. */
QZ_EXPORT QZErrCode QzSyncHaDevice(QzHandle handle, const char* device, uint32_t syncType, const char* partner,
                                   QzProgressCallback callback);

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
// The release functions (freeMem, freeStr, freeDev, deinitDev and each
// deinit) take only what the library allocated or an init filled, as the C
// release functions do: a structure filled otherwise is read as the kind its
// tag or list says and its pointers are freed.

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
