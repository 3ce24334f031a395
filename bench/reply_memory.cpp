// Peak memory of one call through the C interface, with the simulated service
// in a process of its own so that only the library's memory is counted:
//
//   qz_reply_memory endless          QzGetDevices answered by bytes without the
//                                    terminating empty line, past the reply cap
//   qz_reply_memory devices <count>  QzGetDevices on a list of that many
//                                    image-file devices (100000 by default)
//   qz_reply_memory values [<bytes>] QzGetSystemInfo answered by records of one
//                                    empty value each (a="" on every line), a
//                                    reply of that many bytes (by default just
//                                    under the reply cap)
//   qz_reply_memory tapes [<bytes>]  QzGetDevices on one virtual tape library
//                                    whose tapes take that many bytes of text,
//                                    twenty bytes a tape (by default just
//                                    under the reply cap)
//
// Prints the call's result, its time, the resident set before it, and the
// process's peak resident set (VmHWM) after it and the release of what it
// handed out.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "api/qzapi.h"
#include "bench/imageRecords.h"
#include "tests/support/simStorage.h"
#include "transport/qztpSocket.h"

namespace {

constexpr double MiB = 1048576.0;

// A field of /proc/self/status in kB, as MiB.
double statusMiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
    }
    return -1;
}

// Just under the reply cap, as a hostile service could send it.
constexpr double DEFAULT_VALUES_BYTES = 268435000;

// "200 OK", one-value records and the final empty line, within the size.
std::string oneValueRecords(size_t bytes)
{
    const std::string status = "200 OK\r\n";
    const std::string record = "a=\"\"\r\n";
    const size_t records = (bytes - status.size() - 2) / record.size();
    std::string reply;
    reply.reserve(status.size() + records * record.size() + 2);
    reply += status;
    for (size_t i = 0; i < records; ++i)
        reply += record;
    reply += "\r\n";
    return reply;
}

// The service for the mode, kept until the parent closes the pipe.
std::unique_ptr<qztest::StorageService> makeService(const std::string& mode, double amount)
{
    if (mode == "endless") {
        auto service = std::make_unique<qztest::StorageService>();
        const std::string endless = "200 OK\r\n" + std::string(qztp::MAX_REPLY_SIZE + (16 << 20), 'x');
        service->intercept([endless](const std::string& line) {
            return line.rfind("list", 0) == 0 ? std::optional<qztest::Reply>(endless) : std::nullopt;
        });
        return service;
    }
    if (mode == "values") {
        auto service = std::make_unique<qztest::StorageService>();
        auto reply = std::make_shared<const std::string>(oneValueRecords(static_cast<size_t>(amount)));
        std::printf("one-value records: a reply of %zu bytes\n", reply->size());
        std::fflush(stdout);
        service->intercept([reply](const std::string& line) {
            return line == "serverinformation" ? std::optional<qztest::Reply>(*reply) : std::nullopt;
        });
        return service;
    }
    if (mode == "tapes") {
        auto service = std::make_unique<qztest::StorageService>();
        const std::string tape = "a,b,c ,d,e,f,g,None;";
        std::string tapes;
        tapes.reserve(static_cast<size_t>(amount));
        while (tapes.size() + tape.size() <= static_cast<size_t>(amount))
            tapes += tape;
        std::printf("tape library: %zu tapes, %zu bytes of them\n", tapes.size() / tape.size(), tapes.size());
        std::fflush(stdout);
        service->addDevice(qztest::Record{{"DeviceName", "vtl1"}, {"DeviceId", "0x1"}, {"DeviceType", "VTL"},
                                          {"driveType", "1"}, {"slotstrans", "1"}, {"slotsdrive", "1"},
                                          {"slotsimpexp", "1"}, {"slotsstorage", "1"}, {"slotsavailable", "1"},
                                          {"tapesfree", "1"}, {"tapesincloud", "0"}, {"cloudreplicatorready", "0"},
                                          {"tapesinfo", std::move(tapes)}});
        return service;
    }
    auto service = std::make_unique<qztest::StorageService>();
    size_t bytes = 0;
    size_t devices = 0;
    while (static_cast<double>(devices) < amount) {
        const auto keys = qzbench::imageDeviceKeys(devices++);
        for (const auto& [name, value] : keys)
            bytes += name.size() + value.size() + 5; // name="value" and the line end
        service->addDevice(qztest::Record(keys.begin(), keys.end()));
    }
    std::printf("device list: %zu devices, %.1f MB of reply text\n", devices, static_cast<double>(bytes) / 1e6);
    std::fflush(stdout);
    return service;
}

