#ifndef QZ_TRANSPORT_QZTPERROR_H
#define QZ_TRANSPORT_QZTPERROR_H

#include <string>
#include <system_error>

namespace qztp {

// A transport failure: a platform error number (system category) or a
// generic condition such as a timed-out connect.
class Exception : public std::system_error {
public:
    Exception(int code, const char* text);
    Exception(std::errc code, const char* text);
    Exception(int code, const std::string& text);
    Exception(std::errc code, const std::string& text);
};

// The calling thread's errno; read it before any other platform call.
int last_error();

} // namespace qztp

#endif
