// The server-information, file, raw-command and logger functions.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/qzapi.h"
#include "api/qzapiBarrier.h"
#include "api/qzapiChecks.h"
#include "api/qzapiConvert.h"
#include "api/qzapiRegistry.h"
#include "log/mlog.h"
#include "model/qzServer.h"
#include "protocol/qzsp.h"
#include "protocol/qzspArgGuard.h"
#include "protocol/qzspConnection.h"
#include "protocol/qzspRecords.h"
#include "protocol/qzspResponse.h"
#include "protocol/qzspTypes.h"

namespace {

// The file-browser and setting commands that these functions build
// themselves. Only the status is checked: their replies carry no result key.
const char* const SET_TEMPLATE = "set $name = \"$value\"";
// The quotes around $path are part of the template, so the value has to pass quoted_arg first or
// it could end the quoted text early. With the value disks the command reads control FileBrowser
// -ListDir:"disks".
const char* const LIST_DIR_TEMPLATE = "control FileBrowser -ListDir:\"$path\"";
const char* const DELETE_TEMPLATE = "control FileBrowser -Delete:\"$path\"";

// Sends one of the templates above with its values and checks the status.
qzsp::Response runOwnCommand(QzHandle handle, const char* tpl, const std::map<std::string, std::string>& values)
{
    // The temporary from getServer lives to the end of this statement, so the server stays alive
    // while its service connection is in use. QzSetStoragePool and QzDeleteFile drop the returned
    // response, so a bad status can reach their callers only as an exception.
    return qzsp::run_command(*qzapi::getServer(handle)->serviceControl(), tpl, values);
}

} // namespace

