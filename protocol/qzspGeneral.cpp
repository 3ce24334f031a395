/*
 * Fills "$" templates, formats printf-style text, replaces pattern groups and reads scalars. The
 * template and group functions work on copies and return the result, leaving the caller's text
 * alone. Failures surface as exceptions: stringf raises Exception, and the numeric readers pass on
 * what std::stoi and std::stoul throw and add std::range_error.
 */
#include "protocol/qzspGeneral.h"

#include <algorithm>
#include <cstdarg>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "log/qzText.h"
#include "protocol/qzspError.h"

namespace qzsp {
namespace {

[[noreturn]] void formatFailed()
{
    throw Exception(-1, "stringf has failed", std::generic_category());
}

} // namespace

std::string format(std::string tpl, const std::string& value)
{
    // The search resumes behind the inserted value, so a "$" inside the value is not expanded
    // again.
    for (size_t pos = tpl.find('$'); pos != std::string::npos; pos = tpl.find('$', pos + value.size()))
        tpl.replace(pos, 1, value);
    return tpl;
}

std::string format(std::string tpl, const std::map<std::string, std::string>& values, bool appendRest)
{
    std::set<std::string> used;
    size_t pos = tpl.find('$');
    while (pos != std::string::npos) {
        size_t end = pos + 1;
        while (end < tpl.size() && qztext::is_word(tpl[end]))
            ++end;
        // A "$" with no word character after it is no placeholder and stays in the text.
        if (end == pos + 1) {
            pos = tpl.find('$', pos + 1);
            continue;
        }
        std::string name = tpl.substr(pos + 1, end - pos - 1);
        const auto it = values.find(name);
        // Both outcomes give a temporary string, whose life the reference extends; a missing name
        // thus inserts nothing.
        const std::string& value = it != values.end() ? it->second : std::string();
        tpl.replace(pos, end - pos, value);
        used.insert(std::move(name)); // a name the map lacks still counts as used
        pos = tpl.find('$', pos + value.size());
    }
    if (appendRest && values.size() > used.size()) {
        for (const auto& [key, value] : values) {
            // Empty values are skipped to avoid stray blanks: "x $a" with a=1 and b=2 becomes "x 1
            // 2".
            if (!value.empty() && !used.count(key)) {
                tpl += ' ';
                tpl += value;
            }
        }
    }
    // A placeholder replaced by nothing at the end leaves its blank behind: "show $id" without id
    // must become "show".
    trim_right(tpl);
    return tpl;
}

// printf-style by design; the format attribute of the declaration checks the calls.
std::string stringf(const char* fmt, ...) // NOLINT(cert-dcl50-cpp)
{
    va_list args;
    va_start(args, fmt);
    std::optional<std::string> text;
    // va_end has to run in this function even when formatting throws, hence the catch and rethrow.
    try {
        text = qztext::vformat(fmt, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    if (!text)
        formatFailed();
    return std::move(*text);
}

// Counts opening parentheses up to the n-th, then follows the nesting depth to its partner. For
// "#p(\d)=(.+)", group 2 and "x" the result is "#p(\d)=x". The pattern comes back unchanged when n
// is 0 or the group is not found.
std::string replace_group(const std::string& pattern, unsigned short n, const std::string& repl)
{
    if (pattern.empty() || n == 0)
        return pattern;
    unsigned opened = 0;  // unescaped "(" seen before the group
    size_t start = std::string::npos;
    unsigned depth = 0;   // nesting inside the group
    bool escaped = false; // the previous character is an unescaped backslash
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // An escaped character is never counted, so group 1 of "\(a\)(b)" is "(b)".
        if (escaped) {
            escaped = false;
            continue;
        }
        if (c == '\\') {
            escaped = true;
        } else if (c == '(') {
            if (start != std::string::npos) {
                ++depth;
            } else if (++opened == n) {
                start = i;
                depth = 1;
            }
        } else if (c == ')' && start != std::string::npos && --depth == 0) {
            std::string result = pattern;
            result.replace(start, i - start + 1, repl);
            return result;
        }
    }
    return pattern;
}

// Only the text side is lowered, so the words must be in lower case. Other text, the empty one
// included, reads as false without an exception.
template <> bool parse<bool>(const std::string& text)
{
    const auto equalsNoCase = [&text](const char* word) {
        const std::string_view w(word);
        return text.size() == w.size() &&
               std::equal(text.begin(), text.end(), w.begin(), [](char a, char b) { return qztext::to_lower(a) == b; });
    };
    return text == "1" || equalsNoCase("true") || equalsNoCase("yes");
}

template <> short parse<short>(const std::string& text)
{
    const int n = std::stoi(text);
    // 40000 fits an int and passes std::stoi, so the short range needs its own test before the
    // cast.
    if (n < -32768 || n > 32767)
        throw std::range_error(stringf("Not a short: %d", n));
    return static_cast<short>(n);
}

template <> unsigned short parse<unsigned short>(const std::string& text)
{
    const unsigned long n = std::stoul(text);
    // std::stoul accepts a minus sign and wraps: "-1" becomes the largest unsigned long and is
    // refused here.
    if (n > 65535)
        throw std::range_error("Not an unsigned short: " + std::to_string(n));
    return static_cast<unsigned short>(n);
}

void trim_right(std::string& text)
{
    qztext::trim_right(text);
}

void trim(std::string& text)
{
    qztext::trim(text);
}

} // namespace qzsp
