/*
 * Keeps the state of a simulated storage server in memory and answers command lines from it. A
 * received line enters answer(), where an intercept hook may reply in place of the state;
 * otherwise answerState() matches fixed lines, then patterns, then hands over to
 * answerProvisioning(), and a tamper hook may alter the result. Tests seed and inspect the same
 * devices, targets, folders and files through public methods running on other threads, so one
 * mutex guards them. answer() holds it for the whole command, which is why the handlers below it
 * use helpers that don't lock. Devices and targets refer to each other by id and by name, and
 * handlers that attach, detach or remove must keep both sides in step.
 */
#include "tests/support/simStorage.h"

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace qztest {

namespace {

// The unit of the Size option and of the -Extend amount. Its unsigned 64-bit type makes products
// with it unsigned 64-bit too.
constexpr unsigned long long MiB = 1048576;

// The handshake lines that every connection starts with.
constexpr size_t HANDSHAKE_LINES = 2;

// A record whose keys come in the given order first, then the rest.
Record ordered(const Record& keys, const std::vector<std::string>& leading)
{
    // A leading key that occurs twice in the input keeps only its first value, since valueOf()
    // finds the first and the second loop skips that name altogether. Repeated keys outside the
    // leading list all stay, in their order.
    Record record;
    for (const std::string& key : leading)
        if (const auto value = valueOf(keys, key))
            record.emplace_back(key, *value);
    for (const auto& item : keys)
        if (std::find(leading.begin(), leading.end(), item.first) == leading.end())
            record.push_back(item);
    return record;
}

// Presence counts, not content: a key given with an empty value is kept and gets no default. The
// result may have the new key at its end, so callers that need an order run ordered() afterwards.
Record withDefault(Record record, const std::string& key, const std::string& value)
{
    if (!valueOf(record, key))
        record.emplace_back(key, value);
    return record;
}

std::string joinNames(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ",") + name;
    return text;
}

std::vector<std::string> splitNames(const std::string& text)
{
    // Empty text gives no names rather than one empty name, so a target without devices starts
    // from an empty list. For "a,b" the first pass takes "a" and moves start to 2; the second
    // finds no comma, takes the rest, "b", and ends the loop.
    std::vector<std::string> names;
    size_t start = 0;
    while (!text.empty()) {
        const size_t comma = text.find(',', start);
        names.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return names;
}

Reply notFound(const std::string& what)
{
    return replyText(404, what + " not found");
}

} // namespace

// The refusal is built once and copied for each line that is picked. A line not picked gives
// nullopt, which lets the command go on to the state. The predicate runs while the service's mutex
// is held, so it must not call methods that lock it.
StorageService::Intercept refuseIf(std::function<bool(const std::string& line)> picks, int status,
                                   const std::string& text)
{
    return [picks = std::move(picks), refusal = replyText(status, text)](const std::string& line) {
        return picks(line) ? std::optional<Reply>(refusal) : std::nullopt;
    };
}

StorageService::Intercept refuse(const std::string& command, int status, const std::string& text)
{
    // The whole line must be equal, options included; unlike a ScriptTable rule, the command does
    // not match as a prefix.
    return refuseIf([command](const std::string& line) { return line == command; }, status, text);
}

std::string failureOf(const std::function<void()>& body)
{
    // system_error derives from std::exception, so its handler must stand first or the category
    // and code would be lost from the text. A body that ends normally gives an empty string, and
    // something thrown that is not a std::exception passes through to the caller.
    try {
        body();
    } catch (const std::system_error& e) {
        return std::string(e.code().category().name()) + " " + std::to_string(e.code().value()) + ": " + e.what();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Three outcomes: no value removes the entry (or does nothing if there is none), a value for a
// known key replaces it in place, and a value for a new key goes to the end. Replacing in place
// keeps the order that ordered() set up.
void setKey(Record& record, const std::string& key, std::optional<std::string> value)
{
    const auto entry =
        std::find_if(record.begin(), record.end(), [&key](const auto& item) { return item.first == key; });
    if (!value) {
        if (entry != record.end())
            record.erase(entry);
    } else if (entry != record.end()) {
        entry->second = *value;
    } else {
        record.emplace_back(key, *value);
    }
}

// Returns a copy of the first match, so later changes to the record don't touch it. An absent key
// gives nullopt, which is distinct from a key with an empty value.
std::optional<std::string> valueOf(const Record& record, const std::string& key)
{
    for (const auto& [name, value] : record)
        if (name == key)
            return value;
    return std::nullopt;
}

StorageService::StorageService(Reply greeting)
    : service([this](const std::string& line) { return answer(line); }, std::move(greeting))
{
}

std::vector<std::string> StorageService::commands(size_t connection) const
{
    std::vector<std::string> lines = service.lines(connection);
    // The minimum keeps the range valid for a connection that has sent fewer lines than the
    // handshake has.
    lines.erase(lines.begin(), lines.begin() + std::min(lines.size(), HANDSHAKE_LINES));
    return lines;
}

std::vector<std::string> StorageService::orderedCommands(size_t connection) const
{
    std::vector<std::string> lines = commands(connection);
    // Drops the two list commands so that the remaining lines can be compared in order, wherever
    // such reads fell among them.
    std::erase_if(lines, isCacheRead);
    return lines;
}

bool StorageService::isCacheRead(const std::string& line)
{
    return line == "list" || line == "list -what:targets";
}

// Increments before printing and takes no lock, so the caller must hold the mutex. The result is
// "0x" and sixteen upper-case digits: a counter that reaches 26 gives 0x000000000000001A.
std::string StorageService::nextId()
{
    char id[32];
    std::snprintf(id, sizeof(id), "0x%016llX", ++idCounter);
    return id;
}

std::string StorageService::addDevice(const Record& keys)
{
    std::lock_guard<std::mutex> lock(mutex);
    return insertDevice(keys);
}

// The caller must hold the mutex: addDevice() takes it, while createDevice() already runs under it
// through answer().
std::string StorageService::insertDevice(const Record& keys)
{
    if (!valueOf(keys, "DeviceName") || !valueOf(keys, "DeviceType"))
        throw std::invalid_argument("a device needs DeviceName and DeviceType");
    // nextId() is evaluated even if the keys bring their own DeviceId, so the counter moves on
    // with each insert and generated ids may have gaps.
    Record record = withDefault(withDefault(keys, "DeviceId", nextId()), "DeviceBusType", "Virtual");
    // list() joins records without a separator, so putting DeviceName first marks where each
    // device begins in the reply.
    record = ordered(record, {"DeviceName", "DeviceId", "DeviceType", "DeviceBusType"});
    devices.push_back(record);
    return *valueOf(record, "DeviceId");
}

std::string StorageService::addImage(const std::string& name, unsigned long long bytes, const Record& more)
{
    // The size is split into two 32-bit halves in decimal: 5 GiB (5368709120 bytes) becomes high 1
    // and low 1073741824. The extra keys come last, and as lookups take the first match, they
    // can't override the four given here.
    Record keys = {{"DeviceName", name},
                   {"DeviceType", "Image file"},
                   {"ImageSizeHigh", std::to_string(bytes >> 32)},
                   {"ImageSizeLow", std::to_string(bytes & 0xFFFFFFFF)}};
    keys.insert(keys.end(), more.begin(), more.end());
    return addDevice(keys);
}

unsigned long long StorageService::imageBytes(const std::string& name) const
{
    // An unknown device counts as 0 bytes, and a missing half as 0, so a caller can't tell a
    // missing device from an empty one by the result.
    const std::optional<Record> record = device(name);
    if (!record)
        return 0;
    return (std::stoull(valueOf(*record, "ImageSizeHigh").value_or("0")) << 32) +
           std::stoull(valueOf(*record, "ImageSizeLow").value_or("0"));
}

std::string StorageService::addTarget(const Record& keys)
{
    std::lock_guard<std::mutex> lock(mutex);
    return insertTarget(keys);
}

// Needs the mutex held, like insertDevice(). Only the name is required; the alias falls back to
// it, and the device list starts as an empty text that splitNames() reads as no devices.
std::string StorageService::insertTarget(const Record& keys)
{
    const auto name = valueOf(keys, "TargetName");
    if (!name)
        throw std::invalid_argument("a target needs TargetName");
    Record record = withDefault(keys, "TargetId", nextId());
    record = withDefault(withDefault(record, "TargetAlias", *name), "clustered", "0");
    record = withDefault(withDefault(record, "TargetNumaNode", "-1"), "TargetDevices", "");
    record = ordered(record, {"TargetName", "TargetId", "TargetAlias", "clustered", "TargetNumaNode"});
    targets.push_back(record);
    return *valueOf(record, "TargetId");
}

// The comparison is between an optional and a string, so a record without the key doesn't match,
// not even for an empty value. The pointer leads into the vector: adding or erasing records may
// invalidate it, and it must be used under the same lock.
Record* StorageService::find(Records& records, const std::string& key, const std::string& value)
{
    for (Record& record : records)
        if (valueOf(record, key) == value)
            return &record;
    return nullptr;
}

void StorageService::setDeviceKey(const std::string& name, const std::string& key, std::optional<std::string> value)
{
    setKeyOf(devices, "DeviceName", name, key, std::move(value));
}

void StorageService::setTargetKey(const std::string& name, const std::string& key, std::optional<std::string> value)
{
    setKeyOf(targets, "TargetName", name, key, std::move(value));
}

void StorageService::setKeyOf(Records& records, const char* nameKey, const std::string& name, const std::string& key,
                              std::optional<std::string> value)
{
    // One lock spans both the search and the change, because the pointer from find() is good only
    // as long as no command alters the vector in between.
    std::lock_guard<std::mutex> lock(mutex);
    Record* record = find(records, nameKey, name);
    if (!record)
        throw std::invalid_argument(std::string("no ") + nameKey + " " + name);
    setKey(*record, key, std::move(value));
}

void StorageService::removeDevice(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Takes the device out directly, without the checks of the remove command: an attached device
    // goes too, targets keep its name in TargetDevices, and an unknown name is no error.
    std::erase_if(devices, [&name](const Record& record) { return valueOf(record, "DeviceName") == name; });
}

void StorageService::setStrictDetach(bool strict)
{
    std::lock_guard<std::mutex> lock(mutex);
    strictDetach = strict;
}

void StorageService::setSetting(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> lock(mutex);
    settings[name] = value;
}

void StorageService::setDetectedPoolPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    detectedPool = path;
}

void StorageService::setSystemInfo(const Record& keys)
{
    std::lock_guard<std::mutex> lock(mutex);
    systemInfo = keys;
}

void StorageService::addInterface(const Record& keys)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The address leads so that each interface's start can be told in the joined reply to "list
    // -what:ipconfigports".
    interfaces.push_back(ordered(keys, {"address"}));
}

void StorageService::setDisk(const std::string& path, const std::string& size, const std::string& free)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Size first, free space second: the FileBrowser branch in answerState() reads the pair in
    // this order.
    disks[path] = {size, free};
}

