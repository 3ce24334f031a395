// The HA part of the simulated storage node: listening ports, HA headers, HA
// devices with their partner keys, and the HA device controls.
#include <algorithm>
#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/simStorage.h"

namespace qztest {

namespace {

// Plays the service's side of HA devices for the simulated storage node. A header command stores
// its options by path, a later add turns that header into a device record, and controls addressed
// to the device's id then change the record. Partners live as numbered keys inside the record:
// partnersOf unpacks them and setPartners writes them back, so edits go through that pair. The
// command handlers take no lock themselves, unlike the public setters and getters.
constexpr unsigned long long MiB = 1048576;
const std::string PARTNER_PREFIX = "ha_partner_node";
const std::string PARTNER_COUNT = "ha_partner_nodes_count";

using NodeMap = std::map<int, std::string>;

// The text cut at every separator; "" gives none.
std::vector<std::string> pieces(const std::string& text, char separator)
{
    std::vector<std::string> items;
    for (size_t start = 0; start < text.size();) {
        // A piece with no separator behind it ends at the text's end. "a;;b" gives "a", "" and
        // "b", but "a;" gives just "a", because the loop stops once start reaches the size.
        const size_t end = std::min(text.find(separator, start), text.size());
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// "#p0=a;#p1=b" by node index.
NodeMap nodeMap(const std::string& text)
{
    static const std::regex ITEM(R"re(#p(\d+)=(.*))re");
    NodeMap map;
    for (const std::string& item : pieces(text, ';')) {
        std::smatch match;
        // Items of another form are dropped, and a repeated index keeps its last value. The value
        // may hold ':' and ',', so a whole channel list fits in one item.
        if (std::regex_match(item, match, ITEM))
            map[std::stoi(match[1])] = match[2];
    }
    return map;
}

std::string valueAt(const NodeMap& map, int node, const std::string& def)
{
    // The default replaces a missing node only; a node whose value is empty still gives "".
    const auto it = map.find(node);
    return it == map.end() ? def : it->second;
}

std::string lower(std::string text)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The service's channel entries of one type ("address$port$flag" joined by
// ";") from the channel list of a header or partner command.
std::string channelEntries(const std::string& channels, const std::string& type)
{
    static const std::regex CHANNEL(R"re(([^:]+):(\w+):(\d+):(\d+))re");
    std::string entries;
    for (const std::string& item : pieces(channels, ',')) {
        std::smatch match;
        // The type must be passed in lower case. For "sync", the list
        // "hostA:Sync:3260:1,hostB:heartbeat:3261:0" gives "hostA$3260$1".
        if (!std::regex_match(item, match, CHANNEL) || lower(match[2]) != type)
            continue;
        if (!entries.empty())
            entries += ';';
        // A flag of "0" stays 0; any other number becomes 1.
        entries.append(match[1].str()).append("$").append(match[3].str()).append(match[4] == "0" ? "$0" : "$1");
    }
    return entries;
}

// The keys of one partner as the service reports them (without the
// prefix), every number and enumeration that a reader needs included.
Record partnerRecord(const std::string& target, const std::string& priority, const std::string& type,
                     const std::string& channels)
{
    // Everything below the first three keys, apart from the channels, is fixed: a new partner
    // reads as 100 percent synchronized whatever statuses a test has set.
    return {{"target_name", target},
            {"priority", priority},
            {"type", type},
            {"storage_device_type", "Image file"},
            {"sync_channels", channelEntries(channels, "sync")},
            {"heartbeat_channels", channelEntries(channels, "heartbeat")},
            {"is_exist_sync_valid_connection", "1"},
            {"is_exist_heartbeat_valid_connection", "1"},
            {"sync_status", "1"},
            {"sync_percent", "100"},
            {"sync_type", "1"},
            {"sync_elapsed_time", "0"},
            {"sync_estimated_time", "0"},
            {"tracker_frozen", "0"},
            {"tracker_mount_time", "0"},
            {"auth_chap_type", "None"}};
}

std::string partnerKey(size_t index, const std::string& key)
{
    // partnerKey(2, "priority") is "ha_partner_node2_priority"; an empty key gives the bare prefix
    // that partnersOf searches for.
    return PARTNER_PREFIX + std::to_string(index) + "_" + key;
}

// The partners an HA device record lists, each with its keys unprefixed.
std::vector<Record> partnersOf(const Record& device)
{
    // A record without the count has no partners. The count decides which numbers are looked for,
    // so it must agree with the keys.
    const size_t count = std::stoul(valueOf(device, PARTNER_COUNT).value_or("0"));
    std::vector<Record> partners(count);
    for (size_t k = 1; k <= count; ++k) {
        // The prefix ends in "_", which keeps partner 1 from also collecting the keys of partner
        // 10.
        const std::string prefix = partnerKey(k, "");
        for (const auto& [key, value] : device)
            if (key.starts_with(prefix))
                partners[k - 1].emplace_back(key.substr(prefix.size()), value);
    }
    return partners;
}

void setPartners(Record& device, const std::vector<Record>& partners)
{
    // The prefix also matches the count key, so the old count goes together with the old partners
    // and is not left as a duplicate.
    std::erase_if(device, [](const auto& item) { return item.first.starts_with(PARTNER_PREFIX); });
    device.emplace_back(PARTNER_COUNT, std::to_string(partners.size()));
    // Numbers are given afresh from 1 without gaps: when the first of two partners is removed, the
    // second becomes partner 1.
    for (size_t k = 1; k <= partners.size(); ++k)
        for (const auto& [key, value] : partners[k - 1])
            device.emplace_back(partnerKey(k, key), value);
}

void setSize(Record& device, unsigned long long bytes)
{
    // 5368709120 bytes (5 GiB) are stored as high 1 and low 1073741824.
    setKey(device, "ImageSizeHigh", std::to_string(bytes >> 32));
    setKey(device, "ImageSizeLow", std::to_string(bytes & 0xFFFFFFFF));
}

} // namespace

void StorageService::setListeningPorts(const std::string& ports)
{
    std::lock_guard<std::mutex> lock(mutex);
    listeningPorts = ports;
}

void StorageService::setSyncStatuses(std::vector<std::string> statuses)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The list must hold at least one status, because controlHaDevice indexes up to its size minus
    // one. Resetting the count makes the next request get the first status.
    syncStatuses = std::move(statuses);
    syncRequests = 0;
}

void StorageService::completeSyncAfter(unsigned requests)
{
    std::vector<std::string> statuses;
    // For 4 requests this gives 25%, 50% and 75%, then "Completed"; for 0 or 1 the first request
    // completes.
    for (unsigned i = 1; i < requests; ++i)
        statuses.push_back("InProgress " + std::to_string(100 * i / requests) + "%");
    statuses.push_back("Completed");
    // The lock is left to setSyncStatuses; std::mutex is not recursive, so holding it here would
    // deadlock.
    setSyncStatuses(std::move(statuses));
}

std::optional<std::map<std::string, std::string>> StorageService::haHeader(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto header = haHeaders.find(path);
    if (header == haHeaders.end())
        return std::nullopt;
    // The copy is keyed by option name, so the order in which the options were sent is lost.
    return std::map<std::string, std::string>(header->second.begin(), header->second.end());
}

std::optional<Record> StorageService::device(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex);
    for (const Record& record : devices)
        if (valueOf(record, "DeviceName") == name)
            return record;
    return std::nullopt;
}

std::optional<Record> StorageService::target(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex);
    for (const Record& record : targets)
        if (valueOf(record, "TargetName") == name)
            return record;
    return std::nullopt;
}

