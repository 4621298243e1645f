// Version and build stamp of a firmware: what the controller reports and what
// a firmware file carries in its version block. Both are shown alike.
#pragma once

#include <cstdint>

namespace tarv {

#pragma pack(push, 1)
struct FirmwareVersionInfo {
    uint8_t major;
    uint8_t minor;
    char buildDate[16]; // 8 characters and a NUL
    char buildTime[16]; // 8 characters and a NUL
};
#pragma pack(pop)
static_assert(sizeof(FirmwareVersionInfo) == 34, "FirmwareVersionInfo is a fixed 34-byte record");

// Versions compare as (major, minor) pairs: true when info is major.minor or later.
constexpr bool isVersionAtLeast(uint8_t infoMajor, uint8_t infoMinor, uint8_t major, uint8_t minor)
{
    return infoMajor > major || (infoMajor == major && infoMinor >= minor);
}

constexpr bool isVersionAtLeast(const FirmwareVersionInfo& info, uint8_t major, uint8_t minor)
{
    return isVersionAtLeast(info.major, info.minor, major, minor);
}

} // namespace tarv
