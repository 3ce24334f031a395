#ifndef QZ_MODEL_QZSERVER_H
#define QZ_MODEL_QZSERVER_H

#include <functional>
#include <map>
#include <memory>
#include <set>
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

// The target that a text names for an HA creation: the one that exists, or
// the arguments of Server::createTarget for the one to make.
struct TargetChoice {
    std::shared_ptr<Target> existing;
    std::string alias;
    std::string name;
};

// An image-file device to make, as Server::createImageFileDevice makes it:
// every check that reading can make is done, nothing is made yet.
struct ImagePlan {
    std::string name;
    std::string folder;
    std::string image;
    std::string header;
    unsigned long long sizeMB = 0;
    qzsp::SectorSize sectorSize = qzsp::SectorSize::Size512;
    qzsp::CacheMode cacheMode = qzsp::CacheMode::None;
    unsigned long long cacheSizeMB = 0;
    // The second-level cache: write-through on the whole of an image
    // device, or none.
    qzsp::CacheMode l2Mode = qzsp::CacheMode::None;
    unsigned long long l2SizeMB = 0;
    std::string l2Header;
};

// One logged-in session with a storage server's management service, with
// cached lists of its devices and targets. Always owned by the shared
// pointer that create() makes: the re-reads hand shared_from_this() to the
// objects they build.
class Server : public Model, public std::enable_shared_from_this<Server> {
public:
    using Devices = std::vector<std::shared_ptr<Device>>;
    using Targets = std::vector<std::shared_ptr<Target>>;

    // The cached lists, as bits: those that a change may leave stale.
    enum Caches : unsigned { NoCache = 0, DeviceList = 1, TargetList = 2, AllCaches = 3 };

    class CallerCode;

    // One change made through this server or one of its objects, held for
    // the whole of it: when it ends, the lists it names are marked stale, so
    // that the next lookup or list reads them again; when it ends by an
    // exception, every list is, since any part of it may have been made. A
    // change inside another change of the same server on the same thread
    // hands its marks to the outer one, so that the reads in the middle of an
    // operation stay as they were and the marks take effect once it returns;
    // the caller's code that the operation runs (CallerCode) is no part of it.
    class Change {
    public:
        Change(std::shared_ptr<Server> server, Caches stale);
        ~Change();
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

    private:
        friend class CallerCode;

        std::shared_ptr<Server> server_;
        unsigned stale_;
        int exceptions_;
        Change* enclosing_; // the thread's change in progress when this one began
    };

    // The caller's own code run from inside a change (a progress callback),
    // held while it runs. The marks the thread's changes have gathered so far
    // take effect first, so that the caller's reads see what the operation
    // has made; and the changes the caller makes through the library are its
    // own, each applying its marks when it returns, as outside a callback.
    // The operation's marks still take effect once it returns.
    class CallerCode {
    public:
        CallerCode();
        ~CallerCode();
        CallerCode(const CallerCode&) = delete;
        CallerCode& operator=(const CallerCode&) = delete;

    private:
        Change* suspended_; // the thread's changes, set aside until it returns
    };

    // Connects and logs in; an empty login is "root", an empty password the
    // library's configured default.
    static std::shared_ptr<Server> create(const std::string& host, const std::string& login,
                                          const std::string& password);
    Server(const std::string& host, const std::string& login, const std::string& password);
    ~Server() override;

    std::shared_ptr<qzsp::ServiceControl> serviceControl() const;
    // The same session, for callers that need the reply text as it was read.
    std::shared_ptr<qzsp::Connection> connection() const;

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
    // throughout, the initial synchronisation (syncType not 0) included.
    // Whatever reading can refuse (the texts and numbers given, every node's
    // channels, targets, storage and pool, a partner that names this node or
    // an earlier partner's) is refused before any node is changed; nothing
    // is undone after that. ex is for the nested creations on partners only:
    // null from every other caller.
    std::shared_ptr<Device> createHaDevice(std::string storageName, std::string haName, const std::string& target,
                                           qzsp::HaNodeType nodeType, qzsp::HaFailoverType failover,
                                           const std::string& channels, std::vector<HaPartnerParams> partners,
                                           qzsp::HaSyncType syncType, const std::string& syncPartner,
                                           std::function<int(unsigned int, const std::string&)> progress,
                                           HaExParams* ex);
    // The same for a caller that has checked this node's channels with
    // checkHaChannels before its own first change: the channel reads are not
    // made again.
    std::shared_ptr<Device> createCheckedHaDevice(std::string storageName, std::string haName,
                                                  const std::string& target, qzsp::HaNodeType nodeType,
                                                  qzsp::HaFailoverType failover, const std::string& channels,
                                                  std::vector<HaPartnerParams> partners, qzsp::HaSyncType syncType,
                                                  const std::string& syncPartner,
                                                  std::function<int(unsigned int, const std::string&)> progress,
                                                  HaExParams* ex);
    // Refuses a channel list ("address:type:port:n,...") that an HA device
    // on this node could not use: each channel's address and port must be one
    // that the service listens on, or one set not to listen (a warning).
    // Reads only.
    void checkHaChannels(const std::string& channels);
    // Whether the other server's session goes to this one's node as surely as
    // the addresses tell: the same host as given (without case) and port.
    bool sameNode(const Server& other) const;
    // A device name (or target alias) that no cached device (target) carries:
    // the base's head, then an index from its trailing digits on (at most 4,
    // their count a minimum width; index 0 adds no digits), cycling up to
    // 9999 and round to the one before the start, then the suffix. Nothing
    // is reserved. Raises file_exists when every candidate is taken.
    std::string genDeviceName(const std::string& base, const std::string& suffix);
    // An empty alias starts from "storage1".
    std::string genTargetAlias(std::string alias);
    // The target that a text names on this server for an HA creation, given
    // the text's lookup (found): that target; else one to make, a qualified
    // name under an alias generated from storageName, any other text as its
    // alias. With objectIds, an identifier that names no target is refused
    // as not found. A target to make is refused as createTarget would refuse
    // it, field naming the caller's text: asked before anything is changed,
    // a refusal leaves every node as it was.
    TargetChoice targetFor(const std::string& text, const std::shared_ptr<Target>& found,
                           const std::string& storageName, const std::string& field, bool objectIds);

