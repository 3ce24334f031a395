#ifndef QZ_BENCH_IMAGERECORDS_H
#define QZ_BENCH_IMAGERECORDS_H

#include <cstddef>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace qzbench {

// The keys of one image-file device as the service lists it; "%" in a value
// becomes the device's number so that every record differs.
inline constexpr std::pair<const char*, const char*> IMAGE_DEVICE_KEYS[] = {
    {"DeviceName", "imagefile%"},
    {"DeviceId", "0x0000020F2F5C8040%"},
    {"DeviceType", "Image file"},
    {"DeviceBusType", "SCSI"},
    {"DeviceState", "1"},
    {"state", "0"},
    {"TargetName", "iqn.2026-01.lab.storage:host-target%"},
    {"TargetId", "0x0000020F2F5C9000%"},
    {"file", "My Computer\\D\\images\\disk%.img"},
    {"header", "65536"}, // the header size, a number as the device record gives it
    {"DeviceHeaderPath", "My Computer\\D\\images\\disk%.qzdsk"},
    {"DataPath", "My Computer\\D\\images\\disk%.img"},
    {"ImageSizeHigh", "1"},
    {"ImageSizeLow", "0"},
    {"SectorSize", "512"},
    {"PhySectorSize", "4096"},
    {"CacheMode", "wb"},
    {"CacheSizeMB", "128"},
    {"CacheBlockExpiryPeriodMS", "5000"},
    {"DeviceMounted", "true"},
    {"DeviceNumaNode", "0"},
    {"SerialId", "A1B2C3D4%"},
    {"ScsiAdapter", "0"},
    {"ScsiBus", "0"},
    {"ScsiLun", "0"},
    {"asyncmode", "yes"},
    {"buffering", "no"},
    {"readonly", "no"},
    {"reservation", "yes"},
    {"flags", "0"},
};
inline constexpr size_t KEYS_PER_DEVICE = std::size(IMAGE_DEVICE_KEYS);

// The keys of device number i, in the order the service sends them.
inline std::vector<std::pair<std::string, std::string>> imageDeviceKeys(size_t i)
{
    const std::string number = std::to_string(i);
    std::vector<std::pair<std::string, std::string>> keys;
    keys.reserve(KEYS_PER_DEVICE);
    for (const auto& [name, value] : IMAGE_DEVICE_KEYS) {
        std::string text = value;
        if (const size_t mark = text.find('%'); mark != std::string::npos)
            text.replace(mark, 1, number);
        keys.emplace_back(name, std::move(text));
    }
    return keys;
}

} // namespace qzbench

#endif
