#include "firmware/backup_file.h"

#include <algorithm>
#include <cstring>

namespace tarv {
namespace {

// Follows the STM32 section of a backup; 16 bytes, ignored by the loader.
constexpr char kBackupTrailer[] = "tarvfw backup 1\n";
constexpr size_t kBackupTrailerSize = sizeof kBackupTrailer - 1;
static_assert(kBackupTrailerSize == 16);

uint32_t readLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

int32_t tusbLengthFromSectionHeader(const uint8_t* header)
{
    const int32_t length =
        int32_t(header[kTusbHeaderLengthField] | header[kTusbHeaderLengthField + 1] << 8) + int32_t(kTusbHeaderBytes);
    return length >= kTusbLengthMin && length <= kTusbLengthMax ? length : 0;
}

BackupFile buildBackupFile(std::span<const uint8_t> tusbSection, std::span<const uint8_t> stm32)
{
    BackupFile backup;
    if (tusbSection.size() < size_t(kTusbLengthMin) || tusbSection.size() > size_t(kTusbLengthMax) ||
        stm32.size() != kBackupStm32Size) {
        backup.refusal = "the memories read do not have the sizes of a backup";
        return backup;
    }
    const size_t tusbLength = tusbSection.size();
    std::vector<uint8_t> file(size_t(kFirmwareHeaderLength) + tusbLength + kBackupStm32Length + kBackupTrailerSize);
    writeFirmwareHeader(file.data(), uint16_t(tusbLength), uint16_t(kBackupStm32Address),
                        uint16_t(kBackupStm32Length));
    uint8_t* at = file.data() + kFirmwareHeaderLength;
    at = std::copy(tusbSection.begin(), tusbSection.end(), at);
    at = std::copy_n(stm32.begin(), kBackupStm32Length, at);
    std::memcpy(at, kBackupTrailer, kBackupTrailerSize);

    char errorText[kFirmwareErrorTextSize] = {};
    const FirmwareImagePtr image = parseFirmwareImage(file, errorText, sizeof errorText);
    if (!image) {
        backup.refusal = std::string("the controller's memories do not form a valid firmware file (") + errorText +
                         ")";
        return backup;
    }
    backup.stm32Checksum = image->stm32Checksum;
    backup.storedStm32Checksum = readLe32(stm32.data() + kBackupStm32Length);
    backup.bytes = std::move(file);
    return backup;
}

bool isBackupFile(const FirmwareImage& image)
{
    const size_t trailer = size_t(image.stm32Offset) + size_t(image.stm32Length);
    return image.stm32Address == int32_t(kBackupStm32Address) &&
           image.stm32Length == int32_t(kBackupStm32Length) && trailer + kBackupTrailerSize <= image.dataSize &&
           std::memcmp(image.data + trailer, kBackupTrailer, kBackupTrailerSize) == 0;
}

} // namespace tarv
