// Helpers for the firmware tests: files from the builder, changed in one
// place, with the sums fixed up or deliberately left wrong.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/firmware_builder.h"
#include "firmware/firmware_image.h"

namespace tarv::test {

inline void putLe16(std::vector<uint8_t>& file, size_t at, uint32_t value)
{
    file[at] = uint8_t(value);
    file[at + 1] = uint8_t(value >> 8);
}

inline uint32_t getLe16(const std::vector<uint8_t>& file, size_t at)
{
    return uint32_t(file[at] | (file[at + 1] << 8));
}

// Recomputes the header checksum from the header's fields.
inline void fixHeaderChecksum(std::vector<uint8_t>& file)
{
    putLe16(file, 7, file[0] + getLe16(file, 1) + getLe16(file, 3) + getLe16(file, 5));
}

// Recomputes the TUSB3200 section checksum (bytes 12..end of the section).
inline void fixTusbChecksum(std::vector<uint8_t>& file)
{
    const uint32_t tusbLength = getLe16(file, 1);
    uint32_t sum = 0;
    for (uint32_t i = 12; i < tusbLength; ++i)
        sum += file[9 + i];
    putLe16(file, 9 + 10, sum);
}

inline std::vector<uint8_t> buildFile(const FirmwareBuildParameters& parameters = {})
{
    Result<std::vector<uint8_t>> file = buildFirmwareFile(parameters);
    if (!file)
        throw std::runtime_error("builder refused the test parameters: " + file.error().text());
    return std::move(file).value();
}

// Loads bytes; text receives the loader's text ("" on success).
inline FirmwareImagePtr parse(const std::vector<uint8_t>& file, std::string& text)
{
    Result<FirmwareImagePtr> image = parseFirmwareImage(file);
    text = image ? "" : image.error().text();
    return image ? std::move(image).value() : nullptr;
}

inline std::vector<uint8_t> imageBytes(const FirmwareImage& image)
{
    return std::vector<uint8_t>(image.data, image.data + image.dataSize);
}

} // namespace tarv::test
