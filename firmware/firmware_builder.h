// Writes valid firmware files from a few parameters: for tests, benchmarks,
// the virtual controller, the demo and the sample file of the build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace tarv {

struct FirmwareBuildParameters {
    uint8_t major = 1;
    uint8_t minor = 4;
    std::string buildDate = "12/13/26"; // at most 8 characters are stored, space padded
    std::string buildTime = "12:00:00";  // likewise
    std::string serial = "TV000001";     // 4 to 10 characters from 0x20..0x7F without '!' and ','
    uint8_t wheel = 128;                 // written when the section holds the configuration block
    uint16_t tusbLength = 8192;          // 7976..8192
    uint16_t stm32Address = 0x1000;      // a multiple of 1024
    uint16_t stm32Length = 0x8000;       // at most 61436
    uint32_t seed = 1;                   // the code and data bytes are a function of it
    uint32_t trailingBytes = 0;          // ignored bytes after the STM32 section
};

// The file's bytes, or an Invalid error that names the parameter out of range.
Result<std::vector<uint8_t>> buildFirmwareFile(const FirmwareBuildParameters& parameters);

} // namespace tarv
