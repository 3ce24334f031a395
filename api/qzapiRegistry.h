#ifndef QZ_API_QZAPIREGISTRY_H
#define QZ_API_QZAPIREGISTRY_H

#include <memory>

namespace qz {
class Server;
}

namespace qzapi {

// The server behind an open handle, kept alive by the returned reference;
// a handle that is not open raises std::out_of_range("map::at").
std::shared_ptr<qz::Server> getServer(void* handle);

} // namespace qzapi

#endif