void StorageService::setVolume(const std::string& path, const Record& keys)
{
    std::lock_guard<std::mutex> lock(mutex);
    volumes[path] = keys;
}

void StorageService::addSession(const std::string& targetName, const std::string& initiator)
{
    std::lock_guard<std::mutex> lock(mutex);
    Record* target = find(targets, "TargetName", targetName);
    if (!target)
        throw std::invalid_argument("no target " + targetName);
    // Sessions are kept by target id, not by name, since the statistics command asks by id and
    // removing the target erases them by id.
    sessions[*valueOf(*target, "TargetId")].push_back(initiator);
}

void StorageService::intercept(Intercept newHook)
{
    std::lock_guard<std::mutex> lock(mutex);
    hook = std::move(newHook);
}

void StorageService::tamper(Tamper newHook)
{
    std::lock_guard<std::mutex> lock(mutex);
    tamperHook = std::move(newHook);
}

Reply StorageService::list(const Records& records)
{
    Record all;
    for (const Record& record : records)
        all.insert(all.end(), record.begin(), record.end());
    return replyText(200, "OK", all);
}

// The lock is held across both hooks and the state, so commands from several connections are
// handled one at a time. A hook that calls a locking method of this object would deadlock.
// Handshake lines pass through here as well, so hooks see them too.
Reply StorageService::answer(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex);
    std::optional<Reply> reply;
    // A reply from the intercept hook skips answerState(), so a refused command leaves the state
    // unchanged.
    if (hook)
        reply = hook(line);
    if (!reply)
        reply = answerState(line);
    // The tamper hook gets the reply after the state has changed, and also gets replies that the
    // intercept hook made.
    return tamperHook ? tamperHook(line, std::move(*reply)) : std::move(*reply);
}

