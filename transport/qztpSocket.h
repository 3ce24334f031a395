#ifndef QZ_TRANSPORT_QZTPSOCKET_H
#define QZ_TRANSPORT_QZTPSOCKET_H

#include <cstddef>
#include <functional>
#include <string>

#include <sys/time.h>

namespace qztp {

// Longest reply gathered while waiting for its terminator: a peer that goes
// on sending without one must not grow the client's memory until it dies.
inline constexpr std::size_t MAX_REPLY_SIZE = std::size_t(1) << 30;

namespace detail {

// Where a reply's bytes come from: one read into buf of at most len bytes
// (0 when the peer has closed; failures throw qztp::Exception), and the
// count of bytes that are ready to be read at once.
struct ReplySource {
    std::function<int(char* buf, int len)> read;
    std::function<int()> pending;
};

// Reads until a read after which nothing is pending holds the terminator;
// a reply that passes limit without it fails with "Endless response", as
// does a timeout after part of the reply has come.
std::string gather_reply(const ReplySource& source, const std::string& terminator, std::size_t limit);

} // namespace detail

// The timeval of a socket timeout: whole seconds and the rest in microseconds.
timeval to_timeval(unsigned int ms);

// One IPv4 TCP socket. Every failing platform call throws qztp::Exception
// with the error number and a fixed text; connect() reports instead.
class Socket {
public:
    // Interest and result bits of select().
    enum SelectFlags : int { Read = 1, Write = 2 };

    Socket();
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    // Moving hands the descriptor over; the target closes its own first.
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;

    // Address in network byte order, port in host order; 0 or the error number.
    int connect(unsigned long addrNetOrder, unsigned short portHostOrder);
    // Sends every byte of data.
    void send(const std::string& data) const;
    // One read of at most len bytes; buf must hold len + 1 bytes (a NUL
    // follows the bytes read). 0 means the peer has closed.
    int receive(char* buf, int len, int flags) const;
    int get_pending_data_size() const;
    // Reads until a read after which nothing is pending holds the terminator;
    // returns everything read, terminator and later bytes included. More
    // than MAX_REPLY_SIZE bytes without it fail with "Endless response".
    std::string receive(const std::string& terminator) const;

    void set_non_blocking(bool on);
    void set_rcv_timeout(unsigned int ms);
    void set_snd_timeout(unsigned int ms);
    int getopt(int name, void* value, unsigned int len) const;
    int get_error() const;
    int get_rcvbuf() const;

    // Waits up to ms for the asked readiness; returns the ready bits, 0 on
    // timeout. A connect that has finished, well or not, shows as writable.
    int select(SelectFlags interest, long ms);

    // Stops both directions and keeps the descriptor; never fails.
    void shutdown() const noexcept;
    // Shuts down and releases the descriptor; nothing on a closed socket.
    void close();

    int fd() const { return fd_; }

private:
    // close() for the destructor and move-assignment: logs instead of throwing.
    void close_logged() noexcept;

    int fd_ = -1;
};

} // namespace qztp

#endif