[[noreturn]] void serve(const std::string& mode, double amount, int portOut, int stopIn)
{
    const auto service = makeService(mode, amount);
    const std::string address = service->address();
    if (::write(portOut, address.c_str(), address.size()) != static_cast<ssize_t>(address.size()))
        std::_Exit(1);
    ::close(portOut);
    char byte;
    while (::read(stopIn, &byte, 1) > 0) {
    }
    std::_Exit(0); // nothing to tear down that the parent would wait for
}

std::string lastMessage()
{
    char* text = QzGetLastErrorMessage();
    const std::string message = text ? text : "";
    QzFreeString(text);
    return message;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "endless" && mode != "devices" && mode != "values" && mode != "tapes") {
        std::fprintf(stderr, "usage: %s endless | devices [<count>] | values [<bytes>] | tapes [<bytes>]\n", argv[0]);
        return 2;
    }
    const bool bySize = mode == "values" || mode == "tapes";
    const double amount = argc > 2 ? std::strtod(argv[2], nullptr) : bySize ? DEFAULT_VALUES_BYTES : 100000;
    int portPipe[2];
    int stopPipe[2];
    if (::pipe2(portPipe, O_CLOEXEC) != 0 || ::pipe2(stopPipe, O_CLOEXEC) != 0)
        return 1;
    // The service is made in the child before this process starts a thread.
    const pid_t server = ::fork();
    if (server < 0)
        return 1;
    if (server == 0) {
        ::close(portPipe[0]);
        ::close(stopPipe[1]);
        serve(mode, amount, portPipe[1], stopPipe[0]);
    }
    ::close(portPipe[1]);
    ::close(stopPipe[0]);
    char address[64] = {};
    if (::read(portPipe[0], address, sizeof address - 1) <= 0)
        return 1;

    QzSetLogger(0, nullptr);
    QzHandle handle = nullptr;
    if (QzConnect(address, "admin", "pw", &handle) != QZ_OK) {
        std::fprintf(stderr, "QzConnect: %s\n", lastMessage().c_str());
        return 1;
    }
    const double before = statusMiB("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    QZErrCode code = QZ_OK;
    const char* call = "QzGetDevices";
    uint32_t count = 0;
    if (mode == "values") {
        call = "QzGetSystemInfo";
        QzSystemInfo* info = nullptr;
        code = QzGetSystemInfo(handle, &info);
        QzFreeSystemInfo(info);
    } else {
        QzArray* devices = nullptr;
        code = QzGetDevices(handle, &devices);
        count = devices ? devices->count : 0;
        QzFreeArray(devices);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string message = lastMessage();
    const double peak = statusMiB("VmHWM");
    const std::string listed = mode == "values" ? "" : ", " + std::to_string(count) + " devices";
    std::printf("%s: %s gave %d (%s)%s in %.2f s; resident before the call %.1f MiB, peak %.1f MiB\n", mode.c_str(),
                call, static_cast<int>(code), message.empty() ? "no message" : message.c_str(), listed.c_str(), seconds,
                before, peak);
    if (mode == "values") {
        // The session after a reply that was too large: the next call fails at once.
        QzSystemInfo* info = nullptr;
        const QZErrCode next = QzGetSystemInfo(handle, &info);
        QzFreeSystemInfo(info);
        std::printf("the next call gave %d (%s)\n", static_cast<int>(next), lastMessage().c_str());
    }
    QzCloseHandle(handle);
    ::close(stopPipe[1]);
    int status = 0;
    ::waitpid(server, &status, 0);
    return 0;
}
