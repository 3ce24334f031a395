#ifndef QZ_TRANSPORT_QZTPSOCKET_H
#define QZ_TRANSPORT_QZTPSOCKET_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include <sys/time.h>

namespace qztp {

// Longest reply gathered while waiting for its terminator: a peer that goes
// on sending without one must not grow the client's memory until it dies.
// The reply buffer never holds more, nor reserves more.
inline constexpr std::size_t MAX_REPLY_SIZE = std::size_t(256) << 20;
// Least growth of an unfinished reply within each window of the receive
// timeout: a peer that trickles its reply cannot keep an exchange open for
// long, while any real network's rate is far above it.
inline constexpr std::size_t MIN_REPLY_PROGRESS = std::size_t(64) << 10;

namespace detail {

using Clock = std::chrono::steady_clock;

// Where a reply's bytes come from: one read into buf of at most len bytes
// (0 when the peer has closed; failures, a timeout included, throw
// qztp::Exception), the count of bytes that are ready to be read at once, a
// wait until the given deadline (Clock::time_point::max() for none) for
// bytes (or the peer's close) to read, false when the time ran out, and the
// clock that the deadlines are taken from.
struct ReplySource {
    std::function<int(char* buf, int len)> read;
    std::function<int()> pending;
    std::function<bool(Clock::time_point deadline)> wait;
    std::function<Clock::time_point()> now;
};

// Reads until a read after which nothing is pending holds the terminator;
// every read but those of bytes known to be pending waits first. A reply
// that reaches limit with bytes still pending, or without the terminator,
// fails with "Endless response", as does a timed-out condition after part
// of the reply has come. Within every window (none when it is 0) the reply
// is complete or has grown by MIN_REPLY_PROGRESS bytes, else it fails as a
// receive timeout does (EAGAIN, "Failed to receive data").
std::string gather_reply(const ReplySource& source, const std::string& terminator, std::size_t limit,
                         std::chrono::milliseconds window);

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
    // Sends every byte of data. Each wait for room lasts the send timeout
    // at most, signals or not; its end fails with EAGAIN.
    void send(const std::string& data) const;
    // One read of at most len bytes; buf must hold len + 1 bytes (a NUL
    // follows the bytes read). 0 means the peer has closed. Waits the
    // receive timeout at most, signals or not; its end fails with EAGAIN.
    int receive(char* buf, int len, int flags) const;
    int get_pending_data_size() const;
    // Reads until a read after which nothing is pending holds the terminator;
    // returns everything read, terminator and later bytes included. A reply
    // that reaches MAX_REPLY_SIZE bytes with more pending, or without the
    // terminator, fails with "Endless response". The receive timeout bounds
    // the whole reply, not each read: within each such window it must be
    // complete or grow by MIN_REPLY_PROGRESS bytes.
    std::string receive(const std::string& terminator) const;

    void set_non_blocking(bool on);
    // Also the window of the progress rule of receive(terminator). 0 for
    // none, as on the platform.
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
    // Waits until the deadline for the poll events; false when the time ran
    // out. Failures throw with the given text.
    bool wait_ready(short events, detail::Clock::time_point deadline, const char* failure) const;

    int fd_ = -1;
    // The timeouts last set, 0 for none.
    unsigned int rcvTimeoutMs_ = 0;
    unsigned int sndTimeoutMs_ = 0;
};

} // namespace qztp

#endif
