#ifndef QZ_MODEL_QZDEVICE_H
#define QZ_MODEL_QZDEVICE_H

#include <functional>
#include <memory>
#include <string>

#include "model/qzModel.h"
#include "model/qzRecordModel.h"
#include "model/qzSrvObject.h"
#include "protocol/qzspRecords.h"

namespace qz {

class Target;

// A virtual disk device of the server: the service's record of it, the
// refresh clock and the link back to the server. The record is read and
// replaced only under the device's mutex.
class Device : public RecordModel<qzsp::Device>, public SrvObject {
public:
    // The object of the record's kind, which takes the record over; an
    // unknown "DeviceType" raises qzsp::ParsingError and builds nothing.
    static std::shared_ptr<Device> create(qzsp::Device record, std::shared_ptr<Server> server);

    // A plain device; the record moves into it.
    Device(qzsp::Device&& record, std::shared_ptr<Server> server);
    ~Device() override;

    // get(), record() and isNamed() (by "DeviceName" or "DeviceId") come
    // from RecordModel, under the device's mutex.

    // Re-reads the record (serviceRecord); the class stays what it was built as.
    void update(bool force) override;
    // Refused unless the kind can grow.
    virtual void resize(unsigned long newSize);

    // The devices and target the record names; empty when it names none.
    std::shared_ptr<Device> getStorage();
    std::shared_ptr<Device> getParent();
    std::shared_ptr<qz::Target> getTarget();

    void detachFromTarget();
    // Moves the device to the target: off its current one first.
    void attachToTarget(const std::string& targetId);

protected:
    // The base of the kinds. Each kind builds the record base itself, since
    // it is virtual, so this one never reads the record.
    Device(const qzsp::Device& record, std::shared_ptr<Server> server);

    // The body of a resize: resizeTo gets the service's record of the device
    // as read just now (this object's record stays as it was), and no other
    // resize of the device through the same session runs until it returns.
    // A size worked out from the cached record, or from one that another
    // resize is changing, could leave the device at a size nobody asked for.
    void resizeFromFresh(const std::function<void(const qzsp::Response::Params& fresh)>& resizeTo);

private:
    std::shared_ptr<Device> relatedDevice(const char* key);
    // The service's current record of the device ("DeviceInfo").
    qzsp::Device serviceRecord(const std::string& deviceId) const;
};

class ImgDevice : public Device, public qzsp::ImgDevice {
public:
    ImgDevice(qzsp::Device&& record, std::shared_ptr<Server> server);
    // Grows or shrinks the image by whole MiB, by the difference from the
    // size the service reports just before. A size under 1 MiB is refused,
    // as creation refuses it, before anything is sent.
    void resize(unsigned long newSize) override;
};

class LsfsDevice : public qzsp::LsfsDevice, public Device {
public:
    LsfsDevice(qzsp::Device&& record, std::shared_ptr<Server> server);
};

class RamDevice : public Device, public qzsp::RamDisk {
public:
    RamDevice(qzsp::Device&& record, std::shared_ptr<Server> server);
};

class LwcDevice : public Device, public qzsp::LwcDevice {
public:
    LwcDevice(qzsp::Device&& record, std::shared_ptr<Server> server);
};

class VtlDevice : public Device, public qzsp::VtlDevice {
public:
    VtlDevice(qzsp::Device&& record, std::shared_ptr<Server> server);
};

class BridgeDevice : public Device, public qzsp::DiskBridge {
public:
    BridgeDevice(qzsp::Device&& record, std::shared_ptr<Server> server);
};

class VirtualDvd : public Device, public qzsp::VirtualDvd {
public:
    VirtualDvd(qzsp::Device&& record, std::shared_ptr<Server> server);
};

} // namespace qz

#endif
