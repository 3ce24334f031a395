#ifndef QZ_MODEL_QZSRVOBJECT_H
#define QZ_MODEL_QZSRVOBJECT_H

#include <map>
#include <memory>
#include <string>

#include "protocol/qzsp.h"
#include "protocol/qzspRecords.h"

namespace qz {

class Server;

// The link of a device or target back to the server that built it. It never
// keeps the server alive.
class SrvObject {
public:
    explicit SrvObject(std::shared_ptr<Server> server);

    // The server; raises owner_dead once it is gone.
    std::shared_ptr<Server> server() const;
    // The server's session, which stays valid on its own.
    std::shared_ptr<qzsp::ServiceControl> serviceControl() const;

private:
    std::weak_ptr<Server> server_;
};

// The service's current record of a device or target: the first record of
// the reply to the command that names it, read as Record, so that its
// mandatory keys are checked before it replaces anything.
template <class Record>
Record fetchRecord(const SrvObject& object, const std::string& tpl, const std::map<std::string, std::string>& values)
{
    return qzsp::parse<Record>(qzsp::run_command(*object.serviceControl(), tpl, values).params);
}

} // namespace qz

#endif
