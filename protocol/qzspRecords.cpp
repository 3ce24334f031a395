#include "protocol/qzspRecords.h"

#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "protocol/qzspError.h"
#include "protocol/qzspGeneral.h"

namespace qzsp {
namespace {

// Throws for the first key, in the given order, that is absent or empty.
// The record's own values are looked at in place: a copy of each value, as
// get gives it, would cost an allocation per key of every listed record.
void require(const Response::Params& record, const char* recordName, std::initializer_list<const char*> keys)
{
    const std::map<std::string, std::string>& values = record.internal();
    for (const char* key : keys) {
        const auto it = values.find(key);
        if (it == values.end() || it->second.empty())
            throw ParsingError(stringf("Mandatory <%s> parameter '%s' is empty", recordName, key));
    }
}

void requireDeviceKeys(const Device& record)
{
    // An absent DeviceId and an empty one give the same message. storage and TargetName are not
    // listed, so their accessors can return "".
    require(record, "Device", {"DeviceName", "DeviceId", "DeviceType", "DeviceBusType"});
}

// TargetDevices is not required: a target without it is valid and has an empty device list.
void requireTargetKeys(const Target& record)
{
    require(record, "Target", {"TargetName", "TargetId", "TargetAlias", "clustered", "TargetNumaNode"});
}

void requireNetInterfaceKeys(const NetInterface& record)
{
    require(record, "NetInterface", {"address", "mask", "port", "speed"});
}

void requireSystemInfoKeys(const SystemInfo& record)
{
    require(record, "SystemInfo",
            {"Architecture", "CPUCount", "OSMajorVersion", "OSMinorVersion", "BuildNumber", "RAMTotal",
             "RAMAvailable", "SystemTime"});
}

void requireVolumePropsKeys(const VolumeProps& record)
{
    require(record, "VolumeProps", {"Name", "BytesPerLogicalSector", "BytesPerPhysicalSector"});
}

// The number of records in the chain. A list is made at this size at once:
// growing it would hold its old and new blocks together, and a reply may
// have millions of records.
size_t chain_length(const Response::Params& first)
{
    size_t length = 0;
    for (const Response::Params* current = &first; current; current = current->next().get())
        ++length;
    return length;
}

} // namespace

Device::Device(const Response::Params& record) : Params(record)
{
    requireDeviceKeys(*this);
}

Device::Device(Response::Params&& record) : Params(std::move(record))
{
    // The check must read *this, because the values have already been moved out of record.
    requireDeviceKeys(*this);
}

std::string Device::name() const { return get("DeviceName", ""); }
std::string Device::id() const { return get("DeviceId", ""); }
DeviceType Device::type() const { return parse<DeviceType>(get("DeviceType", "")); }
std::string Device::storage() const { return get("storage", ""); }
std::string Device::targetName() const { return get("TargetName", ""); }

SectorSize ImgDevice::logicalSector() const { return parse<SectorSize>(get("SectorSize", "512")); }
CacheMode ImgDevice::cacheMode() const { return parse<CacheMode>(get("CacheMode", "none")); }
// The default replaces an absent key only; a key present with an empty value reaches stoull as ""
// and throws std::invalid_argument.
unsigned long long ImgDevice::cacheSize() const { return std::stoull(get("CacheSizeMB", "0")); }

// The 32-bit counts keep the low 32 bits of what stoul reads.
LsfsHashType LsfsDevice::HashType() const { return parse<LsfsHashType>(get("HashType", "")); }
// Has no numeric default: an absent key makes stoi throw std::invalid_argument, and a value
// outside int throws std::out_of_range.
std::int32_t LsfsDevice::PMCacheSizeMB() const { return std::stoi(get("PMCacheSizeMB", "")); }
// With a 64-bit unsigned long, "4294967297" comes back as 1; with a 32-bit one stoul throws
// std::out_of_range instead.
std::uint32_t LsfsDevice::SnapshotOffset() const { return static_cast<std::uint32_t>(std::stoul(get("SnapshotOffset", ""))); }
unsigned long long LsfsDevice::SnapshotTime() const { return std::stoull(get("SnapshotTime", "0")); }
unsigned long long LsfsDevice::DeviceUserDataSize() const { return std::stoull(get("DeviceUserDataSize", "")); }
unsigned long long LsfsDevice::DeviceMetadataSize() const { return std::stoull(get("DeviceMetadataSize", "")); }
unsigned long long LsfsDevice::DevicePhysicalSize() const { return std::stoull(get("DevicePhysicalSize", "")); }
std::uint32_t LsfsDevice::DeviceFragmentationRatio() const
{
    return static_cast<std::uint32_t>(std::stoul(get("DeviceFragmentationRatio", "")));
}
unsigned long long LsfsDevice::cacheSize2() const { return std::stoull(get("L2CacheSizeMB", "0")); }
std::uint32_t LsfsDevice::NumberOfWorkerThreads() const
{
    return static_cast<std::uint32_t>(std::stoul(get("NumberOfWorkerThreads", "")));
}

Target::Target(const Response::Params& record) : Params(record)
{
    requireTargetKeys(*this);
}

Target::Target(Response::Params&& record) : Params(std::move(record))
{
    requireTargetKeys(*this);
}

std::string Target::name() const { return get("TargetName", ""); }
std::string Target::alias() const { return get("TargetAlias", ""); }
// Empty pieces count as names: "a,,b" gives three entries, the middle one "".
StrList Target::devices() const { return StrList(split<std::string>(get("TargetDevices", ""), ",")); }

NetInterface::NetInterface(const Response::Params& record) : Params(record)
{
    requireNetInterfaceKeys(*this);
}

NetInterface::NetInterface(Response::Params&& record) : Params(std::move(record))
{
    requireNetInterfaceKeys(*this);
}

SystemInfo::SystemInfo(const Response::Params& record) : Params(record)
{
    requireSystemInfoKeys(*this);
}

SystemInfo::SystemInfo(Response::Params&& record) : Params(std::move(record))
{
    requireSystemInfoKeys(*this);
}

VolumeProps::VolumeProps(const Response::Params& record) : Params(record)
{
    requireVolumePropsKeys(*this);
}

VolumeProps::VolumeProps(Response::Params&& record) : Params(std::move(record))
{
    requireVolumePropsKeys(*this);
}

// The result shares the rest of the chain, so keeping it keeps the following records alive.
template <> Device parse<Device>(const Response::Params& record) { return Device(record); }
template <> Target parse<Target>(const Response::Params& record) { return Target(record); }
template <> VolumeProps parse<VolumeProps>(const Response::Params& record) { return VolumeProps(record); }

template <typename T>
std::vector<T> vectorize(const Response::Params& first)
{
    std::vector<T> records;
    if (first.empty())
        return records;
    records.reserve(chain_length(first));
    detail::SkipLog skips(typeid(T));
    // The chain is owned by the first record, so plain pointers stay valid.
    for (const Response::Params* current = &first; current; current = current->next().get())
        detail::append_or_skip(records, *current, skips);
    skips.close();
    return records;
}

template <typename T>
std::vector<T> vectorize(Response::Params&& first)
{
    std::vector<T> records;
    if (first.empty())
        return records;
    records.reserve(chain_length(first));
    detail::SkipLog skips(typeid(T));
    // The chain is owned by the first record, so plain pointers stay valid.
    for (Response::Params* current = &first; current; current = current->next().get())
        detail::append_or_skip(records, current->takeValues(), skips);
    skips.close();
    return records;
}

// The template bodies are visible only here, so using another T elsewhere fails at link time until
// it is instantiated below.
template std::vector<Device> vectorize<Device>(const Response::Params&);
template std::vector<Target> vectorize<Target>(const Response::Params&);
template std::vector<NetInterface> vectorize<NetInterface>(const Response::Params&);
template std::vector<Device> vectorize<Device>(Response::Params&&);
template std::vector<Target> vectorize<Target>(Response::Params&&);
template std::vector<NetInterface> vectorize<NetInterface>(Response::Params&&);

} // namespace qzsp