Reply StorageService::createHaHeader(const Command& command)
{
    // The storage may be named by its name or its id. An unknown one is reported as a "Failed:
    // ..." text under status 200, and no header is stored.
    const std::string storage = command.option("file");
    if (!find(devices, "DeviceName", storage) && !find(devices, "DeviceId", storage))
        return replyText(200, "OK", {{"CreateHeader", "Failed: storage not found"}});
    // Writing to the same path again replaces the earlier header.
    haHeaders[command.option("DeviceHeaderPath")] = command.options;
    return Reply::ok();
}

Reply StorageService::addHaDevice(const Command& command)
{
    // The caller must have made sure that the command has a second word.
    const std::string& name = command.words[1];
    const auto header = haHeaders.find(command.option("file"));
    if (header == haHeaders.end())
        return replyText(404, "Header not found");
    // Both refusals come before nextId(), so a refused add uses up no id.
    if (find(devices, "DeviceName", name))
        return replyText(409, "Device exists");
    const auto written = [&header](const char* option) { return valueOf(header->second, option).value_or(""); };
    const NodeMap priorities = nodeMap(written("Priority")), types = nodeMap(written("nodeType"));
    const NodeMap targetNames = nodeMap(written("PartnerTargetName")), channels = nodeMap(written("PartnerIP"));

    Record record = {{"DeviceName", name},
                     {"DeviceId", nextId()},
                     {"DeviceType", "HA Image"},
                     {"DeviceBusType", "Virtual"},
                     {"DeviceHeaderPath", header->first},
                     {"storage", written("file")},
                     {"TargetName", command.option("OwnTargetName")},
                     {"SerialId", written("serial")},
                     {"CacheMode", written("CacheMode")},
                     {"CacheSizeMB", written("CacheSizeMB")},
                     {"ha_node_type", valueAt(types, 0, "0")},
                     {"ha_failover_config_type", written("FailoverConfType")}};
    // The header gives the size in MiB, the record holds bytes. A missing or non-numeric size
    // makes std::stoull throw.
    setSize(record, std::stoull(written("size")) * MiB);
    std::vector<Record> partners;
    // Node 0 is the device itself and is no partner. Nodes 1 and 3 become partners 1 and 2, in
    // node order.
    for (const auto& [node, target] : targetNames)
        if (node >= 1)
            partners.push_back(partnerRecord(target, valueAt(priorities, node, "0"), valueAt(types, node, "0"),
                                             valueAt(channels, node, "")));
    setPartners(record, partners);
    // The storage now lies beneath the HA device.
    if (Record* storage = find(devices, "DeviceName", written("file")))
        setKey(*storage, "parent", valueOf(record, "DeviceId"));
    // Appending may move the records, so it has to follow the use of the storage pointer above.
    devices.push_back(record);
    return replyText(200, "OK", record);
}

