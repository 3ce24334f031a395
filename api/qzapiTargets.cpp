// The target and device functions.

#include <memory>
#include <string>

#include "api/qzapi.h"
#include "api/qzapiBarrier.h"
#include "api/qzapiChecks.h"
#include "api/qzapiRegistry.h"
#include "model/qzDevice.h"
#include "model/qzServer.h"
#include "model/qzTarget.h"

extern "C" {

QZErrCode QzTargetAttachDevice(QzHandle handle, const char* target, const char* device)
{
    return qzapi::guarded("QzTargetAttachDevice", [&]() -> QZErrCode {
        if (!handle || !target || !device)
            return qzapi::invalidArgument();
        qzapi::getServer(handle)->getTarget(target)->attachDevice(device);
        return QZ_OK;
    });
}

QZErrCode QzTargetDetachDevice(QzHandle handle, const char* target, const char* device)
{
    return qzapi::guarded("QzTargetDetachDevice", [&]() -> QZErrCode {
        if (!handle || !target || !device)
            return qzapi::invalidArgument();
        qzapi::getServer(handle)->getTarget(target)->detachDevice(device);
        return QZ_OK;
    });
}

QZErrCode QzResizeDevice(QzHandle handle, const char* device, uint64_t newSize)
{
    return qzapi::guarded("QzResizeDevice", [&]() -> QZErrCode {
        if (!handle || !device)
            return qzapi::invalidArgument();
        qzapi::getServer(handle)->getDevice(device)->resize(newSize);
        return QZ_OK;
    });
}

QZErrCode QzGetDeviceParam(QzHandle handle, const char* device, const char* param, char** out)
{
    return qzapi::guarded("QzGetDeviceParam", [&]() -> QZErrCode {
        if (!handle || !device || !param || !out)
            return qzapi::invalidArgument();
        *out = qzapi::allocStr(qzapi::getServer(handle)->getDevice(device)->get(param, ""));
        return QZ_OK;
    });
}

} // extern "C"
