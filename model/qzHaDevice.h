#ifndef QZ_MODEL_QZHADEVICE_H
#define QZ_MODEL_QZHADEVICE_H

#include "model/qzDevice.h"

namespace qz {

// A synchronously mirrored device with partner nodes.
class HaDevice : public Device, public qzsp::HaDevice {
public:
    HaDevice(const qzsp::Device& record, std::shared_ptr<Server> server);
};

} // namespace qz

#endif
