#include "model/qzServer.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <typeinfo>
#include <unordered_set>
#include <utility>

#include "log/mlog.h"
#include "log/qzText.h"
#include "model/qzServerDetail.h"
#include "model/qzUtils.h"
#include "protocol/qzsp.h"
#include "protocol/qzspArgGuard.h"
#include "protocol/qzspConnection.h"
#include "protocol/qzspError.h"
#include "protocol/qzspArgGuard.h"
#include "protocol/qzspTypes.h"
#include "qzDefaultPassword.h"
#include "transport/qztpError.h"

namespace qz {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr int PROTOCOL_VERSION = 100;
const char* const DEFAULT_LOGIN = "root";
// A build setting; it never goes into a log line or a message.
const char* const CONFIGURED_PASSWORD = QZ_DEFAULT_PASSWORD;

// False for an empty list, so the callers test for emptiness themselves.
template <class Objects> bool anyDirty(const Objects& objects)
{
    return std::any_of(objects.begin(), objects.end(), [](const auto& object) { return object->dirty(); });
}

// Re-reads a cache from the list that the command gives, one object per
// valid record. The cache is emptied and marked incomplete first, so that a
// list cut short by a failure never passes for the whole.
template <class Record, class Objects, class Make>
void rereadCache(Objects& cache, bool& valid, const qzsp::ServiceControl& session, const char* command, Make make)
{
    cache.clear();
    valid = false;
    qzsp::Response reply = qzsp::run_command(session, command, {});
    // The records take their values out of the reply rather than copying
    // them: the reply is not needed afterwards, and a list holds thousands.
    for (Record& record : qzsp::vectorize<Record>(std::move(reply.params)))
        cache.push_back(make(std::move(record)));
    valid = true;
}

// The values of one key across a cache, for the name generators.
template <class Objects> std::unordered_set<std::string> valuesOf(const Objects& objects, const char* key)
{
    std::unordered_set<std::string> values;
    for (const auto& object : objects)
        values.insert(object->get(key, ""));
    return values;
}

// The first candidate from the base that is not taken; see genDeviceName.
std::string firstFree(const std::string& base, const std::string& suffix,
                      const std::unordered_set<std::string>& taken, const std::string& failure)
{
    constexpr unsigned CYCLE = 10000;
    // At most four digits are cut off, so stoul cannot overflow and the start lies between 0 and
    // 9999, which also fits the unsigned short below.
    const auto [head, digits] = detail::digiTailCut(base, 4);
    const unsigned start = digits.empty() ? 0 : static_cast<unsigned>(std::stoul(digits));
    // The number just before the start ends the loop, so a full list costs 9999 candidates and
    // then the exception. From "storage7" the count runs 7, 8 and so on to 9999, wraps to 0 and
    // ends before 6.
    const unsigned stop = (start + CYCLE - 1) % CYCLE;
    for (unsigned n = start; n != stop; n = (n + 1) % CYCLE) {
        // Zero stands for no number at all: base "disk" with suffix "-ha" has no digits, starts at
        // 0 and gives "disk-ha" as its first candidate.
        const std::string number = n == 0 ? "" : idxstr(static_cast<unsigned short>(n), digits.size(), 4);
        std::string candidate = head;
        candidate += number;
        candidate += suffix;
        if (!taken.contains(candidate))
            return candidate;
    }
    throw Exception(std::errc::file_exists, failure);
}

// The object leaves the cache, when it is still there: a re-read in the
// middle of an operation may have replaced it.
template <class Objects, class Object> void eraseObject(Objects& cache, const std::shared_ptr<Object>& object)
{
    std::erase(cache, object);
}

// The changes in progress on this thread, innermost first through
// Change::enclosing_.
thread_local Server::Change* t_innermostChange = nullptr;

constexpr unsigned long MiB = 1048576;
// An IQN of this length or longer is refused.
constexpr size_t IQN_LENGTH_LIMIT = 224;
const char* const NO_ACTIVE_SESSIONS = "There are active iSCSI connections";

// The folder of a new image: a rooted one as it is, else under the pool (an
// empty one as a folder named after the device).
std::string imageFolder(const std::string& folder, const std::string& pool, const std::string& name)
{
    // A rooted folder needs no pool, so an undefined pool is an error only for a relative or empty
    // folder. With pool "D:\pool" and name "disk1", an empty folder becomes "D:\pool\disk1" and
    // the folder "vm" becomes "D:\pool\vm".
    if (!folder.empty() && (folder.starts_with(VFS_ROOT_PREFIX) || folder.starts_with(VFS_ROOT_PREFIX_TARN)))
        return folder;
    if (pool.empty())
        throw Exception(std::errc::no_such_file_or_directory, "Storage pool not defined");
    return detail::appendPath(pool, folder.empty() ? name : folder);
}

// The second-level cache of a new image, into the plan: write-through on the
// whole of an image device, or none.
void planSecondLevelCache(ImagePlan& plan, Server& server, const std::string& l2Device)
{
    if (l2Device.empty())
        return;
    const qzsp::Response::Params record = server.getDevice<ImgDevice>(l2Device)->record();
    plan.l2Mode = qzsp::CacheMode::WriteThrough;
    plan.l2SizeMB = imageSize(record) >> 20;
    plan.l2Header = record.get("DeviceHeaderPath", "");
}

} // namespace

