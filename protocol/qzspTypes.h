#ifndef QZ_PROTOCOL_QZSPTYPES_H
#define QZ_PROTOCOL_QZSPTYPES_H

#include <cstddef>
#include <exception>
#include <map>
#include <regex>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "protocol/qzspGeneral.h"
#include "protocol/qzspResponse.h"

// Small structured reply values (addresses, channels, tapes, directory
// entries, the service banner), the lists that hold them and the readers that
// cut a text or a reply into such lists.
namespace qzsp {

namespace detail {

// Longest text a value pattern is tried on. The standard matcher recurses
// about once per character, so a much longer reply value would exhaust the
// stack instead of failing. At this length the deepest match needs about
// 350 KiB of stack in an optimised build, so it fits a 512 KiB thread stack
// (the sanitizer builds need several times that); real values stay far below.
inline constexpr std::size_t MAX_MATCHED_TEXT = 1024;

// True when the whole text, no longer than MAX_MATCHED_TEXT, matches.
bool match_whole(const std::string& text, std::smatch& match, const std::regex& pattern);

// Matches the text or throws ParsingError "Failed to parse '<text>' as '<typeName>'".
void match_value(const std::string& text, std::smatch& match, const std::regex& pattern, const char* typeName);

// How many items that one list reader leaves out are logged each on a line
// of its own; the rest are counted in one line at the end, so that a reply
// of invalid items cannot flood the log.
inline constexpr std::size_t MAX_LOGGED_SKIPS = 10;

// The one writer of the lines for the items of one type that a list reader
// leaves out.
class SkipLog {
public:
    explicit SkipLog(const std::type_info& type) : type_(type) {}
    // Logs the item's failure, or only counts it once MAX_LOGGED_SKIPS were.
    void skip(const std::exception& error);
    // Writes the count of the items that were not logged, if there were any.
    void close() const;

private:
    const std::type_info& type_;
    std::size_t skipped_ = 0;
};

// Makes a T of the source and appends it; an item whose construction throws a
// std::exception goes to the skip log and is left out, anything else
// propagates.
template <typename T, typename Source>
void append_or_skip(std::vector<T>& items, Source&& source, SkipLog& skips)
{
    try {
        items.emplace_back(std::forward<Source>(source));
    } catch (const std::exception& error) {
        skips.skip(error);
    }
}

} // namespace detail

// A text together with the groups of its whole match against Kind's pattern.
// The match refers into this object's own text, so every copy, move and
// assignment matches the text again instead of copying the groups.
// Kind provides its pattern, `static const std::regex& pattern()`, and its
// name for messages, `static constexpr const char* name`.
template <typename Kind>
class PatternValue {
public:
    std::string text;
    std::smatch match;

