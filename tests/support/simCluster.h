#ifndef QZ_TESTS_SUPPORT_SIMCLUSTER_H
#define QZ_TESTS_SUPPORT_SIMCLUSTER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "tests/support/simStorage.h"

// Storage nodes on loopback as the executable simulated service (qzsim)
// serves them, and the faults a long run against them meets.
namespace qztest {

// One StorageService per node, each on its own kernel-picked port, filled
// with the state of a small storage server (system information, interfaces
// 10.0.0.<n> and 172.16.0.<n> listening on port 3260 for HA channels,
// default storage pool, a disk).
class SimCluster {
public:
    explicit SimCluster(size_t nodes);

    size_t size() const { return nodes.size(); }
    StorageService& node(size_t index) { return *nodes.at(index); }
    // "127.0.0.1:<port>" of each node, in order.
    std::vector<std::string> addresses() const;

private:
    std::vector<std::unique_ptr<StorageService>> nodes;
};

// The state a fresh node starts with; index tells nodes apart (host
// addresses, device identifiers).
void seedNode(StorageService& node, size_t index);

// Faults a node meets now and then, picked per command by a seeded
// generator: a refusal before the command changes anything, a reply cut
// short by a closed connection, a malformed reply, or a reply trickled a byte
// at a time over a minute, at most 1000 bytes a second (the last three after
// the state has answered, so the change may have been made). The handshake
// is never disturbed, so a client can always connect again.
//
// A trickle holds a client for a whole receive time-out, so the plan picks
// only a fixed number of them. Beside the node it keeps a node that accepts
// connections but never greets, which a fixed number of connects meet.
class FaultPlan {
public:
    enum Kind : size_t { Refused, Cut, Malformed, Trickled, KINDS };

    // About one command in `every` meets a fault; at most `trickles` of them
    // a trickled reply. The first `silentConnects` asks of meetsSilentNode()
    // are told to connect to the silent node first.
    FaultPlan(std::uint32_t seed, unsigned every, size_t trickles = 0, size_t silentConnects = 0);
    // Installs the plan on the node (replacing its intercept and tamper hooks);
    // the plan must outlive the node or be removed with clear().
    void install(StorageService& node);
    static void clear(StorageService& node);

    size_t count(Kind kind) const { return counts[kind].load(); }
    size_t total() const;

    // "127.0.0.1:<port>" of the node that accepts connections and never greets.
    std::string silentAddress() const { return silent.address(); }
    // Whether the connect about to be made goes to the silent node first.
    bool meetsSilentNode();
    size_t silentConnectsMet() const { return silentMet.load(); }

private:
    // The kind of fault for the next command, or KINDS for none.
    Kind pick(const std::string& line);

    std::mutex mutex;
    std::mt19937 random;
    const unsigned every;
    size_t tricklesLeft;
    const size_t silentConnects;
    std::atomic<size_t> silentMet{0};
    std::atomic<size_t> counts[KINDS] = {};
    SimService silent{ScriptTable(), Reply::stall()};
};

} // namespace qztest

#endif
