/*
 * Plays a scripted TCP service on loopback. An acceptor thread gives each connection its own
 * thread, which sends the greeting, cuts the incoming bytes into lines and sends the script's
 * reply to each line in turn. One mutex guards the stop flag and the record of what arrived, and a
 * condition variable wakes tests that wait for it. Stopping takes two signals: the condition
 * variable ends pauses, and a byte in the wake pipe ends polls. Two further classes hold a port on
 * which a connect goes unanswered or is refused.
 */
#include "tests/support/simService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace qztest {

namespace {

// Upper bounds of the service's own waits, so that no test can hang on it.
constexpr int POLL_SLICE_MS = 100;
// Applies to each sendAll() call, so to one chunk and not to a whole reply.
constexpr auto SEND_LIMIT = std::chrono::seconds(30);

[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::system_category(), what);
}

sockaddr_in loopback(unsigned short port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A socket bound to 127.0.0.1 at a port the kernel picks.
int bindLoopback(unsigned short& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0)
        fail("socket");
    // Port 0 lets bind() choose a free port; getsockname() then writes the chosen one back into
    // addr.
    sockaddr_in addr = loopback(0);
    socklen_t size = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) < 0) {
        // Saved first, because close() may overwrite errno before the exception is built.
        const int err = errno;
        ::close(fd);
        throw std::system_error(err, std::system_category(), "bind");
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// A listening socket on 127.0.0.1 at a port the kernel picks.
int listenLoopback(int backlog, unsigned short& port)
{
    const int fd = bindLoopback(port);
    if (::listen(fd, backlog) < 0) {
        const int err = errno;
        ::close(fd);
        throw std::system_error(err, std::system_category(), "listen");
    }
    return fd;
}

} // namespace

std::string replyText(int status, const std::string& text,
                      const std::vector<std::pair<std::string, std::string>>& params)
{
    std::string reply = std::to_string(status) + " " + text + "\r\n";
    for (const auto& [name, value] : params)
        reply += name + "=\"" + value + "\"\r\n";
    return reply + "\r\n";
}

Reply::Reply(std::string bytes)
{
    chunks.push_back({Millis(0), std::move(bytes)});
}

Reply::Reply(const char* bytes) : Reply(std::string(bytes)) {}

Reply Reply::ok()
{
    return replyText(200, "OK");
}

Reply Reply::stall()
{
    // No chunks and After::Serve: nothing goes out, but the connection stays open and later lines
    // are still read.
    return Reply();
}

Reply& Reply::then(Millis pause, std::string bytes)
{
    chunks.push_back({pause, std::move(bytes)});
    return *this;
}

Reply& Reply::thenClose()
{
    after = After::Close;
    return *this;
}

Reply& Reply::thenHalfClose()
{
    after = After::HalfClose;
    return *this;
}

ScriptTable& ScriptTable::on(const std::string& command, Reply reply)
{
    return on(command, [reply](const std::string&) { return reply; });
}

ScriptTable& ScriptTable::on(const std::string& command, Script script)
{
    rules.emplace_back(command, std::move(script));
    return *this;
}

ScriptTable& ScriptTable::otherwise(Reply reply)
{
    fallback = std::move(reply);
    return *this;
}

Reply ScriptTable::operator()(const std::string& line) const
{
    // "stop" matches "stop" and "stop now" but not "stopped". A line shorter than the command
    // already fails the compare, so the character after the command is read only where there is
    // one.
    const auto matches = [&line](const std::string& command) {
        return line.compare(0, command.size(), command) == 0 &&
               (line.size() == command.size() || line[command.size()] == ' ');
    };
    for (const auto& [command, script] : rules) {
        if (matches(command))
            return script(line);
    }
    // Tried after the table's own rules, so a test can script the handshake itself, but
    // otherwise() does not change these two.
    if (matches("protocolversion") || matches("login"))
        return Reply::ok();
    return fallback;
}

