// Fuzz entry point: any bytes as the reply to the device list, made into the
// object model's devices and converted into the C result array as the
// device functions hand it out, then released. A conversion may fail with a
// parsing or number error, but then hands out nothing (count 0, no items);
// nothing may crash or leak.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "api/qzapi.h"
#include "log/mlog.h"
#include "model/qzDevice.h"
#include "protocol/qzspError.h"
#include "protocol/qzspRecords.h"
#include "protocol/qzspResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The list reader logs every record it leaves out; that is not under test.
    static const bool quiet = (mlog::SetLogger(mlog::DISABLED, nullptr), true);
    (void)quiet;
    std::vector<std::shared_ptr<qz::Device>> devices;
    try {
        const qzsp::Response reply(std::string_view(reinterpret_cast<const char*>(data), size));
        for (const qzsp::Device& record : qzsp::vectorize<qzsp::Device>(reply.params)) {
            try {
                devices.push_back(qz::Device::create(record, nullptr));
            } catch (const qzsp::ParsingError&) {
                // a kind the library does not know
            }
        }
    } catch (const qzsp::ParsingError&) {
        return 0;
    }

    auto* array = static_cast<QzArray*>(qzapi::allocMem(sizeof(QzArray)));
    try {
        qzapi::init(*array, devices);
    } catch (const std::exception& e) {
        // A failed conversion must leave nothing to release.
        if (array->count != 0 || array->items != nullptr)
            __builtin_trap();
        qzapi::freeMem(array);
        return 0;
    }
    if (array->count != devices.size())
        __builtin_trap();
    QzFreeArray(array);
    return 0;
}