namespace detail {

// Splits off at most max trailing digits, walking back from the end. With max 4, "disk12345" gives
// "disk1" and "2345"; a text without trailing digits gives itself and an empty second part, and
// "2024" gives an empty first part.
std::pair<std::string, std::string> digiTailCut(const std::string& text, unsigned long max)
{
    size_t head = text.size();
    while (head > 0 && text.size() - head < max && qztext::is_digit(text[head - 1]))
        --head;
    return {text.substr(0, head), text.substr(head)};
}

bool isTargetName(const std::string& text)
{
    return text.starts_with(IQN_PREFIX);
}

// Accepts exactly 18 characters: "0x" and 16 hexadecimal digits of either case. The length is
// tested first, so the iterator two places in is never formed on a shorter text.
bool isObjectId(const std::string& text)
{
    constexpr size_t DIGITS = 16;
    const auto hex = [](char c) {
        const char lower = qztext::to_lower(c);
        return qztext::is_digit(c) || (lower >= 'a' && lower <= 'f');
    };
    return text.size() == 2 + DIGITS && text.starts_with("0x") && std::all_of(text.begin() + 2, text.end(), hex);
}

std::string appendPath(const std::string& directory, const std::string& name)
{
    if (directory.empty())
        return name;
    // A directory that already ends in a backslash gets no second one: "D:\" and "disk1" give
    // "D:\disk1".
    return directory.ends_with('\\') ? directory + name : directory + '\\' + name;
}

// Keeps the directory part with its backslash: "D:\pool\disk1.qzdsk" and "disk1-ha.qzdsk" give
// "D:\pool\disk1-ha.qzdsk". A path without a backslash has no directory to keep, so the new name
// stands alone.
std::string replaceFileName(const std::string& path, const std::string& fileName)
{
    const size_t slash = path.rfind('\\');
    return slash == std::string::npos ? fileName : path.substr(0, slash + 1) + fileName;
}

} // namespace detail

std::shared_ptr<Server> Server::create(const std::string& host, const std::string& login, const std::string& password)
{
    // The service reads the login as one word, and the log's masker keeps
    // that word only: a login with a blank, a tab or a line break could put
    // the password into the log, so it is refused before connecting.
    qzsp::word_arg("login", qzsp::single_line(login));
    // The server must be owned by a shared_ptr, because the methods that build devices and targets
    // call shared_from_this(), which throws on an object held in another way.
    return std::make_shared<Server>(host, login, password);
}

// Connects while the members are initialised, then states the protocol version and logs in, in
// that order. An empty login or password is replaced by its default. The lists are not read here,
// since shared_from_this() does not work before construction ends; their complete flags and
// emptiness make the first lookup read them.
Server::Server(const std::string& host, const std::string& login, const std::string& password)
    : Model(std::chrono::seconds(1)), host_(host), session_(qzsp::connect(host))
{
    qzsp::run_command(*session_, "protocolversion $version", {{"version", qzsp::stringf("%d", PROTOCOL_VERSION)}});
    qzsp::run_command(*session_, "login $login $password",
                      {{"login", login.empty() ? DEFAULT_LOGIN : login},
                       {"password", password.empty() ? CONFIGURED_PASSWORD : password}});
}

Server::~Server() = default;

Server::Change::Change(std::shared_ptr<Server> server, Caches stale)
    : server_(std::move(server)), stale_(stale), exceptions_(std::uncaught_exceptions()),
      enclosing_(t_innermostChange)
{
    t_innermostChange = this;
}

Server::Change::~Change()
{
    t_innermostChange = enclosing_;
    if (std::uncaught_exceptions() > exceptions_)
        stale_ = AllCaches;
    for (Change* outer = enclosing_; outer; outer = outer->enclosing_) {
        if (outer->server_ == server_) {
            outer->stale_ |= stale_;
            return;
        }
    }
    server_->markStale(stale_);
}

Server::CallerCode::CallerCode() : suspended_(t_innermostChange)
{
    // The thread holds no object's mutex here; a server's own, held across an
    // HA creation's polling, is recursive.
    for (const Change* change = suspended_; change; change = change->enclosing_)
        if (change->stale_ != NoCache)
            change->server_->markStale(change->stale_);
    t_innermostChange = nullptr;
}

Server::CallerCode::~CallerCode()
{
    t_innermostChange = suspended_;
}