    // Provisioning and removal. Each holds the server's mutex across all of
    // its requests; nothing is undone when a step fails.
    // A target with the alias; an empty name has the IQN built from the
    // alias and the host as given at connection. Re-reads the target list
    // and returns the new target from it.
    std::shared_ptr<Target> createTarget(const std::string& alias, const std::string& name);
    // An image file and its header in the folder (empty: a folder named
    // after the device in the storage pool; not rooted: under the pool), and
    // a device on them, appended to the cache. An empty name is generated.
    // Sizes in bytes; l2Device names an image device for a second-level
    // cache, or is empty.
    // Every refusal, the sizes, texts, name, pool, second-level cache and
    // enumeration values, comes before the first change.
    std::shared_ptr<Device> createImageFileDevice(unsigned long size, std::string name, const std::string& folder,
                                                  qzsp::SectorSize sectorSize, qzsp::CacheMode cacheMode,
                                                  unsigned long cacheSize, const std::string& l2Device);
    // The two halves of createImageFileDevice, for a caller that must settle
    // every node before it changes any: the checks and reads, then the
    // commands that make what was planned.
    ImagePlan planImageFileDevice(unsigned long size, std::string name, const std::string& folder,
                                  qzsp::SectorSize sectorSize, qzsp::CacheMode cacheMode, unsigned long cacheSize,
                                  const std::string& l2Device);
    std::shared_ptr<Device> makeImageFileDevice(const ImagePlan& plan);
    // By name, identifier or alias; without force, refused while initiators
    // are connected. The target leaves the cache; the device list is stale.
    void removeTarget(const std::string& name, bool force);
    // By name or identifier: detached from its target first, then removed,
    // then the device beneath it ("storage") the same way. The removed
    // devices leave the cache and the target list is marked stale; the
    // detach of a device that is on a target marks both lists.
    void removeDevice(const std::string& name, bool removeFiles, bool force);

    // A raw command line through the session, its reply text as read. What
    // it changed is unknown, so both lists are stale afterwards.
    std::string callText(const std::string& command);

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

    // The IQN that createTarget sends for the alias and name, refused as the
    // command would refuse it; field names the caller's text.
    std::string checkedIqn(const std::string& alias, const std::string& name, const std::string& field) const;
    // A target to make, its IQN checked.
    TargetChoice newTarget(const std::string& alias, const std::string& name, const std::string& field) const;
    // The chosen target: the existing one, or a new one made now.
    std::shared_ptr<Target> provideTarget(const TargetChoice& choice);

    // Steps of HA creation. Each channel key must be an address that the
    // service listens on, or one set not to listen (a warning).
    void checkChannels(const std::set<std::string>& keys);
    // Everything of HA creation after its checks of the arguments and of this
    // node's channels; the caller holds the mutex.
    std::shared_ptr<Device> buildHaDevice(std::string storageName, std::string haName, const std::string& target,
                                          qzsp::HaNodeType nodeType, qzsp::HaFailoverType failover,
                                          const std::string& channels, std::vector<HaPartnerParams> partners,
                                          qzsp::HaSyncType syncType, const std::string& syncPartner,
                                          std::function<int(unsigned int, const std::string&)> progress,
                                          HaExParams* ex);
    // This node's target for the HA device: the one named (found), else the
    // storage's, else one to make.
    TargetChoice haTarget(const std::string& target, const std::shared_ptr<Target>& found, Device& storage,
                          const std::string& storageName);
    // A partner's session, names and image, settled and checked by reading
    // before any node is changed: a node that is this one or an earlier
    // partner's, channels it does not listen on, a storage it does not hold,
    // an image it could not make. The record then names its storage and
    // target text.
    struct PartnerPlan;
    PartnerPlan planPartner(HaPartnerParams& partner, size_t index, const std::vector<PartnerPlan>& earlier,
                            const std::string& storageName, const std::string& ownTargetAlias,
                            const ImgDevice& storage);
    // The partner's image and target as planned; the record then names both.
    static void provisionPartner(HaPartnerParams& partner, const PartnerPlan& plan);

    std::string host_;
    std::shared_ptr<qzsp::Connection> session_;
    Devices devices_;
    Targets targets_;
    // Whether a list is the service's as last read: false from the start of
    // a re-read until it completes, so that a list cut short by a failure
    // never passes for the whole, and after a change that may have touched
    // it (Change).
    bool devicesValid_ = false;
    bool targetsValid_ = false;

    // Marks the lists stale; the caller holds no object's mutex.
    void markStale(unsigned caches);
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
