#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "api/qzapi.h"
#include "api/qzapiBarrier.h"
#include "api/qzapiChecks.h"
#include "api/qzapiRegistry.h"
#include "model/qzServer.h"

namespace qzapi {

namespace {

// Handle to server: the registry holds one reference per open connection.
// The mutex guards the map only and is the outermost lock of the library.
std::map<void*, std::shared_ptr<qz::Server>> g_servers;
std::mutex g_mtx;

} // namespace

std::shared_ptr<qz::Server> getServer(void* handle)
{
    std::lock_guard<std::mutex> lock(g_mtx);
    const auto entry = g_servers.find(handle);
    if (entry == g_servers.end())
        throw std::out_of_range("map::at");
    return entry->second;
}

} // namespace qzapi

extern "C" {

QZErrCode QzConnect(const char* address, const char* login, const char* password, QzHandle* out)
{
    return qzapi::guarded("QzConnect", [&]() -> QZErrCode {
        if (!address || !login || !password || !out)
            return qzapi::invalidArgument();
        std::lock_guard<std::mutex> lock(qzapi::g_mtx);
        std::shared_ptr<qz::Server> server = qz::Server::create(address, login, password);
        void* const handle = server.get();
        // Registered before the caller sees the handle, so that a failure
        // here leaves neither a handle nor an entry behind.
        qzapi::g_servers.emplace(handle, std::move(server));
        *out = handle;
        return QZ_OK;
    });
}

QZErrCode QzCloseHandle(QzHandle handle)
{
    return qzapi::guarded("QzCloseHandle", [&]() -> QZErrCode {
        if (!handle)
            return qzapi::invalidHandle();
        std::shared_ptr<qz::Server> released;
        {
            std::lock_guard<std::mutex> lock(qzapi::g_mtx);
            const auto entry = qzapi::g_servers.find(handle);
            if (entry == qzapi::g_servers.end())
                return QZ_ERR_NOENT;
            released = std::move(entry->second);
            qzapi::g_servers.erase(entry);
        }
        // The server goes here (outside the registry lock) unless a call in
        // flight still holds it.
        return QZ_OK;
    });
}

} // extern "C"
