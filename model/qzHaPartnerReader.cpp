#include "model/qzHaPartnerReader.h"

#include <utility>

#include "protocol/qzspGeneral.h"

namespace qz {

HaPartnerReader::HaPartnerReader(short partnerIndex, Record record)
    : qzsp::HaPartner(qzsp::Response::Params()), index(partnerIndex), record_(std::move(record))
{
}

HaPartnerReader::HaPartnerReader(short partnerIndex, const qzsp::Response::Params& record)
    : HaPartnerReader(partnerIndex, std::make_shared<const qzsp::Response::Params>(record))
{
}

std::string HaPartnerReader::get(const std::string& key, const std::string& def) const
{
    // The record's own lookup: the shared copy is a plain record, whatever
    // kind it was copied from.
    return record_->qzsp::Response::Params::get(qzsp::stringf("ha_partner_node%d_", index) + key, def);
}

} // namespace qz
