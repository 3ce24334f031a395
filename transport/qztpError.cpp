/*
 * Builds exceptions from platform error numbers or generic conditions, each in its own error
 * category.
 */
#include "transport/qztpError.h"

#include <cerrno>

namespace qztp {

Exception::Exception(int code, const char* text) : std::system_error(code, std::system_category(), text) {}

Exception::Exception(std::errc code, const char* text) : std::system_error(std::make_error_code(code), text) {}

// Passing c_str() on cuts the text at an embedded NUL.
Exception::Exception(int code, const std::string& text) : Exception(code, text.c_str()) {}

Exception::Exception(std::errc code, const std::string& text) : Exception(code, text.c_str()) {}

int last_error()
{
    return errno;
}

} // namespace qztp
