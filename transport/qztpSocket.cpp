#include "transport/qztpSocket.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "log/mlog.h"
#include "transport/qztpError.h"

namespace qztp {

namespace {

// A literal, not a std::string: sockets may be closed while statics are torn down.
constexpr char MODULE[] = "QZTP";

// Room for one read plus the NUL that receive() writes behind it.
constexpr int READ_BUFFER_SIZE = 16384;

bool is_condition(int err, std::errc condition)
{
    return std::error_code(err, std::system_category()) == condition;
}

using Clock = detail::Clock;

// The end of a wait of ms from now; none (Clock::time_point::max()) for 0,
// which the platform's timeouts take as no timeout.
Clock::time_point deadline_after(unsigned int ms)
{
    return ms == 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(ms);
}

// Waits for the entry's events until the deadline (Clock::time_point::max()
// for none); returns poll's count, 0 when the time ran out. A signal only
// resumes the wait for the time left, so no handler that runs, however
// often, stretches it. A failed wait, or a descriptor that is not open,
// throws with the caller's text.
int poll_until(pollfd& entry, Clock::time_point deadline, const char* failure)
{
    if (entry.fd < 0)
        throw Exception(EBADF, failure);
    int ready;
    for (;;) {
        int timeoutMs = -1;
        if (deadline != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            // poll takes an int of milliseconds: a longer wait goes on in turns.
            timeoutMs = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
        }
        ready = ::poll(&entry, 1, timeoutMs);
        if (ready > 0 || (ready == 0 && Clock::now() >= deadline))
            break;
        if (ready < 0 && last_error() != EINTR)
            break;
    }
    if (ready < 0)
        throw Exception(last_error(), failure);
    if (entry.revents & POLLNVAL)
        throw Exception(EBADF, failure);
    return ready;
}

// Waits up to ms (at most INT_MAX) for the entry's events, as poll_until does.
int poll_for(pollfd& entry, long ms, const char* failure)
{
    const long waitMs = std::clamp<long>(ms, 0, INT_MAX);
    return poll_until(entry, Clock::now() + std::chrono::milliseconds(waitMs), failure);
}

// Appends count bytes, which fit within the limit. The buffer grows by
// doubling as usual but never reserves more than the limit, which the
// string's own growth would pass by up to twice; once it could not double
// again within the limit it goes to the limit at once, rather than copying
// nearly all of it once more for the last few reads.
void append_within(std::string& reply, const char* bytes, size_t count, size_t limit)
{
    const size_t needed = reply.size() + count;
    if (needed > reply.capacity()) {
        const size_t doubled = std::max(needed, 2 * reply.capacity());
        // reserve() on a grown string may round up to twice its capacity;
        // a fresh one reserves what it is asked for.
        std::string grown;
        grown.reserve(doubled > limit / 2 ? limit : doubled);
        grown.append(reply);
        reply.swap(grown);
    }
    reply.append(bytes, count);
}

// The progress rule of one reply: the time by which it must have grown by
// MIN_REPLY_PROGRESS bytes more than at the start of the current window.
class ProgressWindow {
public:
    ProgressWindow(detail::Clock::time_point start, std::chrono::milliseconds window)
        : window(window), deadline(window.count() > 0 ? start + window : detail::Clock::time_point::max())
    {
    }

    // A reply that has made its progress starts a new window.
    void grew(size_t size, detail::Clock::time_point now)
    {
        if (size - base < MIN_REPLY_PROGRESS)
            return;
        base = size;
        if (window.count() > 0)
            deadline = now + window;
    }

    // Waits for more bytes until the window ends; past it the exchange fails
    // as a receive timeout does.
    void await(const detail::ReplySource& source) const
    {
        if (!source.wait(deadline))
            throw Exception(EAGAIN, "Failed to receive data");
    }

private:
    const std::chrono::milliseconds window;
    detail::Clock::time_point deadline;
    size_t base = 0;
};

} // namespace

timeval to_timeval(unsigned int ms)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return tv;
}

Socket::Socket()
{
    // Close-on-exec: a program the host application starts must never
    // inherit an authenticated management connection.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd_ < 0)
        throw Exception(last_error(), "Failed to create socket");
}

Socket::~Socket()
{
    close_logged();
}

Socket::Socket(Socket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), rcvTimeoutMs_(std::exchange(other.rcvTimeoutMs_, 0)),
      sndTimeoutMs_(std::exchange(other.sndTimeoutMs_, 0))
{
}

