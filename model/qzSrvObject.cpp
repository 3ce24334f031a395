#include "model/qzSrvObject.h"

#include "model/qzError.h"
#include "model/qzServer.h"
#include "protocol/qzsp.h"

namespace qz {

// A weak reference copies from the shared one (it has no move from it).
SrvObject::SrvObject(std::shared_ptr<Server> server) : server_(server) {}

std::shared_ptr<Server> SrvObject::server() const
{
    std::shared_ptr<Server> owner = server_.lock();
    if (!owner)
        throw Exception(std::errc::owner_dead, "");
    return owner;
}

std::shared_ptr<qzsp::ServiceControl> SrvObject::serviceControl() const
{
    return server()->serviceControl();
}

} // namespace qz
