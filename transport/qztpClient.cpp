#include "transport/qztpClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "log/mlog.h"
#include "transport/qztpError.h"

namespace qztp {

namespace {

constexpr char MODULE[] = "QZTP";

std::string ip2str(unsigned long addrNetOrder)
{
    in_addr addr{};
    addr.s_addr = static_cast<in_addr_t>(addrNetOrder);
    char text[32];
    if (::inet_ntop(AF_INET, &addr, text, sizeof text) == nullptr)
        throw Exception(last_error(), "ntop");
    return text;
}

// Returns true and the address when host is a dotted IPv4 address.
bool parse_dotted(const std::string& host, unsigned long& addrNetOrder)
{
    in_addr addr{};
    if (::inet_pton(AF_INET, host.c_str(), &addr) != 1)
        return false;
    addrNetOrder = addr.s_addr;
    return true;
}

std::string join_addresses(const std::vector<unsigned long>& addresses)
{
    std::string text;
    for (const unsigned long addr : addresses) {
        if (!text.empty())
            text += ", ";
        text += ip2str(addr);
    }
    return text;
}

} // namespace

Client::Client(const std::string& host, unsigned short port) : Client(host, port, Timeouts{}) {}

Client::Client(const std::string& host, unsigned short port, const Timeouts& timeouts)
    : host(host), port(port), timeouts(timeouts)
{
    prepare_socket();
}

void Client::prepare_socket()
{
    socket.set_rcv_timeout(timeouts.receiveMs);
    socket.set_snd_timeout(timeouts.sendMs);
}

std::string Client::id() const
{
    return host + ":" + std::to_string(port);
}

std::vector<unsigned long> Client::resolve() const
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type the resolver may list the same address once per type, and
    // connect_any() would try it repeatedly.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    // Cleared so that a stale errno from an earlier call isn't reported as the cause of a failed
    // lookup.
    errno = 0;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        // The resolver reports through its return code; errno may be 0.
        const int err = last_error();
        throw Exception(err != 0 ? err : EHOSTUNREACH, "Bad host '" + host + "'");
    }
    // Frees the list even if push_back or logging throws.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    std::vector<unsigned long> addresses;
    for (const addrinfo* info = found; info != nullptr; info = info->ai_next) {
        if (info->ai_family == AF_INET)
            addresses.push_back(reinterpret_cast<const sockaddr_in*>(info->ai_addr)->sin_addr.s_addr);
    }
    if (mlog::GetLevel() == mlog::DEBUG)
        mlog::Write(MODULE, mlog::DEBUG, "'%s' has been resolved to [%s]", host.c_str(),
                    join_addresses(addresses).c_str());
    return addresses;
}

unsigned long Client::connect_any(const std::vector<unsigned long>& addresses)
{
    bool first = true;
    for (const unsigned long addr : addresses) {
        if (!first) {
            // Each address gets an attempt of its own on a fresh socket.
            socket.close();
            socket = Socket();
            prepare_socket();
            socket.set_non_blocking(true);
        }
        first = false;
        const int err = socket.connect(addr, port);
        if (err == 0)
            return addr;
        if (err != EINPROGRESS)
            throw Exception(err, "Connect " + id());
        if (socket.select(Socket::Write, timeouts.connectWaitMs) != 0)
            return addr;
    }
    throw Exception(std::errc::timed_out, "Connect " + id());
}

std::string Client::connect()
{
    std::lock_guard lock(mutex);
    try {
        socket.set_non_blocking(true);
        unsigned long dotted = 0;
        const bool isDotted = parse_dotted(host, dotted);
        const unsigned long reached = connect_any(isDotted ? std::vector<unsigned long>{dotted} : resolve());
        if (const int err = socket.get_error(); err != 0)
            throw Exception(err, "Connect " + id());
        address = reached;
        const std::string of = isDotted ? "" : "of '" + host + "'";
        mlog::Write(MODULE, mlog::INFO, "Connected to %s %s", ip2str(address).c_str(), of.c_str());
        // Back to blocking before the read, or receive() would fail with EAGAIN whenever the
        // greeting hasn't arrived yet.
        socket.set_non_blocking(false);
        return socket.receive(TERMINATOR);
    } catch (...) {
        mark_broken();
        throw;
    }
}

std::string Client::request(const std::string& command) const
{
    std::lock_guard lock(mutex);
    if (broken)
        throw Exception(std::errc::not_connected, "Connection is broken");
    try {
        socket.send(command);
        return socket.receive(TERMINATOR);
    } catch (...) {
        // A late reply would be taken as the answer to the next command.
        mark_broken();
        throw;
    }
}

void Client::abandon() const
{
    std::lock_guard lock(mutex);
    mark_broken();
}

// Callers hold the mutex, which guards the flag.
void Client::mark_broken() const
{
    broken = true;
    socket.shutdown();
}

} // namespace qztp
