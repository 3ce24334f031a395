// Fuzz entry point: any bytes as a service reply. Reading may reject the text
// with a parsing error, but must never crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "protocol/qzspError.h"
#include "protocol/qzspResponse.h"

volatile size_t g_sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    try {
        const qzsp::Response reply(stream);
        size_t chars = reply.text.size();
        for (const auto* record = &reply.params; record; record = record->next().get()) {
            for (const auto& [name, value] : record->internal())
                chars += name.size() + value.size();
            (void)record->errcheck("result");
        }
        g_sink = chars; // keeps the walk from being optimised away
        return 0;
    } catch (const qzsp::ParsingError&) {
        return 0;
    }
}
