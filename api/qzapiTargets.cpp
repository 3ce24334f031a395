// The target and device functions.

#include <memory>
#include <string>
#include <vector>

#include "api/qzapi.h"
#include "api/qzapiBarrier.h"
#include "api/qzapiChecks.h"
#include "api/qzapiConvert.h"
#include "api/qzapiRegistry.h"
#include "model/qzDevice.h"
#include "model/qzServer.h"
#include "model/qzTarget.h"
#include "protocol/qzspEnums.h"
#include "protocol/qzspRecords.h"

extern "C" {

QZErrCode QzGetDevices(QzHandle handle, QzArray** out)
{
    return qzapi::guarded("QzGetDevices", [&]() -> QZErrCode {
        // Checked one after the other so that the caller can tell a missing handle from a missing
        // output; with both null the handle is reported.
        if (!handle)
            return qzapi::invalidHandle();
        if (!out)
            return qzapi::invalidArgument();
        // Within the refresh period the server answers from its cached list and sends no request;
        // once the period has passed, the list is read again. The local copy keeps the devices in
        // place while init converts them.
        const qz::Server::Devices devices = qzapi::getServer(handle)->getDevices();
        *out = qzapi::conv::allocFilled<QzArray>([&](QzArray& block) { qzapi::init(block, devices); });
        return QZ_OK;
    });
}

QZErrCode QzGetTargets(QzHandle handle, QzArray** out)
{
    return qzapi::guarded("QzGetTargets", [&]() -> QZErrCode {
        if (!handle)
            return qzapi::invalidHandle();
        if (!out)
            return qzapi::invalidArgument();
        // Fetched before the block is allocated, so a failed request leaves *out as it was.
        const qz::Server::Targets targets = qzapi::getServer(handle)->getTargets();
        *out = qzapi::conv::allocFilled<QzArray>([&](QzArray& block) { qzapi::init(block, targets); });
        return QZ_OK;
    });
}

QZErrCode QzCreateTarget(QzHandle handle, const char* alias, QzTarget** out)
{
    return qzapi::guarded("QzCreateTarget", [&]() -> QZErrCode {
        if (!handle || !alias || !out)
            return qzapi::invalidArgument();
        // The alias is required, but its content is not examined here. The block is filled from
        // the copied record below and not from the live target, so a later change cannot leave it
        // with a mix of old and new values.
        const std::shared_ptr<qz::Target> target = qzapi::getServer(handle)->createTarget(alias, "");
        // One consistent copy of the record, taken under the target's mutex.
        const qzsp::Target record(target->record());
        *out = qzapi::conv::allocFilled<QzTarget>([&](QzTarget& block) { qzapi::init(block, record); });
        return QZ_OK;
    });
}

QZErrCode QzRemoveTarget(QzHandle handle, const char* target, bool force)
{
    return qzapi::guarded("QzRemoveTarget", [&]() -> QZErrCode {
        if (!handle || !target)
            return qzapi::invalidArgument();
        // force is handed on as given; what it overrides is decided by the server object.
        qzapi::getServer(handle)->removeTarget(target, force);
        return QZ_OK;
    });
}

QZErrCode QzTargetAttachDevice(QzHandle handle, const char* target, const char* device)
{
    return qzapi::guarded("QzTargetAttachDevice", [&]() -> QZErrCode {
        if (!handle || !target || !device)
            return qzapi::invalidArgument();
        // The target is looked up by name first, so an unknown one fails before anything is
        // attached. The device name is not looked up here and goes to attachDevice as text. The
        // temporaries keep server and target alive until the call ends.
        qzapi::getServer(handle)->getTarget(target)->attachDevice(device);
        return QZ_OK;
    });
}

QZErrCode QzTargetDetachDevice(QzHandle handle, const char* target, const char* device)
{
    return qzapi::guarded("QzTargetDetachDevice", [&]() -> QZErrCode {
        if (!handle || !target || !device)
            return qzapi::invalidArgument();
        // Same lookup as for attaching: the handle leads to the server, the server to the target,
        // and the target acts on the device name.
        qzapi::getServer(handle)->getTarget(target)->detachDevice(device);
        return QZ_OK;
    });
}

QZErrCode QzGetTargetSessions(QzHandle handle, const char* target, QzArray** out)
{
    return qzapi::guarded("QzGetTargetSessions", [&]() -> QZErrCode {
        if (!handle || !target || !out)
            return qzapi::invalidArgument();
        // The vector owns the names while init<char*> makes the array's own strings from them, so
        // it must stay in scope until the block is filled. No sessions give an empty array and
        // QZ_OK.
        const std::vector<std::string> initiators = qzapi::getServer(handle)->getTarget(target)->sessions();
        *out = qzapi::conv::allocFilled<QzArray>([&](QzArray& block) { qzapi::init<char*>(block, initiators); });
        return QZ_OK;
    });
}

QZErrCode QzRemoveDevice(QzHandle handle, const char* device, bool removeFiles, bool force)
{
    return qzapi::guarded("QzRemoveDevice", [&]() -> QZErrCode {
        if (!handle || !device)
            return qzapi::invalidArgument();
        // Two flags of the same type follow each other: removeFiles first, then force. Swapping
        // them would still compile, and would turn a forced removal into one that removes files.
        qzapi::getServer(handle)->removeDevice(device, removeFiles, force);
        return QZ_OK;
    });
}

QZErrCode QzResizeDevice(QzHandle handle, const char* device, uint64_t newSize)
{
    return qzapi::guarded("QzResizeDevice", [&]() -> QZErrCode {
        if (!handle || !device)
            return qzapi::invalidArgument();
        // Looked up without a type, so this serves more than one kind of device. The new size is
        // passed on without a check of its own.
        qzapi::getServer(handle)->getDevice(device)->resize(newSize);
        return QZ_OK;
    });
}

// A key that the device does not have is no error: the caller gets the fallback text given to get,
// together with QZ_OK. The string handed out is a separate allocation and does not depend on the
// device afterwards.
QZErrCode QzGetDeviceParam(QzHandle handle, const char* device, const char* param, char** out)
{
    return qzapi::guarded("QzGetDeviceParam", [&]() -> QZErrCode {
        if (!handle || !device || !param || !out)
            return qzapi::invalidArgument();
        *out = qzapi::allocStr(qzapi::getServer(handle)->getDevice(device)->get(param, ""));
        return QZ_OK;
    });
}

QZErrCode QzCreateImageFileDevice(QzHandle handle, uint64_t size, const char* name, const char* path,
                                  uint32_t sectorSize, uint32_t cacheMode, uint64_t cacheSize, const char* l2Device,
                                  QzDevice** out)
{
    return qzapi::guarded("QzCreateImageFileDevice", [&]() -> QZErrCode {
        // A size of 0 is refused before the server is asked. Name, path and l2Device are not
        // required here: they go through str below instead of a null check.
        if (!handle || size == 0 || !out)
            return qzapi::invalidArgument();
        // The enumerations go on unchecked: a value outside them fails where
        // it is written into a command.
        const std::shared_ptr<qz::Device> device = qzapi::getServer(handle)->createImageFileDevice(
            size, qzapi::str(name), qzapi::str(path), static_cast<qzsp::SectorSize>(sectorSize),
            static_cast<qzsp::CacheMode>(cacheMode), cacheSize, qzapi::str(l2Device));
        *out = qzapi::allocDev(device);
        // Reached after the device exists and its block has been built, so QZ_OK means that *out
        // is set.
        return QZ_OK;
    });
}

} // extern "C"
