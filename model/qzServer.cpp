#include "model/qzServer.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "log/mlog.h"
#include "model/qzUtils.h"
#include "protocol/qzsp.h"
#include "protocol/qzspArgGuard.h"
#include "protocol/qzspConnection.h"
#include "protocol/qzspError.h"
#include "qzDefaultPassword.h"

namespace qz {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr int PROTOCOL_VERSION = 100;
const char* const DEFAULT_LOGIN = "root";
// A build setting; it never goes into a log line or a message.
const char* const CONFIGURED_PASSWORD = QZ_DEFAULT_PASSWORD;

template <class Objects> bool anyDirty(const Objects& objects)
{
    return std::any_of(objects.begin(), objects.end(), [](const auto& object) { return object->dirty(); });
}

// Re-reads a cache from the list that the command gives, one object per
// valid record. The cache is emptied and marked incomplete first, so that a
// list cut short by a failure never passes for the whole.
template <class Record, class Objects, class Make>
void rereadCache(Objects& cache, bool& complete, const qzsp::ServiceControl& session, const char* command, Make make)
{
    cache.clear();
    complete = false;
    const qzsp::Response reply = qzsp::run_command(session, command, {});
    for (const Record& record : qzsp::vectorize<Record>(reply.params))
        cache.push_back(make(record));
    complete = true;
}

} // namespace

std::shared_ptr<Server> Server::create(const std::string& host, const std::string& login, const std::string& password)
{
    // The service reads the login as one word, and the log's masker keeps
    // that word only: a login with a blank, a tab or a line break could put
    // the password into the log, so it is refused before connecting.
    qzsp::word_arg("login", qzsp::single_line(login));
    return std::make_shared<Server>(host, login, password);
}

Server::Server(const std::string& host, const std::string& login, const std::string& password)
    : Model(std::chrono::seconds(1)), host_(host), session_(qzsp::connect(host))
{
    qzsp::run_command(*session_, "protocolversion $version", {{"version", qzsp::stringf("%d", PROTOCOL_VERSION)}});
    qzsp::run_command(*session_, "login $login $password",
                      {{"login", login.empty() ? DEFAULT_LOGIN : login},
                       {"password", password.empty() ? CONFIGURED_PASSWORD : password}});
}

Server::~Server() = default;

std::shared_ptr<qzsp::ServiceControl> Server::serviceControl() const
{
    return session_;
}

bool Server::dirty() const
{
    Lock lock(mutex_);
    return Model::dirty() || devicesDirty() || targetsDirty();
}

void Server::update(bool force)
{
    Lock lock(mutex_);
    if (force || devicesDirty())
        updateDevices();
    if (force || targetsDirty())
        updateTargets();
    Model::update(force);
}

bool Server::devicesDirty() const
{
    Lock lock(mutex_);
    return !devicesComplete_ || devices_.empty() || anyDirty(devices_);
}

bool Server::targetsDirty() const
{
    Lock lock(mutex_);
    return !targetsComplete_ || targets_.empty() || anyDirty(targets_);
}

void Server::updateDevices()
{
    Lock lock(mutex_);
    rereadCache<qzsp::Device>(devices_, devicesComplete_, *session_, "list", [this](const qzsp::Device& record) {
        return Device::create(record, shared_from_this());
    });
}

void Server::updateTargets()
{
    Lock lock(mutex_);
    rereadCache<qzsp::Target>(
        targets_, targetsComplete_, *session_, "list -what:targets",
        [this](const qzsp::Target& record) { return std::make_shared<Target>(record, shared_from_this()); });
}

const Server::Devices& Server::freshDevices()
{
    if (devicesDirty())
        updateDevices();
    return devices_;
}

const Server::Targets& Server::freshTargets()
{
    if (targetsDirty())
        updateTargets();
    return targets_;
}

Server::Devices Server::getDevices()
{
    Lock lock(mutex_);
    return freshDevices();
}

