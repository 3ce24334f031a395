#ifndef QZ_PROTOCOL_QZSPERROR_H
#define QZ_PROTOCOL_QZSPERROR_H

#include <string>
#include <system_error>

#include "protocol/qzspResponse.h"

namespace qzsp {

// A protocol failure; what() is the text, ": " and the category's message.
class Exception : public std::system_error {
public:
    Exception(int code, const std::string& text, const std::error_category& category);
};

// The service answered with a failure status (kept raw, service category).
class ServiceError : public Exception {
public:
    ServiceError(int status, const std::string& text);
};

// Text that cannot be read (bad message, generic category).
class ParsingError : public Exception {
public:
    explicit ParsingError(const std::string& text);
};

// A reply whose records would take more memory than the reader allows
// (bad message, as any reply that cannot be read).
class ReplyTooLarge : public ParsingError {
public:
    ReplyTooLarge();
};

// Codes are reply statuses; their condition is the status class.
class service_status_category : public std::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int status) const override;
    std::error_condition default_error_condition(int status) const noexcept override;
};

const std::error_category& service_category();
std::error_condition make_error_condition(Response::StatusType type);

// The one success test of a reply status: class 2, that is 200 to 299.
bool is_success(int status);

} // namespace qzsp

#endif
