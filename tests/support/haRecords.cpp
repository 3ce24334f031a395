/*
 * Builds HA device records as flat lists of keys and values: the device's own keys and the partner
 * count come first, then one block of keys per partner, in the order given.
 */
#include "tests/support/haRecords.h"

namespace qztest {

Record haPartnerKeys(int k, const std::string& target, const std::string& priority)
{
    // The number in the key keeps partners apart in the flat record: k = 2 gives
    // "ha_partner_node2_priority" and the channel address 10.0.0.3.
    const std::string prefix = "ha_partner_node" + std::to_string(k) + "_";
    return {{prefix + "target_name", target},
            {prefix + "priority", priority},
            {prefix + "type", "Sync"},
            {prefix + "sync_status", "1"},
            {prefix + "sync_percent", "100"},
            {prefix + "sync_type", "1"},
            {prefix + "sync_elapsed_time", "0"},
            {prefix + "sync_estimated_time", "0"},
            {prefix + "tracker_mount_time", "0"},
            {prefix + "auth_chap_type", "None"},
            {prefix + "sync_channels", "10.0.0." + std::to_string(k + 1) + "$3260$1"}};
}

Record haDeviceRecord(const std::string& name, const std::vector<std::pair<std::string, std::string>>& partners)
{
    Record record = {{"DeviceName", name},
                     {"DeviceType", "HA Image"},
                     {"ha_partner_nodes_count", std::to_string(partners.size())}};
    // Keys count from 1 but the vector from 0, hence k - 1. Without partners only the count "0" is
    // written.
    for (size_t k = 1; k <= partners.size(); ++k) {
        const Record keys = haPartnerKeys(int(k), partners[k - 1].first, partners[k - 1].second);
        record.insert(record.end(), keys.begin(), keys.end());
    }
    return record;
}

} // namespace qztest
