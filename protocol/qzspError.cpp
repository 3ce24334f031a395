#include "protocol/qzspError.h"

#include "protocol/qzspGeneral.h"

namespace qzsp {

Exception::Exception(int code, const std::string& text, const std::error_category& category)
    : std::system_error(code, category, text)
{
}

ServiceError::ServiceError(int status, const std::string& text) : Exception(status, text, service_category()) {}

ParsingError::ParsingError(const std::string& text)
    : Exception(static_cast<int>(std::errc::bad_message), text, std::generic_category())
{
}

ReplyTooLarge::ReplyTooLarge() : ParsingError("Reply is too large") {}

const char* service_status_category::name() const noexcept
{
    return "service";
}

std::string service_status_category::message(int status) const
{
    static const char* const CLASS_WORDS[] = {"Undefined ",    "Deprecated ",   "Success ",
                                              "Undefined ",    "Client Error ", "Server Error "};
    const int cls = status / 100;
    // Guards the table index: 404 gives "Client Error (404)", while 600 or -150 falls back to
    // "Undefined ".
    const char* word = cls >= 0 && cls <= 5 ? CLASS_WORDS[cls] : "Undefined ";
    return word + stringf("(%d)", status);
}

std::error_condition service_status_category::default_error_condition(int status) const noexcept
{
    // Comparing a code with a condition ends up here, so 204 and 200 both become condition 2.
    return std::error_condition(status / 100, *this);
}

const std::error_category& service_category()
{
    // Never destroyed, so that a failure raised from a static destructor at
    // exit still finds its category.
    static const service_status_category& s_category = *new service_status_category;
    return s_category;
}

std::error_condition make_error_condition(Response::StatusType type)
{
    return std::error_condition(static_cast<int>(type), service_category());
}

bool is_success(int status)
{
    return std::error_code(status, service_category()) == make_error_condition(Response::Success);
}

} // namespace qzsp
