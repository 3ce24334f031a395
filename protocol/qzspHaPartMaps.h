#ifndef QZ_PROTOCOL_QZSPHAPARTMAPS_H
#define QZ_PROTOCOL_QZSPHAPARTMAPS_H

#include <map>
#include <string>

#include "protocol/qzspArgGuard.h"
#include "protocol/qzspEnums.h"
#include "protocol/qzspGeneral.h"
#include "protocol/qzspTypes.h"

namespace qzsp {

// One per-node parameter of an HA device: node index (0 for the node whose
// device the command describes, 1 and up for its partners) to the node's
// value. The HA commands carry such a map in one option as items
// "#p<index>=<value>" joined by ";", in ascending index order. Apart from
// that text these are plain ordered maps.
//
// Writer supplies ITEM, the item pattern whose group 2 takes the value text
// and group 1 the index, and text(value), the value text.
template <class Value, class Writer>
class HaPartMap : public std::map<int, Value> {
public:
    using std::map<int, Value>::map;

    // The option text; an empty map gives "".
    std::string str() const { return write(nullptr); }

    // The same for a map that comes from the caller: a value text holding ";"
    // or a double quote is refused (see qzspArgGuard.h), naming the argument.
    std::string guarded_str(const char* argName) const { return write(argName); }

private:
    std::string write(const char* argName) const
    {
        std::string result;
        for (const auto& [index, value] : *this) {
            const std::string valueText = Writer::text(value);
            if (argName != nullptr)
                partner_value_arg(argName, valueText);
            if (!result.empty())
                result += ';';
            // Value first: group 1 stands before it, so parentheses in the
            // value cannot disturb the second replacement.
            result += replace_group(replace_group(Writer::ITEM, 2, valueText), 1, stringf("%d", index));
        }
        return result;
    }
};

struct HaTargetText {
    static constexpr const char* ITEM = "#p(\\d)=(.+)";
    static std::string text(const std::string& target) { return target; }
};

struct HaNodeTypeText {
    static constexpr const char* ITEM = "#p(\\d)=(\\d)";
    static std::string text(HaNodeType type) { return enum_text(type); } // its number
};

struct HaPrioText {
    static constexpr const char* ITEM = "#p(\\d)=(\\d)";
    static std::string text(int priority) { return stringf("%d", priority); }
};

struct HaChannelsText {
    static constexpr const char* ITEM = "#p(\\d)=(.+)";
    static std::string text(const HaChannelsList& channels); // the channel texts joined by ","
};

struct HaAuthTypeText {
    static constexpr const char* ITEM = "#p(\\d)=(.*)";
    static std::string text(AuthType type) { return enum_text(type); } // None, CHAP, MutualChap
};

struct HaAuthDataText {
    static constexpr const char* ITEM = "#p(\\d)=(.*)";
    static std::string text(const std::string& data) { return data; }
};

using HaPartTargets = HaPartMap<std::string, HaTargetText>;
using HaPartTypes = HaPartMap<HaNodeType, HaNodeTypeText>;
using HaPartPrios = HaPartMap<int, HaPrioText>;
using HaPartChannels = HaPartMap<HaChannelsList, HaChannelsText>;
using HaPartAuthTypes = HaPartMap<AuthType, HaAuthTypeText>;
using HaPartAuthData = HaPartMap<std::string, HaAuthDataText>; // CHAP logins and secrets

} // namespace qzsp

#endif
