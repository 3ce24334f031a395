#ifndef QZ_PROTOCOL_QZSPRECORDS_H
#define QZ_PROTOCOL_QZSPRECORDS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "protocol/qzspEnums.h"
#include "protocol/qzspResponse.h"
#include "protocol/qzspTypes.h"

// Typed views of reply records. Each record is a copy of one reply record
// (its values and its link to the rest of the chain) that checked its
// mandatory keys when it was made; accessors read and convert a key through
// the virtual get on every call.
namespace qzsp {

// One device of the device list. It has no default constructor on purpose:
// it is the virtual base of every device kind, and a most-derived class that
// forgot to pass the record to it would otherwise get an empty record.
class Device : public Response::Params {
public:
    explicit Device(const Response::Params& record);
    explicit Device(Response::Params&& record);

    std::string name() const;
    std::string id() const;
    DeviceType type() const;
    std::string storage() const;
    std::string targetName() const;
};

// Device kinds. Each names Device(record) in its constructor, but that only
// takes effect when the kind is the most-derived class; a class deriving
// from a kind must initialise Device itself. A record given by value moves
// in (a conversion builds the kind from a fresh copy of the record).
class ImgDevice : public virtual Device {
public:
    explicit ImgDevice(const Response::Params& record) : Device(record) {}
    explicit ImgDevice(Response::Params&& record) : Device(std::move(record)) {}

    SectorSize logicalSector() const;
    CacheMode cacheMode() const;
    unsigned long long cacheSize() const;
};

class LsfsDevice : public virtual Device {
public:
    explicit LsfsDevice(const Response::Params& record) : Device(record) {}
    explicit LsfsDevice(Response::Params&& record) : Device(std::move(record)) {}

    // Named after their keys.
    LsfsHashType HashType() const;
    std::int32_t PMCacheSizeMB() const;
    std::uint32_t SnapshotOffset() const;
    unsigned long long SnapshotTime() const;
    unsigned long long DeviceUserDataSize() const;
    unsigned long long DeviceMetadataSize() const;
    unsigned long long DevicePhysicalSize() const;
    std::uint32_t DeviceFragmentationRatio() const;
    unsigned long long cacheSize2() const;
    std::uint32_t NumberOfWorkerThreads() const;
};

class RamDisk : public virtual Device {
public:
    explicit RamDisk(const Response::Params& record) : Device(record) {}
    explicit RamDisk(Response::Params&& record) : Device(std::move(record)) {}
};

class LwcDevice : public virtual Device {
public:
    explicit LwcDevice(const Response::Params& record) : Device(record) {}
    explicit LwcDevice(Response::Params&& record) : Device(std::move(record)) {}
};

class HaDevice : public virtual Device {
public:
    explicit HaDevice(const Response::Params& record) : Device(record) {}
    explicit HaDevice(Response::Params&& record) : Device(std::move(record)) {}
};

class VtlDevice : public virtual Device {
public:
    explicit VtlDevice(const Response::Params& record) : Device(record) {}
    explicit VtlDevice(Response::Params&& record) : Device(std::move(record)) {}
};

class DiskBridge : public virtual Device {
public:
    explicit DiskBridge(const Response::Params& record) : Device(record) {}
    explicit DiskBridge(Response::Params&& record) : Device(std::move(record)) {}
};

class VirtualDvd : public virtual Device {
public:
    explicit VirtualDvd(const Response::Params& record) : Device(record) {}
    explicit VirtualDvd(Response::Params&& record) : Device(std::move(record)) {}
};

class Target : public Response::Params {
public:
    explicit Target(const Response::Params& record);
    explicit Target(Response::Params&& record);

    std::string name() const;
    std::string alias() const;
    // Names of the target's devices in text order; "" gives none.
    StrList devices() const;
};

class NetInterface : public Response::Params {
public:
    explicit NetInterface(const Response::Params& record);
    explicit NetInterface(Response::Params&& record);
};

class SystemInfo : public Response::Params {
public:
    explicit SystemInfo(const Response::Params& record);
    explicit SystemInfo(Response::Params&& record);
};

class VolumeProps : public Response::Params {
public:
    explicit VolumeProps(const Response::Params& record);
    explicit VolumeProps(Response::Params&& record);
};

// One partner node of an HA device. No mandatory keys: the partner view of
// the object model overrides get to read the partner's keys from the HA
// device's record.
class HaPartner : public Response::Params {
public:
    explicit HaPartner(const Response::Params& record) : Params(record) {}
};

// Records without mandatory keys whose users read every key with a default.
class StorageLimits : public Response::Params {
public:
    explicit StorageLimits(const Response::Params& record) : Params(record) {}
};

class HaPartnerAuthParams : public Response::Params {
public:
    explicit HaPartnerAuthParams(const Response::Params& record) : Params(record) {}
};

class EventActionInfo : public Response::Params {
public:
    explicit EventActionInfo(const Response::Params& record) : Params(record) {}
};

class CaskelContainerInfo : public Response::Params {
public:
    explicit CaskelContainerInfo(const Response::Params& record) : Params(record) {}
};

class HaSnapshotInfo : public Response::Params {
public:
    explicit HaSnapshotInfo(const Response::Params& record) : Params(record) {}
};

class ACLItem : public Response::Params {
public:
    explicit ACLItem(const Response::Params& record) : Params(record) {}
};

class HaNodeItfs : public Response::Params {
public:
    explicit HaNodeItfs(const Response::Params& record) : Params(record) {}
};

// Reads one record; the record readers sit beside the text readers of
// qzspGeneral.h under the same name, told apart by their argument.
template <typename T> T parse(const Response::Params& record);
template <> Device parse<Device>(const Response::Params& record);
template <> Target parse<Target>(const Response::Params& record);
template <> VolumeProps parse<VolumeProps>(const Response::Params& record);

// One T per record of the chain, in order; a record that is not a valid T is
// logged and left out. A reply without records gives none.
// Instances: Device, Target, NetInterface.
template <typename T>
std::vector<T> vectorize(const Response::Params& first);
// The same from a chain that is no longer needed: each record takes its
// values out of the chain instead of copying them, and none shares the rest
// of the chain. The chain is left without values.
// Instances: Device, Target, NetInterface.
template <typename T>
std::vector<T> vectorize(Response::Params&& first);

} // namespace qzsp

#endif