std::optional<Reply> StorageService::controlHaDevice(const Command& command)
{
    Record* device = find(devices, "DeviceId", command.words[1]);
    if (!device || command.options.empty() || !valueOf(*device, "DeviceType").value_or("").starts_with("HA"))
        return std::nullopt;
    // The first option names the control and the others are its arguments, hence the check for
    // empty options above.
    const std::string& verb = command.options.front().first;
    if (verb == "InitSynchronize") {
        // The count is shared by all HA devices. With two statuses, the third request gets the
        // second one again.
        const std::string status = syncStatuses[std::min(syncRequests++, syncStatuses.size() - 1)];
        return replyText(200, "OK", {{"InitSynchronize", status}});
    }
    if (verb == "Synchronize")
        return replyText(200, "OK", {{"Synchronize", "Synchronization started"}});
    if (verb == "RemovePartner") {
        std::vector<Record> partners = partnersOf(*device);
        const auto removed = std::find_if(partners.begin(), partners.end(), [&](const Record& partner) {
            return valueOf(partner, "target_name") == command.option("RemovePartner");
        });
        if (removed == partners.end())
            return replyText(200, "OK", {{"RemovePartner", "Failed: partner not found"}});
        partners.erase(removed);
        setPartners(*device, partners);
        return Reply::ok();
    }
    if (verb == "AddPartner") {
        // The new partner's values stand under the highest node key.
        const NodeMap targetNames = nodeMap(command.option("PartnerTargetName"));
        if (targetNames.empty())
            return replyText(200, "OK", {{"AddPartner", "Failed: no partner"}});
        // With "#p0=a;#p2=c" the partner is "c", and its priority, type and channels are read at
        // node 2 as well, though it is appended under the next free number.
        const int node = targetNames.rbegin()->first;
        std::vector<Record> partners = partnersOf(*device);
        partners.push_back(partnerRecord(targetNames.rbegin()->second,
                                         valueAt(nodeMap(command.option("Priority")), node, "0"),
                                         valueAt(nodeMap(command.option("nodeType")), node, "0"),
                                         valueAt(nodeMap(command.option("PartnerIP")), node, "")));
        setPartners(*device, partners);
        return Reply::ok();
    }
    // Resize gives the new size in bytes, not a difference in MiB. Controls not named above are
    // acknowledged without any change.
    if (verb == "Resize")
        setSize(*device, std::stoull(command.option("Resize")));
    return Reply::ok();
}

} // namespace qztest
