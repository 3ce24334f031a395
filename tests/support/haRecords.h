#ifndef QZ_TESTS_SUPPORT_HARECORDS_H
#define QZ_TESTS_SUPPORT_HARECORDS_H

#include <string>
#include <utility>
#include <vector>

#include "tests/support/simStorage.h"

namespace qztest {

// The keys of partner k (from 1) of an HA device record that its C structure
// needs, with the given target name and priority, and one sync channel
// 10.0.0.<k+1>:3260.
Record haPartnerKeys(int k, const std::string& target, const std::string& priority);

// An HA device record ("HA Image") whose partners have these target names
// and priorities, in order.
Record haDeviceRecord(const std::string& name, const std::vector<std::pair<std::string, std::string>>& partners);

} // namespace qztest

#endif
