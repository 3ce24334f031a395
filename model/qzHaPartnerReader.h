#ifndef QZ_MODEL_QZHAPARTNERREADER_H
#define QZ_MODEL_QZHAPARTNERREADER_H

#include <memory>
#include <string>

#include "protocol/qzspRecords.h"
#include "protocol/qzspResponse.h"

namespace qz {

// The view of one partner node inside an HA device's record: every key is
// read under the partner's prefix, so "priority" of partner 2 is the
// record's "ha_partner_node2_priority". The views of one listing share one
// read-only copy of the record, so a partner count costs one small object
// per partner, not a record each; later refreshes of the device do not
// change the copy, and it outlives the device and its server. The view
// sends nothing.
//
// get is the view's one reader: the record's own map, which the other
// members of the base read (contains, internal, next), stays empty.
class HaPartnerReader : public qzsp::HaPartner {
public:
    using Record = std::shared_ptr<const qzsp::Response::Params>;

    // index counts from 1. The first form shares the record, the second
    // makes a copy of its own.
    HaPartnerReader(short index, Record record);
    HaPartnerReader(short index, const qzsp::Response::Params& record);

    // The prefixed key's value, or the default when the record lacks it (even
    // if it holds the key without the prefix).
    std::string get(const std::string& key, const std::string& def) const override;

    short index;

private:
    Record record_;
};

} // namespace qz

#endif