void Server::markStale(unsigned caches)
{
    Lock lock(mutex_);
    if (caches & DeviceList)
        devicesValid_ = false;
    if (caches & TargetList)
        targetsValid_ = false;
}

std::shared_ptr<qzsp::ServiceControl> Server::serviceControl() const
{
    return session_;
}

// The same session that serviceControl() hands out, under its other interface.
std::shared_ptr<qzsp::Connection> Server::connection() const
{
    return session_;
}

// Dirty by its own age or by either list, so one device or target that is due makes the whole
// server dirty. The mutex is recursive, which lets the nested tests lock it again.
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
    // The stamp comes last: a list that fails to load throws before it, and the server is not
    // taken for updated.
    Model::update(force);
}

bool Server::devicesDirty() const
{
    Lock lock(mutex_);
    return !devicesValid_ || devices_.empty() || anyDirty(devices_);
}

bool Server::targetsDirty() const
{
    Lock lock(mutex_);
    return !targetsValid_ || targets_.empty() || anyDirty(targets_);
}

void Server::updateDevices()
{
    Lock lock(mutex_);
    rereadCache<qzsp::Device>(devices_, devicesValid_, *session_, "list", [this](qzsp::Device&& record) {
        return Device::create(std::move(record), shared_from_this());
    });
}

void Server::updateTargets()
{
    Lock lock(mutex_);
    rereadCache<qzsp::Target>(
        targets_, targetsValid_, *session_, "list -what:targets",
        [this](const qzsp::Target& record) { return std::make_shared<Target>(record, shared_from_this()); });
}

// Returns the member itself, not a copy. The caller must hold the mutex for as long as it uses the
// reference, since the next reread empties the list.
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

// The result follows the order of the cache, not of the names, and a device that matches two of
// the given names appears twice.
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

// When several devices answer to the name, the first in cache order wins. No lock is needed here,
// because getDevices() returns its own copy of the matches.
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

// An empty name means no target. Without this test it would match a target whose record holds an
// empty text under one of its name keys.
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

// The mutex covers reading the taken names and choosing among them, but the name is not reserved:
// a caller that must keep it free until the device exists holds the mutex across both, as the
// creating methods do.
std::string Server::genDeviceName(const std::string& base, const std::string& suffix)
{
    Lock lock(mutex_);
    return firstFree(base, suffix, valuesOf(freshDevices(), "DeviceName"),
                     "Failed to generate new device name '" + base + "'");
}

std::string Server::genTargetAlias(std::string alias)
{
    Lock lock(mutex_);
    if (alias.empty())
        alias = "storage1";
    // The default alias is itself the base of the count, so "storage1" leads on to the numbers
    // after 1 when it is taken.
    return firstFree(alias, "", valuesOf(freshTargets(), "TargetAlias"),
                     "Failed to generate new target alias '" + alias + "'");
}

std::string Server::checkedIqn(const std::string& alias, const std::string& name, const std::string& field) const
{
    const std::string iqn = name.empty() ? make_iqn(alias, host_) : name;
    // Named by the caller's field and text: with several partners, the
    // caller could not tell which text was refused.
    if (iqn.size() >= IQN_LENGTH_LIMIT)
        throw Exception(std::errc::filename_too_long,
                        qzsp::stringf("Argument '%s' makes a target name of %zu characters, %zu at most: '%s'",
                                      field.c_str(), iqn.size(), IQN_LENGTH_LIMIT - 1,
                                      (name.empty() ? alias : name).c_str()));
    // "addtarget" places the IQN as a bare word.
    return qzsp::single_line(qzsp::word_arg(field.c_str(), iqn));
}

TargetChoice Server::newTarget(const std::string& alias, const std::string& name, const std::string& field) const
{
    checkedIqn(alias, name, field);
    return {nullptr, alias, name};
}

std::shared_ptr<Target> Server::provideTarget(const TargetChoice& choice)
{
    return choice.existing ? choice.existing : createTarget(choice.alias, choice.name);
}

TargetChoice Server::targetFor(const std::string& text, const std::shared_ptr<Target>& found,
                               const std::string& storageName, const std::string& field, bool objectIds)
{
    Lock lock(mutex_);
    if (found)
        return {found, "", ""};
    if (objectIds && detail::isObjectId(text))
        throw Exception(std::errc::no_such_file_or_directory, "Target not found '" + text + "'");
    if (detail::isTargetName(text))
        return newTarget(genTargetAlias(storageName), text, field);
    return newTarget(text, "", field);
}

std::shared_ptr<Target> Server::createTarget(const std::string& alias, const std::string& name)
{
    Lock lock(mutex_);
    if (alias.empty())
        throw Exception(std::errc::invalid_argument, "");
    // The IQN built from the alias is refused under the alias: the text the
    // caller gave.
    const std::string iqn = checkedIqn(alias, name, name.empty() ? "alias" : "name");
    // The re-read below brings the new target in.
    const Change change(shared_from_this(), NoCache);
    session_->createTarget(iqn, alias, "", true, qzsp::TargetType::standard, -1, qzsp::XCopyMode::Mode0);
    updateTargets();
    return getTarget(iqn);
}

