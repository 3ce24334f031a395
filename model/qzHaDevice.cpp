#include "model/qzHaDevice.h"

namespace qz {

HaDevice::HaDevice(const qzsp::Device& record, std::shared_ptr<Server> server)
    : qzsp::Device(record), Device(record, std::move(server)), qzsp::HaDevice(record)
{
}

} // namespace qz
