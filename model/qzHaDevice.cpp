#include "model/qzHaDevice.h"

#include <climits>
#include <stdexcept>
#include <thread>

#include "model/qzError.h"
#include "model/qzHaPartnerReader.h"
#include "model/qzServer.h"
#include "protocol/qzsp.h"
#include "protocol/qzspGeneral.h"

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
        return false;
    }
}

} // namespace

HaDevice::HaDevice(const qzsp::Device& record, std::shared_ptr<Server> server)
    : qzsp::Device(record), Device(record, std::move(server)), qzsp::HaDevice(record)
{
}

std::vector<std::shared_ptr<qzsp::HaPartner>> HaDevice::getPartners() const
{
    // One copy serves the count and every view, so they cannot come from
    // two records.
    const qzsp::Response::Params current = record();
    const auto count = [&current] { return std::stoul(current.get("ha_partner_nodes_count", "0")); };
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
    const std::string status = serviceControl()->syncHa(get("DeviceId", ""), type, partner);
    // Never sent again: a second request may restart the synchronisation.
    if (progress)
        progress(1, status);
}

void HaDevice::initSynchronize(qzsp::HaSyncType type, const std::string& partner, HaProgress progress)
{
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
    const qzsp::Response::Params current = record();
    const unsigned long long high = std::stoul(current.get("ImageSizeHigh", "0"));
    const unsigned long long low = std::stoul(current.get("ImageSizeLow", "0"));
    const unsigned long long size = (high << 32) | (low & 0xFFFFFFFF);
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
}

void HaDevice::markSynchronized()
{
    qzsp::run_command(*serviceControl(), "control $deviceId -RestoreCurrentNode:\"\"",
                      {{"deviceId", get("DeviceId", "")}});
}

void HaDevice::setSyncPriority(unsigned short percent)
{
    qzsp::run_command(*serviceControl(), "control $deviceId -SyncTrafficShare:\"$percent\"",
                      {{"deviceId", get("DeviceId", "")}, {"percent", qzsp::stringf("%d", percent)}});
}

void HaDevice::enableMaintenanceMode(bool enable)
{
    qzsp::run_command(*serviceControl(), "control $deviceId -SwitchMaintenanceMode:\"$enable\"",
                      {{"deviceId", get("DeviceId", "")}, {"enable", qzsp::option_text(enable)}});
}

void HaDevice::removePartner(const std::string& partner)
{
    serviceControl()->removeHaPartner(get("DeviceId", ""), partner);
}

std::shared_ptr<qzsp::HaPartner> HaDevice::addPartner(const std::string& /*localChannels*/, HaPartnerParams /*partner*/)
{
    throw Exception(std::errc::function_not_supported, "Adding an HA partner is not built yet");
}

} // namespace qz