std::shared_ptr<Device> Server::createImageFileDevice(unsigned long size, std::string name, const std::string& folder,
                                                      qzsp::SectorSize sectorSize, qzsp::CacheMode cacheMode,
                                                      unsigned long cacheSize, const std::string& l2Device)
{
    Lock lock(mutex_);
    return makeImageFileDevice(
        planImageFileDevice(size, std::move(name), folder, sectorSize, cacheMode, cacheSize, l2Device));
}

ImagePlan Server::planImageFileDevice(unsigned long size, std::string name, const std::string& folder,
                                      qzsp::SectorSize sectorSize, qzsp::CacheMode cacheMode, unsigned long cacheSize,
                                      const std::string& l2Device)
{
    Lock lock(mutex_);
    if (size < MiB || (cacheMode != qzsp::CacheMode::None && cacheSize < MiB))
        throw Exception(std::errc::invalid_argument, "");
    // The values come unchecked from C callers; the header would refuse them
    // only after the image file exists.
    qzsp::enum_text(sectorSize);
    qzsp::enum_text(cacheMode);
    // The name goes bare into "add" and, like the folder, between quotes into
    // the file paths: refused before the first request, so that nothing is
    // left half-created.
    qzsp::single_line(qzsp::quoted_arg("name", qzsp::word_arg("name", name)));
    qzsp::single_line(qzsp::quoted_arg("folder", folder));

    if (name.empty())
        name = genDeviceName("storage1", "");
    else if (findDevice(name))
        throw Exception(std::errc::file_exists, "Device '" + name + "' exists");
    ImagePlan plan;
    plan.folder = imageFolder(folder, getStoragePoolPath(), name);
    planSecondLevelCache(plan, *this, l2Device);
    plan.image = detail::appendPath(plan.folder, name + ".img");
    plan.header = detail::appendPath(plan.folder, name + ".qzdsk");
    plan.name = std::move(name);
    plan.sizeMB = size >> 20;
    plan.sectorSize = sectorSize;
    plan.cacheMode = cacheMode;
    plan.cacheSizeMB = cacheSize >> 20;
    return plan;
}

std::shared_ptr<Device> Server::makeImageFileDevice(const ImagePlan& plan)
{
    Lock lock(mutex_);
    // The new device joins the cache; nothing else has changed.
    const Change change(shared_from_this(), NoCache);
    if (!session_->checkFileExists(plan.folder))
        session_->createDir(plan.folder);
    session_->createImageFile(plan.image, plan.sizeMB, true, qzsp::SectorSize::Size512, false, "", "", false, false,
                              false);
    session_->createImgHeader(plan.header, plan.image, plan.sizeMB, false, plan.cacheMode, plan.cacheSizeMB,
                              plan.l2Mode, plan.l2SizeMB, plan.l2Header, plan.sectorSize, qzsp::SectorSize::Size4096);
    const qzsp::Device record = session_->createDevice(plan.name, plan.header, -1, false);
    std::shared_ptr<Device> device = Device::create(record, shared_from_this());
    devices_.push_back(device);
    return device;
}

void Server::removeTarget(const std::string& name, bool force)
{
    Lock lock(mutex_);
    if (name.empty())
        throw Exception(std::errc::invalid_argument, "");
    const std::shared_ptr<Target> target = getTarget(name);
    if (!force && !target->sessions().empty())
        throw Exception(std::errc::device_or_resource_busy, NO_ACTIVE_SESSIONS);
    // The devices that were on the target no longer name it.
    const Change change(shared_from_this(), DeviceList);
    qzsp::run_command(*session_, "remove $targetId -force:$force",
                      {{"targetId", qzsp::word_arg("targetId", target->get("TargetId", ""))},
                       {"force", qzsp::option_text(force)}});
    eraseObject(targets_, target);
}

