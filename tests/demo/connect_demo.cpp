// Drives libqz.so through its C interface against the simulated management
// service on loopback: what an application does first (connect, log in,
// close), and how a failure reaches it (result code and message).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/qzapi.h"
#include "tests/support/simStorage.h"

namespace {

void report(const char* what, QZErrCode code)
{
    char* message = QzGetLastErrorMessage();
    std::printf("%-34s -> %d%s%s\n", what, static_cast<int>(code), message && *message ? ": " : "",
                message ? message : "");
    std::free(message);
}

} // namespace

int main()
{
    qztest::StorageService service;
    service.addImage("imagefile1", 1ull << 30);
    const std::string address = service.address();

    QzHandle handle = nullptr;
    const QZErrCode connected = QzConnect(address.c_str(), "admin", "secret", &handle);
    report(("QzConnect(" + address + ")").c_str(), connected);
    for (const std::string& line : service.wire().lines(0))
        std::printf("    service received: %s\n", line.rfind("login", 0) == 0 ? "login admin ***" : line.c_str());
    const QZErrCode closed = QzCloseHandle(handle);
    report("QzCloseHandle", closed);

    // A handle that is not open, and an address where nobody listens.
    report("QzCloseHandle(closed handle)", QzCloseHandle(handle));
    QzHandle none = nullptr;
    const qztest::ClosedPort closedPort;
    const std::string nobody = "127.0.0.1:" + std::to_string(closedPort.port());
    report(("QzConnect(" + nobody + ")").c_str(), QzConnect(nobody.c_str(), "admin", "secret", &none));
    report("QzConnect(null address)", QzConnect(nullptr, "admin", "secret", &none));

    return connected == QZ_OK && closed == QZ_OK ? 0 : 1;
}
