/*
 * Formats the two ParsingError messages in which a failed table lookup ends, and turns bool, int
 * and unsigned long long option values into the decimal text that commands carry.
 */
#include "protocol/qzspEnums.h"

#include "protocol/qzspError.h"

namespace qzsp {

void throw_unknown_enum_text(const char* type, const std::string& text)
{
    throw ParsingError(stringf("Failed to parse '%s' as %s", text.c_str(), type));
}

void throw_invalid_enum_value(const char* type, std::int32_t value)
{
    throw ParsingError(stringf("Invalid enum value (%d) for %s", static_cast<int>(value), type));
}

std::string option_text(bool value)
{
    return value ? "1" : "0";
}

std::string option_text(int value)
{
    return stringf("%d", value);
}

std::string option_text(unsigned long long value)
{
    return stringf("%llu", value);
}

} // namespace qzsp
