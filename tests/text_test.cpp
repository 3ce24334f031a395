/*
 * Checks the qztext helpers: character classes and lower-casing against the C library, trimming on
 * sample texts, and vformat through a variadic wrapper, since it takes a va_list.
 */
#include "log/qzText.h"

#include <cctype>
#include <cstdarg>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// The classes are those of the C library's "C" locale, for every byte.
TEST(TextClasses, AgreeWithTheCLocaleForEveryByte)
{
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        SCOPED_TRACE(c);
        EXPECT_EQ(qztext::is_digit(ch), std::isdigit(c) != 0);
        EXPECT_EQ(qztext::is_alpha(ch), std::isalpha(c) != 0);
        EXPECT_EQ(qztext::is_alnum(ch), std::isalnum(c) != 0);
        EXPECT_EQ(qztext::is_word(ch), std::isalnum(c) != 0 || c == '_');
        EXPECT_EQ(qztext::is_c_space(ch), std::isspace(c) != 0);
        EXPECT_EQ(qztext::to_lower(ch), static_cast<char>(std::tolower(c)));
    }
}

TEST(TextTrim, CSpaceAtBothEndsOnly)
{
    // Byte 0xA0 is a no-break space in Latin-1 but no white space in the "C" locale, so trim_c
    // must leave it at both ends.
    const std::pair<const char*, const char*> cases[] = {
        {" \t\r\n\v\fa b\f\v\n\r\t ", "a b"}, {"a", "a"}, {"", ""}, {" \t ", ""}, {"\xa0x\xa0", "\xa0x\xa0"},
    };
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(qztext::trim_c(text), trimmed) << text;
    std::string both = "  a b \n";
    qztext::trim(both);
    EXPECT_EQ(both, "a b");
    std::string right = "  a b \n";
    qztext::trim_right(right);
    EXPECT_EQ(right, "  a b");
}

std::optional<std::string> format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::optional<std::string> format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // The result is held in a variable because va_end has to run before the function returns.
    std::optional<std::string> text = qztext::vformat(fmt, args);
    va_end(args);
    return text;
}

TEST(TextFormat, MeasuresThenPrintsWhole)
{
    const std::string longText(100000, 'x');
    // 2.25 lies exactly between 2.2 and 2.3 and rounds to the even digit; zero padding to width 5
    // then gives 002.2.
    EXPECT_EQ(format("%s|%d|%05.1f", longText.c_str(), -7, 2.25), longText + "|-7|002.2");
    EXPECT_EQ(format("%s", ""), std::string());
    EXPECT_EQ(format("a%cb", 0), std::string("a")); // the text ends at its first NUL
}

} // namespace
