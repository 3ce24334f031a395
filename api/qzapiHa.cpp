#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/qzapi.h"
#include "api/qzapiBarrier.h"
#include "api/qzapiChecks.h"
#include "api/qzapiConvert.h"
#include "api/qzapiRegistry.h"
#include "model/qzHaDevice.h"
#include "model/qzServer.h"

// Eight pointers of 8 bytes make 64, and nodeType with its padding brings the total to 72.
// QzAddHaPartner takes the structure by value and QzCreateHaDevice steps through an array of it,
// so a changed size would break callers that are already compiled.
static_assert(sizeof(QzHaPartnerParams) == 72, "QzHaPartnerParams is part of the C ABI");

namespace {

using qzapi::str;
using Progress = qz::HaProgress;

// The C partner list holds at most this many nodes besides this one.
constexpr uint32_t MAX_PARTNERS = 4;

// The object model's progress function over the caller's callback: the
// callback sees every poll and its result decides alone. What it calls in the
// library is the caller's own call, no part of the operation that polls.
Progress progressBridge(QzProgressCallback callback)
{
    if (!callback)
        return {};
    return [callback](unsigned int value, const std::string& text) {
        const qz::Server::CallerCode callerCode;
        return callback(value, text.c_str());
    };
}

// The node type is taken as given: a zero-filled description is node type 0,
// and a number outside the enumeration fails where it is written.
qz::HaPartnerParams toModel(const QzHaPartnerParams& params)
{
    // Copied field by field: a field added to QzHaPartnerParams reaches the model only if it is
    // added here too.
    qz::HaPartnerParams node;
    node.host = str(params.host);
    node.login = str(params.login);
    node.password = str(params.password);
    node.haName = str(params.haName);
    node.storageName = str(params.storageName);
    node.imageFolder = str(params.imageFolder);
    node.target = str(params.target);
    node.nodeType = static_cast<qzsp::HaNodeType>(params.nodeType);
    node.channels = str(params.channels);
    return node;
}

// The HA device that the caller names; any other kind is no such device.
std::shared_ptr<qz::HaDevice> haDevice(void* handle, const char* device)
{
    return qzapi::getServer(handle)->getDevice<qz::HaDevice>(device);
}

} // namespace

extern "C" {

QZErrCode QzCreateHaDevice(QzHandle handle, const char* storageName, const char* haName, const char* target,
                           uint32_t nodeType, uint32_t failover, const char* channels,
                           const QzHaPartnerParams* partners, uint32_t partnerCount, uint32_t syncType,
                           const char* syncPartner, QzProgressCallback callback, QzDevice** out)
{
    return qzapi::guarded("QzCreateHaDevice", [&]() -> QZErrCode {
        // A count of 4 passes and 5 is refused, before the list is read or the server is asked.
        // The remaining texts are not required here and go through str instead of a null check.
        if (!handle || !storageName || !out || partnerCount > MAX_PARTNERS)
            return qzapi::invalidArgument();
        std::vector<qz::HaPartnerParams> nodes;
        // A null list means no partners, whatever partnerCount says.
        if (partners)
            for (uint32_t i = 0; i < partnerCount; ++i)
                nodes.push_back(toModel(partners[i]));
        // The local reference keeps the server alive until the call is done, even if the handle is
        // closed meanwhile.
        const std::shared_ptr<qz::Server> server = qzapi::getServer(handle);
        const std::shared_ptr<qz::Device> device = server->createHaDevice(
            storageName, str(haName), str(target), static_cast<qzsp::HaNodeType>(nodeType),
            static_cast<qzsp::HaFailoverType>(failover), str(channels), std::move(nodes),
            static_cast<qzsp::HaSyncType>(syncType), str(syncPartner), progressBridge(callback), nullptr);
        *out = qzapi::allocDev(device);
        return QZ_OK;
    });
}

QZErrCode QzAddHaPartner(QzHandle handle, const char* device, const char* localChannels, QzHaPartner** out,
                         QzHaPartnerParams params)
{
    return qzapi::guarded("QzAddHaPartner", [&]() -> QZErrCode {
        if (!handle || !device || !out)
            return qzapi::invalidArgument();
        qz::HaPartnerParams partner = toModel(params);
        // The temporary returned by haDevice holds the device until addPartner has finished.
        const std::shared_ptr<qzsp::HaPartner> added =
            haDevice(handle, device)->addPartner(str(localChannels), std::move(partner));
        *out = qzapi::allocObj<QzHaPartner, std::shared_ptr<qzsp::HaPartner>>(added);
        return QZ_OK;
    });
}

QZErrCode QzRemoveHaPartner(QzHandle handle, const char* device, const char* partner)
{
    return qzapi::guarded("QzRemoveHaPartner", [&]() -> QZErrCode {
        if (!handle || !device || !partner)
            return qzapi::invalidArgument();
        haDevice(handle, device)->removePartner(partner);
        return QZ_OK;
    });
}

QZErrCode QzGetHaPartners(QzHandle handle, const char* device, QzArray** out)
{
    return qzapi::guarded("QzGetHaPartners", [&]() -> QZErrCode {
        if (!handle || !device || !out)
            return qzapi::invalidArgument();
        // Fetched without a type so that a device of another kind is still found; haDevice would
        // treat it as missing.
        const std::shared_ptr<qz::Device> found = qzapi::getServer(handle)->getDevice(device);
        // Any other kind has no partners: an empty list, not an error.
        const std::shared_ptr<qz::HaDevice> ha = found->type() == qzsp::DeviceType::HA
                                                     ? std::dynamic_pointer_cast<qz::HaDevice>(found)
                                                     : nullptr;
        const std::vector<std::shared_ptr<qzsp::HaPartner>> partners =
            ha ? ha->getPartners() : std::vector<std::shared_ptr<qzsp::HaPartner>>();
        *out = qzapi::conv::allocFilled<QzArray>([&](QzArray& block) { qzapi::init<QzHaPartner>(block, partners); });
        return QZ_OK;
    });
}

QZErrCode QzSyncHaDevice(QzHandle handle, const char* device, uint32_t syncType, const char* partner,
                         QzProgressCallback callback)
{
    return qzapi::guarded("QzSyncHaDevice", [&]() -> QZErrCode {
        if (!handle || !device)
            return qzapi::invalidArgument();
        // Unlike in QzRemoveHaPartner, partner is not required and goes through str; syncType is
        // cast without a range check.
        haDevice(handle, device)->synchronize(static_cast<qzsp::HaSyncType>(syncType), str(partner),
                                             progressBridge(callback));
        return QZ_OK;
    });
}

} // extern "C"
