#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "model/qzHaPartnerReader.h"
#include "protocol/qzspResponse.h"
#include "tests/support/simService.h"

namespace {

// Renders the keys as a reply text and parses it again, so the records pass through the same
// parser as a service's answer.
qzsp::Response::Params recordOf(const std::vector<std::pair<std::string, std::string>>& keys)
{
    return qzsp::Response(qztest::replyText(200, "OK", keys)).params;
}

TEST(HaPartnerReader, ReadsOnlyTheKeysUnderItsOwnPrefix)
{
    const qzsp::Response::Params record = recordOf({{"DeviceName", "ha1"},
                                                    {"priority", "9"},
                                                    {"ha_partner_node1_priority", "1"},
                                                    {"ha_partner_node2_priority", "2"},
                                                    {"ha_partner_node12_priority", "12"},
                                                    {"ha_partner_node2_target_name", "iqn.b"}});
    const qz::HaPartnerReader second(2, record);
    EXPECT_EQ(second.index, 2);
    EXPECT_EQ(second.get("priority", "-"), "2");
    EXPECT_EQ(second.get("target_name", "-"), "iqn.b");
    // The unprefixed key and the record's own keys are not the partner's.
    EXPECT_EQ(second.get("DeviceName", "-"), "-");
    EXPECT_EQ(qz::HaPartnerReader(3, record).get("priority", "none"), "none");
    EXPECT_EQ(qz::HaPartnerReader(12, record).get("priority", "-"), "12");

    // Through the record's interface, as the C conversion reads it.
    const std::shared_ptr<qzsp::HaPartner> view = std::make_shared<qz::HaPartnerReader>(1, record);
    const qzsp::Response::Params& asRecord = *view;
    EXPECT_EQ(asRecord.get("priority", "-"), "1");
    // The view holds no values of its own: the plain lookup finds neither
    // the record's key nor the partner's.
    EXPECT_FALSE(asRecord.contains("priority"));
    EXPECT_TRUE(asRecord.empty());
}

TEST(HaPartnerReader, KeepsItsOwnCopyOfTheRecord)
{
    qzsp::Response::Params record = recordOf({{"ha_partner_node1_priority", "1"}});
    const qz::HaPartnerReader view(1, record);
    record = recordOf({{"ha_partner_node1_priority", "5"}});
    EXPECT_EQ(view.get("priority", "-"), "1");
}

} // namespace