Socket& Socket::operator=(Socket&& other) noexcept
{
    if (this != &other) {
        close_logged();
        fd_ = std::exchange(other.fd_, -1);
        rcvTimeoutMs_ = std::exchange(other.rcvTimeoutMs_, 0);
        sndTimeoutMs_ = std::exchange(other.sndTimeoutMs_, 0);
    }
    return *this;
}

int Socket::connect(unsigned long addrNetOrder, unsigned short portHostOrder)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(portHostOrder);
    addr.sin_addr.s_addr = static_cast<in_addr_t>(addrNetOrder);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
        return 0;
    return last_error();
}

void Socket::send(const std::string& data) const
{
    const char* rest = data.data();
    size_t left = data.size();
    // The waits for room, not the platform's send timeout, bound the send:
    // a signal would restart that timeout in full. As with the platform's
    // timeout, bytes taken in start the wait anew.
    Clock::time_point deadline = deadline_after(sndTimeoutMs_);
    while (left > 0) {
        const ssize_t sent = ::send(fd_, rest, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            const int err = last_error();
            if (err == EAGAIN || err == EWOULDBLOCK) {
                if (!wait_ready(POLLOUT, deadline, "Failed to send data"))
                    throw Exception(EAGAIN, "Failed to send data");
            } else if (err != EINTR) {
                throw Exception(err, "Failed to send data");
            }
            continue;
        }
        rest += sent;
        left -= static_cast<size_t>(sent);
        deadline = deadline_after(sndTimeoutMs_);
    }
}

int Socket::receive(char* buf, int len, int flags) const
{
    // The wait, not the platform's receive timeout, bounds the read: a
    // signal would restart that timeout in full. The read itself never blocks.
    const Clock::time_point deadline = deadline_after(rcvTimeoutMs_);
    for (;;) {
        if (!wait_ready(POLLIN, deadline, "Failed to receive data"))
            throw Exception(EAGAIN, "Failed to receive data");
        const ssize_t count = ::recv(fd_, buf, static_cast<size_t>(len), flags | MSG_DONTWAIT);
        if (count >= 0) {
            buf[count] = '\0';
            return static_cast<int>(count);
        }
        const int err = last_error();
        if (err != EINTR && err != EAGAIN && err != EWOULDBLOCK)
            throw Exception(err, "Failed to receive data");
    }
}

int Socket::get_pending_data_size() const
{
    int pending = 0;
    if (::ioctl(fd_, FIONREAD, &pending) < 0)
        throw Exception(last_error(), "Failed to get pending data");
    return pending;
}

namespace detail {

std::string gather_reply(const ReplySource& source, const std::string& terminator, std::size_t limit,
                         std::chrono::milliseconds window)
{
    std::string reply;
    // Bytes before this offset have been searched already; the terminator
    // may still begin up to its length minus one before it.
    size_t searched = 0;
    char buffer[READ_BUFFER_SIZE];
    ProgressWindow progress(source.now(), window);
    // A connection the platform gives up in the middle of a reply is an
    // endless reply rather than a plain read failure.
    const auto translated = [&reply](const Exception& e) {
        if (!reply.empty() && e.code() == std::errc::timed_out)
            return Exception(std::errc::bad_message, "Endless response");
        return e;
    };
    int pending = 0;
    for (;;) {
        try {
            // Bytes known to be pending are read at once; others, the first
            // ones included, must come before the window ends.
            if (pending <= 0)
                progress.await(source);
            // Never more than the room left, so that the reply stays within the limit.
            const size_t room = limit - reply.size();
            const int count = source.read(buffer, static_cast<int>(std::min<size_t>(READ_BUFFER_SIZE - 1, room)));
            if (count == 0)
                throw Exception(ECONNRESET, "Connection closed by peer");
            append_within(reply, buffer, static_cast<size_t>(count), limit);
            progress.grew(reply.size(), source.now());
            pending = source.pending();
        } catch (const Exception& e) {
            throw translated(e);
        }
        // Bytes still pending at the limit are this reply's too: returning
        // without them would hand them to the next command as its reply.
        const bool full = reply.size() >= limit;
        if (pending <= 0) {
            const size_t overlap = terminator.empty() ? 0 : terminator.size() - 1;
            const size_t from = searched > overlap ? searched - overlap : 0;
            if (reply.find(terminator, from) != std::string::npos)
                return reply;
            searched = reply.size();
        }
        if (full)
            throw Exception(std::errc::bad_message, "Endless response");
    }
}

} // namespace detail

