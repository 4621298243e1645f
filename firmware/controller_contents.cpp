#include "firmware/controller_contents.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "firmware/backup_file.h"

namespace tarv {
namespace {

uint32_t readLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Whether the checksum word matches the words below it, summed from some
// page boundary up: where the firmware's STM32 section began is not known
// (everything from it to the word is the firmware's, zero fill included).
// 0 is what an upload writes to invalidate it, and what zero fill sums to.
bool stm32ChecksumMatches(std::span<const uint8_t> stm32)
{
    const uint32_t wordAt = kStm32ChecksumAddress - kBackupStm32Address;
    const uint32_t stored = readLe32(stm32.data() + wordAt);
    if (stored == 0)
        return false;
    uint32_t sum = 0;
    for (uint32_t at = wordAt; at > 0;) {
        at -= 4;
        sum += readLe32(stm32.data() + at);
        if ((at + kBackupStm32Address) % 1024 == 0 && sum == stored)
            return true;
    }
    return false;
}

bool tusbHoldsImage(std::span<const uint8_t> tusbSection, const FirmwareImage& image)
{
    return tusbSection.size() == size_t(image.tusbLength) &&
           std::equal(tusbSection.begin(), tusbSection.end(), image.tusbSection());
}

// The STM32 image from its address (or from where the memories begin) to 0xFFFF.
bool stm32HoldsImage(std::span<const uint8_t> stm32, const FirmwareImage& image)
{
    const uint32_t from = std::max(uint32_t(image.stm32Address), kBackupStm32Address);
    const uint32_t count = kStm32AddressSpace - from;
    std::vector<uint8_t> expected(count);
    readStm32Image(&image, expected.data(), from - uint32_t(image.stm32Address), count);
    return std::memcmp(stm32.data() + (from - kBackupStm32Address), expected.data(), count) == 0;
}

} // namespace

ControllerContents judgeControllerContents(std::span<const uint8_t> tusbSection, std::span<const uint8_t> stm32,
                                           const FirmwareImage* image)
{
    ControllerContents contents;
    if (stm32.size() != kBackupStm32Size || !buildBackupFile(tusbSection, stm32)) {
        contents.reason = kTusbSectionBrokenText;
        return contents;
    }
    if (!stm32ChecksumMatches(stm32)) {
        contents.reason = "its STM32 checksum does not match its STM32 memory";
        return contents;
    }
    if (image && tusbHoldsImage(tusbSection, *image) && !stm32HoldsImage(stm32, *image)) {
        contents.reason = "its TUSB3200 holds the file's firmware, its STM32 does not";
        return contents;
    }
    contents.whole = true;
    return contents;
}

bool chipsHoldImage(std::span<const uint8_t> tusbSection, std::span<const uint8_t> stm32, const FirmwareImage& image,
                    bool tusb, bool stm32Selected)
{
    return (!tusb || tusbHoldsImage(tusbSection, image)) &&
           (!stm32Selected || (stm32.size() == kBackupStm32Size && stm32HoldsImage(stm32, image)));
}

} // namespace tarv
