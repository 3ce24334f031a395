// Fuzz entry point: any bytes as a service reply read as each kind of record
// (the list readers, the single-record readers) with every named accessor.
// A record may be rejected and an accessor may fail with a parsing or number
// error, but nothing may crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "log/mlog.h"
#include "protocol/qzspError.h"
#include "protocol/qzspRecords.h"
#include "protocol/qzspResponse.h"

namespace {

volatile unsigned long long g_sink;

// Runs one accessor; the failures its conversion may raise are expected.
template <typename Read>
void access(Read read)
{
    try {
        g_sink = static_cast<unsigned long long>(read());
    } catch (const qzsp::ParsingError&) {
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
}

void readDevice(const qzsp::Device& device)
{
    access([&] { return device.name().size() + device.id().size() + device.storage().size(); });
    access([&] { return device.targetName().size(); });
    access([&] { return static_cast<int>(device.type()); });
    const qzsp::ImgDevice image(device);
    access([&] { return static_cast<int>(image.logicalSector()); });
    access([&] { return static_cast<int>(image.cacheMode()); });
    access([&] { return image.cacheSize(); });
    const qzsp::LsfsDevice lsfs(device);
    access([&] { return static_cast<int>(lsfs.HashType()); });
    access([&] { return lsfs.PMCacheSizeMB(); });
    access([&] { return lsfs.SnapshotOffset(); });
    access([&] { return lsfs.SnapshotTime(); });
    access([&] { return lsfs.DeviceUserDataSize(); });
    access([&] { return lsfs.DeviceMetadataSize(); });
    access([&] { return lsfs.DevicePhysicalSize(); });
    access([&] { return lsfs.DeviceFragmentationRatio(); });
    access([&] { return lsfs.cacheSize2(); });
    access([&] { return lsfs.NumberOfWorkerThreads(); });
}

void readTarget(const qzsp::Target& target)
{
    access([&] { return target.name().size() + target.alias().size(); });
    access([&] { return target.devices().size(); });
}

// A single-record reader of the reply's first record.
template <typename Read>
void readOne(Read read)
{
    try {
        read();
    } catch (const qzsp::ParsingError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The list readers log every record they leave out; that is not under test.
    static const bool quiet = (mlog::SetLogger(mlog::DISABLED, nullptr), true);
    (void)quiet;
    try {
        const qzsp::Response reply(std::string_view(reinterpret_cast<const char*>(data), size));
        for (const auto& device : qzsp::vectorize<qzsp::Device>(reply.params))
            readDevice(device);
        for (const auto& target : qzsp::vectorize<qzsp::Target>(reply.params))
            readTarget(target);
        g_sink = qzsp::vectorize<qzsp::NetInterface>(reply.params).size();
        readOne([&] { readDevice(qzsp::parse<qzsp::Device>(reply.params)); });
        readOne([&] { readTarget(qzsp::parse<qzsp::Target>(reply.params)); });
        readOne([&] { g_sink = qzsp::parse<qzsp::VolumeProps>(reply.params).get("Name", "").size(); });
        readOne([&] { g_sink = qzsp::SystemInfo(reply.params).get("CPUCount", "").size(); });
    } catch (const qzsp::ParsingError&) {
        // the reply itself did not read
    }
    return 0;
}
