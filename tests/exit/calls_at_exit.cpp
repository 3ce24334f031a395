// Four threads call the library on open handles, and two more connect over
// and over, while main returns, as an application does that ends without
// stopping its workers first. Whatever point the end of the process has
// reached when a call finds its handle or a connect sets its transport up,
// the process must end with status 0 and without a sanitizer report.
//
// The program links the shared object as an application does. The service
// is never destroyed, so that the calls keep getting answers while the
// process ends; nor is the port that the connects try, which refuses them
// at once so that each thread sets up one transport after another.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "api/qzapi.h"
#include "tests/support/simService.h"
#include "tests/support/simStorage.h"

namespace {

constexpr int THREADS = 4;
constexpr int CONNECTORS = 2;

// Held here, where the leak checker finds them at exit.
const qztest::ClosedPort* g_refusing = nullptr;
const std::string* g_refusingAddress = nullptr;

std::atomic<int> g_callsDone{0};
std::atomic<int> g_failures{0};

// Calls that look the handle up, read the server and hand out a result.
void callForever(QzHandle handle)
{
    for (;;) {
        QzArray* devices = nullptr;
        if (QzGetDevices(handle, &devices) != QZ_OK)
            ++g_failures;
        QzFreeArray(devices);
        char* host = nullptr;
        if (QzGetHostName(handle, &host) != QZ_OK)
            ++g_failures;
        QzFreeString(host);
        ++g_callsDone;
    }
}

// Connects to the refusing port: each sets a transport up and fails with 107.
void connectForever(const char* address)
{
    for (;;) {
        QzHandle handle = nullptr;
        if (QzConnect(address, "admin", "pw", &handle) != 107)
            ++g_failures;
        ++g_callsDone;
    }
}

// The failed connects are logged; the lines go nowhere.
void dropLine(long long, const char*, int, const char*) {}

} // namespace

int main()
{
    auto* service = new qztest::StorageService; // never destroyed: see above
    service->addImage("img1", 1ull << 30);
    service->addTarget({{"TargetName", "iqn.x:t1"}});

    for (int i = 0; i < THREADS; ++i) {
        QzHandle handle = nullptr;
        if (QzConnect(service->address().c_str(), "admin", "pw", &handle) != QZ_OK) {
            std::fprintf(stderr, "connect %d failed (%d)\n", i, static_cast<int>(QzGetLastErrorCode()));
            return 1;
        }
        std::thread(callForever, handle).detach();
    }
    QzSetLogger(1, dropLine);
    g_refusing = new qztest::ClosedPort; // never destroyed, as the service
    g_refusingAddress = new std::string("127.0.0.1:" + std::to_string(g_refusing->port()));
    for (int i = 0; i < CONNECTORS; ++i)
        std::thread(connectForever, g_refusingAddress->c_str()).detach();
    // Every thread is well into its calls before the process ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_callsDone < 50 * (THREADS + CONNECTORS)) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "the calls did not get going\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (g_failures != 0) {
        std::fprintf(stderr, "%d calls failed before the end\n", g_failures.load());
        return 1;
    }
    return 0; // the threads are still calling
}