// Runs with the mutex held by answer(). Exact lines come first, then patterns that must match the
// whole line, then provisioning; a line that fits none gets status 500.
Reply StorageService::answerState(const std::string& line)
{
    // The patterns are compiled once, on first use. Those in which a closing parenthesis is
    // followed by a quote need the "re" delimiter, or the raw string would end there.
    static const std::regex FILE_BROWSER(R"re(control FileBrowser -(GetDiskSize|GetFreeSpace):"(.*)")re");
    static const std::regex EXTEND(R"re(control (\S+) -Extend:"(-?\d+)")re");
    static const std::regex TARGET_DEVICES(R"re(targetdevices (\S*) -(add|remove):"([^"]*)")re");
    static const std::regex SET(R"re(set (\S+) = "(.*)")re");
    static const std::regex BY_ARGUMENT(R"((get|DeviceInfo|targetInfo|statistics|QueryVolumeProperties) (.*))");
    std::smatch match;

    if (line.rfind("protocolversion ", 0) == 0 || line.rfind("login ", 0) == 0)
        return Reply::ok();
    if (line == "list")
        return list(devices);
    if (line == "list -what:targets")
        return list(targets);
    if (line == "list -what:ports")
        return replyText(200, "OK", {{"Value", listeningPorts}});
    if (line == "list -what:ipconfigports")
        return list(interfaces);
    if (line == "serverinformation")
        return replyText(200, "OK", systemInfo);
    if (line == "control FileBrowser -DetectPathForDefaultStoragePool:\"\"")
        return replyText(200, "OK", {{"PathForDefaultStoragePool", detectedPool}});

    if (std::regex_match(line, match, FILE_BROWSER)) {
        const auto disk = disks.find(match[2]);
        if (disk == disks.end())
            return notFound("Disk");
        return match[1] == "GetDiskSize" ? replyText(200, "OK", {{"DiskSize", disk->second.first}})
                                         : replyText(200, "OK", {{"FreeSpace", disk->second.second}});
    }
    if (std::regex_match(line, match, SET)) {
        // Any name is accepted and a repeated set overwrites, so a later get returns the last
        // value.
        settings[match[1]] = match[2];
        return Reply::ok();
    }
    if (std::regex_match(line, match, EXTEND)) {
        Record* device = find(devices, "DeviceId", match[1]);
        if (!device)
            return notFound("Device");
        // A negative amount works through unsigned wrap-around: -1 becomes 2^64 minus 1 MiB, and
        // adding it to 3 MiB leaves 2 MiB. The sum is then split into 32-bit halves as in
        // addImage().
        const unsigned long long size =
            (std::stoull(valueOf(*device, "ImageSizeHigh").value_or("0")) << 32) +
            std::stoull(valueOf(*device, "ImageSizeLow").value_or("0")) + std::stoll(match[2]) * MiB;
        setKey(*device, "ImageSizeHigh", std::to_string(size >> 32));
        setKey(*device, "ImageSizeLow", std::to_string(size & 0xFFFFFFFF));
        return Reply::ok();
    }
    if (std::regex_match(line, match, TARGET_DEVICES)) {
        Record* target = find(targets, "TargetId", match[1]);
        Record* device = find(devices, "DeviceName", match[3]);
        if (!target || !device)
            return notFound(target ? "Device" : "Target");
        std::vector<std::string> names = splitNames(valueOf(*target, "TargetDevices").value_or(""));
        // The name is erased before anything else, for add as well as remove, so that adding a
        // device twice lists it once, at the end. The count of erased names tells whether it was
        // there.
        const bool onTarget = std::erase(names, match[3].str()) > 0;
        // Leaves before any record is written, so the strict refusal changes nothing. Without
        // strict detach, removing a device that isn't listed succeeds.
        if (match[2] == "remove" && strictDetach && !onTarget)
            return replyText(404, "Device is not on the target");
        if (match[2] == "add") {
            names.push_back(match[3]);
            // The link has two sides: the device's TargetId, which removeObject() checks for
            // attachment, and the target's TargetDevices list written below. Both must change in
            // the same command.
            setKey(*device, "TargetId", match[1].str());
        } else {
            setKey(*device, "TargetId", std::nullopt);
        }
        setKey(*target, "TargetDevices", joinNames(names));
        return Reply::ok();
    }
    if (std::regex_match(line, match, BY_ARGUMENT)) {
        const std::string verb = match[1], argument = match[2];
        if (verb == "get") {
            const auto setting = settings.find(argument);
            // A setting that was not set is no error: the reply is 200 without a Value line.
            return setting == settings.end() ? Reply::ok() : replyText(200, "OK", {{"Value", setting->second}});
        }
        if (verb == "DeviceInfo") {
            const Record* device = find(devices, "DeviceId", argument);
            return device ? replyText(200, "OK", *device) : notFound("Device");
        }
        if (verb == "targetInfo") {
            const Record* target = find(targets, "TargetId", argument);
            return target ? replyText(200, "OK", *target) : notFound("Target");
        }
        if (verb == "statistics") {
            // This check also keeps the indexing below from creating session entries for unknown
            // ids; a known target without sessions gets an empty list.
            if (!find(targets, "TargetId", argument))
                return notFound("Target");
            Record initiators;
            for (const std::string& initiator : sessions[argument]) {
                initiators.emplace_back("InitiatorName", initiator);
                initiators.emplace_back("SessionState", "LoggedIn");
            }
            return replyText(200, "OK", initiators);
        }
        // The other four verbs have returned by now, so only QueryVolumeProperties arrives here.
        const auto volume = volumes.find(argument);
        return volume == volumes.end() ? notFound("Volume") : replyText(200, "OK", volume->second);
    }
    // Tried last, so a control line with only -Extend is answered above and does not get to the
    // handlers there.
    if (std::optional<Reply> reply = answerProvisioning(line))
        return *reply;
    return replyText(500, "Unknown command");
}

void StorageService::addFolder(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    folders.insert(path);
}

void StorageService::addFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Indexing creates an empty record, or leaves an existing one as it is. Having neither a
    // CreateImage nor a CreateHeader key, a new entry exists for path checks but can't serve as an
    // image or a header.
    files[path];
}

std::vector<std::string> StorageService::paths() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Merging into a copy of the folder set gives one sorted list without duplicates.
    std::set<std::string> all = folders;
    for (const auto& file : files)
        all.insert(file.first);
    return {all.begin(), all.end()};
}

