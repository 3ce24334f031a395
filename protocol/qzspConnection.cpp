#include "protocol/qzspConnection.h"

#include <stdexcept>
#include <utility>

#include "protocol/qzspArgGuard.h"
#include "protocol/qzspError.h"

namespace qzsp {

namespace {

// The constructor calls this while it initialises greeting, which is declared before transport, so
// the pointer is tested and used before it is moved from.
ITransport& checked(const std::shared_ptr<ITransport>& transport)
{
    if (!transport)
        throw std::invalid_argument("No transport");
    return *transport;
}

} // namespace

// When connect() throws, the transport goes with the argument and its socket is closed.
Connection::Connection(std::shared_ptr<ITransport> source, std::size_t parsedLimit)
    : greeting(checked(source).connect()), transport(std::move(source)), parsedLimit(parsedLimit)
{
}

Response Connection::call(const std::string& command) const
{
    return read(exchange(command));
}

std::string Connection::callText(const std::string& command) const
{
    std::string reply = exchange(command);
    (void)read(reply);
    return reply;
}

std::string Connection::exchange(const std::string& command) const
{
    single_line(command);
    return transport->request(command + END_OF_CMD);
}

Response Connection::read(std::string_view reply) const
{
    try {
        return Response(reply, parsedLimit);
    } catch (const ReplyTooLarge&) {
        // A service that answers so is not to be trusted with the next
        // command either.
        transport->abandon();
        throw;
    }
}

std::string Connection::id() const
{
    return transport->id();
}

std::string Connection::version() const
{
    const size_t begin = banner_offset(greeting);
    const size_t end = greeting.find(EOL, begin);
    // A greeting with no EOL after the banner's start yields everything from there on.
    return greeting.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

std::shared_ptr<Connection> connect(const std::string& address)
{
    return std::make_shared<Connection>(createTransport(address));
}

} // namespace qzsp