Server::Devices Server::getDevices(const std::vector<std::string>& names)
{
    Lock lock(mutex_);
    Devices found;
    for (const std::shared_ptr<Device>& device : freshDevices()) {
        for (const std::string& name : names)
            if (device->isNamed(name))
                found.push_back(device);
    }
    return found;
}

std::shared_ptr<Device> Server::getDevice(const std::string& name)
{
    std::shared_ptr<Device> device = findDevice(name);
    if (!device)
        throw Exception(std::errc::no_such_device, name);
    return device;
}

std::shared_ptr<Device> Server::findDevice(const std::string& name)
{
    const Devices found = getDevices({name});
    return found.empty() ? nullptr : found.front();
}

Server::Targets Server::getTargets()
{
    Lock lock(mutex_);
    return freshTargets();
}

std::shared_ptr<Target> Server::getTarget(const std::string& name)
{
    std::shared_ptr<Target> target = lookupTarget(name);
    if (!target)
        throw Exception(std::errc::no_such_file_or_directory, "Target not found '" + name + "'");
    return target;
}

std::shared_ptr<Target> Server::findTarget(const std::string& name)
{
    return name.empty() ? nullptr : lookupTarget(name);
}

std::shared_ptr<Target> Server::lookupTarget(const std::string& name)
{
    Lock lock(mutex_);
    for (const std::shared_ptr<Target>& target : freshTargets())
        if (target->isNamed(name))
            return target;
    return nullptr;
}

std::string Server::getHostName() const
{
    const std::string id = session_->id();
    const std::string host = id.substr(0, id.find(':'));
    try {
        const uint32_t address = pton(host, true);
        return address == 0 ? host : detail::reverse_lookup(address);
    } catch (const std::exception& e) {
        mlog::Write("QZOBM", mlog::ERROR, "%s: %s", host.c_str(), e.what());
        return host;
    }
}

qzsp::SystemInfo Server::getSystemInfo() const
{
    return qzsp::SystemInfo(qzsp::run_command(*session_, "serverinformation", {}).params);
}

std::vector<qzsp::NetInterface> Server::getNetInterfaces() const
{
    const qzsp::Response reply = qzsp::run_command(*session_, "list -what:ipconfigports", {});
    std::vector<qzsp::NetInterface> interfaces = qzsp::vectorize<qzsp::NetInterface>(reply.params);
    std::erase_if(interfaces, [](const qzsp::NetInterface& itf) { return itf.get("address", "") == "127.0.0.1"; });
    return interfaces;
}

qzsp::ServiceInfoBanner Server::versionInfo() const
{
    return qzsp::ServiceInfoBanner(session_->version());
}

std::string Server::getStoragePoolPath() const
{
    const std::string configured = session_->get("DefaultStoragePoolPath");
    if (!configured.empty())
        return configured;
    const qzsp::Response reply =
        qzsp::run_command(*session_, "control FileBrowser -DetectPathForDefaultStoragePool:\"\"", {});
    return reply.params.get("PathForDefaultStoragePool", "");
}

std::pair<unsigned long long, unsigned long long> Server::getDiskSize(const std::string& path)
{
    const unsigned long long size = session_->getDiskSize(path);
    return {size, session_->getFreeSpace(path)};
}

qzsp::VolumeProps Server::getDiskProps(const std::string& path)
{
    return session_->getVolumeProps(path);
}

std::shared_ptr<Device> Server::createHaDevice(std::string /*storageName*/, std::string /*haName*/,
                                               const std::string& /*target*/, qzsp::HaNodeType /*nodeType*/,
                                               qzsp::HaFailoverType /*failover*/, const std::string& /*channels*/,
                                               std::vector<HaPartnerParams> /*partners*/,
                                               qzsp::HaSyncType /*syncType*/, const std::string& /*syncPartner*/,
                                               std::function<int(unsigned int, const std::string&)> /*progress*/,
                                               HaExParams* /*ex*/)
{
    throw Exception(std::errc::function_not_supported, "HA device creation is not built yet");
}

} // namespace qz