// One accepted connection. Its thread writes received and lines while tests read them, so both
// need the service's mutex. Peers are held by pointer, so the reference that serve() works on
// survives growth of the vector, and they stay in it after the connection ends, so indexes and
// records remain valid.
struct SimService::Peer {
    int fd = -1;
    std::string received;
    std::vector<std::string> lines;
    std::thread thread;
};

SimService::SimService(Script script, Reply greeting) : script(std::move(script)), greeting(std::move(greeting))
{
    listenFd = listenLoopback(64, port_);
    if (::pipe2(wakeFds, O_NONBLOCK | O_CLOEXEC) < 0) {
        ::close(listenFd);
        fail("pipe");
    }
    // Started last, because the loop polls both the listening socket and the pipe from its first
    // round.
    acceptor = std::thread([this] { acceptLoop(); });
}

SimService::~SimService()
{
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so that a waiter cannot miss the notification between testing the
        // flag and going to sleep.
        stop = true;
    }
    changed.notify_all();
    // Never drained: every poll of the service sees it from now on.
    [[maybe_unused]] const ssize_t woken = ::write(wakeFds[1], "x", 1);
    // The acceptor goes first: only it adds peers, so after this join the list is fixed and can be
    // walked without the lock. The descriptors are closed once no thread polls them.
    acceptor.join();
    for (const auto& peer : peers)
        peer->thread.join();
    ::close(listenFd);
    ::close(wakeFds[0]);
    ::close(wakeFds[1]);
}

std::string SimService::address() const
{
    return "127.0.0.1:" + std::to_string(port_);
}

bool SimService::stopping() const
{
    std::lock_guard lock(mutex);
    return stop;
}

size_t SimService::connectionCount() const
{
    std::lock_guard lock(mutex);
    return peers.size();
}

std::vector<std::string> SimService::lines(size_t connection) const
{
    std::lock_guard lock(mutex);
    // A connection that has not been accepted yet reads like one that has sent nothing.
    return connection < peers.size() ? peers[connection]->lines : std::vector<std::string>();
}

std::string SimService::received(size_t connection) const
{
    std::lock_guard lock(mutex);
    return connection < peers.size() ? peers[connection]->received : std::string();
}

bool SimService::waitForLines(size_t connection, size_t count, Millis timeout) const
{
    std::unique_lock lock(mutex);
    // Gives the condition's final value: true at once if the lines are already there, false if the
    // time runs out first.
    return changed.wait_for(lock, timeout, [&] {
        return connection < peers.size() && peers[connection]->lines.size() >= count;
    });
}

bool SimService::waitForConnections(size_t count, Millis timeout) const
{
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return peers.size() >= count; });
}

bool SimService::pause(Millis time)
{
    std::unique_lock lock(mutex);
    // New lines and connections notify the same variable; the predicate then sends the wait back
    // for the remaining time. A true result means stop, hence the negation.
    return !changed.wait_for(lock, time, [this] { return stop; });
}

void SimService::acceptLoop()
{
    while (!stopping()) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
        // A timeout, an interrupted poll and a bare wake-up all lead back to the stop check.
        if (::poll(fds, 2, POLL_SLICE_MS) <= 0 || !(fds[0].revents & POLLIN))
            continue;
        // Non-blocking, so that neither recv() nor send() can hold the connection's thread when
        // the service stops.
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Chunks go out when the script says, not when an acknowledgement comes.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard lock(mutex);
        // The stop may have come since the loop's check. Testing again under the lock ensures that
        // no peer joins the list afterwards.
        if (stop) {
            ::close(fd);
            break;
        }
        auto& peer = *peers.emplace_back(std::make_unique<Peer>());
        peer.fd = fd;
        peer.thread = std::thread([this, &peer] { serve(peer); });
        changed.notify_all();
    }
}

