#include "tests/support/simCluster.h"

#include <algorithm>

namespace qztest {

namespace {

// The fault a command meets, chosen by the intercept and carried out by the
// tamper hook; both run on the connection's thread for the same line.
thread_local FaultPlan::Kind pendingFault = FaultPlan::KINDS;

bool isHandshake(const std::string& line)
{
    return line.rfind("protocolversion ", 0) == 0 || line.rfind("login ", 0) == 0;
}

std::string bytesOf(const Reply& reply)
{
    std::string bytes;
    for (const auto& chunk : reply.chunks)
        bytes += chunk.bytes;
    return bytes;
}

// The first half of the reply's bytes, then the connection goes.
Reply cutShort(const Reply& reply)
{
    const std::string bytes = bytesOf(reply);
    return Reply(bytes.substr(0, bytes.size() / 2)).thenClose();
}

// Three times a client's receive time-out: a client that waits for as long as
// bytes keep coming is still waiting when it should have given up.
constexpr Millis TRICKLE_SPAN(60000);

// The reply's bytes one at a time, spread over the span but never faster
// than one a millisecond, so that no receive window sees much of it.
Reply trickled(const Reply& reply)
{
    const std::string bytes = bytesOf(reply);
    const auto count = static_cast<Millis::rep>(std::max<size_t>(bytes.size(), 1));
    const Millis pause = std::max(Millis(1), TRICKLE_SPAN / count);
    Reply slow;
    for (const char byte : bytes)
        slow.then(pause, std::string(1, byte));
    slow.after = reply.after;
    return slow;
}

// The service's root of its local disks in the paths of its file browser.
const std::string DISKS_ROOT = "My Computer\\";

} // namespace

SimCluster::SimCluster(size_t count)
{
    for (size_t index = 0; index < count; ++index) {
        nodes.push_back(std::make_unique<StorageService>());
        seedNode(*nodes.back(), index);
    }
}

std::vector<std::string> SimCluster::addresses() const
{
    std::vector<std::string> all;
    for (const auto& node : nodes)
        all.push_back(node->address());
    return all;
}

void seedNode(StorageService& node, size_t index)
{
    const std::string number = std::to_string(index + 1);
    node.setSystemInfo({{"Architecture", "x64"},
                        {"CPUCount", "8"},
                        {"OSMajorVersion", "10"},
                        {"OSMinorVersion", "0"},
                        {"BuildNumber", "20348"},
                        {"RAMTotal", "34359738368"},
                        {"RAMAvailable", "17179869184"},
                        {"SystemTime", "1798416000"}});
    node.addInterface({{"address", "10.0.0." + number}, {"mask", "255.255.255.0"}, {"port", "3260"},
                       {"speed", "10000"}});
    node.addInterface({{"address", "172.16.0." + number}, {"mask", "255.255.0.0"}, {"port", "3260"},
                       {"speed", "25000"}});
    const std::string pool = DISKS_ROOT + "D\\qzpool";
    node.setSetting("DefaultStoragePoolPath", pool);
    node.setDetectedPoolPath(pool);
    node.setDisk(DISKS_ROOT + "D", "1099511627776", "824633720832");
    // HA channels on both interfaces; an initial synchronisation completes
    // at the fourth status request.
    node.setListeningPorts("10.0.0." + number + ":3260,172.16.0." + number + ":3260");
    node.completeSyncAfter(4);
}

FaultPlan::FaultPlan(std::uint32_t seed, unsigned every, size_t trickles, size_t silentConnects)
    : random(seed), every(every), tricklesLeft(trickles), silentConnects(silentConnects)
{
}

FaultPlan::Kind FaultPlan::pick(const std::string& line)
{
    if (isHandshake(line))
        return KINDS;
    std::lock_guard lock(mutex);
    const unsigned roll = std::uniform_int_distribution<unsigned>(0, every * KINDS - 1)(random);
    if (roll >= KINDS)
        return KINDS;
    if (roll == Trickled) {
        if (tricklesLeft == 0)
            return KINDS;
        --tricklesLeft;
    }
    return static_cast<Kind>(roll);
}

bool FaultPlan::meetsSilentNode()
{
    size_t met = silentMet.load();
    while (met < silentConnects) {
        if (silentMet.compare_exchange_weak(met, met + 1))
            return true;
    }
    return false;
}

void FaultPlan::install(StorageService& node)
{
    node.intercept([this](const std::string& line) -> std::optional<Reply> {
        pendingFault = pick(line);
        if (pendingFault != Refused)
            return std::nullopt;
        ++counts[Refused];
        return replyText(503, "Service busy");
    });
    node.tamper([this](const std::string&, Reply reply) {
        const Kind fault = pendingFault;
        pendingFault = KINDS;
        if (fault == Cut) {
            ++counts[Cut];
            return cutShort(reply);
        }
        if (fault == Malformed) {
            ++counts[Malformed];
            return Reply("200 OK\r\nbroken name=\"value\"\r\n\r\n");
        }
        if (fault == Trickled) {
            ++counts[Trickled];
            return trickled(reply);
        }
        return reply;
    });
}

void FaultPlan::clear(StorageService& node)
{
    node.intercept(nullptr);
    node.tamper(nullptr);
}

size_t FaultPlan::total() const
{
    size_t sum = 0;
    for (const auto& count : counts)
        sum += count.load();
    return sum;
}

} // namespace qztest
