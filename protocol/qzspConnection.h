#ifndef QZ_PROTOCOL_QZSPCONNECTION_H
#define QZ_PROTOCOL_QZSPCONNECTION_H

#include <memory>
#include <string>

#include "protocol/qzsp.h"
#include "protocol/qzspITransport.h"

namespace qzsp {

inline const std::string END_OF_CMD = "\r\n";

// A connected session: the greeting and the transport it came through.
class Connection : public ServiceControl {
public:
    // Connects the transport; a failure releases it at once.
    explicit Connection(std::shared_ptr<ITransport> transport);

    // Refuses a command holding a line break before anything is sent.
    Response call(const std::string& command) const override;
    // The same exchange, handing back the reply text exactly as it was read
    // (status line, parameter lines, the final empty line), unparsed.
    std::string callText(const std::string& command) const;
    std::string id() const override;
    std::string version() const override;

private:
    std::string greeting;
    std::shared_ptr<ITransport> transport;
};

// A new session to "host" or "host:port".
std::shared_ptr<Connection> connect(const std::string& address);

} // namespace qzsp

#endif
