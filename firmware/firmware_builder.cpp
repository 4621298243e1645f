// Builds firmware files that pass every check of the loader, with code and
// data bytes drawn from a seeded generator so that a seed names a file.
#include "firmware/firmware_builder.h"

#include "firmware/backup_file.h"

#include <algorithm>
#include <optional>

#include "firmware/firmware_image.h"

namespace tarv {
namespace {

// xorshift32: small, fast and the same on every platform.
class ByteSource {
public:
    explicit ByteSource(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) { if (state_ == 0) state_ = 1; }
    uint8_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return uint8_t(state_ >> 24);
    }

private:
    uint32_t state_;
};

void putLe16(std::vector<uint8_t>& file, size_t at, uint32_t value)
{
    file[at] = uint8_t(value);
    file[at + 1] = uint8_t(value >> 8);
}

// The first parameter out of range, or none.
std::optional<Error> parameterError(const FirmwareBuildParameters& p)
{
    const auto fail = [](const char* text) { return Error(ErrorKind::Invalid, text); };
    if (p.tusbLength < kTusbLengthMin || p.tusbLength > kTusbLengthMax)
        return fail("TUSB3200 section length must be 7976 to 8192");
    if (p.stm32Length > kStm32LengthMax)
        return fail("STM32 section length must be at most 61436");
    if (p.stm32Address % 1024 != 0)
        return fail("STM32 address must be a multiple of 1024");
    if (uint32_t(p.stm32Address) + p.stm32Length > kStm32AddressSpace)
        return fail("the STM32 section must end by address 0xFFFF");
    // Kept for backups, which carry a trailer with a checksum: without one
    // such a file is what a damaged backup looks like, and is refused.
    if (p.stm32Address == kBackupStm32Address && p.stm32Length == kBackupStm32Length)
        return fail("an STM32 section of 61436 bytes at 0x1000 is the layout of a backup file");
    if (p.serial.size() < 4 || p.serial.size() > 10)
        return fail("serial number must have 4 to 10 characters");
    for (unsigned char c : p.serial) {
        if (c < 0x20 || c > 0x7F || c == '!' || c == ',')
            return fail("serial number has a character outside 0x20..0x7F, or '!' or ','");
    }
    const size_t total = size_t(kFirmwareHeaderLength) + p.tusbLength + p.stm32Length + p.trailingBytes;
    if (total > size_t(kFirmwareFileSizeMax))
        return fail("the file would be longer than 131072 bytes");
    return std::nullopt;
}

// Up to 8 characters of text, space padded.
void putText8(std::vector<uint8_t>& file, size_t at, size_t limit, const std::string& text)
{
    for (size_t i = 0; i < 8 && at + i < limit; ++i)
        file[at + i] = uint8_t(i < text.size() ? text[i] : ' ');
}

} // namespace

Result<std::vector<uint8_t>> buildFirmwareFile(const FirmwareBuildParameters& p)
{
    if (std::optional<Error> error = parameterError(p))
        return std::move(*error);
    const size_t tusb = kFirmwareHeaderLength;
    const size_t stm32 = tusb + p.tusbLength;
    std::vector<uint8_t> file(stm32 + p.stm32Length + p.trailingBytes);
    ByteSource random(p.seed);

    writeFirmwareHeader(file.data(), p.tusbLength, p.stm32Address, p.stm32Length);

    const uint8_t magic[8] = {0x00, 0x32, 0x51, 0x04, 0x0C, 0x00, 0x0A, 0x01};
    std::copy(std::begin(magic), std::end(magic), file.begin() + tusb);
    putLe16(file, tusb + 8, p.tusbLength - 12u);
    for (size_t i = 12; i < p.tusbLength; ++i)
        file[tusb + i] = random.next();

    // Serial-number descriptor; unused code units zero.
    const size_t descriptor = tusb + kTusbSerialDescriptorOffset;
    std::fill(file.begin() + descriptor, file.begin() + descriptor + 22, 0);
    file[descriptor] = uint8_t(2 + 2 * p.serial.size());
    file[descriptor + 1] = 3;
    for (size_t i = 0; i < p.serial.size(); ++i)
        file[descriptor + 2 + 2 * i] = uint8_t(p.serial[i]);

    // Version block and configuration block, as far as the section holds them.
    const size_t sectionEnd = stm32;
    const size_t version = tusb + kTusbVersionBlockOffset;
    file[version] = p.major;
    file[version + 1] = p.minor;
    putText8(file, version + 2, sectionEnd, p.buildDate);
    putText8(file, version + 10, sectionEnd, p.buildTime);
    const size_t configuration = tusb + kTusbConfigurationBlockOffset;
    for (size_t i = 0; i < size_t(kTusbConfigurationBlockSize) && configuration + i < sectionEnd; ++i)
        file[configuration + i] = i == 1 ? p.wheel : 0;

    uint32_t sum = 0;
    for (size_t i = 12; i < p.tusbLength; ++i)
        sum += file[tusb + i];
    putLe16(file, tusb + 10, sum);

    for (size_t i = stm32; i < file.size(); ++i)
        file[i] = random.next();
    return file;
}

} // namespace tarv
