/*
 * Searches text for the characters that would end its place in a command and hands back a copy
 * when it finds none. The three argument checks differ only in the Placement they give to
 * checked(), while single_line() searches for line breaks itself. Each refusal leaves through
 * refuse(), so callers meet one exception type and one error condition.
 */
#include "protocol/qzspArgGuard.h"

#include <system_error>

#include "protocol/qzspError.h"
#include "protocol/qzspGeneral.h"

namespace qzsp {
namespace {

struct Placement {
    const char* forbidden; // characters that would end the text's place
    const char* described; // the same, for the message
};

constexpr Placement QUOTED{"\"", "a double quote"};
constexpr Placement WORD{" \t", "a blank or a tab"};
constexpr Placement PARTNER_VALUE{"\";", "a double quote or a ';'"};

[[noreturn]] void refuse(const std::string& message)
{
    throw Exception(static_cast<int>(std::errc::invalid_argument), message, std::generic_category());
}

std::string checked(const Placement& place, const char* name, const std::string& text)
{
    // An empty text passes, because there is nothing in it to find. With PARTNER_VALUE, "a;b" is
    // refused at its second character.
    if (text.find_first_of(place.forbidden) != std::string::npos)
        refuse(stringf("Argument '%s' must not hold %s", name, place.described));
    return text;
}

} // namespace

std::string quoted_arg(const char* name, const std::string& text)
{
    return checked(QUOTED, name, text);
}

std::string word_arg(const char* name, const std::string& text)
{
    return checked(WORD, name, text);
}

std::string partner_value_arg(const char* name, const std::string& text)
{
    return checked(PARTNER_VALUE, name, text);
}

std::string single_line(const std::string& text)
{
    if (text.find_first_of("\r\n") != std::string::npos)
        refuse("Command holds a line break");
    return text;
}

} // namespace qzsp