std::vector<std::string> StorageService::contents() const
{
    std::vector<std::string> all;
    {
        // The inner block frees the mutex before paths() takes it; a std::mutex must not be locked
        // again by the thread that holds it.
        std::lock_guard<std::mutex> lock(mutex);
        for (const Record& device : devices)
            all.push_back(valueOf(device, "DeviceName").value_or(""));
        for (const Record& target : targets)
            all.push_back(valueOf(target, "TargetName").value_or(""));
    }
    const std::vector<std::string> files = paths();
    all.insert(all.end(), files.begin(), files.end());
    return all;
}

// Takes no lock, because its callers here are command handlers that run under the one held by
// answer().
bool StorageService::exists(const std::string& path) const
{
    return folders.contains(path) || files.contains(path);
}

// Returns nullopt for a line that is no provisioning command, which answerState() turns into its
// 500 reply. A handler's own refusal is a real reply and ends the search.
std::optional<Reply> StorageService::answerProvisioning(const std::string& line)
{
    static const std::regex OPTION(R"re( -(\w+):(?:"([^"]*)"|(\S*)))re");
    static const std::map<std::string, Handler> HANDLERS = {
        {"addtarget", &StorageService::createTarget},
        {"add", &StorageService::createDevice},
        {"remove", &StorageService::removeObject},
        {"control FileBrowser -CheckExists", &StorageService::checkExists},
        {"control FileBrowser -CreateDir", &StorageService::createDir},
        {"control FileBrowser -ListDir", &StorageService::listFolder},
        {"control FileBrowser -Delete", &StorageService::deletePath},
        {"control ImageFile -CreateImage", &StorageService::createImage},
        {"control ImageFile -CreateHeader", &StorageService::createHeader},
        {"control HAImage -CreateHeader", &StorageService::createHaHeader},
    };
    Command command;
    const auto first = std::sregex_iterator(line.begin(), line.end(), OPTION);
    // A quoted value lands in group 2 and an unquoted one in group 3. Testing whether group 2
    // matched, not whether it is empty, keeps an empty pair of quotes an empty value.
    for (auto option = first; option != std::sregex_iterator(); ++option)
        command.options.emplace_back((*option)[1], (*option)[2].matched ? (*option)[2] : (*option)[3]);
    // Only the text before the first option is split into words, so blanks inside quoted values
    // don't count. A line such as add dev1 -file:"C:\my disks\d.hdr" gives the words "add" and
    // "dev1" and one option.
    std::istringstream words(line.substr(0, first == std::sregex_iterator() ? line.size() : first->position()));
    for (std::string word; words >> word;)
        command.words.push_back(word);
    if (command.words.empty())
        return std::nullopt;
    // A control command is told by its first option, the others by their verb.
    std::string key = command.words[0];
    // For control FileBrowser -ListDir:"C:\a" the key becomes "control FileBrowser -ListDir", so
    // the option that names the action has to come first. Other commands need exactly two words,
    // which is what lets handlers read words[1] unchecked.
    if (key == "control" && command.words.size() == 2 && !command.options.empty())
        key += " " + command.words[1] + " -" + command.options.front().first;
    else if (command.words.size() != 2)
        return std::nullopt;
    const auto handler = HANDLERS.find(key);
    if (handler != HANDLERS.end())
        return (this->*handler->second)(command);
    // A control command that the table doesn't know is taken as addressed to a device.
    if (command.words[0] == "control")
        return controlHaDevice(command);
    return std::nullopt;
}

Reply StorageService::createTarget(const Command& command)
{
    const std::string& name = command.words[1];
    if (find(targets, "TargetName", name))
        return replyText(409, "Target exists");
    // Any value of clustered other than "0" is stored as "1". The id comes from insertTarget(), as
    // no TargetId is passed.
    insertTarget({{"TargetName", name},
                  {"TargetAlias", command.option("alias")},
                  {"clustered", command.option("clustered") == "0" ? "0" : "1"},
                  {"TargetDevices", command.option("devices")}});
    return Reply::ok();
}

Reply StorageService::createDevice(const Command& command)
{
    // The presence of OwnTargetName, even with an empty value, tells an HA device from an image
    // file.
    if (valueOf(command.options, "OwnTargetName"))
        return addHaDevice(command);
    const std::string& name = command.words[1];
    const std::string header = command.option("file");
    const auto file = files.find(header);
    // The path must hold a record stored by a header command; the CreateHeader key among its saved
    // options is the proof. An image or a file from addFile() is refused as not found.
    if (file == files.end() || !valueOf(file->second, "CreateHeader"))
        return notFound("Header");
    if (find(devices, "DeviceName", name))
        return replyText(409, "Device exists");
    const Record& made = file->second;
    // Size is read from the header's own options and counts MiB: "2" gives 2097152 bytes, and a
    // header without it gives 0.
    const unsigned long long bytes = std::stoull(valueOf(made, "Size").value_or("0")) * MiB;
    insertDevice({{"DeviceName", name},
                  {"DeviceType", "Image file"},
                  {"DeviceHeaderPath", header},
                  {"file", valueOf(made, "file").value_or("")},
                  {"ImageSizeHigh", std::to_string(bytes >> 32)},
                  {"ImageSizeLow", std::to_string(bytes & 0xFFFFFFFF)},
                  {"CacheMode", valueOf(made, "CacheMode").value_or("none")},
                  {"CacheSizeMB", valueOf(made, "CacheSizeMB").value_or("0")},
                  {"SectorSize", valueOf(made, "sectorSize").value_or("512")}});
    // insertDevice() has just appended the record under the same lock, so back() is the new device
    // with its generated id.
    return replyText(200, "OK", devices.back());
}

Reply StorageService::removeObject(const Command& command)
{
    const std::string& id = command.words[1];
    // The id is looked up among targets first, then among devices.
    if (find(targets, "TargetId", id)) {
        std::erase_if(targets, [&id](const Record& target) { return valueOf(target, "TargetId") == id; });
        sessions.erase(id);
        // Detaches the target's devices; with a stale TargetId they would be refused below as
        // still attached and could not be removed.
        for (Record& device : devices)
            if (valueOf(device, "TargetId") == id)
                setKey(device, "TargetId", std::nullopt);
        return Reply::ok();
    }
    const Record* device = find(devices, "DeviceId", id);
    if (!device)
        return notFound("Object");
    if (!valueOf(*device, "TargetId").value_or("").empty())
        return replyText(409, "Device is attached to a target");
    // A copy, because the erase further down destroys the record that the device pointer leads to.
    const std::string header = valueOf(*device, "DeviceHeaderPath").value_or("");
    if (command.option("StoredData") == "1") {
        files.erase(valueOf(*device, "file").value_or(""));
        files.erase(header);
    }
    if (command.option("DeviceFolder") == "1") {
        // The folder is the header's path up to its last backslash: "C:\a\d.hdr" gives "C:\a". The
        // erase below takes every file under it, whichever device it belongs to.
        const std::string folder = header.substr(0, header.rfind('\\'));
        folders.erase(folder);
        std::erase_if(files, [&folder](const auto& file) { return file.first.starts_with(folder + "\\"); });
    }
    std::erase_if(devices, [&id](const Record& record) { return valueOf(record, "DeviceId") == id; });
    // Devices that name the removed one as parent lose that key, so no record points to an id that
    // is gone.
    for (Record& below : devices)
        if (valueOf(below, "parent") == id)
            setKey(below, "parent", std::nullopt);
    return Reply::ok();
}

Reply StorageService::checkExists(const Command& command)
{
    const std::string path = command.option("CheckExists");
    // The status is 200 either way; the verdict is in the value, which begins with "Failed" when
    // the path is missing.
    return replyText(200, "OK", {{"CheckExists", exists(path) ? "Exists" : "Failed: " + path + " not found"}});
}

Reply StorageService::createDir(const Command& command)
{
    const std::string path = command.option("CreateDir");
    // A clash with a file is reported in the value under status 200, as checkExists() does.
    // Creating a folder that exists already succeeds and changes nothing.
    if (files.contains(path))
        return replyText(200, "OK", {{"CreateDir", "Failed: a file of that name exists"}});
    folders.insert(path);
    return replyText(200, "OK", {{"CreateDir", "OK"}});
}

Reply StorageService::listFolder(const Command& command)
{
    const std::string folder = command.option("ListDir");
    if (!folders.contains(folder))
        return notFound("Folder");
    const auto inFolder = [&folder](const std::string& path) {
        // Only direct entries count: after the folder and its backslash no further backslash may
        // follow. In "C:\a" the path "C:\a\x.img" is listed, and "C:\a\b\x.img" is not.
        return path.starts_with(folder + "\\") && path.find('\\', folder.size() + 1) == std::string::npos;
    };
    // The map sorts by name and mixes folders with files. A 2 MiB file "x.img" ends up as the
    // value "x.img", a carriage return, then "File 2097152"; folders and files without a Size show
    // 0.
    std::map<std::string, std::string> entries; // by name: "<kind> <bytes>"
    for (const std::string& path : folders)
        if (inFolder(path))
            entries[path.substr(folder.size() + 1)] = "Folder 0";
    for (const auto& [path, options] : files)
        if (inFolder(path))
            entries[path.substr(folder.size() + 1)] =
                "File " + std::to_string(std::stoull(valueOf(options, "Size").value_or("0")) * MiB);
    Record listing;
    for (const auto& [name, rest] : entries)
        listing.emplace_back("Dir", name + "\r" + rest);
    return replyText(200, "OK", listing);
}

Reply StorageService::deletePath(const Command& command)
{
    const std::string path = command.option("Delete");
    if (files.erase(path))
        return Reply::ok();
    if (!folders.contains(path))
        return notFound("File");
    // The backslash in the prefix keeps siblings apart: deleting "C:\a" takes "C:\a\x" but leaves
    // "C:\ab". Folders go with all they contain, at any depth.
    const auto within = [&path](const std::string& other) { return other == path || other.starts_with(path + "\\"); };
    std::erase_if(folders, within);
    std::erase_if(files, [&within](const auto& file) { return within(file.first); });
    return Reply::ok();
}

Reply StorageService::createImage(const Command& command)
{
    const std::string path = command.option("CreateImage");
    // The parent folder must exist, so a folder has to be created or seeded before the image.
    if (!folders.contains(path.substr(0, path.rfind('\\'))))
        return notFound("Folder");
    if (exists(path))
        return replyText(409, "File exists");
    // The options become the file's record. Their CreateImage key marks it as an image for
    // createHeader(), and Size is what listFolder() shows.
    files[path] = command.options;
    return Reply::ok();
}

Reply StorageService::createHeader(const Command& command)
{
    const std::string header = command.option("DeviceHeaderPath");
    // Second step of the chain from image to header to device: the image must have been made by
    // createImage(), and the header saved here is what createDevice() looks for.
    const auto image = files.find(command.option("file"));
    if (image == files.end() || !valueOf(image->second, "CreateImage"))
        return notFound("Image file");
    if (exists(header))
        return replyText(409, "File exists");
    // Nothing is copied from the image, so createDevice() sees only the size, cache and sector
    // options given with this command.
    files[header] = command.options;
    return Reply::ok();
}

} // namespace qztest
