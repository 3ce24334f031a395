#ifndef QZ_TESTS_SUPPORT_SIMSTORAGE_H
#define QZ_TESTS_SUPPORT_SIMSTORAGE_H

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/simService.h"

namespace qztest {

// Keys of one reply record in the order they are sent; the first key starts
// a new record.
using Record = std::vector<std::pair<std::string, std::string>>;

// The value of a key in a record, or std::nullopt.
std::optional<std::string> valueOf(const Record& record, const std::string& key);

// A simulated management service that keeps a storage server's state: its
// devices and targets (as records), settings, disks, volumes, interfaces and
// target sessions. It answers the model's commands from that state and
// changes it as the service would (attach, detach, extend), so that a test
// reads as a session: connect, list, look up, attach, list again.
class StorageService {
public:
    // A hook that may answer a line before the state does (a refusal, a
    // malformed reply); std::nullopt lets the state answer.
    using Intercept = std::function<std::optional<Reply>(const std::string& line)>;
    // A hook that may change the reply to a line once the intercept or the
    // state has answered it (cut it short, garble it), as a faulty service
    // would after doing what the command asked.
    using Tamper = std::function<Reply(const std::string& line, Reply reply)>;

    explicit StorageService(Reply greeting = DEFAULT_GREETING);

    // "127.0.0.1:<port>".
    std::string address() const { return service.address(); }
    SimService& wire() { return service; }
    // The lines of the n-th connection after its handshake (protocolversion, login).
    std::vector<std::string> commands(size_t connection = 0) const;
    // The same without the cache re-reads ("list", "list -what:targets"),
    // which the library may send at any time: the lines whose order a test
    // can check.
    std::vector<std::string> orderedCommands(size_t connection = 0) const;
    static bool isCacheRead(const std::string& line);

    // Adds a device; "DeviceName" and "DeviceType" are required, the other
    // mandatory keys are filled in ("DeviceId" as "0x" and 16 upper-case
    // hexadecimal digits, "DeviceBusType" "Virtual"). Returns the id.
    std::string addDevice(const Record& keys);
    // An image device of the given size in bytes (high and low words).
    std::string addImage(const std::string& name, unsigned long long bytes, const Record& more = {});
    // The size in bytes that the device with that name holds now (its high
    // and low words joined), as extensions and resizes left it; 0 when there
    // is no such device.
    unsigned long long imageBytes(const std::string& name) const;
    // Adds a target; "TargetName" is required, "TargetAlias" defaults to the
    // name, "clustered" to "0", "TargetNumaNode" to "-1", "TargetDevices" to "".
    std::string addTarget(const Record& keys);
    // Sets (or, with std::nullopt, removes) one key of the device or target
    // with that name.
    void setDeviceKey(const std::string& name, const std::string& key, std::optional<std::string> value);
    void setTargetKey(const std::string& name, const std::string& key, std::optional<std::string> value);
    void removeDevice(const std::string& name);
    // With strict detaching, a detach of a device from a target it is not on
    // is refused (404), as a service may refuse it; by default it is accepted.
    void setStrictDetach(bool strict);

    // "get <name>" answers Value="<value>"; an unset setting has no Value.
    void setSetting(const std::string& name, const std::string& value);
    void setDetectedPoolPath(const std::string& path);
    void setSystemInfo(const Record& keys);
    void addInterface(const Record& keys);
    // The file-browser size queries of a path; texts so that a test can
    // send "Failed: ..." or garbage.
    void setDisk(const std::string& path, const std::string& size, const std::string& free);
    void setVolume(const std::string& path, const Record& keys);
    void addSession(const std::string& targetName, const std::string& initiator);

    // Files and folders of the file browser, by whole path (compared
    // exactly; a folder's parents need not be there). Folders come from
    // addFolder and "CreateDir", files from addFile, "CreateImage" and
    // "CreateHeader"; "add" registers an image device on a header, "remove"
    // deletes a device or target, and with -StoredData/-DeviceFolder the
    // device's files/folder. "ListDir" lists a folder's files and folders,
    // one "Dir" record each ("<name>\r<File|Folder> <bytes>"); "Delete"
    // removes a file, or a folder with everything in it.
    void addFolder(const std::string& path);
    void addFile(const std::string& path);
    // Every file and folder, sorted.
    std::vector<std::string> paths() const;
    // Every device's name, every target's name, then paths(): all that a
    // node seeded by seedNode was given since.
    std::vector<std::string> contents() const;

    void intercept(Intercept hook);
    void tamper(Tamper hook);

