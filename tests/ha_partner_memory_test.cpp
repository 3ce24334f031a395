// What a partner listing allocates. This program replaces the global operator
// new and delete to count the bytes that the test thread asks for while a
// count is armed; every other allocation passes through uncounted.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/qzHaDevice.h"
#include "protocol/qzspResponse.h"
#include "tests/support/cStructs.h"
#include "tests/support/countingNew.h"

using qztest::bytesAllocatedBy;

namespace {

// The largest partner count, and a record with one large value: were the
// record copied per view, the listing would need count times its size
// (more than 2 GB here).
TEST(HaPartnerMemory, ViewsOfALargeCountShareOneRecord)
{
    constexpr short COUNT = 32767;
    const std::string large(64 * 1024, 'v');
    const auto device = std::dynamic_pointer_cast<qz::HaDevice>(
        qztest::deviceOf({{"DeviceName", "ha1"},
                          {"DeviceId", "0x1"},
                          {"DeviceType", "HA Image"},
                          {"DeviceBusType", "Virtual"},
                          {"ha_partner_nodes_count", std::to_string(COUNT)},
                          {"ha_partner_node1_tracker_snapshots_storage", large},
                          {"ha_partner_node32767_priority", "3"}}));
    ASSERT_NE(device, nullptr);

    const std::size_t recordBytes = bytesAllocatedBy([&] { (void)device->record(); });
    ASSERT_GT(recordBytes, large.size());

    std::vector<std::shared_ptr<qzsp::HaPartner>> views;
    const std::size_t listingBytes = bytesAllocatedBy([&] { views = device->getPartners(); });
    ASSERT_EQ(views.size(), static_cast<std::size_t>(COUNT));
    // The record once, then a small object and a slot of the list per view.
    constexpr std::size_t PER_VIEW = 256;
    EXPECT_LE(listingBytes, recordBytes + COUNT * PER_VIEW)
        << listingBytes << " bytes for " << COUNT << " views of a record of " << recordBytes << " bytes";

    // Each view still reads its own partner's keys from the shared record.
    EXPECT_EQ(views.front()->get("tracker_snapshots_storage", ""), large);
    EXPECT_EQ(views.back()->get("tracker_snapshots_storage", "-"), "-");
    EXPECT_EQ(views.back()->get("priority", ""), "3");
    EXPECT_EQ(views[1]->get("priority", "-"), "-");
}

} // namespace
