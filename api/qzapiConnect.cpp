#include <cstdint>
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
// Its mutex guards the map and the handle counter only, never a request to a
// service, and is the outermost lock of the library.
struct Registry {
    std::mutex mutex;
    std::map<void*, std::shared_ptr<qz::Server>> servers;
    // The last handle value handed out. Values count up and are never handed
    // out twice, so that a closed handle never finds a newer connection.
    std::uintptr_t lastHandle = 0;
};

// Never destroyed: other threads may still be inside calls while the process
// ends, and a call must find the registry whole however far the end has got.
// Servers still open then are not released either: that would run their
// destructors while the process tears its statics down, on whichever thread
// drops the last reference, and gain nothing, since closing sends nothing to
// the service and the system closes the sockets and takes the memory back.
Registry& registry()
{
    static Registry* const s_registry = new Registry;
    return *s_registry;
}

// Registers a connected server under a new handle.
void* registerServer(std::shared_ptr<qz::Server> server)
{
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle is an opaque value, never dereferenced
    void* const handle = reinterpret_cast<void*>(++reg.lastHandle);
    reg.servers.emplace(handle, std::move(server));
    return handle;
}

// The registry's reference to the handle's server, taken out of it; null
// when the handle is not open.
std::shared_ptr<qz::Server> unregister(void* handle)
{
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    const auto entry = reg.servers.find(handle);
    if (entry == reg.servers.end())
        return nullptr;
    std::shared_ptr<qz::Server> server = std::move(entry->second);
    reg.servers.erase(entry);
    return server;
}

} // namespace

std::shared_ptr<qz::Server> getServer(void* handle)
{
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    const auto entry = reg.servers.find(handle);
    if (entry == reg.servers.end())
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
        // Connect, greeting and login run outside the registry's lock, so
        // that a slow or silent service holds up this call alone. The server
        // is registered once logged in, before the caller sees its handle: a
        // failure anywhere leaves neither a handle nor an entry behind.
        *out = qzapi::registerServer(qz::Server::create(address, login, password));
        return QZ_OK;
    });
}

QZErrCode QzCloseHandle(QzHandle handle)
{
    return qzapi::guarded("QzCloseHandle", [&]() -> QZErrCode {
        if (!handle)
            return qzapi::invalidHandle();
        // The server goes when this reference does (outside the registry
        // lock) unless a call in flight still holds it.
        return qzapi::unregister(handle) ? QZ_OK : QZ_ERR_NOENT;
    });
}

} // extern "C"
