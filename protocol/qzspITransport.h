#ifndef QZ_PROTOCOL_QZSPITRANSPORT_H
#define QZ_PROTOCOL_QZSPITRANSPORT_H

#include <memory>
#include <string>

namespace qzsp {

// The byte pipe under a session. The non-virtual connect() and request()
// log the traffic, secrets masked, around the virtual implementation.
class ITransport {
public:
    virtual ~ITransport() = default;
    virtual std::string id() const = 0;

    // Connects and returns the greeting unchanged.
    std::string connect();
    // Sends one command (line end included) and returns the raw reply.
    std::string request(const std::string& command) const;
    // Breaks the connection off after a reply its reader refused: every
    // later request fails at once, as after a failed exchange.
    virtual void abandon() const = 0;

protected:
    virtual std::string do_connect() = 0;
    virtual std::string do_request(const std::string& command) const = 0;
};

inline constexpr unsigned short DEFAULT_PORT = 3261;

// An unconnected TCP transport for "host" or "host:port" (default port 3261),
// split at the last colon. A port that is not a decimal number from 1 to
// 65535 throws qzsp::Exception with std::errc::invalid_argument, naming the
// port, before anything is set up.
std::shared_ptr<ITransport> createTransport(const std::string& address);

// Where the banner begins in a greeting: after a leading escape sequence
// (0x1B and three more characters), when there is one.
size_t banner_offset(const std::string& greeting);

// The logged forms of a command and of a reply: secret values become "***".
std::string mask_command(const std::string& command);
std::string mask_reply(const std::string& reply);

} // namespace qzsp

#endif
