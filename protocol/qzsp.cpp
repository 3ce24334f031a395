/*
 * Turns management operations into one-line text commands and their replies into values, records
 * or errors. A method guards its arguments, puts the mandatory ones into a template and prepares
 * the optional ones as separate entries. run_command then formats the line, sends it over the
 * session and raises ServiceError on a failed reply. What comes back is dropped, read by key or
 * handed to a record type. The functions here keep no state between calls, so each command stands
 * alone.
 */
#include "protocol/qzsp.h"

#include <map>
#include <string>
#include <string_view>
#include <type_traits>

#include "protocol/qzspArgGuard.h"
#include "protocol/qzspError.h"
#include "protocol/qzspGeneral.h"

namespace qzsp {

// The one path from a template to a checked reply. Values that the template names fill its
// placeholders; entries it does not name are appended as further options, which is how optional
// arguments reach the line. A command can fail in two ways: through the reply's status, or through
// a value under resultKey that begins "Failed:" although the status is good. The second is looked
// at only when the caller passes a key.
Response run_command(const ServiceControl& service, const std::string& tpl,
                     const std::map<std::string, std::string>& values, const char* resultKey)
{
    Response reply = service.call(format(tpl, values, true));
    // The status comes first: a refused command raises with the service's own code and text,
    // before any parameter is read.
    if (!is_success(reply.status))
        throw ServiceError(reply.status, reply.text);
    // A reported failure is never success, even without text after "Failed:".
    if (resultKey != nullptr && reply.params.get(resultKey, "").starts_with("Failed:")) {
        // The status was a success, so it cannot serve as the error code; 500 takes its place. An
        // empty failure text becomes "Failed", so that the exception still carries a message.
        const std::string text = reply.params.errcheck(resultKey);
        throw ServiceError(500, text.empty() ? "Failed" : text);
    }
    // A missing resultKey reads as "" and passes the check above, so callers that need the value
    // must cope with its absence themselves.
    return reply;
}

namespace {

// An optional option's entry: the pattern filled with the value when the
// option is written, "" otherwise. The value is converted only when written,
// so an enumeration that is not sent never fails.
template <class T>
std::string option(bool written, const std::string& pattern, const T& value)
{
    // With the pattern -node:"$", node 2 gives -node:"2", while the "not set" value -1 gives an
    // empty entry. Only the conversion is put off: a guard such as quoted_arg in the caller's
    // argument list has already run by now, even for an option that is not written.
    if (!written)
        return {};
    if constexpr (std::is_same_v<T, std::string>)
        return format(pattern, value);
    else
        return format<T>(pattern, value);
}

// The one signed size on the wire (the image extension); every other
// placeholder number or enumeration goes through option_text.
std::string signed_text(long long value)
{
    // Keeps the minus sign: -512 becomes "-512".
    return stringf("%lld", value);
}

} // namespace

VolumeProps ServiceControl::getVolumeProps(const std::string& path)
{
    // The path goes bare and unchecked: real paths hold blanks, and the
    // service takes the rest of the line; the query only reads.
    return VolumeProps(run_command(*this, "QueryVolumeProperties $path", {{"path", path}}).params);
}

// Naming "CreateDir" as the result key makes a "Failed:" value under it raise, even when the
// status is a success.
void ServiceControl::createDir(const std::string& path)
{
    run_command(*this, "control FileBrowser -CreateDir:\"$path\"", {{"path", quoted_arg("path", path)}}, "CreateDir");
}

// A reply without "Value" gives "", which the caller cannot tell from a setting that is empty. The
// name stands bare in the command, hence word_arg; values between quotes go through quoted_arg.
// Keep that pairing when adding a command.
std::string ServiceControl::get(const std::string& name)
{
    return run_command(*this, "get $name", {{"name", word_arg("name", name)}}).params.get("Value", "");
}

// Both flags are sent only when true; with both false the command is just "remove" and the
// identifier.
void ServiceControl::removeDevice(const std::string& deviceId, bool removeData, bool removeFolder)
{
    run_command(*this, "remove $deviceId",
                {{"deviceId", word_arg("deviceId", deviceId)},
                 {"removeData", option(removeData, "-StoredData:$", removeData)},
                 {"removeFolder", option(removeFolder, "-DeviceFolder:$", removeFolder)}});
}

// The reply to "add" itself supplies the new device's record, so no second query is made. A node
// of -1 and a false readOnly are left out of the command.
Device ServiceControl::createDevice(const std::string& name, const std::string& header, int node, bool readOnly)
{
    return Device(run_command(*this, "add $name -file:\"$header\"",
                              {{"name", word_arg("name", name)},
                               {"header", quoted_arg("header", header)},
                               {"node", option(node != -1, "-node:\"$\"", node)},
                               {"readonly", option(readOnly, "-readonly:\"$\"", readOnly)}})
                      .params);
}

namespace {

// The file browser's byte counts: the key holds the number or a failure.
unsigned long long byteCount(ServiceControl& service, const std::string& tpl, const char* key,
                             const std::string& path)
{
    // The key is passed on so that a "Failed:" value raises ServiceError here and never reaches
    // the number conversion below.
    const Response reply = run_command(service, tpl, {{"path", quoted_arg("path", path)}}, key);
    // An absent key gives "", on which stoull raises std::invalid_argument; a number beyond the
    // type raises std::out_of_range. Neither is a ServiceError, so a caller that catches only that
    // type misses them.
    return std::stoull(reply.params.get(key, ""), nullptr, 10);
}

} // namespace

unsigned long long ServiceControl::getFreeSpace(const std::string& path)
{
    return byteCount(*this, "control FileBrowser -GetFreeSpace:\"$path\"", "FreeSpace", path);
}

unsigned long long ServiceControl::getDiskSize(const std::string& path)
{
    return byteCount(*this, "control FileBrowser -GetDiskSize:\"$path\"", "DiskSize", path);
}

// The alias and the device list are always written, even when empty. The others go out only when
// they differ from the value treated as the default: clustered when false, type and xcopy when not
// 0, node when not -1. Mind the reversed test on clustered: true is the silent case.
void ServiceControl::createTarget(const std::string& name, const std::string& alias, const std::string& devices,
                                  bool clustered, TargetType type, int node, XCopyMode xcopy)
{
    run_command(*this, "addtarget $name",
                {{"name", word_arg("name", name)},
                 {"alias", option(true, "-alias:\"$\"", quoted_arg("alias", alias))},
                 {"devices", option(true, "-devices:\"$\"", quoted_arg("devices", devices))},
                 {"clustered", option(!clustered, "-clustered:\"$\"", clustered)},
                 {"type", option(static_cast<int>(type) != 0, "-targetType:\"$\"", type)},
                 {"node", option(node != -1, "-node:\"$\"", node)},
                 {"xcopy", option(static_cast<int>(xcopy) != 0, "-XcopyMode:\"$\"", xcopy)}});
}

// Path and size are always sent. The flags are sent only when true, the sector size only when it
// is not 512, and the user and password each on their own when not empty, so a password can go out
// without a user.
void ServiceControl::createImageFile(const std::string& path, unsigned long long sizeMB, bool flat,
                                     SectorSize logical, bool deferredInit, const std::string& user,
                                     const std::string& password, bool zeroOut, bool encrypted, bool compressed)
{
    run_command(*this, "control ImageFile -CreateImage:\"$path\" -Size:\"$sizeMB\"",
                {{"path", quoted_arg("path", path)},
                 {"sizeMB", option_text(sizeMB)},
                 {"flat", option(flat, "-Flat:\"$\"", flat)},
                 {"logicalSector", option(logical != SectorSize::Size512, "-SectorSize:\"$\"", logical)},
                 {"defrInit", option(deferredInit, "-DeferredInit:\"$\"", deferredInit)},
                 {"user", option(!user.empty(), "-Username:\"$\"", quoted_arg("user", user))},
                 {"pass", option(!password.empty(), "-Password:\"$\"", quoted_arg("password", password))},
                 {"zeroOut", option(zeroOut, "-ZeroOut:\"$\"", zeroOut)},
                 {"encrypted", option(encrypted, "-Encrypted:\"$\"", encrypted)},
                 {"compressed", option(compressed, "-Compressed:\"$\"", compressed)}});
}

// The two sector sizes have different silent values: logical is left out at 512, physical at 4096,
// so a physical size of 512 is written. Mode and size of a cache are tested separately:
// CacheMode::None with a size of 128 still sends -CacheSizeMB:"128". The map keys of the optional
// entries are not option names; the text sent comes from their patterns, and a key must only
// differ from the template's placeholders.
void ServiceControl::createImgHeader(const std::string& header, const std::string& file, unsigned long long sizeMB,
                                     bool readOnly, CacheMode cacheMode, unsigned long long cacheSizeMB,
                                     CacheMode l2Mode, unsigned long long l2SizeMB, const std::string& l2HeaderPath,
                                     SectorSize logical, SectorSize physical)
{
    run_command(*this,
                "control ImageFile -CreateHeader:\"\" -DeviceHeaderPath:\"$header\" -file:\"$file\" -Size:\"$sizeMB\"",
                {{"header", quoted_arg("header", header)},
                 {"file", quoted_arg("file", file)},
                 {"sizeMB", option_text(sizeMB)},
                 {"readonly", option(readOnly, "-readonly:\"$\"", readOnly)},
                 {"cacheMode", option(cacheMode != CacheMode::None, "-CacheMode:\"$\"", cacheMode)},
                 {"cacheSizeMB", option(cacheSizeMB != 0, "-CacheSizeMB:\"$\"", cacheSizeMB)},
                 {"flashCacheMode", option(l2Mode != CacheMode::None, "-L2CacheMode:\"$\"", l2Mode)},
                 {"flashCacheSizeMB", option(l2SizeMB != 0, "-L2CacheSizeMB:\"$\"", l2SizeMB)},
                 {"flashStorageHeader",
                  option(!l2HeaderPath.empty(), "-storage:\"$\"", quoted_arg("l2HeaderPath", l2HeaderPath))},
                 {"logicalSector", option(logical != SectorSize::Size512, "-sectorSize:\"$\"", logical)},
                 {"physicalSecto", option(physical != SectorSize::Size4096, "-psectorSize:\"$\"", physical)}});
}

bool ServiceControl::checkFileExists(const std::string& path)
{
    // Absent is a one-line value beginning "Failed"; anything else, no value
    // included, means the file exists. Read without a regular expression,
    // whose matcher would recurse once per character of a hostile value.
    static constexpr std::string_view ABSENT = "Failed";
    // No result key is passed: here a "Failed" value is an answer, and with a key a missing file
    // would raise ServiceError instead of returning false.
    const Response reply =
        run_command(*this, "control FileBrowser -CheckExists:\"$path\"", {{"path", quoted_arg("path", path)}});
    const std::string value = reply.params.get("CheckExists", "");
    // The search for a line break starts at index 6, just after "Failed". So "Failed: not found"
    // counts as absent and gives false, while "Failed" followed by a second line gives true, as
    // does an empty value.
    const bool absent = value.starts_with(ABSENT) && value.find_first_of("\r\n", ABSENT.size()) == std::string::npos;
    return !absent;
}

// The size is signed and goes out as given, zero and negative numbers included; nothing here
// checks its range.
void ServiceControl::extendImageSize(const std::string& deviceId, long long sizeMB)
{
    run_command(*this, "control $deviceId -Extend:\"$size\"", {{"deviceId", word_arg("deviceId", deviceId)}, {"size", signed_text(sizeMB)}});
}

// The counterpart of addToTarget, which sends -add for the same command. It takes the device's
// name, so a caller that holds an identifier has to resolve it first, as Target::detachDevice
// does.
void ServiceControl::removeDeviceFromTarget(const std::string& targetId, const std::string& deviceName)
{
    run_command(*this, "targetdevices $targetId -remove:\"$deviceName\"",
                {{"targetId", word_arg("targetId", targetId)}, {"deviceName", quoted_arg("deviceName", deviceName)}});
}

namespace {

// The two synchronisation commands differ only in their option and key.
std::string synchronize(ServiceControl& service, const std::string& tpl, const char* key,
                        const std::string& deviceId, HaSyncType type, const std::string& partnerTarget)
{
    // The key must be the name of the option in the template, because the service's result is
    // looked up under it, first for a failure and then for the text returned. The type is always
    // written; the partner's target is appended only when it is not empty.
    const Response reply = run_command(service, tpl,
                                       {{"deviceId", word_arg("deviceId", deviceId)},
                                        {"type", option_text(type)},
                                        {"target", option(!partnerTarget.empty(), "-SynchronizerTargetName:\"$\"",
                                                          quoted_arg("partnerTarget", partnerTarget))}},
                                       key);
    // The service's text is returned as it stands, or "" when the reply lacks the key; a value
    // beginning "Failed:" has already raised.
    return reply.params.get(key, "");
}

} // namespace

std::string ServiceControl::syncHa(const std::string& deviceId, HaSyncType type, const std::string& partnerTarget)
{
    return synchronize(*this, "control $deviceId -Synchronize:\"\" -SynchronizationType:\"$type\"", "Synchronize",
                       deviceId, type, partnerTarget);
}

std::string ServiceControl::initSyncHa(const std::string& deviceId, HaSyncType type,
                                       const std::string& partnerTarget)
{
    return synchronize(*this, "control $deviceId -InitSynchronize:\"\" -SynchronizationType:\"$type\"",
                       "InitSynchronize", deviceId, type, partnerTarget);
}

// The partner is picked out by its target name alone, and a "Failed:" value under "RemovePartner"
// raises.
void ServiceControl::removeHaPartner(const std::string& deviceId, const std::string& partnerTarget)
{
    run_command(*this, "control $deviceId -RemovePartner:\"$target\"",
                {{"deviceId", word_arg("deviceId", deviceId)}, {"target", quoted_arg("partnerTarget", partnerTarget)}}, "RemovePartner");
}

// The size is a mandatory placeholder, so 0 is sent as well and not left out as an option would
// be. It is passed on without any change of unit.
void ServiceControl::reserveHaDevice(const std::string& deviceId, unsigned long long size)
{
    run_command(*this, "control $deviceId -Reserve:\"$size\"", {{"deviceId", word_arg("deviceId", deviceId)}, {"size", option_text(size)}},
                "Reserve");
}

// Works like reserveHaDevice but with its own option and result key; the two must change together,
// or a failure reported by the service would go unnoticed.
void ServiceControl::resizeHaDevice(const std::string& deviceId, unsigned long long size)
{
    run_command(*this, "control $deviceId -Resize:\"$size\"", {{"deviceId", word_arg("deviceId", deviceId)}, {"size", option_text(size)}},
                "Resize");
}

// The four lists are written through guarded_str, each under its placeholder's name. The literal
// fields name p1 only, so a second node in the lists would have no authentication or replicator
// entry of its own.
void ServiceControl::addHaPartner(const std::string& deviceId, HaPartTargets targets, HaPartTypes types,
                                  HaPartChannels channels, HaPartPrios priorities)
{
    // The authentication and replicator fields are fixed for node 1; the
    // lower-case "none" is what the service expects here.
    run_command(
        *this,
        "control $deviceId -AddPartner:\"\" -PartnerTargetName:\"$targets\" -Priority:\"$priorities\""
        " -nodeType:\"$types\" -PartnerIP:\"$channels\" -AuthChapType:\"#p1=none\" -AuthChapLogin:\"#p1=0b\""
        " -AuthChapPassword:\"#p1=0b\" -AuthMChapName:\"#p1=0b\" -AuthMChapSecret:\"#p1=0b\" -Replicator:\"#p1=0\"",
        {{"deviceId", word_arg("deviceId", deviceId)},
         {"targets", targets.guarded_str("targets")},
         {"types", types.guarded_str("types")},
         {"channels", channels.guarded_str("channels")},
         {"priorities", priorities.guarded_str("priorities")}},
        "AddPartner");
}

// Unlike createImgHeader, this writes nearly every value whatever it is: CacheMode::None, a cache
// size of 0 and an offset of 0 all appear in the command, so an enumeration that cannot be
// converted fails here even at its default. The one optional entry is the traffic share: 50 adds
// nothing, 70 appends -SyncTrafficShare:"70". The serial fills both -serial and -eui64, which
// therefore cannot differ. A "Failed:" value under "CreateHeader" raises.
void ServiceControl::createHaHeader(const std::string& header, const std::string& storage, unsigned long long sizeMB,
                                    const std::string& serial, HaPartPrios priorities, HaPartTypes types,
                                    HaPartTargets targets, HaPartChannels channels, HaPartAuthTypes authTypes,
                                    HaPartAuthData logins, HaPartAuthData passwords, HaPartPrios replicators,
                                    bool autosync, HaFailoverType failover, int syncSessions, CacheMode cacheMode,
                                    unsigned long long cacheSizeMB, int offset, int revision,
                                    const std::string& product, const std::string& vendor, int syncShare)
{
    // Built in argument order, so the first value that cannot be written
    // decides the error. "$serial" is used twice; the engine counts names,
    // so the traffic share is still appended.
    run_command(
        *this,
        "control HAImage -CreateHeader:\"\" -Type:\"ImageFile_HA\" -DeviceHeaderPath:\"$header\" -file:\"$storage\""
        " -size:\"$sizeMB\" -Priority:\"$priorities\" -nodeType:\"$types\" -PartnerTargetName:\"$targets\""
        " -PartnerIP:\"$channels\" -serial:\"$serial\" -eui64:\"$serial\" -IsAutoSynchEnabled:\"$autosync\""
        " -FailoverConfType:\"$failover\" -SynchSessionsCount:\"$syncSessions\" -CacheMode:\"$cacheMode\""
        " -CacheSizeMB:\"$cacheSizeMB\" -Offset:\"$offset\" -AuthChapType:\"$authTypes\""
        " -AuthChapLogin:\"$logins\" -AuthChapPassword:\"$passwords\" -AuthMChapName:\"#p1=0b\""
        " -AuthMChapSecret:\"#p1=0b\" -revision:\"$revision\" -product:\"$product\" -vendor:\"$vendor\""
        " -Replicator:\"$replicators\"",
        {{"header", quoted_arg("header", header)},
         {"storage", quoted_arg("storage", storage)},
         {"sizeMB", option_text(sizeMB)},
         {"serial", quoted_arg("serial", serial)},
         {"priorities", priorities.guarded_str("priorities")},
         {"types", types.guarded_str("types")},
         {"targets", targets.guarded_str("targets")},
         {"channels", channels.guarded_str("channels")},
         {"authTypes", authTypes.guarded_str("authTypes")},
         {"logins", logins.guarded_str("logins")},
         {"passwords", passwords.guarded_str("passwords")},
         {"replicators", replicators.guarded_str("replicators")},
         {"autosync", option_text(autosync)},
         {"failover", option_text(failover)},
         {"syncSessions", option_text(syncSessions)},
         {"cacheMode", option_text(cacheMode)},
         {"cacheSizeMB", option_text(cacheSizeMB)},
         {"offset", option_text(offset)},
         {"revision", option_text(revision)},
         {"product", quoted_arg("product", product)},
         {"vendor", quoted_arg("vendor", vendor)},
         {"syncShare", option(syncShare != 50, "-SyncTrafficShare:\"$\"", syncShare)}},
        "CreateHeader");
}

} // namespace qzsp
