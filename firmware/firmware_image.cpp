// The firmware file's checks on bytes in memory, and the operations on a
// loaded image: patches of the TUSB3200 section and reads of the STM32 image.
#include "firmware/firmware_image.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "firmware/backup_file.h"
#include "firmware/firmware_image_internal.h"

namespace tarv {

// The four version fields of the record have the layout of FirmwareVersionInfo.
static_assert(offsetof(FirmwareImage, versionMinor) - offsetof(FirmwareImage, versionMajor)
              == offsetof(FirmwareVersionInfo, minor));
static_assert(offsetof(FirmwareImage, buildDate) - offsetof(FirmwareImage, versionMajor)
              == offsetof(FirmwareVersionInfo, buildDate));
static_assert(offsetof(FirmwareImage, buildTime) - offsetof(FirmwareImage, versionMajor)
              == offsetof(FirmwareVersionInfo, buildTime));
// Offsets are taken relative to versionMajor, and the last assert also checks the total size, so
// the block from versionMajor through buildTime has FirmwareVersionInfo's layout byte for byte.
static_assert(offsetof(FirmwareImage, buildTime) + sizeof FirmwareImage::buildTime - offsetof(FirmwareImage, versionMajor)
              == sizeof(FirmwareVersionInfo));

namespace {

// The eight constant bytes every TUSB3200 section starts with; the builder writes the same ones.
constexpr uint8_t kTusbSectionMagic[8] = {0x00, 0x32, 0x51, 0x04, 0x0C, 0x00, 0x0A, 0x01};

uint16_t readLe16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

void writeLe16(uint8_t* p, uint16_t value)
{
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

// Bytes 0 to 11 (magic, length field and the checksum itself) are left out, so writing the
// checksum does not change the sum; the uint16_t cast takes it mod 65536.
uint16_t tusbSectionSum(const uint8_t* section, int32_t tusbLength)
{
    uint32_t sum = 0;
    for (int32_t i = 12; i < tusbLength; ++i)
        sum += section[i];
    return uint16_t(sum);
}

// A byte of the TUSB3200 section; the version block may reach past a short
// section, and what lies beyond the section is not part of it: zero.
uint8_t tusbByteOrZero(const uint8_t* section, int32_t tusbLength, int32_t offset)
{
    // A version block at 0x1F22 runs to 0x1F34 (7988), past a 7976-byte section: there offsets
    // 7970 to 7975 are read and the rest give 0.
    return offset < tusbLength ? section[offset] : 0;
}

bool isSerialNumberCharacter(unsigned char c)
{
    // The same rule the builder applies to serial numbers.
    return c >= 0x20 && c <= 0x7F && c != '!' && c != ',';
}

} // namespace

void writeFirmwareErrorText(char* errorText, size_t errorTextSize, const char* text)
{
    if (errorText == nullptr || errorTextSize == 0)
        return;
    // The text is cut to errorTextSize - 1 bytes so the terminator always fits.
    const size_t length = std::min(std::strlen(text), errorTextSize - 1);
    std::memcpy(errorText, text, length);
    errorText[length] = '\0';
}

Error firmwareOutOfMemory()
{
    return Error(ErrorKind::Io, "Out of memory");
}

FirmwareVersionInfo FirmwareImage::versionInfo() const
{
    // info{} zeroes everything, and the arrays are copied whole, their sizes matching by the
    // asserts above.
    FirmwareVersionInfo info{};
    info.major = versionMajor;
    info.minor = versionMinor;
    std::memcpy(info.buildDate, buildDate, sizeof info.buildDate);
    std::memcpy(info.buildTime, buildTime, sizeof info.buildTime);
    return info;
}

void writeFirmwareHeader(uint8_t* header, uint16_t tusbLength, uint16_t stm32Address, uint16_t stm32Length)
{
    header[0] = uint8_t(kFirmwareHeaderLength);
    writeLe16(header + 1, tusbLength);
    writeLe16(header + 3, stm32Address);
    writeLe16(header + 5, stm32Length);
    // The header checksum is the sum of the header length and the three fields mod 65536: 9 + 8192
    // + 0x1000 + 0x8000 = 45065 = 0xB009.
    writeLe16(header + 7, uint16_t(kFirmwareHeaderLength + tusbLength + stm32Address + stm32Length));
}

uint32_t stm32Checksum(std::span<const uint8_t> fileBytes, uint32_t stm32Offset, uint32_t stm32Length)
{
    // Rounded up: a length of 6 gives 2 words, the second made of bytes 4 and 5 and two zero
    // bytes.
    const size_t words = (size_t(stm32Length) + 3) / 4;
    // Clamped to the file's size, so bytes a short file lacks count as zero instead of being read.
    const size_t sectionEnd = std::min(size_t(stm32Offset) + stm32Length, fileBytes.size());
    uint32_t sum = 0;
    for (size_t w = 0; w < words; ++w) {
        uint32_t word = 0;
        for (size_t b = 0; b < 4; ++b) {
            const size_t at = size_t(stm32Offset) + w * 4 + b;
            // A length that is no multiple of 4 ends inside its last word.
            // The chip gets zero fill after the section, so what follows in
            // the file counts as zero: the sum is the one the flash holds.
            const uint32_t byte = at < sectionEnd ? fileBytes[at] : 0;
            word |= byte << (8 * b);
        }
        // Wraps mod 2^32, like the chip's own sum.
        sum += word;
    }
    return sum;
}

Result<FirmwareImagePtr> checkFirmwareBytes(DataBuffer data, size_t size)
{
    const uint8_t* bytes = data.get();
    // Every refusal from here on is about the file's contents.
    const auto fail = [](const char* text) { return Error(ErrorKind::Invalid, text); };
    if (size < size_t(kFirmwareHeaderLength) || size > size_t(kFirmwareFileSizeMax))
        return fail(kNotFirmwareText);
    const std::span<const uint8_t> file(bytes, size);
    // Asked before the header, so a damaged backup gets its own text and not a header error.
    if (trailerSaysDamaged(file))
        return fail(kDamagedBackupText);

    // File header.
    const uint32_t headerLength = bytes[0];
    const uint32_t tusbLength = readLe16(bytes + 1);
    const uint32_t stm32Address = readLe16(bytes + 3);
    const uint32_t stm32Length = readLe16(bytes + 5);
    const uint32_t headerChecksum = readLe16(bytes + 7);
    // The fields are 16-bit, so these uint32_t sums cannot overflow; the length checks come first
    // so the section reads below stay inside the file (tusbLength is at least 7976, past the
    // descriptor at 0x1F0C).
    const bool headerValid = headerLength == uint32_t(kFirmwareHeaderLength)
        && kFirmwareHeaderLength + tusbLength <= size
        && tusbLength >= uint32_t(kTusbLengthMin) && tusbLength <= uint32_t(kTusbLengthMax)
        && kFirmwareHeaderLength + tusbLength + stm32Length <= size
        && stm32Length <= uint32_t(kStm32LengthMax)
        && stm32Address % 1024 == 0
        // A section past 0xFFFF could never reach the chip whole.
        && stm32Address + stm32Length <= kStm32AddressSpace
        && ((headerLength + tusbLength + stm32Address + stm32Length) & 0xFFFF) == headerChecksum;
    if (!headerValid)
        return fail(kInvalidFirmwareText);

    // TUSB3200 section header.
    const uint8_t* section = bytes + kFirmwareHeaderLength;
    if (std::memcmp(section, kTusbSectionMagic, sizeof kTusbSectionMagic) != 0
        || readLe16(section + 8) != uint16_t(tusbLength - 12))
        return fail(kInvalidFirmwareText);
    if (tusbSectionSum(section, int32_t(tusbLength)) != readLe16(section + 10))
        return fail("Checksum error");

    const uint8_t descriptorLength = section[kTusbSerialDescriptorOffset];
    const uint8_t descriptorType = section[kTusbSerialDescriptorOffset + 1];
    // The uint8_t subtraction wraps lengths below 10 to 246 or more, so only 10 to 22 pass: 4 to
    // 10 two-byte characters after the 2-byte head.
    if (uint8_t(descriptorLength - 10) > 12 || descriptorType != 3)
        return fail("Invalid serial number descriptor");
    // A backup cut short (or grown) looks like a firmware file of the backup's layout.
    if (backupLayoutLacksTrailer(file, kFirmwareHeaderLength + tusbLength, stm32Address, stm32Length))
        return fail(kDamagedBackupText);

    // On failure the unique_ptr frees image through releaseFirmwareImage, whose frees of null data
    // and path do nothing.
    FirmwareImagePtr image(new (std::nothrow) FirmwareImage);
    // An empty path lets releaseFirmwareImage free path the same way for parsed and loaded images.
    char* emptyPath = static_cast<char*>(std::malloc(1));
    if (!image || emptyPath == nullptr) {
        std::free(emptyPath);
        return firmwareOutOfMemory();
    }
    emptyPath[0] = '\0';
    image->path = emptyPath;

    const int32_t tusb = int32_t(tusbLength);
    image->versionMajor = tusbByteOrZero(section, tusb, kTusbVersionBlockOffset);
    image->versionMinor = tusbByteOrZero(section, tusb, kTusbVersionBlockOffset + 1);
    for (int i = 0; i < 8; ++i) {
        image->buildDate[i] = char(tusbByteOrZero(section, tusb, kTusbVersionBlockOffset + 2 + i));
        image->buildTime[i] = char(tusbByteOrZero(section, tusb, kTusbVersionBlockOffset + 10 + i));
    }
    // Byte 8 ends each text; the 16-byte arrays were zeroed when the record was made.
    image->buildDate[8] = '\0';
    image->buildTime[8] = '\0';

    image->tusbOffset = kFirmwareHeaderLength;
    image->tusbAddress = 0;
    image->tusbLength = tusb;
    image->stm32Offset = kFirmwareHeaderLength + tusb;
    image->stm32Address = int32_t(stm32Address);
    image->stm32Length = int32_t(stm32Length);
    // Computed from bytes while data still owns them, before the release below.
    image->stm32Checksum = stm32Checksum(std::span<const uint8_t>(bytes, size), uint32_t(image->stm32Offset),
                                         stm32Length);
    // Ownership moves into the record only here; any earlier return frees the buffer through
    // DataBuffer.
    image->data = data.release();
    image->dataSize = size;
    return image;
}

Result<FirmwareImagePtr> parseFirmwareImage(std::span<const uint8_t> fileBytes)
{
    // The same bounds checkFirmwareBytes uses, checked here so that no copy is made for a size out
    // of range.
    if (fileBytes.size() < size_t(kFirmwareHeaderLength) || fileBytes.size() > size_t(kFirmwareFileSizeMax))
        return Error(ErrorKind::Invalid, kNotFirmwareText);
    // A malloc'd copy, because releaseFirmwareImage frees data with free.
    DataBuffer data(static_cast<uint8_t*>(std::malloc(fileBytes.size())));
    if (!data)
        return firmwareOutOfMemory();
    std::memcpy(data.get(), fileBytes.data(), fileBytes.size());
    return checkFirmwareBytes(std::move(data), fileBytes.size());
}

void releaseFirmwareImage(FirmwareImage* image)
{
    if (image == nullptr)
        return;
    std::free(image->data);
    if (image->file != nullptr)
        std::fclose(image->file);
    std::free(image->path);
    delete image;
}

size_t setImageSerialNumber(FirmwareImage* image, const char* text, size_t length)
{
    // Fewer than 4 characters would leave a descriptor the loader refuses.
    if (image == nullptr || text == nullptr || length < 4)
        return 0;
    // Every character is checked, even those past the tenth, before anything is written, so a
    // refusal leaves the image unchanged.
    for (size_t i = 0; i < length; ++i) {
        if (!isSerialNumberCharacter(static_cast<unsigned char>(text[i])))
            return 0;
    }
    const size_t n = std::min<size_t>(length, 10);
    uint8_t* descriptor = image->tusbSection() + kTusbSerialDescriptorOffset;
    // 2 + 2n matches the loader's range: 4 characters give 10, 10 give 22; each character becomes
    // a little-endian code unit with a zero high byte.
    descriptor[0] = uint8_t(2 + 2 * n);
    for (size_t i = 0; i < n; ++i)
        writeLe16(descriptor + 2 + 2 * i, static_cast<unsigned char>(text[i]));
    updateTusbSectionChecksum(image);
    return n;
}

bool setImageConfigurationBlock(FirmwareImage* image, uint8_t wheelSensitivity)
{
    // 8004 bytes are needed for the block's 16 bytes from 0x1F34.
    if (image == nullptr || image->tusbLength < kTusbLengthWithConfigurationBlock)
        return false;
    uint8_t* block = image->tusbSection() + kTusbConfigurationBlockOffset;
    std::memset(block, 0, kTusbConfigurationBlockSize);
    block[1] = wheelSensitivity;
    updateTusbSectionChecksum(image);
    return true;
}

void updateTusbSectionChecksum(FirmwareImage* image)
{
    if (image == nullptr)
        return;
    uint8_t* section = image->tusbSection();
    // Writing at bytes 10 and 11 does not change the sum, which starts at byte 12.
    writeLe16(section + 10, tusbSectionSum(section, image->tusbLength));
}

void readStm32Image(const FirmwareImage* image, uint8_t* destination, uint32_t offset, uint32_t count)
{
    // 64-bit positions: offset + count may exceed 32 bits in a careless call.
    uint64_t position = offset;
    const uint64_t end = uint64_t(offset) + count;
    const uint64_t imageEnd = image->stm32ImageSize();
    const uint64_t sectionEnd = std::min<uint64_t>(uint32_t(image->stm32Length), imageEnd);
    // Image offsets: with stm32Address 0x1000 and stm32Length 0x8000, offsets 0 to 0x7FFF come
    // from the file, 0x8000 to 0xEFFB are zero, and 0xEFFC to 0xEFFF hold the checksum.
    const uint64_t checksumStart = kStm32ChecksumAddress - uint32_t(image->stm32Address);

    if (position < sectionEnd && position < end) {
        const uint64_t n = std::min(end, sectionEnd) - position;
        std::memcpy(destination, image->data + image->stm32Offset + position, size_t(n));
        destination += n;
        position += n;
    }
    if (position < checksumStart && position < end) {
        const uint64_t n = std::min(end, checksumStart) - position;
        std::memset(destination, 0, size_t(n));
        destination += n;
        position += n;
    }
    while (position < imageEnd && position < end) {
        *destination++ = uint8_t(image->stm32Checksum >> (8 * (position - checksumStart)));
        ++position;
    }
    // Bytes asked for past 0xFFFF read as zero.
    if (position < end)
        std::memset(destination, 0, size_t(end - position));
}

} // namespace tarv
