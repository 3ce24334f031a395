#ifndef QZ_MODEL_QZHAPARTNERREADER_H
#define QZ_MODEL_QZHAPARTNERREADER_H

#include <string>

#include "protocol/qzspRecords.h"
#include "protocol/qzspResponse.h"

namespace qz {

// The view of one partner node inside an HA device's record: every key is
// read under the partner's prefix, so "priority" of partner 2 is the
// record's "ha_partner_node2_priority". The view holds its own copy of the
// record, so later refreshes of the device do not change it, and it outlives
// the device and its server; it sends nothing.
class HaPartnerReader : public qzsp::HaPartner {
public:
    // index counts from 1.
    HaPartnerReader(short index, const qzsp::Response::Params& record);

    // The prefixed key's value, or the default when the record lacks it (even
    // if it holds the key without the prefix).
    std::string get(const std::string& key, const std::string& def) const override;

    short index;
};

} // namespace qz

#endif
