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

// Whether one of the keys of a record holds the text; a lookup by name
// reads only these keys, never a copy of the whole record.
template <size_t N>
bool answersTo(const qzsp::Response::Params& record, const char* const (&keys)[N], const std::string& text)
{
    const auto& values = record.internal();
    for (const char* key : keys) {
        const auto it = values.find(key);
        if (it != values.end() && it->second == text)
            return true;
    }
    return false;
}

} // namespace qz

#endif