    // The node's part in HA devices. "list -what:ports" answers
    // Value="<ports>" (address:port items joined by ","); the disabled
    // addresses are the setting "nolisten" (setSetting). An HA header written
    // with "control HAImage -CreateHeader" becomes, on "add <name>
    // -OwnTargetName:... -file:<header>", an HA device whose record lists
    // the header's partner keys 1 and up under "ha_partner_node<k>_", and
    // whose storage names it as "parent" until it is removed;
    // "-AddPartner" and "-RemovePartner" change that list.
    void setListeningPorts(const std::string& ports);
    // The statuses that successive "-InitSynchronize" requests get; the last
    // one repeats. At first every request gets "Completed".
    void setSyncStatuses(std::vector<std::string> statuses);
    // "Completed" from the given request on (counted from 1), progress texts before it.
    void completeSyncAfter(unsigned requests);
    // The options of the HA header written at the path ("-file" as "file"),
    // or std::nullopt when none was written.
    std::optional<std::map<std::string, std::string>> haHeader(const std::string& path) const;
    // The record of the device or target with that name, or std::nullopt.
    std::optional<Record> device(const std::string& name) const;
    std::optional<Record> target(const std::string& name) const;

private:
    using Records = std::vector<Record>;

    // A command line split into its leading words and its options, in order.
    struct Command {
        std::vector<std::string> words;
        Record options;
        std::string option(const std::string& name) const { return valueOf(options, name).value_or(""); }
    };
    using Handler = Reply (StorageService::*)(const Command&);

    Reply answer(const std::string& line);
    Reply answerState(const std::string& line);
    std::optional<Reply> answerProvisioning(const std::string& line);
    Reply createTarget(const Command& command);
    Reply createDevice(const Command& command);
    Reply removeObject(const Command& command);
    Reply checkExists(const Command& command);
    Reply createDir(const Command& command);
    Reply createImage(const Command& command);
    Reply createHeader(const Command& command);
    bool exists(const std::string& path) const;
    Reply createHaHeader(const Command& command);
    Reply addHaDevice(const Command& command);
    // The controls of an HA device, by its identifier; std::nullopt for any
    // other control.
    std::optional<Reply> controlHaDevice(const Command& command);
    // The unlocked bodies of addDevice and addTarget.
    std::string insertDevice(const Record& keys);
    std::string insertTarget(const Record& keys);
    Reply listFolder(const Command& command);
    Reply deletePath(const Command& command);
    std::string nextId();
    static Reply list(const Records& records);
    Record* find(Records& records, const std::string& key, const std::string& value);
    // Sets or removes one key of the record whose name key holds the name.
    void setKeyOf(Records& records, const char* nameKey, const std::string& name, const std::string& key,
                  std::optional<std::string> value);

    mutable std::mutex mutex;
    Intercept hook;
    Tamper tamperHook;
    Records devices;
    Records targets;
    Records interfaces;
    Record systemInfo;
    std::map<std::string, std::string> settings;
    std::string detectedPool;
    std::map<std::string, std::pair<std::string, std::string>> disks;
    std::map<std::string, Record> volumes;
    std::map<std::string, std::vector<std::string>> sessions; // by target id
    std::string listeningPorts;
    std::map<std::string, Record> haHeaders; // the options that wrote each, by path
    std::vector<std::string> syncStatuses{"Completed"};
    size_t syncRequests = 0;
    bool strictDetach = false;
    std::set<std::string> folders;
    std::map<std::string, Record> files; // the options that created each
    unsigned long long idCounter = 0x1F00;
    ScriptTable table;
    SimService service; // last: its threads stop before the state goes
};

// A hook that refuses every line that picks() chooses with the reply
// "<status> <text>"; the state answers the others.
StorageService::Intercept refuseIf(std::function<bool(const std::string& line)> picks, int status,
                                   const std::string& text);
// The same for every line equal to the command.
StorageService::Intercept refuse(const std::string& command, int status, const std::string& text);

// What a body raised, as one comparable text: "<category> <value>: <what>"
// for a std::system_error (e.g. "generic 19: disk9: No such device"),
// "<what>" for another standard exception, "" when it raised nothing.
std::string failureOf(const std::function<void()>& body);

// The value of a key in a record, or std::nullopt.
std::optional<std::string> valueOf(const Record& record, const std::string& key);
// Sets the key (appended when new) or, with std::nullopt, removes it.
void setKey(Record& record, const std::string& key, std::optional<std::string> value);

} // namespace qztest

#endif