extern "C" {

QZErrCode QzGetHostName(QzHandle handle, char** out)
{
    return qzapi::guarded("QzGetHostName", [&]() -> QZErrCode {
        // The handle is tested before out, so a call with both null reports the invalid handle.
        // The other getters that test the two separately keep the same order.
        if (!handle)
            return qzapi::invalidHandle();
        if (!out)
            return qzapi::invalidArgument();
        *out = qzapi::allocStr(qzapi::getServer(handle)->getHostName());
        return QZ_OK;
    });
}

QZErrCode QzGetVersionInfo(QzHandle handle, QzServiceInfoBanner** out)
{
    return qzapi::guarded("QzGetVersionInfo", [&]() -> QZErrCode {
        if (!handle || !out)
            return qzapi::invalidHandle();
        // Held by value, so the five groups that init reads from it stay valid while the C block
        // is filled.
        const qzsp::ServiceInfoBanner banner = qzapi::getServer(handle)->versionInfo();
        *out = qzapi::conv::allocFilled<QzServiceInfoBanner>(
            [&](QzServiceInfoBanner& block) { qzapi::init(block, banner); });
        return QZ_OK;
    });
}

QZErrCode QzGetSystemInfo(QzHandle handle, QzSystemInfo** out)
{
    return qzapi::guarded("QzGetSystemInfo", [&]() -> QZErrCode {
        if (!handle)
            return qzapi::invalidHandle();
        if (!out)
            return qzapi::invalidArgument();
        // The record is complete before the block is allocated: a failed request allocates nothing
        // and leaves *out untouched.
        const qzsp::SystemInfo info = qzapi::getServer(handle)->getSystemInfo();
        *out = qzapi::conv::allocFilled<QzSystemInfo>([&](QzSystemInfo& block) { qzapi::init(block, info); });
        return QZ_OK;
    });
}

QZErrCode QzGetNetInterfaces(QzHandle handle, QzArray** out)
{
    return qzapi::guarded("QzGetNetInterfaces", [&]() -> QZErrCode {
        if (!handle)
            return qzapi::invalidHandle();
        if (!out)
            return qzapi::invalidArgument();
        // One QzNetInterface is filled for each element. A server that reports none still yields a
        // QzArray, not a null pointer.
        const std::vector<qzsp::NetInterface> interfaces = qzapi::getServer(handle)->getNetInterfaces();
        *out = qzapi::conv::allocFilled<QzArray>(
            [&](QzArray& block) { qzapi::init<QzNetInterface>(block, interfaces); });
        return QZ_OK;
    });
}

QZErrCode QzGetStoragePool(QzHandle handle, char** out)
{
    return qzapi::guarded("QzGetStoragePool", [&]() -> QZErrCode {
        if (!handle)
            return qzapi::invalidHandle();
        if (!out)
            return qzapi::invalidArgument();
        *out = qzapi::allocStr(qzapi::getServer(handle)->getStoragePoolPath());
        return QZ_OK;
    });
}

QZErrCode QzSetStoragePool(QzHandle handle, const char* path)
{
    return qzapi::guarded("QzSetStoragePool", [&]() -> QZErrCode {
        if (!handle || !path)
            return qzapi::invalidArgument();
        // With the value pool this sends set DefaultStoragePoolPath = "pool". The setting's name
        // is a constant, so only the caller's path needs quoted_arg; it runs while the arguments
        // are built, so a path it rejects by throwing is never sent.
        runOwnCommand(handle, SET_TEMPLATE,
                      {{"name", "DefaultStoragePoolPath"}, {"value", qzsp::quoted_arg("path", path)}});
        return QZ_OK;
    });
}

QZErrCode QzListDir(QzHandle handle, const char* path, QzArray** out)
{
    return qzapi::guarded("QzListDir", [&]() -> QZErrCode {
        if (!handle || !path || !out)
            return qzapi::invalidArgument();
        // The reply goes before the entries are converted: a listing may be large.
        const std::vector<qzsp::DirItem> entries = qzsp::selectValues<qzsp::DirItem>(
            runOwnCommand(handle, LIST_DIR_TEMPLATE, {{"path", qzsp::quoted_arg("path", path)}}).params, "Dir");
        *out = qzapi::conv::allocFilled<QzArray>([&](QzArray& block) { qzapi::init<QzDirItem>(block, entries); });
        return QZ_OK;
    });
}

QZErrCode QzDeleteFile(QzHandle handle, const char* path)
{
    return qzapi::guarded("QzDeleteFile", [&]() -> QZErrCode {
        if (!handle || !path)
            return qzapi::invalidArgument();
        // The reply has nothing to read here, so returning from this call at all is what counts as
        // success.
        runOwnCommand(handle, DELETE_TEMPLATE, {{"path", qzsp::quoted_arg("path", path)}});
        return QZ_OK;
    });
}

QZErrCode QzGetDiskSize(QzHandle handle, const char* path, uint64_t* size, uint64_t* freeSpace)
{
    return qzapi::guarded("QzGetDiskSize", [&]() -> QZErrCode {
        // Either output may be null, but not both: a caller who wants just the free space passes
        // null for size, while two nulls leave nothing to answer.
        if (!handle || !path || (!size && !freeSpace))
            return qzapi::invalidArgument();
        // Both numbers come from one call and so describe the same moment; the total is first in
        // the pair. They are stored after the call has succeeded, which leaves both outputs
        // unchanged on failure.
        const auto [total, free] = qzapi::getServer(handle)->getDiskSize(path);
        if (size)
            *size = total;
        if (freeSpace)
            *freeSpace = free;
        return QZ_OK;
    });
}

QZErrCode QzGetDiskProps(QzHandle handle, const char* path, QzVolumeProps** out)
{
    return qzapi::guarded("QzGetDiskProps", [&]() -> QZErrCode {
        if (!handle || !path || !out)
            return qzapi::invalidArgument();
        // Keys that the record lacks are filled in by init, which supplies a fallback for each one
        // it reads.
        const qzsp::VolumeProps props = qzapi::getServer(handle)->getDiskProps(path);
        *out = qzapi::conv::allocFilled<QzVolumeProps>([&](QzVolumeProps& block) { qzapi::init(block, props); });
        return QZ_OK;
    });
}

QZErrCode QzServerCall(QzHandle handle, const char* command, char** reply)
{
    return qzapi::guarded("QzServerCall", [&]() -> QZErrCode {
        if (!handle || !command || !reply)
            return qzapi::invalidArgument();
        // Only a reply that reads as one is handed out, whatever its status.
        const std::string text = qzapi::getServer(handle)->callText(command);
        *reply = qzapi::allocStr(text);
        return QZ_OK;
    });
}

QZErrCode QzSetLogger(int level, QzLoggerCallback logger)
{
    return qzapi::guarded("QzSetLogger", [&]() -> QZErrCode {
        // Stays empty when logger is null, and the empty function is what SetLogger then receives.
        mlog::Logger bridge;
        // The function pointer is captured by value because the bridge is used long after this
        // call returns. The module and text pointers are borrowed from the strings of one log
        // call, so the callback must copy what it keeps.
        if (logger)
            bridge = [logger](long long ms, const std::string& module, mlog::Level lvl, const std::string& text) {
                logger(ms, module.c_str(), static_cast<int>(lvl), text.c_str());
            };
        // No handle is involved: the level and the logger are not tied to one connection. The
        // level is cast without a range check.
        mlog::SetLogger(static_cast<mlog::Level>(level), std::move(bridge));
        return QZ_OK;
    });
}

} // extern "C"