std::string Socket::receive(const std::string& terminator) const
{
    const detail::ReplySource source{
        [this](char* buf, int len) { return receive(buf, len, 0); },
        [this] { return get_pending_data_size(); },
        [this](detail::Clock::time_point deadline) { return wait_ready(POLLIN, deadline, "Failed to receive data"); },
        [] { return detail::Clock::now(); },
    };
    return detail::gather_reply(source, terminator, MAX_REPLY_SIZE, std::chrono::milliseconds(rcvTimeoutMs_));
}

bool Socket::wait_ready(short events, detail::Clock::time_point deadline, const char* failure) const
{
    pollfd entry{};
    entry.fd = fd_;
    entry.events = events;
    // The call that follows reports a close or an error itself.
    return poll_until(entry, deadline, failure) > 0;
}

void Socket::set_non_blocking(bool on)
{
    const int flags = ::fcntl(fd_, F_GETFL, 0);
    if (flags < 0)
        throw Exception(last_error(), "Failed to get socket flags");
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(fd_, F_SETFL, wanted) < 0)
        throw Exception(last_error(), "Failed to change blocking mode");
}

void Socket::set_rcv_timeout(unsigned int ms)
{
    const timeval tv = to_timeval(ms);
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0)
        throw Exception(last_error(), "Failed to change recv timeout");
    rcvTimeoutMs_ = ms;
}

void Socket::set_snd_timeout(unsigned int ms)
{
    const timeval tv = to_timeval(ms);
    if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) < 0)
        throw Exception(last_error(), "Failed to change send timeout");
    sndTimeoutMs_ = ms;
}

int Socket::getopt(int name, void* value, unsigned int len) const
{
    socklen_t size = len;
    if (::getsockopt(fd_, SOL_SOCKET, name, value, &size) < 0)
        throw Exception(last_error(), "Failed to get socket option");
    return 0;
}

int Socket::get_error() const
{
    int err = 0;
    getopt(SO_ERROR, &err, sizeof err);
    return err;
}

int Socket::get_rcvbuf() const
{
    int size = 0;
    getopt(SO_RCVBUF, &size, sizeof size);
    return size;
}

int Socket::select(SelectFlags interest, long ms)
{
    // poll rather than fd_set: descriptors of any number are safe.
    pollfd entry{};
    entry.fd = fd_;
    entry.events = POLLPRI;
    if (interest & Read)
        entry.events |= POLLIN;
    if (interest & Write)
        entry.events |= POLLOUT;

    if (poll_for(entry, ms, "Select socket failed") == 0)
        return 0;

    // As with select(): an error or hang-up makes the socket readable and
    // writable, so a failed connect is reported as finished.
    const short done = POLLERR | POLLHUP;
    int bits = 0;
    if ((interest & Read) && (entry.revents & (POLLIN | done)))
        bits |= Read;
    if ((interest & Write) && (entry.revents & (POLLOUT | done)))
        bits |= Write;
    if (entry.revents & POLLPRI) {
        const int err = get_error();
        // Urgent data leaves no pending error; still never report error 0.
        throw Exception(err != 0 ? err : EPROTO, "Socket error");
    }
    return bits;
}

void Socket::shutdown() const noexcept
{
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

void Socket::close()
{
    if (fd_ < 0)
        return;
    const int shutdownError = ::shutdown(fd_, SHUT_RDWR) == 0 ? 0 : last_error();
    const int closed = ::close(fd_);
    const int closeError = last_error();
    // The descriptor is gone whatever close() returned; retrying could close
    // a descriptor that another thread has been given meanwhile.
    fd_ = -1;
    if (shutdownError != 0 && !is_condition(shutdownError, std::errc::not_connected))
        mlog::Write(MODULE, mlog::ERROR, "Shutdown socket: %s", std::generic_category().message(shutdownError).c_str());
    if (closed != 0)
        throw Exception(closeError, "Close socket error");
}

void Socket::close_logged() noexcept
{
    try {
        close();
    } catch (const Exception& e) {
        try {
            mlog::Write(MODULE, mlog::ERROR, "%s", e.what());
        } catch (...) {
        }
    } catch (...) {
    }
}

} // namespace qztp
