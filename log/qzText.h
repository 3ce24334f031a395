#ifndef QZ_LOG_QZTEXT_H
#define QZ_LOG_QZTEXT_H

#include <cstdarg>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Small text helpers shared by the logging facility and the protocol; they
// live at the lowest layer so that both may use them.
namespace qztext {

// Character classes of the C library's default ("C") locale, whatever
// locale the host application has set.
constexpr bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr bool is_alpha(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr bool is_alnum(char c)
{
    return is_digit(c) || is_alpha(c);
}

// A letter, a digit or '_'.
constexpr bool is_word(char c)
{
    return is_alnum(c) || c == '_';
}

constexpr char to_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Blank, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool is_c_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The text without the C-locale white space at either end.
constexpr std::string_view trim_c(std::string_view text)
{
    while (!text.empty() && is_c_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_c_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Removes white space, as the global locale classifies it, at the end or at
// both ends.
void trim_right(std::string& text);
void trim(std::string& text);

// printf formatting into a string: one pass measures, the next prints.
// Nothing when the C library reports a formatting failure, and then, when
// failedPass is given, the pass that failed in it (1 measuring, 2 printing);
// the text ends at its first NUL (a "%c" of 0 cuts it).
std::optional<std::string> vformat(const char* format, va_list args, int* failedPass = nullptr);

namespace detail {

using VPrint = int (*)(char* buffer, std::size_t size, const char* format, va_list args);

// The C library's formatting behind vformat; a test points it elsewhere to
// make a chosen pass fail.
extern VPrint c_vsnprintf;

} // namespace detail

} // namespace qztext

#endif
