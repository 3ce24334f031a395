#ifndef QZ_MODEL_QZSERVER_H
#define QZ_MODEL_QZSERVER_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "model/qzDevice.h"
#include "model/qzError.h"
#include "model/qzHaDevice.h"
#include "model/qzModel.h"
#include "model/qzTarget.h"
#include "protocol/qzspEnums.h"
#include "protocol/qzspGeneral.h"
#include "protocol/qzspRecords.h"
#include "protocol/qzspTypes.h"

namespace qzsp {
class Connection;
class ServiceControl;
} // namespace qzsp

namespace qz {

// What an HA creation shares with the creations it makes on its partners:
// the serial of the HA device (the same on every node) and each node's
// priority by target name.
struct HaExParams {
    std::string serial;
    std::map<std::string, int> targetPriorities;
};

// One logged-in session with a storage server's management service, with
// cached lists of its devices and targets. Always owned by the shared
// pointer that create() makes: the re-reads hand shared_from_this() to the
// objects they build.
class Server : public Model, public std::enable_shared_from_this<Server> {
public:
    using Devices = std::vector<std::shared_ptr<Device>>;
    using Targets = std::vector<std::shared_ptr<Target>>;

    // Connects and logs in; an empty login is "root", an empty password the
    // library's configured default.
    static std::shared_ptr<Server> create(const std::string& host, const std::string& login,
                                          const std::string& password);
    Server(const std::string& host, const std::string& login, const std::string& password);
    ~Server() override;

    std::shared_ptr<qzsp::ServiceControl> serviceControl() const;

    bool dirty() const override;
    void update(bool force) override;
    // A cache is dirty when empty, when its last re-read did not complete,
    // or when any object in it is dirty.
    bool devicesDirty() const;
    bool targetsDirty() const;
    void updateDevices();
    void updateTargets();

    Devices getDevices();
    // The cached devices whose name or else identifier equals one of the
    // names, in cache order, once per matching name.
    Devices getDevices(const std::vector<std::string>& names);
    std::shared_ptr<Device> getDevice(const std::string& name);
    std::shared_ptr<Device> findDevice(const std::string& name);
    template <class Kind> std::shared_ptr<Kind> getDevice(const std::string& name);

    Targets getTargets();
    // By name, else identifier, else alias.
    std::shared_ptr<Target> getTarget(const std::string& name);
    std::shared_ptr<Target> findTarget(const std::string& name);

    // Creates an HA device on this server backed by the image device
    // storageName (empty: the single device of the named target) and exposed
    // through target, after provisioning each partner that names a host
    // through its own service, and returns it. Holds the server's mutex
    // throughout, the initial synchronisation (syncType not 0) included. ex
    // is for the nested creations on partners only: null from every other
    // caller.
    std::shared_ptr<Device> createHaDevice(std::string storageName, std::string haName, const std::string& target,
                                           qzsp::HaNodeType nodeType, qzsp::HaFailoverType failover,
                                           const std::string& channels, std::vector<HaPartnerParams> partners,
                                           qzsp::HaSyncType syncType, const std::string& syncPartner,
                                           std::function<int(unsigned int, const std::string&)> progress,
                                           HaExParams* ex);

    // Queries: never cached, no server lock.
    std::string getHostName() const;
    qzsp::SystemInfo getSystemInfo() const;
    std::vector<qzsp::NetInterface> getNetInterfaces() const;
    qzsp::ServiceInfoBanner versionInfo() const;
    std::string getStoragePoolPath() const;
    std::pair<unsigned long long, unsigned long long> getDiskSize(const std::string& path);
    qzsp::VolumeProps getDiskProps(const std::string& path);

private:
    // The cached lists, re-read first when stale; the caller holds the mutex.
    const Devices& freshDevices();
    const Targets& freshTargets();
    // The first target whose name, identifier or alias equals the name.
    std::shared_ptr<Target> lookupTarget(const std::string& name);

    std::string host_;
    std::shared_ptr<qzsp::Connection> session_;
    Devices devices_;
    Targets targets_;
    // False from the start of a re-read until it completes, so that a list
    // cut short by a failure never passes for the whole.
    bool devicesComplete_ = false;
    bool targetsComplete_ = false;
};

template <class Kind> std::shared_ptr<Kind> Server::getDevice(const std::string& name)
{
    std::shared_ptr<Kind> device = std::dynamic_pointer_cast<Kind>(getDevice(name));
    if (!device)
        throw Exception(std::errc::no_such_device,
                        qzsp::stringf("Wrong device type <%s> for '%s'", typeid(Kind).name(), name.c_str()));
    return device;
}

} // namespace qz

#endif
