// A loaded and validated firmware file: the TUSB3200 section (patched in
// place before an upload) and the STM32 section, behind a 9-byte header.
//
// File layout (little-endian):
//   0  header length (9)       1 tusbLength (7976..8192)
//   3  stm32Address (n*1024)   5 stm32Length (<= 61436)
//   7  header checksum         9 TUSB3200 section, then the STM32 section
// TUSB3200 section: 8 constant bytes, tusbLength-12, checksum of bytes 12..end,
// serial-number descriptor at 0x1F0C, version block at 0x1F22, configuration
// block at 0x1F34.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "core/result.h"
#include "firmware/firmware_version_info.h"

namespace tarv {

// Offsets inside the TUSB3200 section.
inline constexpr int kTusbSerialDescriptorOffset = 0x1F0C;
inline constexpr int kTusbVersionBlockOffset = 0x1F22;
inline constexpr int kTusbConfigurationBlockOffset = 0x1F34;
inline constexpr int kTusbConfigurationBlockSize = 16;
// Shortest section that holds the whole configuration block (8004).
inline constexpr int kTusbLengthWithConfigurationBlock =
    kTusbConfigurationBlockOffset + kTusbConfigurationBlockSize;

inline constexpr int kFirmwareHeaderLength = 9;
inline constexpr int kTusbLengthMin = 7976;
inline constexpr int kTusbLengthMax = 8192;
inline constexpr int kStm32LengthMax = 61436;
inline constexpr long kFirmwareFileSizeMax = 131072;
// The STM32 image ends with its checksum word at this address.
inline constexpr uint32_t kStm32ChecksumAddress = 0xFFFC;
inline constexpr uint32_t kStm32AddressSpace = 0x10000;

// The longest loader text including its terminator.
inline constexpr size_t kFirmwareErrorTextSize = 256;

struct FirmwareImage {
    char* path = nullptr;           // own copy (malloc'd) of the path given to the loader
    int64_t modificationTime = 0;   // seconds since 1970; 0 when the system could not tell
    std::FILE* file = nullptr;      // still open when the loader was asked to keep it
    uint8_t* data = nullptr;        // the whole file (malloc'd); TUSB3200 section patched in place
    size_t dataSize = 0;            // bytes in data: the file's size
    // These four have the layout of FirmwareVersionInfo, in this order.
    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
    char buildDate[16] = {};
    char buildTime[16] = {};
    int32_t tusbOffset = kFirmwareHeaderLength; // always 9
    int32_t tusbAddress = 0;                    // always 0
    int32_t tusbLength = 0;
    int32_t stm32Offset = 0;                    // 9 + tusbLength
    int32_t stm32Address = 0;
    int32_t stm32Length = 0;
    uint32_t stm32Checksum = 0;

    FirmwareVersionInfo versionInfo() const;
    // Bytes of the STM32 image: addresses stm32Address to 0xFFFF.
    uint32_t stm32ImageSize() const { return kStm32AddressSpace - uint32_t(stm32Address); }
    uint8_t* tusbSection() { return data + tusbOffset; }
    const uint8_t* tusbSection() const { return data + tusbOffset; }
};

void releaseFirmwareImage(FirmwareImage* image);

struct FirmwareImageDeleter {
    void operator()(FirmwareImage* image) const { releaseFirmwareImage(image); }
};
using FirmwareImagePtr = std::unique_ptr<FirmwareImage, FirmwareImageDeleter>;

// Two of the loader's texts, each given by more than one check: a file that
// is no firmware file at all (a size out of range, not a regular file), and
// one whose file or section header does not hold.
inline constexpr const char* kNotFirmwareText = "Not a firmware file";
inline constexpr const char* kInvalidFirmwareText = "Not a valid firmware file";

// The loader's texts beyond the original seven: a backup file whose
// checksum does not match or that was cut short (backup_file.h), and a file
// that was changed while it was read.
inline constexpr const char* kDamagedBackupText = "Damaged backup file";
inline constexpr const char* kChangedWhileReadText = "File changed while being read";

// Loads and checks a firmware file. Returns null on failure and, when
// errorText is not null, writes one of "Failed to open file", "Not a firmware
// file", "Out of memory", "I/O error", "Not a valid firmware file", "Checksum
// error", "Invalid serial number descriptor", kDamagedBackupText or
// kChangedWhileReadText into it (cut to errorTextSize). A directory or a
// device is refused; a file that is written to while it is read (its size,
// its times or its bytes differ between two reads) is refused. With
// keepFileOpen the record keeps the file open.
FirmwareImage* loadFirmwareImage(const char* path, char* errorText, size_t errorTextSize, bool keepFileOpen);

// The loader itself, for callers that own the image: the image, or an error
// whose text is the one loadFirmwareImage writes ("Checksum error"). Kinds:
// NotFound for "Failed to open file", Io for "I/O error" and "Out of
// memory", Busy for kChangedWhileReadText (someone writes to the file),
// Invalid for the file's contents (and for a device or FIFO).
Result<FirmwareImagePtr> loadFirmwareFile(const std::string& path, bool keepFileOpen);

// The loader's checks (from the size check on) on file contents in memory,
// with its texts and kinds. The record's path is "" and modificationTime 0;
// file is null.
Result<FirmwareImagePtr> parseFirmwareImage(std::span<const uint8_t> fileBytes);

// Writes text (length single-byte characters, no terminator needed; at most
// the first 10 are kept) as the serial-number descriptor and updates the
// section checksum. Returns the characters stored; 0 = refused, image
// unchanged: a character outside 0x20..0x7F, '!' or ',', or fewer than 4
// characters (a shorter descriptor would no longer load).
size_t setImageSerialNumber(FirmwareImage* image, const char* text, size_t length);

// Writes the 16-byte configuration block (all zero but byte 1 = wheel touch
// sensitivity) and updates the section checksum. Returns false, image
// unchanged, when the TUSB3200 section is shorter than 8004 bytes: the block
// would not fit in the section.
bool setImageConfigurationBlock(FirmwareImage* image, uint8_t wheelSensitivity);

// Recomputes the TUSB3200 section checksum (bytes 12..tusbLength-1, mod 65536).
void updateTusbSectionChecksum(FirmwareImage* image);

// Copies count bytes of the STM32 image from image offset offset: the
// section, then zero fill, then stm32Checksum (little-endian) at 0xFFFC.
// Bytes requested beyond the image read as zero.
void readStm32Image(const FirmwareImage* image, uint8_t* destination, uint32_t offset, uint32_t count);

// Sum of the STM32 section as 32-bit little-endian words, ceil(length/4)
// words; the bytes of the last word after the section count as zero (the
// zero fill the chip gets there), whatever follows in the file.
uint32_t stm32Checksum(std::span<const uint8_t> fileBytes, uint32_t stm32Offset, uint32_t stm32Length);

// Writes the 9-byte file header: its length, the three fields and their checksum.
void writeFirmwareHeader(uint8_t* header, uint16_t tusbLength, uint16_t stm32Address, uint16_t stm32Length);

// The file's modification time (seconds since 1970), as the loader records it.
// False when the file system cannot tell (e.g. the file is gone).
bool readFileModificationTime(const char* path, int64_t* time);

} // namespace tarv
