/*
 * Maps the errc to a generic-category error_code for std::system_error.
 */
#include "model/qzError.h"

namespace qz {

Exception::Exception(std::errc code, const std::string& text) : std::system_error(std::make_error_code(code), text) {}

} // namespace qz
