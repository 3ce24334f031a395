#ifndef QZ_MODEL_QZSRVOBJECT_H
#define QZ_MODEL_QZSRVOBJECT_H

#include <memory>

namespace qzsp {
class ServiceControl;
}

namespace qz {

class Server;

// The link of a device or target back to the server that built it. It never
// keeps the server alive.
class SrvObject {
public:
    explicit SrvObject(std::shared_ptr<Server> server);

    // The server; raises owner_dead once it is gone.
    std::shared_ptr<Server> server() const;
    // The server's session, which stays valid on its own.
    std::shared_ptr<qzsp::ServiceControl> serviceControl() const;

private:
    std::weak_ptr<Server> server_;
};

} // namespace qz

#endif
