#include "log/qzText.h"

#include <algorithm>
#include <cstdio>
#include <locale>

namespace qztext {
namespace {

bool is_locale_space(char c)
{
    return std::isspace(c, std::locale());
}

} // namespace

void trim_right(std::string& text)
{
    // base() of the reverse hit points just past the last character kept; for all-blank text it is
    // begin(), so everything goes.
    text.erase(std::find_if_not(text.rbegin(), text.rend(), is_locale_space).base(), text.end());
}

void trim(std::string& text)
{
    trim_right(text);
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), is_locale_space));
}

namespace detail {

// Constant-initialised, as the logging facility that uses it must be.
constinit VPrint c_vsnprintf = std::vsnprintf;

} // namespace detail

std::optional<std::string> vformat(const char* format, va_list args, int* failedPass)
{
    const auto failed = [failedPass](int pass) -> std::optional<std::string> {
        if (failedPass)
            *failedPass = pass;
        return std::nullopt;
    };
    va_list measure;
    va_copy(measure, args);
    const int n = detail::c_vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 0)
        return failed(1);
    if (n == 0)
        return std::string();
    std::string text(static_cast<size_t>(n) + 1, '\0');
    va_list print;
    va_copy(print, args);
    const int written = detail::c_vsnprintf(text.data(), text.size(), format, print);
    va_end(print);
    if (written < 0)
        return failed(2);
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

} // namespace qztext
