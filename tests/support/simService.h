#ifndef QZ_TESTS_SUPPORT_SIMSERVICE_H
#define QZ_TESTS_SUPPORT_SIMSERVICE_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A stand-in for the storage server's management service on loopback: it
// greets, records every command line byte for byte and answers from a script.
//
//   qztest::SimService service(qztest::ScriptTable()
//       .on("list", qztest::replyText(200, "OK", {{"id", "1"}}))
//       .on("stop", qztest::Reply("200 OK\r\n").then(50ms, "\r\n").thenClose()));
//   auto session = qzsp::connect(service.address());
//   ... session->call("list") ...
//   EXPECT_EQ(service.received(0), "list\r\n");
//
// A Script is any function of the line, so a test (or a richer simulation
// kept in a class) can hold state and answer differently over time.
namespace qztest {

using Millis = std::chrono::milliseconds;

// A banner that the service-information pattern accepts.
inline const std::string BANNER = "Storage Management Service v1.0.0 (Build 100, [x64], Test)";
inline const std::string DEFAULT_GREETING = BANNER + "\r\n\r\n";
// The same greeting behind the four-character escape sequence.
inline const std::string ESC_GREETING = "\x1b[0m" + DEFAULT_GREETING;

// The reply text "<status> <text>", one line per parameter, the empty line.
std::string replyText(int status, const std::string& text,
                      const std::vector<std::pair<std::string, std::string>>& params = {});

// What the service sends for one command (or as its greeting): chunks of raw
// bytes, each after its pause, then what it does with the connection.
struct Reply {
    enum class After {
        Serve,      // go on reading commands
        Close,      // close the connection
        HalfClose,  // stop sending (FIN) but go on reading and recording
    };
    struct Chunk {
        Millis pause;
        std::string bytes;
    };

    std::vector<Chunk> chunks;
    After after = After::Serve;

    Reply() = default;
    // Raw bytes sent at once.
    Reply(std::string bytes);
    Reply(const char* bytes);

    // "200 OK" and the empty line.
    static Reply ok();
    // Sends nothing: the command is never answered.
    static Reply stall();

    // Appends bytes sent after a pause.
    Reply& then(Millis pause, std::string bytes);
    Reply& thenClose();
    Reply& thenHalfClose();
};

// The script: from a received line (without its "\r\n") to the reply. It
// runs on the connection's thread.
using Script = std::function<Reply(const std::string& line)>;

// An ordered table of rules; the first rule whose command matches answers. A
// command matches a line equal to it or beginning with it and a blank. After
// the caller's rules come the defaults: "protocolversion" and "login" answer
// "200 OK"; anything else gets the fallback.
class ScriptTable {
public:
    ScriptTable& on(const std::string& command, Reply reply);
    ScriptTable& on(const std::string& command, Script script);
    ScriptTable& otherwise(Reply reply);

    Reply operator()(const std::string& line) const;

private:
    std::vector<std::pair<std::string, Script>> rules;
    Reply fallback = replyText(500, "Unknown command");
};

class SimService {
public:
    explicit SimService(Script script = ScriptTable(), Reply greeting = DEFAULT_GREETING);
    ~SimService();
    SimService(const SimService&) = delete;
    SimService& operator=(const SimService&) = delete;

    unsigned short port() const { return port_; }
    // "127.0.0.1:<port>", the address the library connects to.
    std::string address() const;

    size_t connectionCount() const;
    // The lines received on the n-th accepted connection (from 0), in order.
    std::vector<std::string> lines(size_t connection) const;
    // Every byte received on that connection.
    std::string received(size_t connection) const;
    // Waits until the connection has sent at least count lines.
    bool waitForLines(size_t connection, size_t count, Millis timeout) const;
    bool waitForConnections(size_t count, Millis timeout) const;

private:
    struct Peer;

    void acceptLoop();
    void serve(Peer& peer);
    Reply answer(const std::string& line) const;
    // False when the connection is to end.
    bool send(Peer& peer, const Reply& reply);
    bool sendAll(int fd, const std::string& bytes);
    // Sleeps, returns false when the service stops meanwhile.
    bool pause(Millis time);
    bool stopping() const;

    const Script script;
    const Reply greeting;
    int listenFd = -1;
    int wakeFds[2] = {-1, -1};
    unsigned short port_ = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stop = false;
    std::vector<std::unique_ptr<Peer>> peers;
    std::thread acceptor;
};

// A listener whose accept queue is full: a connect to it is never answered.
class FullListener {
public:
    FullListener();
    ~FullListener();
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    unsigned short port() const { return port_; }

private:
    int listenFd = -1;
    std::vector<int> fillers;
    unsigned short port_ = 0;
};

// A port that refuses connections: bound, so that no one else takes it
// meanwhile, but nobody listens on it.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    unsigned short port() const { return port_; }

private:
    unsigned short port_ = 0;
    int boundFd;
};

} // namespace qztest

#endif
