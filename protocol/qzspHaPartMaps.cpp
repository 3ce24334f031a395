/*
 * Joins the channel texts of one node by commas in list order; an empty list gives "".
 */
#include "protocol/qzspHaPartMaps.h"

namespace qzsp {

std::string HaChannelsText::text(const HaChannelsList& channels)
{
    std::string joined;
    const char* separator = "";
    for (const HaChannel& channel : channels) {
        joined += separator;
        joined += channel.text;
        separator = ",";
    }
    return joined;
}

} // namespace qzsp
