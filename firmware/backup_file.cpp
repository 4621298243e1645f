/*
 * Builds a backup file from what the two chips hold, and gives the loader its backup checks.
 * buildBackupFile writes the header, the TUSB3200 section and the STM32 area up to the checksum
 * word. It then appends a trailer whose CRC-32 covers every byte before its digits, and returns
 * the file only once parseFirmwareImage accepts it. trailerSaysDamaged recomputes that CRC on a
 * whole file, while backupLayoutLacksTrailer and isBackupFile look for a trailer right after the
 * STM32 section of a file with the backup layout.
 */
#include "firmware/backup_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace tarv {
namespace {

// Follows the STM32 section of a backup, ignored by the loader of any
// version: the magic, then the CRC-32 of every byte of the file before its
// eight hex digits, then a line end.
constexpr std::string_view kTrailerMagic = "tarvfw backup 2 crc32 ";
// 22 characters of magic, 8 hex digits and the line end: 31 bytes.
constexpr size_t kTrailerSize = kTrailerMagic.size() + 8 + 1;
// The trailer of the first backups, which had no checksum.
constexpr std::string_view kLegacyTrailer = "tarvfw backup 1\n";

uint32_t readLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// CRC-32 (IEEE 802.3, as zip and PNG use it).
uint32_t crc32(const uint8_t* bytes, size_t size)
{
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the reflected
    // polynomial is applied without a branch.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// False when the buffer is shorter than the text, so memcmp never reads past it.
bool startsWith(const uint8_t* bytes, size_t size, std::string_view text)
{
    return size >= text.size() && std::memcmp(bytes, text.data(), text.size()) == 0;
}

bool hasBackupLayout(uint32_t stm32Address, uint32_t stm32Length)
{
    return stm32Address == kBackupStm32Address && stm32Length == kBackupStm32Length;
}

void writeTrailer(std::vector<uint8_t>& file)
{
    file.insert(file.end(), kTrailerMagic.begin(), kTrailerMagic.end());
    char digits[10];
    // The CRC is taken after the magic is appended, so it covers all but the digits and line end,
    // the span trailerSaysDamaged checks (size - 9); snprintf's terminator is not copied.
    std::snprintf(digits, sizeof digits, "%08x\n", unsigned(crc32(file.data(), file.size())));
    file.insert(file.end(), digits, digits + 9);
}

} // namespace

int32_t tusbLengthFromSectionHeader(const uint8_t* header)
{
    // Bytes 8 and 9 hold length - 12: a field of 0x1FF4 (8180) gives 8192, accepted; a field of
    // 0xFFFF gives 65547, which yields 0.
    const int32_t length =
        int32_t(header[kTusbHeaderLengthField] | header[kTusbHeaderLengthField + 1] << 8) + int32_t(kTusbHeaderBytes);
    return length >= kTusbLengthMin && length <= kTusbLengthMax ? length : 0;
}

Result<BackupFile> buildBackupFile(std::span<const uint8_t> tusbSection, std::span<const uint8_t> stm32)
{
    if (tusbSection.size() < size_t(kTusbLengthMin) || tusbSection.size() > size_t(kTusbLengthMax) ||
        stm32.size() != kBackupStm32Size)
        return Error(ErrorKind::Invalid, "the memories read do not have the sizes of a backup");
    const size_t tusbLength = tusbSection.size();
    std::vector<uint8_t> file(size_t(kFirmwareHeaderLength) + tusbLength + kBackupStm32Length);
    writeFirmwareHeader(file.data(), uint16_t(tusbLength), uint16_t(kBackupStm32Address),
                        uint16_t(kBackupStm32Length));
    uint8_t* at = file.data() + kFirmwareHeaderLength;
    at = std::copy(tusbSection.begin(), tusbSection.end(), at);
    // Only the area below the checksum word goes into the file; the last four bytes of stm32 are
    // the chip's stored checksum, read below.
    std::copy_n(stm32.begin(), kBackupStm32Length, at);
    writeTrailer(file);

    // The trailer is already written, so the loader does not refuse the backup layout as a damaged
    // backup.
    const Result<FirmwareImagePtr> image = parseFirmwareImage(file);
    if (!image)
        return Error(image.error().kind(), "the controller's memories do not form a valid firmware file (" +
                                               image.error().text() + ")");
    BackupFile backup;
    backup.stm32Checksum = (*image)->stm32Checksum;
    backup.storedStm32Checksum = readLe32(stm32.data() + kBackupStm32Length);
    backup.bytes = std::move(file);
    return backup;
}

bool trailerSaysDamaged(std::span<const uint8_t> file)
{
    if (file.size() < kTrailerSize)
        return false;
    const uint8_t* trailer = file.data() + file.size() - kTrailerSize;
    if (!startsWith(trailer, kTrailerSize, kTrailerMagic))
        return false;
    const uint8_t* digits = trailer + kTrailerMagic.size();
    uint32_t stored = 0;
    for (int i = 0; i < 8; ++i) {
        const uint8_t c = digits[i];
        // Only lowercase digits, as writeTrailer prints them, are read; any other character marks
        // the backup damaged.
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return true;
        stored = stored << 4 | uint32_t(digit);
    }
    return digits[8] != '\n' || stored != crc32(file.data(), file.size() - 9);
}

bool backupLayoutLacksTrailer(std::span<const uint8_t> file, uint32_t stm32Offset, uint32_t stm32Address,
                              uint32_t stm32Length)
{
    if (!hasBackupLayout(stm32Address, stm32Length))
        return false;
    const size_t end = size_t(stm32Offset) + stm32Length;
    // When the section would end past the file, trailing is 0, which matches neither trailer
    // length, so the pointer beyond the data is never read.
    const size_t trailing = file.size() - std::min(end, file.size());
    const uint8_t* trailer = file.data() + end;
    // A trailer whose checksum matched, or a first backup's (which has none), and nothing after it.
    const bool whole = (trailing == kTrailerSize && startsWith(trailer, trailing, kTrailerMagic)) ||
                       (trailing == kLegacyTrailer.size() && startsWith(trailer, trailing, kLegacyTrailer));
    return !whole;
}

bool isBackupFile(const FirmwareImage& image)
{
    const size_t end = size_t(image.stm32Offset) + size_t(image.stm32Length);
    if (!hasBackupLayout(uint32_t(image.stm32Address), uint32_t(image.stm32Length)) || end > image.dataSize)
        return false;
    const uint8_t* trailer = image.data + end;
    const size_t trailing = image.dataSize - end;
    // Only the start of the trailer is looked at here; whether its checksum matches is
    // trailerSaysDamaged's concern.
    return startsWith(trailer, trailing, kTrailerMagic) || startsWith(trailer, trailing, kLegacyTrailer);
}

} // namespace tarv
