#ifndef QZ_MODEL_QZTARGET_H
#define QZ_MODEL_QZTARGET_H

#include <memory>
#include <string>
#include <vector>

#include "model/qzModel.h"
#include "model/qzRecordModel.h"
#include "model/qzSrvObject.h"
#include "protocol/qzspRecords.h"

namespace qz {

class Device;

// An iSCSI target of the server: the service's record of it, the refresh
// clock and the link back to the server. The record is read and replaced
// only under the target's mutex.
class Target : public RecordModel<qzsp::Target>, public SrvObject {
public:
    Target(const qzsp::Target& record, std::shared_ptr<Server> server);
    ~Target() override;

    // get(), record() and isNamed() (by "TargetName", "TargetId" or
    // "TargetAlias") come from RecordModel, under the target's mutex.

    // Re-reads the record ("targetInfo").
    void update(bool force) override;
    // The server's devices named in "TargetDevices", in the server's order.
    std::vector<std::shared_ptr<Device>> getDevices();
    // The initiator name of every connected session.
    std::vector<std::string> sessions() const;
    // By device name or identifier; the command carries the device's name.
    void attachDevice(const std::string& name);
    void detachDevice(const std::string& name);
};

// Sends the command that adds the named device to the target.
void addToTarget(qzsp::ServiceControl& session, const std::string& targetId, const std::string& deviceName);

} // namespace qz

#endif
