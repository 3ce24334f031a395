// qzsim: the simulated storage management service as a program. It serves
// one or more nodes on 127.0.0.1, each on a port the kernel picks, prints
// one line per node ("node <n> 127.0.0.1:<port>") and then "ready", and
// runs until SIGINT or SIGTERM, or until its time limit has passed.
//
//   qzsim [--nodes N] [--seconds S]      (defaults: 1 node, 600 seconds)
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

[[noreturn]] void usage(const char* problem)
{
    std::fprintf(stderr, "qzsim: %s\nusage: qzsim [--nodes N (1-%lu)] [--seconds S (1 or more)]\n", problem,
                 MAX_NODES);
    std::exit(2);
}

unsigned long number(const char* text, unsigned long low, unsigned long high)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || *text == '-' || value < low || value > high)
        usage((std::string("bad number: ") + text).c_str());
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned long nodes = 1;
    unsigned long seconds = 600;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            usage(("missing value of " + option).c_str());
        if (option == "--nodes")
            nodes = number(argv[++i], 1, MAX_NODES);
        else if (option == "--seconds")
            seconds = number(argv[++i], 1, 7UL * 24 * 3600);
        else
            usage(("unknown option " + option).c_str());
    }

    // Blocked before the service threads start, so that they inherit the
    // mask and the signals reach the wait below only.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    qztest::SimCluster cluster(nodes);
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
    std::fflush(stdout);
    return 0;
}