void Server::removeDevice(const std::string& name, bool removeFiles, bool force)
{
    Lock lock(mutex_);
    if (name.empty())
        throw Exception(std::errc::invalid_argument, "");
    // The device, then the one beneath it ("storage"), and so on. Records
    // come from the service: a chain that leads back to a device already
    // removed ends there instead of removing it again and again.
    Devices removed;
    std::unordered_set<std::string> removedIds;
    // From the first detach on: the targets that held the devices no longer
    // list them. A refusal before it has changed nothing.
    std::optional<Change> change;
    for (std::string next = name; !next.empty();) {
        const std::shared_ptr<Device> device = getDevice(next);
        const std::string deviceId = device->get("DeviceId", "");
        if (!removedIds.insert(deviceId).second)
            break;
        const std::shared_ptr<Target> target = device->getTarget();
        if (!force && target && !target->sessions().empty())
            throw Exception(std::errc::device_or_resource_busy, NO_ACTIVE_SESSIONS);
        if (!change)
            change.emplace(shared_from_this(), TargetList);
        device->detachFromTarget();
        const std::string storage = device->get("storage", "");
        session_->removeDevice(deviceId, removeFiles, removeFiles);
        removed.push_back(device);
        next = storage;
    }
    // The objects the lookups found leave the cache, whatever name found
    // them; after a failed step the whole cache is stale instead.
    for (const std::shared_ptr<Device>& device : removed)
        eraseObject(devices_, device);
}

std::string Server::callText(const std::string& command)
{
    const Change change(shared_from_this(), AllCaches);
    return session_->callText(command);
}

// Takes the session id up to its first colon, or all of it when there is none, and looks up the
// name for that address. A failed conversion or lookup is logged and the text itself is returned,
// so callers get a usable host either way.
std::string Server::getHostName() const
{
    const std::string id = session_->id();
    std::string host = id.substr(0, id.find(':'));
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
    qzsp::Response reply = qzsp::run_command(*session_, "list -what:ipconfigports", {});
    // Taken out of the reply rather than copied, as the device list is.
    std::vector<qzsp::NetInterface> interfaces = qzsp::vectorize<qzsp::NetInterface>(std::move(reply.params));
    std::erase_if(interfaces, [](const qzsp::NetInterface& itf) { return itf.get("address", "") == "127.0.0.1"; });
    return interfaces;
}

qzsp::ServiceInfoBanner Server::versionInfo() const
{
    return qzsp::ServiceInfoBanner(session_->version());
}

// The configured path wins; only when it is empty is the service asked to detect one. The result
// can still be empty, which imageFolder() refuses for a folder that is not rooted.
std::string Server::getStoragePoolPath() const
{
    std::string configured = session_->get("DefaultStoragePoolPath");
    if (!configured.empty())
        return configured;
    const qzsp::Response reply =
        qzsp::run_command(*session_, "control FileBrowser -DetectPathForDefaultStoragePool:\"\"", {});
    return reply.params.get("PathForDefaultStoragePool", "");
}

std::pair<unsigned long long, unsigned long long> Server::getDiskSize(const std::string& path)
{
    const unsigned long long size = session_->getDiskSize(path);
    // The total comes first, the free space second.
    return {size, session_->getFreeSpace(path)};
}

qzsp::VolumeProps Server::getDiskProps(const std::string& path)
{
    return session_->getVolumeProps(path);
}

