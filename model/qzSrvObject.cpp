#include "model/qzSrvObject.h"

#include "model/qzError.h"
#include "model/qzServer.h"
#include "protocol/qzsp.h"

namespace qz {

SrvObject::SrvObject(std::shared_ptr<Server> server) : server_(std::move(server)) {}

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
