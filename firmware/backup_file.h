// A controller's firmware kept as a firmware file: what a backup reads from
// the two chips, written in the format the loader accepts, so that an upload
// of the file puts the chips back as they were.
//
// The file holds the TUSB3200 section exactly as the chip holds it (its
// length from the section's own header) and the STM32 application area from
// 0x1000: the section runs up to the checksum word (stm32Length 0xEFFC), and
// the loader's checksum of it is what an upload writes at 0xFFFC. A trailer
// after the STM32 section, which the loader ignores, marks the file as a
// backup: an upload then keeps the serial number and configuration block it
// holds instead of the controller's current ones.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "firmware/firmware_image.h"

namespace tarv {

// The STM32 area a backup holds: from the first page above the boot loader
// to the end of the checksum word.
inline constexpr uint32_t kBackupStm32Address = 0x1000;
inline constexpr uint32_t kBackupStm32Size = kStm32AddressSpace - kBackupStm32Address;
inline constexpr uint32_t kBackupStm32Length = kStm32ChecksumAddress - kBackupStm32Address;

// Bytes of a TUSB3200 section that tell its length: the 8 constant bytes,
// then length - 12 (little-endian).
inline constexpr uint32_t kTusbHeaderLengthField = 8;
inline constexpr uint32_t kTusbHeaderBytes = 12;

// The section length that a TUSB3200 section's first 10 bytes declare, or 0
// when it lies outside 7976 to 8192.
int32_t tusbLengthFromSectionHeader(const uint8_t* header);

struct BackupFile {
    std::vector<uint8_t> bytes;     // the whole file; empty when refused
    std::string refusal;            // why there is no file
    // The checksum word the chip holds at 0xFFFC, and the one the section's
    // words sum to (which an upload of the file writes there).
    uint32_t storedStm32Checksum = 0;
    uint32_t stm32Checksum = 0;
    bool storedChecksumMatches() const { return storedStm32Checksum == stm32Checksum; }
};

// tusbSection: the chip's TUSB3200 memory from address 0, as long as its
// header says; stm32: the chip's STM32 flash from 0x1000 to 0xFFFF
// (kBackupStm32Size bytes). The file is refused, with the loader's text,
// when the loader would not accept it.
BackupFile buildBackupFile(std::span<const uint8_t> tusbSection, std::span<const uint8_t> stm32);

// Whether the image is a file that buildBackupFile wrote.
bool isBackupFile(const FirmwareImage& image);

} // namespace tarv
