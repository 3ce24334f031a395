#include "model/qzTarget.h"

#include <chrono>

#include "model/qzDevice.h"
#include "model/qzServer.h"
#include "protocol/qzsp.h"
#include "protocol/qzspArgGuard.h"
#include "protocol/qzspTypes.h"

namespace qz {

namespace {

constexpr const char* NAME_KEYS[] = {"TargetName", "TargetId", "TargetAlias"};

} // namespace

void addToTarget(qzsp::ServiceControl& session, const std::string& targetId, const std::string& deviceName)
{
    qzsp::run_command(session, "targetdevices $targetId -add:\"$deviceName\" ",
                      {{"targetId", targetId}, {"deviceName", qzsp::quoted_arg("deviceName", deviceName)}});
}

Target::Target(const qzsp::Target& record, std::shared_ptr<Server> server)
    : qzsp::Target(record), RecordModel(record, std::chrono::seconds(1), NAME_KEYS), SrvObject(std::move(server))
{
    // The qualified name runs the base version and not Target::update, whose body would send
    // "targetInfo".
    Model::update(true);
}

Target::~Target() = default;

void Target::update(bool force)
{
    refresh(force, [this] {
        // Only the key/value part is assigned, which leaves the refresh clock and the server link
        // alone.
        static_cast<qzsp::Response::Params&>(*this) =
            fetchRecord<qzsp::Target>(*this, "targetInfo $targetId", {{"targetId", get("TargetId", "")}});
    });
}

std::vector<std::shared_ptr<Device>> Target::getDevices()
{
    const std::vector<std::string> names = qzsp::split<std::string>(get("TargetDevices", ""), ",");
    return server()->getDevices(names);
}

std::vector<std::string> Target::sessions() const
{
    const qzsp::Response reply =
        qzsp::run_command(*serviceControl(), "statistics $targetId", {{"targetId", get("TargetId", "")}});
    return qzsp::selectValues<std::string>(reply.params, "InitiatorName");
}

void Target::attachDevice(const std::string& name)
{
    const std::shared_ptr<Server> owner = server();
    const std::shared_ptr<Device> device = owner->getDevice(name);
    const Server::Change change(owner, Server::AllCaches);
    addToTarget(*serviceControl(), get("TargetId", ""), device->get("DeviceName", ""));
}

void Target::detachDevice(const std::string& name)
{
    const std::shared_ptr<Server> owner = server();
    const std::shared_ptr<Device> device = owner->getDevice(name);
    const Server::Change change(owner, Server::AllCaches);
    serviceControl()->removeDeviceFromTarget(get("TargetId", ""), device->get("DeviceName", ""));
}

} // namespace qz