bool SimService::sendAll(int fd, const std::string& bytes)
{
    const auto deadline = std::chrono::steady_clock::now() + SEND_LIMIT;
    size_t done = 0;
    while (done < bytes.size()) {
        // Without MSG_NOSIGNAL, sending to a client that has gone would raise SIGPIPE and could
        // end the test process.
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent > 0) {
            done += static_cast<size_t>(sent);
            continue;
        }
        // EAGAIN means that the socket's send buffer is full; the poll below waits until it has
        // room again.
        if (sent < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFds[0], POLLIN, 0}};
        ::poll(fds, 2, POLL_SLICE_MS);
        if (stopping() || std::chrono::steady_clock::now() > deadline)
            return false;
    }
    return true;
}

bool SimService::send(Peer& peer, const Reply& reply)
{
    for (const auto& chunk : reply.chunks) {
        if (chunk.pause.count() > 0 && !pause(chunk.pause))
            return false;
        if (!sendAll(peer.fd, chunk.bytes))
            return false;
    }
    switch (reply.after) {
    case Reply::After::Serve:
        return true;
    case Reply::After::HalfClose:
        ::shutdown(peer.fd, SHUT_WR);
        return true;
    case Reply::After::Close:
        return false;
    }
    return false;
}

Reply SimService::answer(const std::string& line) const
{
    // A failing script must not take the test process down with its thread.
    try {
        return script(line);
    } catch (const std::exception& e) {
        return replyText(500, std::string("Script failed: ") + e.what());
    }
}

void SimService::serve(Peer& peer)
{
    std::string pending;
    // A greeting that ends in Close, or cannot be sent, means that no command is read.
    bool open = send(peer, greeting);
    while (open && !stopping()) {
        pollfd fds[2] = {{peer.fd, POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
        // Hang-ups and errors go on to recv() as well, which reports them and so ends the loop.
        if (::poll(fds, 2, POLL_SLICE_MS) <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buffer[4096];
        const ssize_t count = ::recv(peer.fd, buffer, sizeof buffer, 0);
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (count <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(count));
        std::vector<std::string> complete;
        // Takes out the complete lines and keeps the rest for the next read: "list\r\nst" gives
        // "list" and leaves "st" pending. A "\r\n" split between two reads is found once its
        // second half arrives.
        for (size_t end; (end = pending.find("\r\n")) != std::string::npos; pending.erase(0, end + 2))
            complete.push_back(pending.substr(0, end));
        {
            // Recorded before any answer goes out, so a test that has its reply also finds the
            // command here. Lines that came in the same read as one whose reply closes the
            // connection are recorded but not answered.
            std::lock_guard lock(mutex);
            peer.received.append(buffer, static_cast<size_t>(count));
            peer.lines.insert(peer.lines.end(), complete.begin(), complete.end());
        }
        changed.notify_all();
        for (const auto& line : complete) {
            open = send(peer, answer(line));
            if (!open)
                break;
        }
    }
    ::close(peer.fd);
}

FullListener::FullListener()
{
    // Even with a backlog of 0 the kernel may queue a connection, hence the repeated attempts
    // below.
    listenFd = listenLoopback(0, port_);
    // Connect until one attempt is left unanswered: from then on the queue
    // is full and every further connect waits in vain.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0)
            fail("socket");
        fillers.push_back(fd);
        const sockaddr_in addr = loopback(port_);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            continue;
        if (errno != EINPROGRESS)
            fail("connect");
        // Becoming writable means that the attempt was settled, so the next one is tried; 300 ms
        // without an event means that it is the unanswered one.
        pollfd entry{fd, POLLOUT, 0};
        if (::poll(&entry, 1, 300) == 0)
            return;
    }
    throw std::runtime_error("The accept queue does not fill");
}

FullListener::~FullListener()
{
    for (const int fd : fillers)
        ::close(fd);
    ::close(listenFd);
}

// bindLoopback() writes port_ while boundFd is being initialised. This relies on port_ being
// declared before boundFd: in the other order, its initial 0 would overwrite the port.
ClosedPort::ClosedPort() : boundFd(bindLoopback(port_)) {}

ClosedPort::~ClosedPort()
{
    ::close(boundFd);
}

} // namespace qztest
