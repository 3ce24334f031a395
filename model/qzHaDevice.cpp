#include "model/qzHaDevice.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <thread>

#include "model/qzError.h"
#include "model/qzHaPartnerReader.h"
#include "model/qzServer.h"
#include "model/qzTarget.h"
#include "model/qzUtils.h"
#include "protocol/qzsp.h"
#include "protocol/qzspArgGuard.h"
#include "protocol/qzspGeneral.h"
#include "protocol/qzspTypes.h"

namespace qz {

namespace {

constexpr std::chrono::milliseconds POLL_INTERVAL(750);
const std::string COMPLETED = "Completed";

// The synchronisation types that need a partner; an empty one is the
// device's own target.
bool needsPartner(qzsp::HaSyncType type)
{
    switch (type) {
    case qzsp::HaSyncType::Full:
    case qzsp::HaSyncType::Snapshot:
    case qzsp::HaSyncType::FullSnapshot:
    case qzsp::HaSyncType::FullHash:
        return true;
    default:
        // For these types an empty partner is passed on empty.
        return false;
    }
}

} // namespace

namespace detail {

qzsp::HaChannelsList channelList(const std::string& channels)
{
    return qzsp::HaChannelsList(qzsp::split<qzsp::HaChannel>(channels, ","));
}

void checkPartnerTexts(const HaPartnerParams& partner, const std::string& name)
{
    // The joined key is a temporary that lives until the end of the full expression, so its
    // c_str() stays valid throughout the guard call.
    const auto field = [&name](const char* key) { return name + "." + key; };
    // Address and credentials go into the handshake, which allows no line
    // break and reads the login as one word.
    for (const std::string* text : {&partner.host, &partner.login, &partner.password})
        qzsp::single_line(*text);
    qzsp::word_arg(field("login").c_str(), partner.login);
    // haName has to pass both the bare-word guard and the quoted guard below.
    qzsp::single_line(qzsp::word_arg(field("haName").c_str(), partner.haName));
    qzsp::quoted_arg(field("haName").c_str(), partner.haName);
    qzsp::single_line(qzsp::quoted_arg(field("storageName").c_str(), partner.storageName));
    qzsp::single_line(qzsp::quoted_arg(field("imageFolder").c_str(), partner.imageFolder));
    qzsp::single_line(qzsp::partner_value_arg(field("target").c_str(), partner.target));
    qzsp::single_line(qzsp::partner_value_arg(field("channels").c_str(), partner.channels));
}

} // namespace detail

HaDevice::HaDevice(qzsp::Device&& record, std::shared_ptr<Server> server)
    : qzsp::Device(std::move(record)), Device(record, std::move(server)), qzsp::HaDevice(record)
{
}

std::vector<std::shared_ptr<qzsp::HaPartner>> HaDevice::getPartners() const
{
    // One copy serves the count and every view, so they cannot come from
    // two records, and the views share it: a count costs no copy each.
    const auto current = std::make_shared<const qzsp::Response::Params>(record());
    const auto count = [&current] { return std::stoul(current->get("ha_partner_nodes_count", "0")); };
    std::vector<std::shared_ptr<qzsp::HaPartner>> views;
    for (unsigned long k = 1; count() >= k; ++k) {
        // Partners are indexed by a short; a count beyond that is no list
        // of partners but a broken record.
        if (k > SHRT_MAX)
            throw std::out_of_range("ha_partner_nodes_count");
        views.push_back(std::make_shared<HaPartnerReader>(static_cast<short>(k), current));
    }
    return views;
}

void HaDevice::synchronize(qzsp::HaSyncType type, const std::string& partner, HaProgress progress)
{
    const Server::Change change(server(), Server::DeviceList);
    const std::string status = serviceControl()->syncHa(get("DeviceId", ""), type, partner);
    // Never sent again: a second request may restart the synchronisation.
    if (progress)
        progress(1, status);
}

void HaDevice::initSynchronize(qzsp::HaSyncType type, const std::string& partner, HaProgress progress)
{
    const Server::Change change(server(), Server::DeviceList);
    const std::shared_ptr<qzsp::ServiceControl> session = serviceControl();
    const std::string syncPartner = partner.empty() && needsPartner(type) ? get("TargetName", "") : partner;
    if (!progress) {
        session->initSyncHa(get("DeviceId", ""), type, syncPartner);
        return;
    }
    for (unsigned int poll = 1;; ++poll) {
        std::this_thread::sleep_for(POLL_INTERVAL);
        const std::string status = session->initSyncHa(get("DeviceId", ""), type, syncPartner);
        const bool done = status.starts_with(COMPLETED);
        if (progress(poll, status) != 0 || done)
            return;
    }
}

void HaDevice::resize(unsigned long newSize)
{
    // Whether to grow, shrink or do nothing is decided on the size the
    // service holds: a cached size that another resize has changed would
    // skip the request or reserve in the wrong order.
    resizeFromFresh([this, newSize](const qzsp::Response::Params& current) {
        const unsigned long size = imageSize(current);
        const std::string id = current.get("DeviceId", "");
        const std::shared_ptr<qzsp::ServiceControl> session = serviceControl();
        // The reservation must cover the device while it grows, and may only
        // shrink once the device has.
        if (newSize > size) {
            session->reserveHaDevice(id, newSize);
            session->resizeHaDevice(id, newSize);
        } else if (newSize < size) {
            session->resizeHaDevice(id, newSize);
            session->reserveHaDevice(id, newSize);
        }
    });
}

void HaDevice::markSynchronized()
{
    const Server::Change change(server(), Server::DeviceList);
    qzsp::run_command(*serviceControl(), "control $deviceId -RestoreCurrentNode:\"\"",
                      {{"deviceId", get("DeviceId", "")}});
}

void HaDevice::setSyncPriority(unsigned short percent)
{
    const Server::Change change(server(), Server::DeviceList);
    qzsp::run_command(*serviceControl(), "control $deviceId -SyncTrafficShare:\"$percent\"",
                      {{"deviceId", get("DeviceId", "")}, {"percent", qzsp::stringf("%d", percent)}});
}

void HaDevice::enableMaintenanceMode(bool enable)
{
    const Server::Change change(server(), Server::DeviceList);
    qzsp::run_command(*serviceControl(), "control $deviceId -SwitchMaintenanceMode:\"$enable\"",
                      {{"deviceId", get("DeviceId", "")}, {"enable", qzsp::option_text(enable)}});
}

void HaDevice::removePartner(const std::string& partner)
{
    const Server::Change change(server(), Server::DeviceList);
    serviceControl()->removeHaPartner(get("DeviceId", ""), partner);
}

namespace {

// An existing partner's channels in the form of a channel list: its sync
// entries, then its heartbeat entries, each as "address:type:port:1".
std::string channelsOf(const qzsp::HaPartner& view)
{
    // Pairs the record key with the type word written into the list; the order here puts sync
    // entries ahead of heartbeat ones.
    static const char* const KINDS[][2] = {{"sync_channels", "sync"}, {"heartbeat_channels", "heartbeat"}};
    std::string text;
    for (const auto& [key, type] : KINDS) {
        for (const qzsp::HaChannelInfo& entry : qzsp::parse<qzsp::HaPartChannelsInfo>(view.get(key, ""))) {
            // Group 2 of the matched entry is the port and group 1 the address. A sync entry for
            // address A on port 3260 becomes "A:sync:3260:1", with a comma before every item but
            // the first.
            const unsigned port = qzsp::parse<unsigned short>(entry.match[2]);
            const std::string address = qzsp::IpAddress(entry.match[1]).text;
            if (!text.empty())
                text += ',';
            text += qzsp::stringf("%s:%s:%u:1", address.c_str(), type, port);
        }
    }
    return text;
}

} // namespace

std::shared_ptr<qzsp::HaPartner> HaDevice::addPartner(const std::string& localChannels, HaPartnerParams partner)
{
    qzsp::single_line(qzsp::partner_value_arg("localChannels", localChannels));
    detail::checkPartnerTexts(partner, "partner");
    // From C unchecked; the partner's header would refuse it after its image.
    qzsp::enum_text(partner.nodeType);

    // The nodes as the new partner will list them: this one, then the
    // existing partners.
    const std::vector<std::shared_ptr<qzsp::HaPartner>> views = getPartners();
    std::vector<HaPartnerParams> nodes(views.size() + 1);
    nodes[0].nodeType = qzsp::parse<qzsp::HaNodeType>(get("ha_node_type", "0"));
    nodes[0].target = targetName();
    nodes[0].channels = localChannels;
    std::uint32_t highest = 0;
    for (size_t k = 1; k <= views.size(); ++k) {
        const qzsp::HaPartner& view = *views[k - 1];
        highest = std::max(highest, static_cast<std::uint32_t>(std::stoul(view.get("priority", ""))));
        nodes[k].nodeType = qzsp::parse<qzsp::HaNodeType>(view.get("type", ""));
        nodes[k].target = view.get("target_name", "");
        nodes[k].channels = channelsOf(view);
    }
    if (!partner.host.empty())
        provisionPartner(partner, nodes);

    // Every node key up to the new one carries the new partner, so that the
    // service finds it whether it reads key 1 or the next free one.
    qzsp::HaPartTargets targets;
    qzsp::HaPartTypes types;
    qzsp::HaPartChannels channels;
    qzsp::HaPartPrios priorities;
    const qzsp::HaChannelsList partnerChannels = detail::channelList(partner.channels);
    for (int node = 1; node <= static_cast<int>(views.size()) + 1; ++node) {
        targets[node] = partner.target;
        types[node] = partner.nodeType;
        channels[node] = partnerChannels;
        priorities[node] = static_cast<int>(highest + 1);
    }
    // What went to the partner's node changed nothing here; this does.
    const Server::Change change(server(), Server::DeviceList);
    serviceControl()->addHaPartner(get("DeviceId", ""), targets, types, channels, priorities);
    update(true);
    const std::vector<std::shared_ptr<qzsp::HaPartner>> added = getPartners();
    if (added.empty())
        throw Exception(std::errc::no_such_file_or_directory,
                        "Partner not found after adding it to '" + get("DeviceName", "") + "'");
    return added.back();
}

void HaDevice::provisionPartner(HaPartnerParams& partner, const std::vector<HaPartnerParams>& nodes)
{
    // Everything that reading can refuse comes before the partner's image,
    // the first change to any node.
    const std::shared_ptr<Server> peer = Server::create(partner.host, partner.login, partner.password);
    if (peer->sameNode(*server()))
        throw Exception(std::errc::invalid_argument, "Argument 'partner.host' names this node");
    if (partner.storageName.empty())
        partner.storageName = peer->genDeviceName(get("storage", ""), "");
    if (partner.target.empty()) {
        const std::shared_ptr<Target> own = getTarget();
        if (!own)
            throw Exception(std::errc::no_such_file_or_directory,
                            "Target not found for device '" + get("DeviceName", "") + "'");
        // Only a name: the creation on the partner makes the target.
        partner.target = peer->genTargetAlias(own->get("TargetAlias", ""));
    }
    peer->targetFor(partner.target, peer->findTarget(partner.target), partner.storageName, "partner.target", true);
    const std::shared_ptr<ImgDevice> storage = std::dynamic_pointer_cast<ImgDevice>(getStorage());
    if (!storage)
        throw Exception(std::errc::operation_not_supported, "Not img device: " + get("storage", ""));
    const auto failover = qzsp::parse<qzsp::HaFailoverType>(get("ha_failover_config_type", "0"));
    peer->checkHaChannels(partner.channels);
    std::optional<ImagePlan> image;
    if (!peer->findDevice(partner.storageName)) {
        const qzsp::Response::Params record = storage->record();
        image = peer->planImageFileDevice(imageSize(record), partner.storageName, partner.imageFolder,
                                          storage->logicalSector(), storage->cacheMode(),
                                          std::stoull(record.get("CacheSizeMB", "0")) << 20, "");
    }

    if (image)
        peer->makeImageFileDevice(*image);
    const std::shared_ptr<Device> created =
        peer->createCheckedHaDevice(partner.storageName, partner.haName, partner.target, partner.nodeType, failover,
                                    partner.channels, nodes, qzsp::HaSyncType::Unknown, "", {}, nullptr);
    partner.target = created->get("TargetName", "");
}

} // namespace qz
