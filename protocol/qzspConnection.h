#ifndef QZ_PROTOCOL_QZSPCONNECTION_H
#define QZ_PROTOCOL_QZSPCONNECTION_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "protocol/qzsp.h"
#include "protocol/qzspITransport.h"

namespace qzsp {

inline const std::string END_OF_CMD = "\r\n";

// A connected session: the greeting and the transport it came through.
class Connection : public ServiceControl {
public:
    // Connects the transport; a failure releases it at once. Replies whose
    // records would take more than parsedLimit bytes are refused.
    explicit Connection(std::shared_ptr<ITransport> transport, std::size_t parsedLimit = MAX_PARSED_REPLY_SIZE);

    // Refuses a command holding a line break before anything is sent. A
    // reply too large to read (ReplyTooLarge) leaves the session broken, as
    // a failed exchange does: every later command fails at once.
    Response call(const std::string& command) const override;
    // The same exchange, handing back the reply text exactly as it was read
    // (status line, parameter lines, the final empty line), once it reads
    // as a reply.
    std::string callText(const std::string& command) const;
    std::string id() const override;
    std::string version() const override;

private:
    std::string exchange(const std::string& command) const;
    Response read(std::string_view reply) const;

    std::string greeting;
    std::shared_ptr<ITransport> transport;
    std::size_t parsedLimit;
};

// A new session to "host" or "host:port".
std::shared_ptr<Connection> connect(const std::string& address);

} // namespace qzsp

#endif