namespace {

const char* const HA_SUFFIX = "-ha";
const char* const HA_HEADER_EXTENSION = ".qzdsk";
// Node 1 of a header until a partner takes its place; removed again from a
// device that got no partner.
const char* const PLACEHOLDER_TARGET = "dummypartnertarget";
const char* const PLACEHOLDER_CHANNELS = "127.1.1.1:sync:0:0,127.1.1.1:heartbeat:0:0";
constexpr int PLACEHOLDER_PRIORITY = 1;
const char* const NO_CREDENTIAL = "0b";
const char* const LOOPBACK = "127.0.0.1";
const char* const HA_PRODUCT = "DRAVELIN";
const char* const HA_VENDOR = "DRAVELIN";
constexpr int HA_SYNC_SESSIONS = 1;
constexpr int HA_OFFSET = 0;
constexpr int HA_REVISION = 1;
constexpr int HA_DEFAULT_SYNC_SHARE = 50;
const char* const ADD_HA_DEVICE = "add $name -OwnTargetName:\"$target\" -file:\"$header\" -header:65536 -reservation:no";

// The "address:port" keys of a channel list, each once; a malformed item is
// logged and skipped, a malformed field raises before anything is sent.
std::set<std::string> channelKeys(const std::string& channels)
{
    std::set<std::string> keys;
    for (const qzsp::HaChannel& channel : qzsp::split<qzsp::HaChannel>(channels, ",")) {
        const unsigned short port = qzsp::parse<unsigned short>(channel.match[3]);
        const std::string key = qzsp::parse<qzsp::IpAddress>(channel.match[1]).text + ":" + std::to_string(port);
        // The number and the type are converted only for the exception a bad value raises; neither
        // is part of the key.
        static_cast<void>(std::stoi(channel.match[4]));
        qzsp::parse<qzsp::HaChannelType>(channel.match[2]);
        if (!keys.insert(key).second)
            mlog::Write("QZOBM", mlog::WARNING, "Channel %s specified more than once", key.c_str());
    }
    return keys;
}

// The whole "address:port" texts of a list of them.
std::set<std::string> addresses(const std::string& list, bool withLoopback)
{
    std::set<std::string> found;
    for (const qzsp::AddrPort& address : qzsp::split<qzsp::AddrPort>(list, ","))
        if (withLoopback || qzsp::parse<qzsp::IpAddress>(address.match[1]).text != LOOPBACK)
            found.insert(address.text);
    return found;
}

// The node list a partner gets: this node first, then every other partner,
// none of them to be contacted.
std::vector<HaPartnerParams> nodesSeenFrom(size_t partner, const HaPartnerParams& self,
                                           const std::vector<HaPartnerParams>& partners)
{
    std::vector<HaPartnerParams> nodes = {self};
    for (size_t i = 0; i < partners.size(); ++i)
        if (i != partner)
            nodes.push_back(partners[i]);
    // An empty host makes the nested createHaDevice() skip both of its partner loops, so a partner
    // never provisions or contacts the other nodes and the recursion ends one level down.
    for (HaPartnerParams& node : nodes)
        node.host.clear();
    return nodes;
}

// The caller's name of a partner's record.
std::string partnerField(size_t index)
{
    return "partners[" + std::to_string(index) + "]";
}

// The caller's texts, refused before anything is sent to any node when they
// would change a command.
void checkHaTexts(const std::string& storageName, const std::string& haName, const std::string& target,
                  const std::string& channels, const std::vector<HaPartnerParams>& partners,
                  const std::string& syncPartner)
{
    qzsp::single_line(qzsp::quoted_arg("storageName", storageName));
    qzsp::single_line(qzsp::quoted_arg("haName", qzsp::word_arg("haName", haName)));
    qzsp::single_line(qzsp::partner_value_arg("target", target));
    qzsp::single_line(qzsp::partner_value_arg("channels", channels));
    qzsp::single_line(qzsp::quoted_arg("syncPartner", syncPartner));
    for (size_t i = 0; i < partners.size(); ++i)
        detail::checkPartnerTexts(partners[i], partnerField(i));
}

// The caller's numbers, which come unchecked from C: refused as the header,
// the partners' headers and the initial synchronisation would refuse them,
// but before any node is changed.
void checkHaValues(qzsp::HaNodeType nodeType, qzsp::HaFailoverType failover,
                   const std::vector<HaPartnerParams>& partners, qzsp::HaSyncType syncType)
{
    qzsp::enum_text(nodeType);
    qzsp::enum_text(failover);
    for (const HaPartnerParams& partner : partners)
        qzsp::enum_text(partner.nodeType);
    qzsp::enum_text(syncType);
}

} // namespace

struct Server::PartnerPlan {
    std::shared_ptr<Server> peer;
    std::optional<ImagePlan> image;
    TargetChoice target;
};

std::shared_ptr<Device> Server::createHaDevice(std::string storageName, std::string haName, const std::string& target,
                                               qzsp::HaNodeType nodeType, qzsp::HaFailoverType failover,
                                               const std::string& channels, std::vector<HaPartnerParams> partners,
                                               qzsp::HaSyncType syncType, const std::string& syncPartner,
                                               std::function<int(unsigned int, const std::string&)> progress,
                                               HaExParams* ex)
{
    Lock lock(mutex_);
    checkHaTexts(storageName, haName, target, channels, partners, syncPartner);
    checkHaValues(nodeType, failover, partners, syncType);
    checkHaChannels(channels);
    return buildHaDevice(std::move(storageName), std::move(haName), target, nodeType, failover, channels,
                         std::move(partners), syncType, syncPartner, std::move(progress), ex);
}

std::shared_ptr<Device> Server::createCheckedHaDevice(std::string storageName, std::string haName,
                                                      const std::string& target, qzsp::HaNodeType nodeType,
                                                      qzsp::HaFailoverType failover, const std::string& channels,
                                                      std::vector<HaPartnerParams> partners,
                                                      qzsp::HaSyncType syncType, const std::string& syncPartner,
                                                      std::function<int(unsigned int, const std::string&)> progress,
                                                      HaExParams* ex)
{
    Lock lock(mutex_);
    checkHaTexts(storageName, haName, target, channels, partners, syncPartner);
    checkHaValues(nodeType, failover, partners, syncType);
    return buildHaDevice(std::move(storageName), std::move(haName), target, nodeType, failover, channels,
                         std::move(partners), syncType, syncPartner, std::move(progress), ex);
}