    explicit PatternValue(const std::string& value) : text(value) { rematch(); }
    PatternValue(const PatternValue& other) : PatternValue(other.text) {}
    // A move copies the text and matches it again, so it can throw.
    PatternValue(PatternValue&& other) : PatternValue(other.text) {} // NOLINT(performance-noexcept-move-constructor)
    PatternValue& operator=(const PatternValue& other)
    {
        if (this != &other) {
            std::string copy(other.text); // a failed copy leaves this value whole
            match = std::smatch();
            text.swap(copy);
            rematch();
        }
        return *this;
    }
    PatternValue& operator=(PatternValue&& other) // NOLINT(performance-noexcept-move-constructor): copies, see above
    {
        return *this = static_cast<const PatternValue&>(other);
    }
    ~PatternValue() = default;

private:
    void rematch() { detail::match_value(text, match, Kind::pattern(), Kind::name); }
};

// Dotted IPv4 address; groups 1-4 are the numbers, not range-checked.
struct IpAddress : PatternValue<IpAddress> {
    using PatternValue::PatternValue;
    static constexpr const char* name = "IpAddress";
    static const std::regex& pattern();
};

// Address and port split at the last colon: 1 address, 2 port.
struct AddrPort : PatternValue<AddrPort> {
    using PatternValue::PatternValue;
    static constexpr const char* name = "AddrPort";
    static const std::regex& pattern();
};

// HA channel "address:type:port:n": 1 address, 2 channel type, 3 port, 4 number.
struct HaChannel : PatternValue<HaChannel> {
    using PatternValue::PatternValue;
    static constexpr const char* name = "HaChannel";
    static const std::regex& pattern();
};

// HA partner channel "address$port$flag": 1 address, 2 port, 3 one-digit flag.
struct HaChannelInfo : PatternValue<HaChannelInfo> {
    using PatternValue::PatternValue;
    static constexpr const char* name = "HaChannelInfo";
    static const std::regex& pattern();
};

// Tape description: groups 1-7 handed on by position; 8 is the literal "None".
struct TapeInfo : PatternValue<TapeInfo> {
    using PatternValue::PatternValue;
    static constexpr const char* name = "TapeInfo";
    static const std::regex& pattern();
};

// Directory entry "name<CR>x y": 1 up to the carriage return, 3 after the last blank.
struct DirItem : PatternValue<DirItem> {
    using PatternValue::PatternValue;
    static constexpr const char* name = "DirItem";
    static const std::regex& pattern();
};

// Service greeting "Name vX.Y (Build N, [Word], Last)": 1 name, 2 version,
// 3 build, 4 bracketed word, 5 optional last word ("" when absent).
struct ServiceInfoBanner : PatternValue<ServiceInfoBanner> {
    using PatternValue::PatternValue;
    static constexpr const char* name = "ServiceInfoBanner";
    static const std::regex& pattern();
};

// NUMA node "node:flag:count": 1 and 3 numbers, 2 a one-digit flag.
struct NumaNodeInfo : PatternValue<NumaNodeInfo> {
    using PatternValue::PatternValue;
    static constexpr const char* name = "NumaNodeInfo";
    static const std::regex& pattern();
};

// HA action "name:flag", split at the last colon: 1 name, 2 one-digit flag.
struct HaActionInfo : PatternValue<HaActionInfo> {
    using PatternValue::PatternValue;
    static constexpr const char* name = "HaActionInfo";
    static const std::regex& pattern();
};

// SCSI inquiry "vendor,product,revision" or "product,revision": three
// comma-free fields, of which the first may be left out; group 1 then takes
// no part in the match (test `matched`, not emptiness: ",," has it empty).
struct ScsiInquiry : PatternValue<ScsiInquiry> {
    using PatternValue::PatternValue;
    static constexpr const char* name = "ScsiInquiry";
    static const std::regex& pattern();
};

// A sequence read from one reply value. Each list is its own type so that
// conversions can be overloaded on it.
template <typename Item>
class ListOf : public std::vector<Item> {
public:
    using std::vector<Item>::vector;
    ListOf() = default;
    explicit ListOf(std::vector<Item> items) : std::vector<Item>(std::move(items)) {}
};

struct StrList : ListOf<std::string> {
    using ListOf::ListOf;
};
struct ItfsList : ListOf<std::string> {
    using ListOf::ListOf;
};
struct TapesInfoList : ListOf<TapeInfo> {
    using ListOf::ListOf;
};
struct HaPartChannelsInfo : ListOf<HaChannelInfo> {
    using ListOf::ListOf;
};
struct HaChannelsList : ListOf<HaChannel> {
    using ListOf::ListOf;
};
struct HaActionsList : ListOf<HaActionInfo> {
    using ListOf::ListOf;
};

// LSFS action name to flag, from "name:digit" items joined by ",". Unlike
// the lists, one bad item fails the whole value; a repeated name keeps its
// first flag.
class LsfsActions : public std::map<std::string, bool> {
public:
    explicit LsfsActions(const std::string& text);
};

// Cuts the text at every occurrence of the separator and makes one T of each
// piece, empty pieces included; pieces that are not a valid T are logged and
// left out. "" gives no items; an empty separator gives the whole text.
// Instances: std::string, AddrPort, HaChannel, HaChannelInfo, TapeInfo,
// HaActionInfo.
template <typename T>
std::vector<T> split(const std::string& text, const std::string& separator);

// The key's value from every record of the chain that has it, in order;
// values that are not a valid T are logged and left out.
// Instances: std::string, DirItem.
template <typename T>
std::vector<T> selectValues(const Response::Params& record, const std::string& key);

template <> IpAddress parse<IpAddress>(const std::string& text);
template <> ServiceInfoBanner parse<ServiceInfoBanner>(const std::string& text);
// The channel entries of an HA partner, joined by ";".
template <> HaPartChannelsInfo parse<HaPartChannelsInfo>(const std::string& text);
// HA actions joined by ",", as the service joins LSFS actions; unlike
// LsfsActions, a bad item is logged and left out and names may repeat.
template <> HaActionsList parse<HaActionsList>(const std::string& text);

} // namespace qzsp

#endif
