#ifndef QZ_PROTOCOL_QZSP_H
#define QZ_PROTOCOL_QZSP_H

#include <map>
#include <string>

#include "protocol/qzspEnums.h"
#include "protocol/qzspHaPartMaps.h"
#include "protocol/qzspRecords.h"
#include "protocol/qzspResponse.h"

namespace qzsp {

class ServiceControl;

// The one way a command is sent and checked, for the catalogue below and for
// the commands that the object model builds itself: fills the template
// (format(), entries that no placeholder names appended in key order), sends
// it through call() and returns the reply. A status outside 200-299 throws
// ServiceError(status, status text); with a result key, a value of it
// beginning "Failed:" throws ServiceError(500, the reported text, or
// "Failed" when there is none).
Response run_command(const ServiceControl& service, const std::string& tpl,
                     const std::map<std::string, std::string>& values, const char* resultKey = nullptr);

// The command interface of one session with the management service. The
// session operations are its only virtual members; the commands are built on
// top of call() through run_command().
class ServiceControl {
public:
    // Sends one command line and returns the reply as it came; the status is
    // not tested here.
    virtual Response call(const std::string& command) const = 0;
    // The connection's name for log lines and errors (host:port).
    virtual std::string id() const = 0;
    // The service banner: the first line of the greeting.
    virtual std::string version() const = 0;
    virtual ~ServiceControl() = default;

    // The command catalogue. Each method builds one command from its
    // arguments and runs it through run_command(), with the result key where
    // the command has one. A value that cannot be written (an enumeration outside
    // its table, or caller text that would change the command, see
    // qzspArgGuard.h) throws before anything is sent. The methods keep no state.

    // Files, volumes, devices and targets.
    VolumeProps getVolumeProps(const std::string& path);
    void createDir(const std::string& path);
    // A server setting such as "DefaultStoragePoolPath"; "" when the reply has none.
    std::string get(const std::string& name);
    void removeDevice(const std::string& deviceId, bool removeData, bool removeFolder);
    // node -1 for none.
    Device createDevice(const std::string& name, const std::string& header, int node, bool readOnly);
    unsigned long long getFreeSpace(const std::string& path);
    unsigned long long getDiskSize(const std::string& path);
    void createTarget(const std::string& name, const std::string& alias, const std::string& devices, bool clustered,
                      TargetType type, int node, XCopyMode xcopy);
    void createImageFile(const std::string& path, unsigned long long sizeMB, bool flat, SectorSize logical,
                         bool deferredInit, const std::string& user, const std::string& password, bool zeroOut,
                         bool encrypted, bool compressed);
    void createImgHeader(const std::string& header, const std::string& file, unsigned long long sizeMB,
                         bool readOnly, CacheMode cacheMode, unsigned long long cacheSizeMB, CacheMode l2Mode,
                         unsigned long long l2SizeMB, const std::string& l2HeaderPath, SectorSize logical,
                         SectorSize physical);
    bool checkFileExists(const std::string& path);
    void extendImageSize(const std::string& deviceId, long long sizeMB);
    void removeDeviceFromTarget(const std::string& targetId, const std::string& deviceName);

    // HA devices. Sizes of reserve and resize go in the caller's unit.
    std::string syncHa(const std::string& deviceId, HaSyncType type, const std::string& partnerTarget);
    std::string initSyncHa(const std::string& deviceId, HaSyncType type, const std::string& partnerTarget);
    void removeHaPartner(const std::string& deviceId, const std::string& partnerTarget);
    void reserveHaDevice(const std::string& deviceId, unsigned long long size);
    void resizeHaDevice(const std::string& deviceId, unsigned long long size);
    void addHaPartner(const std::string& deviceId, HaPartTargets targets, HaPartTypes types, HaPartChannels channels,
                      HaPartPrios priorities);
    void createHaHeader(const std::string& header, const std::string& storage, unsigned long long sizeMB,
                        const std::string& serial, HaPartPrios priorities, HaPartTypes types, HaPartTargets targets,
                        HaPartChannels channels, HaPartAuthTypes authTypes, HaPartAuthData logins,
                        HaPartAuthData passwords, HaPartPrios replicators, bool autosync, HaFailoverType failover,
                        int syncSessions, CacheMode cacheMode, unsigned long long cacheSizeMB, int offset,
                        int revision, const std::string& product, const std::string& vendor, int syncShare);
};

} // namespace qzsp

#endif