std::shared_ptr<Device> Server::buildHaDevice(std::string storageName, std::string haName, const std::string& target,
                                              qzsp::HaNodeType nodeType, qzsp::HaFailoverType failover,
                                              const std::string& channels, std::vector<HaPartnerParams> partners,
                                              qzsp::HaSyncType syncType, const std::string& syncPartner,
                                              std::function<int(unsigned int, const std::string&)> progress,
                                              HaExParams* ex)
{
    HaExParams local;

    // This node's storage, name and target.
    const std::shared_ptr<Target> found = findTarget(target);
    if (storageName.empty() && found) {
        const qzsp::StrList held = found->devices();
        if (held.size() == 1)
            storageName = held.front();
    }
    const std::shared_ptr<ImgDevice> storage = getDevice<ImgDevice>(storageName);
    if (haName.empty())
        haName = genDeviceName(storage->get("DeviceName", ""), HA_SUFFIX);
    const TargetChoice ownChoice = haTarget(target, found, *storage, storageName);
    const std::string ownTargetAlias =
        ownChoice.existing ? ownChoice.existing->get("TargetAlias", "") : ownChoice.alias;

    // Every partner is settled and checked, and refused where it must be,
    // before the first change goes to any node.
    std::vector<PartnerPlan> plans(partners.size());
    for (size_t i = 0; i < partners.size(); ++i)
        if (!partners[i].host.empty())
            plans[i] = planPartner(partners[i], i, plans, storageName, ownTargetAlias, *storage);
    // This node's header reads them; a value that cannot be read fails here.
    const unsigned long long sizeMB = imageSize(storage->record()) >> 20;
    const qzsp::CacheMode cacheMode = storage->cacheMode();
    const unsigned long long cacheSizeMB = storage->cacheSize();

    // From here on the storage device, the targets and the new device's
    // record all move.
    const Change change(shared_from_this(), AllCaches);
    const std::shared_ptr<Target> own = provideTarget(ownChoice);
    const std::string ownTargetName = own->get("TargetName", "");
    const std::string header =
        detail::replaceFileName(storage->get("DeviceHeaderPath", ""), haName + HA_HEADER_EXTENSION);
    local.targetPriorities[ownTargetName] = 0;
    local.serial = storage->get("SerialId", "");

    // Every partner's image and target first, then every partner's HA
    // device, each over a connection of its own.
    for (size_t i = 0; i < partners.size(); ++i) {
        if (partners[i].host.empty())
            continue;
        provisionPartner(partners[i], plans[i]);
        plans[i] = {}; // its session closes
        local.targetPriorities[partners[i].target] = static_cast<int>(i + 1);
    }
    HaPartnerParams self;
    self.target = ownTargetName;
    self.channels = channels;
    self.nodeType = nodeType;
    // The nested creations read and extend the initiator's parameters; the
    // partners' channels were checked in the plans.
    HaExParams& effective = ex ? *ex : local;
    for (size_t i = 0; i < partners.size(); ++i) {
        const HaPartnerParams& partner = partners[i];
        if (partner.host.empty())
            continue;
        const std::shared_ptr<Server> peer = create(partner.host, partner.login, partner.password);
        peer->createCheckedHaDevice(partner.storageName, partner.haName, partner.target, partner.nodeType, failover,
                                    partner.channels, nodesSeenFrom(i, self, partners), qzsp::HaSyncType::Unknown,
                                    "", progress, &effective);
    }

    // This node's header: node 0 is this node, node i + 1 partner i.
    qzsp::HaPartPrios priorities = {{0, effective.targetPriorities[ownTargetName]}, {1, PLACEHOLDER_PRIORITY}};
    qzsp::HaPartTypes types = {{0, nodeType}};
    qzsp::HaPartTargets targets = {{1, PLACEHOLDER_TARGET}};
    qzsp::HaPartChannels channelMap = {{1, detail::channelList(PLACEHOLDER_CHANNELS)}};
    for (size_t i = 0; i < partners.size(); ++i) {
        const int node = static_cast<int>(i + 1);
        priorities[node] = effective.targetPriorities[partners[i].target];
        types[node] = partners[i].nodeType;
        targets[node] = partners[i].target;
        channelMap[node] = detail::channelList(partners[i].channels);
    }
    session_->createHaHeader(header, storageName, sizeMB, effective.serial, priorities, types, targets, channelMap,
                             {{1, qzsp::AuthType::None}}, {{1, NO_CREDENTIAL}}, {{1, NO_CREDENTIAL}}, {{0, 0}}, true,
                             failover, HA_SYNC_SESSIONS, cacheMode, cacheSizeMB, HA_OFFSET, HA_REVISION, HA_PRODUCT,
                             HA_VENDOR, HA_DEFAULT_SYNC_SHARE);

    const qzsp::Response reply = qzsp::run_command(
        *session_, ADD_HA_DEVICE, {{"name", haName}, {"target", ownTargetName}, {"header", header}});
    std::shared_ptr<Device> device = Device::create(qzsp::HaDevice(reply.params), shared_from_this());
    const std::shared_ptr<HaDevice> haDevice = std::dynamic_pointer_cast<HaDevice>(device);
    if (!haDevice)
        throw Exception(std::errc::no_such_device, qzsp::stringf("Wrong device type <%s> for '%s'",
                                                                 typeid(HaDevice).name(), haName.c_str()));
    devices_.push_back(device);
    if (targets.at(1) == PLACEHOLDER_TARGET)
        session_->removeHaPartner(device->get("DeviceId", ""), PLACEHOLDER_TARGET);
    own->attachDevice(device->get("DeviceName", ""));
    own->update(true);
    device->update(true);
    if (syncType != qzsp::HaSyncType::Unknown)
        haDevice->initSynchronize(syncType, syncPartner, progress);
    return device;
}

