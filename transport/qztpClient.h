#ifndef QZ_TRANSPORT_QZTPCLIENT_H
#define QZ_TRANSPORT_QZTPCLIENT_H

#include <mutex>
#include <string>
#include <vector>

#include "transport/qztpSocket.h"

namespace qztp {

// One TCP connection to the management service: connect with a bounded wait
// per address, the greeting, then one request at a time.
class Client {
public:
    // Also the window within which the greeting and every reply must be
    // complete or have grown by MIN_REPLY_PROGRESS bytes.
    static constexpr unsigned int RCV_TIMEOUT_MS = 20000;
    static constexpr unsigned int SND_TIMEOUT_MS = 10000;
    static constexpr long CONNECT_WAIT_MS = 5000;
    inline static const std::string TERMINATOR = "\r\n\r\n";

    // The waits of one connection; every caller but a test takes the defaults.
    struct Timeouts {
        unsigned int receiveMs = RCV_TIMEOUT_MS;
        unsigned int sendMs = SND_TIMEOUT_MS;
        // For each address.
        long connectWaitMs = CONNECT_WAIT_MS;
    };

    Client(const std::string& host, unsigned short port);
    Client(const std::string& host, unsigned short port, const Timeouts& timeouts);

    // Resolves, connects and returns the greeting as received.
    std::string connect();
    // Sends the command as given (line end included) and returns the reply.
    // Once an exchange has failed the connection is out of step with the
    // service, so every later request fails at once.
    std::string request(const std::string& command) const;
    // Leaves the connection as a failed exchange does, for a reply that the
    // caller could not take.
    void abandon() const;
    // host:port, the host as given.
    std::string id() const;

private:
    void prepare_socket();
    // The addresses of a host name, in the resolver's order.
    std::vector<unsigned long> resolve() const;
    // Connects to the first address that answers in time; returns it.
    unsigned long connect_any(const std::vector<unsigned long>& addresses);
    // Shuts the socket down after a failed exchange.
    void mark_broken() const;

    Socket socket;
    mutable std::mutex mutex;
    unsigned long address = 0;
    std::string host;
    unsigned short port;
    mutable bool broken = false;
    const Timeouts timeouts;
};

} // namespace qztp

#endif
