// Valid firmware files that start the firmware fuzz target off on every
// branch: each layout rule at its limits, and settings texts (read from the
// last 16 bytes of an input) that apply, refuse the serial or the wheel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/firmware_builder.h"

namespace tarv::fuzz {

// The fuzz target reads the serial text from the 10 bytes at the end minus
// 16 and the wheel text from the last 8 (the two overlap by 2 bytes).
inline constexpr size_t kSettingsTailSize = 16;

inline std::vector<std::vector<uint8_t>> firmwareSeedCorpus()
{
    struct Seed {
        uint8_t major, minor;
        uint16_t tusbLength, stm32Address, stm32Length;
        const char* tail; // written over the trailing bytes; nullptr = no trailing bytes
    };
    const Seed seeds[] = {
        {1, 4, 8192, 0x1000, 0x8000, "TV123456     200"},   // applies both
        {1, 4, 8192, 0x1000, 0x8000, "TV,23456      12"},   // serial refused
        {1, 4, 8192, 0x1000, 0x8000, "TV123456     256"},   // wheel refused
        {1, 2, 8004, 0x0C00, 1001, "TV12345600000007"},     // section just holds the block
        {1, 2, 8003, 0x1000, 0x100, "TV123456      42"},    // block does not fit
        {1, 1, 7976, 0x1000, 0x100, "TV123456     abc"},    // before 1.2: wheel skipped
        {1, 4, 8192, 0x0000, 0, "ABCDEFGHIJ      "},        // no STM32 section
        {1, 4, 8192, 0xFC00, 0x0400, "TV123456       1"},   // section over the checksum word
        {1, 4, 8192, 0x1400, 0xEBFE, "TV123456       9"},   // section over half the checksum
        {1, 4, 8192, 0x1000, 4001, nullptr},                // odd length at the file's end
        {1, 4, 8192, 0x0C00, 61436, nullptr},               // longest STM32 section
    };
    std::vector<std::vector<uint8_t>> files;
    uint32_t seed = 1;
    for (const Seed& s : seeds) {
        FirmwareBuildParameters p;
        p.major = s.major;
        p.minor = s.minor;
        p.tusbLength = s.tusbLength;
        p.stm32Address = s.stm32Address;
        p.stm32Length = s.stm32Length;
        p.trailingBytes = s.tail ? uint32_t(kSettingsTailSize) : 0;
        p.seed = seed++;
        Result<std::vector<uint8_t>> built = buildFirmwareFile(p);
        if (!built)
            continue; // cannot happen with the table above; the callers check the count
        std::vector<uint8_t> file = std::move(built).value();
        if (s.tail) {
            const std::string tail(s.tail);
            std::copy(tail.begin(), tail.end(), file.end() - long(kSettingsTailSize));
        }
        files.push_back(std::move(file));
    }
    return files;
}

} // namespace tarv::fuzz
