#include "model/qzDevice.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "model/qzError.h"
#include "model/qzHaDevice.h"
#include "model/qzServer.h"
#include "model/qzTarget.h"
#include "model/qzUtils.h"
#include "protocol/qzspEnums.h"
#include "protocol/qzsp.h"
#include "protocol/qzspArgGuard.h"

namespace qz {

namespace {

constexpr std::chrono::seconds PERIOD(1);
constexpr uint64_t MiB = 1048576;
constexpr const char* NAME_KEYS[] = {"DeviceName", "DeviceId"};

using Maker = std::shared_ptr<Device> (*)(qzsp::Device&&, std::shared_ptr<Server>);

template <class Kind> std::shared_ptr<Device> make(qzsp::Device&& record, std::shared_ptr<Server> server)
{
    return std::make_shared<Kind>(std::move(record), std::move(server));
}

// The kinds with a class of their own; every other type is a plain device.
// Never destroyed: a call still reading the devices while the process ends
// must find it whole.
const std::map<qzsp::DeviceType, Maker>& kinds()
{
    static const auto* const s_kinds = new std::map<qzsp::DeviceType, Maker>{
        {qzsp::DeviceType::ImageFile, &make<ImgDevice>}, {qzsp::DeviceType::LSFS, &make<LsfsDevice>},
        {qzsp::DeviceType::RAM, &make<RamDevice>},       {qzsp::DeviceType::LWC, &make<LwcDevice>},
        {qzsp::DeviceType::HA, &make<HaDevice>},         {qzsp::DeviceType::VTL, &make<VtlDevice>},
        {qzsp::DeviceType::DiskBridge, &make<BridgeDevice>}, {qzsp::DeviceType::VirtualDVD, &make<VirtualDvd>},
    };
    return *s_kinds;
}

} // namespace

std::shared_ptr<Device> Device::create(qzsp::Device record, std::shared_ptr<Server> server)
{
    const auto kind = kinds().find(record.type());
    if (kind == kinds().end())
        return std::make_shared<Device>(std::move(record), std::move(server));
    return kind->second(std::move(record), std::move(server));
}

// The record moves into the record base; RecordModel, being a base, skips
// building it and never reads the moved-from record.
Device::Device(qzsp::Device&& record, std::shared_ptr<Server> server)
    : qzsp::Device(std::move(record)), RecordModel(record, PERIOD, NAME_KEYS), SrvObject(std::move(server))
{
    Model::update(true);
}

// The record base must be named, since Device is a complete class; but only
// the kinds call this, and in a base the initialiser of a virtual base is
// skipped.
Device::Device(const qzsp::Device& record, std::shared_ptr<Server> server)
    : qzsp::Device(record), RecordModel(record, PERIOD, NAME_KEYS), SrvObject(std::move(server))
{
    Model::update(true);
}

Device::~Device() = default;

void Device::update(bool force)
{
    refresh(force, [this] { static_cast<qzsp::Response::Params&>(*this) = serviceRecord(get("DeviceId", "")); });
}

qzsp::Device Device::serviceRecord(const std::string& deviceId) const
{
    return fetchRecord<qzsp::Device>(*this, "DeviceInfo $deviceId", {{"deviceId", deviceId}});
}

namespace {

// The locks that keep the resizes of one device through one session one at
// a time. A lock cannot live in the device object, since every list re-read
// builds new objects for the same devices; so it is picked from a fixed set
// by session and identifier, which needs no bookkeeping: two devices that
// share one merely wait for each other. Under this lock a resize takes no
// other: the server's mutex may be held when it is taken (a progress
// callback may resize), never the other way round.
constinit std::array<std::mutex, 32> s_resizeLocks;

std::mutex& resizeLock(const qzsp::ServiceControl& session, const std::string& deviceId)
{
    const size_t slot = std::hash<const void*>{}(&session) ^ std::hash<std::string>{}(deviceId);
    return s_resizeLocks[slot % s_resizeLocks.size()];
}

} // namespace

void Device::resizeFromFresh(const std::function<void(const qzsp::Response::Params& fresh)>& resizeTo)
{
    // Begun first so that it ends last: its marks take the server's mutex,
    // which must not be asked for under the resize lock.
    const Server::Change change(server(), Server::DeviceList);
    const std::string id = get("DeviceId", "");
    const std::lock_guard<std::mutex> serial(resizeLock(*serviceControl(), id));
    // Not kept in this object: it is out of date once the resize is made,
    // and the list is read again anyway.
    resizeTo(serviceRecord(id));
}

void Device::resize(unsigned long /*newSize*/)
{
    throw Exception(std::errc::operation_not_supported,
                    "Device of type <" + qzsp::to_string(type()) + "> can't be resized");
}

std::shared_ptr<Device> Device::relatedDevice(const char* key)
{
    const std::string name = get(key, "");
    return name.empty() ? nullptr : server()->getDevice(name);
}

std::shared_ptr<Device> Device::getStorage()
{
    return relatedDevice("storage");
}

std::shared_ptr<Device> Device::getParent()
{
    return relatedDevice("parent");
}

std::shared_ptr<Target> Device::getTarget()
{
    const std::string targetId = get("TargetId", "");
    return targetId.empty() ? nullptr : server()->getTarget(targetId);
}

namespace {

// Detaches the device that the record copy describes from its target, if any.
void detach(qzsp::ServiceControl& session, const qzsp::Response::Params& current)
{
    const std::string targetId = current.get("TargetId", "");
    if (!targetId.empty())
        session.removeDeviceFromTarget(targetId, current.get("DeviceName", ""));
}

} // namespace

void Device::detachFromTarget()
{
    const qzsp::Response::Params current = record();
    if (current.get("TargetId", "").empty())
        return;
    const Server::Change change(server(), Server::AllCaches);
    detach(*serviceControl(), current);
}

void Device::attachToTarget(const std::string& targetId)
{
    const qzsp::Response::Params current = record();
    if (current.get("TargetId", "") == targetId)
        return;
    // The identifier goes bare into the attach. Refused here, before the
    // detach, so that the device stays where it is; the session alone would
    // refuse a line break only once the detach had gone out.
    qzsp::single_line(qzsp::word_arg("targetId", targetId));
    const Server::Change change(server(), Server::AllCaches);
    // One record copy serves the comparison, the detach and the attach, so a
    // concurrent refresh cannot make them disagree.
    const std::shared_ptr<qzsp::ServiceControl> session = serviceControl();
    detach(*session, current);
    addToTarget(*session, targetId, current.get("DeviceName", ""));
}

// Each kind moves the record into the record base: a virtual base is built
// first, by the most derived class alone, so the record is moved before the
// other bases get it, and they skip building that base, so none reads it.
// Moving rather than copying matters for the list re-read, which builds one
// object per listed device.
ImgDevice::ImgDevice(qzsp::Device&& record, std::shared_ptr<Server> server)
    : qzsp::Device(std::move(record)), Device(record, std::move(server)), qzsp::ImgDevice(record)
{
}

void ImgDevice::resize(unsigned long newSize)
{
    // A size in MiB passed as bytes would otherwise shrink the image to nothing.
    if (newSize < MiB)
        throw Exception(std::errc::invalid_argument, "");
    // The service extends by a difference: it must be taken from the size
    // the service holds, not from the cached one.
    resizeFromFresh([this, newSize](const qzsp::Response::Params& current) {
        const uint64_t size = imageSize(current);
        const auto delta = static_cast<long long>(newSize / MiB - size / MiB);
        serviceControl()->extendImageSize(current.get("DeviceId", ""), delta);
    });
}

LsfsDevice::LsfsDevice(qzsp::Device&& record, std::shared_ptr<Server> server)
    : qzsp::Device(std::move(record)), qzsp::LsfsDevice(record), Device(record, std::move(server))
{
}

RamDevice::RamDevice(qzsp::Device&& record, std::shared_ptr<Server> server)
    : qzsp::Device(std::move(record)), Device(record, std::move(server)), qzsp::RamDisk(record)
{
}

LwcDevice::LwcDevice(qzsp::Device&& record, std::shared_ptr<Server> server)
    : qzsp::Device(std::move(record)), Device(record, std::move(server)), qzsp::LwcDevice(record)
{
}

VtlDevice::VtlDevice(qzsp::Device&& record, std::shared_ptr<Server> server)
    : qzsp::Device(std::move(record)), Device(record, std::move(server)), qzsp::VtlDevice(record)
{
}

BridgeDevice::BridgeDevice(qzsp::Device&& record, std::shared_ptr<Server> server)
    : qzsp::Device(std::move(record)), Device(record, std::move(server)), qzsp::DiskBridge(record)
{
}

VirtualDvd::VirtualDvd(qzsp::Device&& record, std::shared_ptr<Server> server)
    : qzsp::Device(std::move(record)), Device(record, std::move(server)), qzsp::VirtualDvd(record)
{
}

} // namespace qz