void Server::checkHaChannels(const std::string& channels)
{
    Lock lock(mutex_);
    checkChannels(channelKeys(channels));
}

bool Server::sameNode(const Server& other) const
{
    // Host names are compared without case, as the resolver does.
    const std::string mine = session_->id();
    const std::string theirs = other.session_->id();
    return std::equal(mine.begin(), mine.end(), theirs.begin(), theirs.end(),
                      [](char a, char b) { return qztext::to_lower(a) == qztext::to_lower(b); });
}

// Each key must be an address the service listens on. One that is only listed as disabled passes
// with a warning, and any other raises with the key as its text.
void Server::checkChannels(const std::set<std::string>& keys)
{
    std::set<std::string> listening, disabled;
    try {
        const qzsp::Response ports = qzsp::run_command(*session_, "list -what:ports", {});
        listening = addresses(ports.params.get("Value", ""), false);
        try {
            disabled = addresses(session_->get("nolisten"), true);
        } catch (const qztp::Exception&) {
            throw; // the session is broken: the real cause, not a later one
        } catch (const std::exception&) {
            // The disabled list stays empty after this, so a channel that is not listening is
            // refused below.
            mlog::Write("createHaDevice", mlog::WARNING, "Ignore invalid response");
        }
    } catch (const std::exception&) {
        mlog::Write("createHaDevice", mlog::ERROR, "Failed to get network interfaces for %s", host_.c_str());
        throw;
    }
    for (const std::string& key : keys) {
        if (listening.contains(key))
            continue;
        if (!disabled.contains(key))
            throw Exception(std::errc::address_not_available, key);
        mlog::Write("QZOBM", mlog::WARNING, "Channel %s disabled", key.c_str());
    }
}

TargetChoice Server::haTarget(const std::string& target, const std::shared_ptr<Target>& found, Device& storage,
                              const std::string& storageName)
{
    if (!target.empty())
        return targetFor(target, found, storageName, "target", true);
    if (std::shared_ptr<Target> held = storage.getTarget())
        return {held, "", ""};
    return newTarget(genTargetAlias(storageName), "", "target");
}

Server::PartnerPlan Server::planPartner(HaPartnerParams& partner, size_t index,
                                        const std::vector<PartnerPlan>& earlier, const std::string& storageName,
                                        const std::string& ownTargetAlias, const ImgDevice& storage)
{
    const std::string field = partnerField(index);
    PartnerPlan plan;
    plan.peer = create(partner.host, partner.login, partner.password);
    // A node named twice would get a second image, target and HA device of
    // the same names beside the first, or the same node's own.
    if (sameNode(*plan.peer))
        throw Exception(std::errc::invalid_argument, "Argument '" + field + ".host' names this node");
    for (size_t i = 0; i < index; ++i)
        if (earlier[i].peer && earlier[i].peer->sameNode(*plan.peer))
            throw Exception(std::errc::invalid_argument,
                            "Argument '" + field + ".host' names the node of '" + partnerField(i) + ".host'");
    // The partner's own creation checks them only after its image and target exist.
    plan.peer->checkHaChannels(partner.channels);
    if (partner.storageName.empty()) {
        partner.storageName = plan.peer->genDeviceName(storageName, "");
        plan.image = plan.peer->planImageFileDevice(imageSize(storage.record()), partner.storageName,
                                                    partner.imageFolder, storage.logicalSector(),
                                                    storage.cacheMode(), storage.cacheSize() * MiB, "");
    } else {
        // The storage that the partner's own creation takes.
        plan.peer->getDevice<ImgDevice>(partner.storageName);
    }
    const std::string targetField = field + ".target";
    plan.target = partner.target.empty()
                      ? plan.peer->newTarget(plan.peer->genTargetAlias(ownTargetAlias), "", targetField)
                      : plan.peer->targetFor(partner.target, plan.peer->findTarget(partner.target),
                                             partner.storageName, targetField, false);
    return plan;
}

void Server::provisionPartner(HaPartnerParams& partner, const PartnerPlan& plan)
{
    if (plan.image)
        plan.peer->makeImageFileDevice(*plan.image);
    const std::shared_ptr<Target> target = plan.peer->provideTarget(plan.target);
    // A qualified name that the partner took as it was stays as the caller
    // wrote it.
    partner.target = plan.target.name.empty() ? target->get("TargetName", "") : plan.target.name;
}

} // namespace qz
