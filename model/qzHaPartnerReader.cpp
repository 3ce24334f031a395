#include "model/qzHaPartnerReader.h"

#include "protocol/qzspGeneral.h"

namespace qz {

HaPartnerReader::HaPartnerReader(short partnerIndex, const qzsp::Response::Params& record)
    : qzsp::HaPartner(record), index(partnerIndex)
{
}

std::string HaPartnerReader::get(const std::string& key, const std::string& def) const
{
    // The record's own lookup: an unqualified get would be this one again.
    return qzsp::Response::Params::get(qzsp::stringf("ha_partner_node%d_", index) + key, def);
}

} // namespace qz
