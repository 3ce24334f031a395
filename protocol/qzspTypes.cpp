#include "protocol/qzspTypes.h"

#include "log/mlog.h"
#include "protocol/qzspError.h"

namespace qzsp {

namespace detail {

bool match_whole(const std::string& text, std::smatch& match, const std::regex& pattern)
{
    return text.size() <= MAX_MATCHED_TEXT && std::regex_match(text, match, pattern);
}

void match_value(const std::string& text, std::smatch& match, const std::regex& pattern, const char* typeName)
{
    if (!match_whole(text, match, pattern))
        throw ParsingError(stringf("Failed to parse '%s' as '%s'", text.c_str(), typeName));
}

void SkipLog::skip(const std::exception& error)
{
    if (skipped_++ < MAX_LOGGED_SKIPS)
        mlog::Write("QZSP", mlog::ERROR, "Skip invalid object of %s. %s", type_.name(), error.what());
}

void SkipLog::close() const
{
    if (skipped_ > MAX_LOGGED_SKIPS)
        mlog::Write("QZSP", mlog::ERROR, "Skip %zu more invalid objects of %s", skipped_ - MAX_LOGGED_SKIPS,
                    type_.name());
}

} // namespace detail

// Each pattern is compiled once, on first use; the one-time initialisation
// of a function-local static is thread-safe and matching only reads it.
//
// The matcher backtracks, so a pattern with two unbounded groups that can
// both take the same separators costs a product of the separator counts on a
// text that fails (quadratic for HaChannel and DirItem, exponential for
// TapeInfo). Hence at most one "(.+)" of a pattern may cross its separators;
// a group after it that greedy matching of "(.+)" would leave one field is
// written as that field: no separator except possibly as its last character
// ("[^,]*."). That takes the same texts with the same groups, and a failing
// text costs one try per separator.
const std::regex& IpAddress::pattern()
{
    static const std::regex compiled(R"re((\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3}))re");
    return compiled;
}

const std::regex& AddrPort::pattern()
{
    static const std::regex compiled(R"re((.+):(\d+))re");
    return compiled;
}

const std::regex& HaChannel::pattern()
{
    static const std::regex compiled(R"re((.+):([^:\r\n]*.):(\d+):(\d+))re");
    return compiled;
}

const std::regex& HaChannelInfo::pattern()
{
    static const std::regex compiled(R"re((.+)\$(\d+)\$(\d))re");
    return compiled;
}

// Groups 2, 3 and 5 to 7 are one field each. Group 4 may hold commas but no
// " ," before its last character, since greedy matching ends group 3 at the
// last " ," that leaves group 4 non-empty. Its blanks are taken run by run,
// not one by one, which keeps the matcher's recursion per character as
// shallow as for "(.+)".
const std::regex& TapeInfo::pattern()
{
    static const std::regex compiled(R"re((.+),([^,\r\n]*.),([^,\r\n]*.) ,)re"
                                     R"re(([^ \r\n]*(?: +[^ ,\r\n][^ \r\n]*)* *.),([^,\r\n]*.),([^,\r\n]*.),([^,\r\n]*.),(None))re");
    return compiled;
}

const std::regex& DirItem::pattern()
{
    static const std::regex compiled(R"re((.+)\r(.+) ([^ \r\n]*.))re");
    return compiled;
}

const std::regex& ServiceInfoBanner::pattern()
{
    static const std::regex compiled(R"re(([\w\s]+) v([\d\.]+) \(Build (\d+), \[(\w+)\],? (\w+)?\))re");
    return compiled;
}

// Digits only around fixed colons: nothing to backtrack into.
const std::regex& NumaNodeInfo::pattern()
{
    static const std::regex compiled(R"re((\d+):(\d):(\d+))re");
    return compiled;
}

// One wide group followed by a fixed tail: a failing text costs one try per
// character.
const std::regex& HaActionInfo::pattern()
{
    static const std::regex compiled(R"re((.+):(\d))re");
    return compiled;
}

// Fields without commas, so each comma belongs to one place of the pattern
// and a failing text is tried at most twice (with and without group 1).
const std::regex& ScsiInquiry::pattern()
{
    static const std::regex compiled(R"re((?:([^,\r\n]*),)?([^,\r\n]*),([^,\r\n]*))re");
    return compiled;
}

LsfsActions::LsfsActions(const std::string& text)
{
    static const std::regex item(R"re((.+):(\d))re");
    for (const std::string& piece : split<std::string>(text, ",")) {
        std::smatch match;
        if (!detail::match_whole(piece, match, item))
            throw ParsingError(stringf("Failed to parse '%s' as 'LsfsActions' value", piece.c_str()));
        emplace(match[1].str(), parse<bool>(match[2].str())); // a repeated name keeps its first flag
    }
}

template <typename T>
std::vector<T> split(const std::string& text, const std::string& separator)
{
    std::vector<T> items;
    if (text.empty())
        return items;
    detail::SkipLog skips(typeid(T));
    if (separator.empty()) {
        detail::append_or_skip(items, text, skips);
        return items;
    }
    size_t start = 0;
    for (size_t found = text.find(separator); found != std::string::npos; found = text.find(separator, start)) {
        detail::append_or_skip(items, text.substr(start, found - start), skips);
        start = found + separator.size();
    }
    detail::append_or_skip(items, text.substr(start), skips);
    skips.close();
    return items;
}

template std::vector<std::string> split<std::string>(const std::string&, const std::string&);
template std::vector<AddrPort> split<AddrPort>(const std::string&, const std::string&);
template std::vector<HaChannel> split<HaChannel>(const std::string&, const std::string&);
template std::vector<HaChannelInfo> split<HaChannelInfo>(const std::string&, const std::string&);
template std::vector<TapeInfo> split<TapeInfo>(const std::string&, const std::string&);
template std::vector<HaActionInfo> split<HaActionInfo>(const std::string&, const std::string&);

template <typename T>
std::vector<T> selectValues(const Response::Params& record, const std::string& key)
{
    std::vector<T> items;
    if (record.empty())
        return items;
    // The list is made at its size at once, as vectorize makes its own. The
    // chain is owned by the first record, so plain pointers stay valid.
    size_t holders = 0;
    for (const Response::Params* current = &record; current; current = current->next().get())
        holders += current->contains(key) ? 1 : 0;
    items.reserve(holders);
    detail::SkipLog skips(typeid(T));
    for (const Response::Params* current = &record; current; current = current->next().get()) {
        if (current->contains(key))
            detail::append_or_skip(items, current->get(key, ""), skips);
    }
    skips.close();
    return items;
}

template std::vector<std::string> selectValues<std::string>(const Response::Params&, const std::string&);
template std::vector<DirItem> selectValues<DirItem>(const Response::Params&, const std::string&);

template <> IpAddress parse<IpAddress>(const std::string& text)
{
    return IpAddress(text);
}

template <> ServiceInfoBanner parse<ServiceInfoBanner>(const std::string& text)
{
    return ServiceInfoBanner(text);
}

template <> HaPartChannelsInfo parse<HaPartChannelsInfo>(const std::string& text)
{
    return HaPartChannelsInfo(split<HaChannelInfo>(text, ";"));
}

template <> HaActionsList parse<HaActionsList>(const std::string& text)
{
    return HaActionsList(split<HaActionInfo>(text, ","));
}

} // namespace qzsp
