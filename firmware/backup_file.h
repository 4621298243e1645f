// A controller's firmware kept as a firmware file: what a backup reads from
// the two chips, written in the format the loader accepts, so that an upload
// of the file puts the chips back as they were.
//
// The file holds the TUSB3200 section exactly as the chip holds it (its
// length from the section's own header) and the STM32 application area from
// 0x1000: the section runs up to the checksum word (stm32Length 0xEFFC), and
// the loader's checksum of it is what an upload writes at 0xFFFC. A trailer
// after the STM32 section marks the file as a backup: an upload then keeps
// the serial number and configuration block it holds instead of the
// controller's current ones. The trailer carries a CRC-32 of the whole file
// (all but its own digits), so that one changed byte anywhere is found.
//
// Loaders before the checksum ignore the trailer. This loader refuses a
// damaged backup ("Damaged backup file"): a trailer whose checksum does not
// match, and a file with the backup's layout (the STM32 section from 0x1000
// to the checksum word) without a whole trailer, which is what a backup cut
// short looks like. That layout is reserved for backups: the firmware
// builder makes no other file with it. A first backup's trailer, which has
// no checksum, is still taken.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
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
    std::vector<uint8_t> bytes;     // the whole file
    // The checksum word the chip holds at 0xFFFC, and the one the section's
    // words sum to (which an upload of the file writes there).
    uint32_t storedStm32Checksum = 0;
    uint32_t stm32Checksum = 0;
    bool storedChecksumMatches() const { return storedStm32Checksum == stm32Checksum; }
};

// tusbSection: the chip's TUSB3200 memory from address 0, as long as its
// header says; stm32: the chip's STM32 flash from 0x1000 to 0xFFFF
// (kBackupStm32Size bytes). The file is refused (Invalid, the text says
// why, with the loader's text) when the loader would not accept it.
Result<BackupFile> buildBackupFile(std::span<const uint8_t> tusbSection, std::span<const uint8_t> stm32);

// Whether the image is a file that buildBackupFile wrote.
bool isBackupFile(const FirmwareImage& image);

// The loader's checks of a backup, on the whole file. trailerSaysDamaged:
// the file ends in a backup trailer whose checksum does not match it (asked
// before any other check, so that a damaged backup is told as such).
// backupLayoutLacksTrailer: a file with the backup's layout does not end in
// one whole trailer right after its STM32 section.
bool trailerSaysDamaged(std::span<const uint8_t> file);
bool backupLayoutLacksTrailer(std::span<const uint8_t> file, uint32_t stm32Offset, uint32_t stm32Address,
                              uint32_t stm32Length);

} // namespace tarv
