#ifndef QZ_PROTOCOL_QZSP_H
#define QZ_PROTOCOL_QZSP_H

#include <string>

#include "protocol/qzspResponse.h"

namespace qzsp {

// The command interface of one session with the management service. The
// session operations are its only virtual members; the commands are built on
// top of call().
class ServiceControl {
public:
    // Sends one command line and returns the reply as it came; the status is
    // not tested here.
    virtual Response call(const std::string& command) const = 0;
    // The connection's name for log lines and errors (host:port).
    virtual std::string id() const = 0;
    // The service banner: the first line of the greeting.
    virtual std::string version() const = 0;
    virtual ~ServiceControl() = default;
};

} // namespace qzsp

#endif
