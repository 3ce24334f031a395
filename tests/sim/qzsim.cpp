// qzsim: the simulated storage management service as a program. It serves
// one or more nodes on 127.0.0.1, each on a port the kernel picks, prints
// one line per node ("node <n> 127.0.0.1:<port>") and then "ready", and
// runs until SIGINT or SIGTERM, or until its time limit has passed. When it
// stops it prints what each node still holds ("kept on node <n>: nothing", or
// the names of its devices, targets, files and folders).
//
//   qzsim [--nodes N] [--seconds S] [--refuse-attach]    (see --help)
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tests/support/simCluster.h"

namespace {

constexpr unsigned long MAX_NODES = 16;

void printUsage(std::FILE* to)
{
    std::fprintf(to,
                 "usage: qzsim [--nodes N] [--seconds S] [--refuse-attach]\n"
                 "  --nodes N         serve N storage nodes (1-%lu; default 1)\n"
                 "  --seconds S       stop after S seconds (1 or more; default 600)\n"
                 "  --refuse-attach   every node refuses to attach a device to a target, and\n"
                 "                    to detach a device from a target it is not on\n"
                 "  --help            print this and exit\n"
                 "Every node accepts any login and password.\n",
                 MAX_NODES);
}

[[noreturn]] void usage(const std::string& problem)
{
    std::fprintf(stderr, "qzsim: %s\n", problem.c_str());
    printUsage(stderr);
    std::exit(2);
}

unsigned long number(const char* text, unsigned long low, unsigned long high)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || *text == '-' || value < low || value > high)
        usage(std::string("bad number: ") + text);
    return value;
}

// "targetdevices <target id> -add:"<device>"": an attach.
bool isAttach(const std::string& line)
{
    return line.starts_with("targetdevices ") && line.find(" -add:") != std::string::npos;
}

void refuseAttaches(qztest::StorageService& node)
{
    node.intercept(qztest::refuseIf(isAttach, 500, "Attach refused"));
    node.setStrictDetach(true);
}

void printContents(size_t index, const qztest::StorageService& node)
{
    const std::vector<std::string> kept = node.contents();
    std::string text;
    for (const std::string& name : kept)
        text += (text.empty() ? "" : ", ") + name;
    std::printf("kept on node %zu: %s\n", index, kept.empty() ? "nothing" : text.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    unsigned long nodes = 1;
    unsigned long seconds = 600;
    bool refuseAttach = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help") {
            printUsage(stdout);
            return 0;
        }
        if (option == "--refuse-attach") {
            refuseAttach = true;
            continue;
        }
        if (i + 1 >= argc)
            usage("missing value of " + option);
        if (option == "--nodes")
            nodes = number(argv[++i], 1, MAX_NODES);
        else if (option == "--seconds")
            seconds = number(argv[++i], 1, 7UL * 24 * 3600);
        else
            usage("unknown option " + option);
    }

    // Blocked before the service threads start, so that they inherit the
    // mask and the signals reach the wait below only.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    qztest::SimCluster cluster(nodes);
    if (refuseAttach)
        for (size_t n = 0; n < cluster.size(); ++n)
            refuseAttaches(cluster.node(n));
    const auto addresses = cluster.addresses();
    for (size_t n = 0; n < addresses.size(); ++n)
        std::printf("node %zu %s\n", n + 1, addresses[n].c_str());
    std::printf("ready\n");
    std::fflush(stdout);

    const timespec limit{static_cast<time_t>(seconds), 0};
    int signal = -1;
    do
        signal = sigtimedwait(&stopSignals, nullptr, &limit);
    while (signal < 0 && errno == EINTR);
    std::printf("stopping (%s)\n", signal < 0 ? "time limit" : strsignal(signal));
    for (size_t n = 0; n < cluster.size(); ++n)
        printContents(n + 1, cluster.node(n));
    std::fflush(stdout);
    return 0;
}
