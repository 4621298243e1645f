// libFuzzer target: the loader's checks on arbitrary bytes, and every patch
// and read on whatever loads. A patch must never reach the STM32 section and
// a patched image must load again; AddressSanitizer catches any access
// outside the buffers.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "firmware/firmware_image.h"
#include "firmware/image_settings.h"

namespace {

// A broken invariant is a finding: say which, then abort so that libFuzzer
// (or the replay test) stops with this input.
void check(bool condition, const char* invariant)
{
    if (!condition) {
        std::fprintf(stderr, "firmware fuzz target: %s\n", invariant);
        std::abort();
    }
}

bool isLoaderText(const char* text)
{
    static const char* const texts[] = {"Not a firmware file", "Out of memory", "Not a valid firmware file",
                                        "Checksum error", "Invalid serial number descriptor", tarv::kDamagedBackupText};
    for (const char* known : texts) {
        if (std::strcmp(text, known) == 0)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tarv;
    Result<FirmwareImagePtr> parsed = parseFirmwareImage(std::span<const uint8_t>(data, size));
    if (!parsed) {
        check(isLoaderText(parsed.error().text().c_str()), "a refusal without one of the loader's texts");
        return 0;
    }
    FirmwareImagePtr image = std::move(parsed).value();
    check(image->dataSize == size && std::memcmp(image->data, data, size) == 0, "the record does not hold the file");

    // Settings texts taken from the input's last bytes, so the fuzzer steers them.
    const size_t tail = std::min<size_t>(size, 16);
    const std::string_view serial(reinterpret_cast<const char*>(data + size - tail), tail / 2 + 2);
    const std::string_view wheel(reinterpret_cast<const char*>(data + size - tail / 2), tail / 2);
    const std::vector<uint8_t> before(image->data, image->data + image->dataSize);
    if (!applyImageSettings(*image, serial, wheel))
        check(std::memcmp(before.data(), image->data, size) == 0, "a refused setting changed the image");
    const size_t stm32Offset = size_t(image->stm32Offset);
    check(std::memcmp(before.data() + stm32Offset, image->data + stm32Offset, size - stm32Offset) == 0,
          "a patch changed bytes past the TUSB3200 section");
    check(parseFirmwareImage(std::span<const uint8_t>(image->data, image->dataSize)).ok(),
          "the patched image no longer loads");

    // The serial-number patch on its own, with a text of 0 to 12 of the
    // bytes before the tail: stored whole (cut to 10) or not at all. Half of
    // the inputs fold the bytes into printable ASCII, so that long texts the
    // patch accepts are common, not a 1 in 10^5 chance.
    const uint8_t* spare = data + size - tail - 16; // a loaded file has far more than 32 bytes
    const size_t serialLength = spare[15] % 13;
    char serialText[12];
    for (size_t i = 0; i < sizeof serialText; ++i)
        serialText[i] = char(spare[12] % 2 == 0 ? 0x20 + spare[i] % 0x60 : spare[i]);
    const std::vector<uint8_t> beforeSerial(image->data, image->data + image->dataSize);
    const size_t stored = setImageSerialNumber(image.get(), serialText, serialLength);
    const uint8_t* descriptor = image->tusbSection() + kTusbSerialDescriptorOffset;
    if (stored == 0) {
        check(std::memcmp(beforeSerial.data(), image->data, size) == 0, "a refused serial number changed the image");
    } else {
        check(stored == std::min<size_t>(serialLength, 10) && descriptor[0] == 2 + 2 * stored,
              "the serial-number descriptor does not hold the text");
        for (size_t i = 0; i < stored; ++i)
            check(descriptor[2 + 2 * i] == uint8_t(serialText[i]) && descriptor[3 + 2 * i] == 0,
                  "the serial-number descriptor does not hold the text");
        check(parseFirmwareImage(std::span<const uint8_t>(image->data, image->dataSize)).ok(),
              "the image no longer loads after a serial number");
    }
    check(std::memcmp(before.data() + stm32Offset, image->data + stm32Offset, size - stm32Offset) == 0,
          "the serial number changed bytes past the TUSB3200 section");

    // The STM32 image read in two pieces split at an input-chosen point.
    const uint32_t imageSize = image->stm32ImageSize();
    std::vector<uint8_t> stm32(imageSize + 1, 0xA5);
    const uint32_t split = (uint32_t(spare[13]) << 8 | spare[14]) % (imageSize + 1);
    readStm32Image(image.get(), stm32.data(), 0, split);
    readStm32Image(image.get(), stm32.data() + split, split, imageSize - split);
    check(stm32[imageSize] == 0xA5, "the STM32 image read wrote past its count");
    const uint32_t checksumAt = kStm32ChecksumAddress - uint32_t(image->stm32Address);
    if (uint32_t(image->stm32Length) <= checksumAt) {
        uint32_t stored = 0;
        std::memcpy(&stored, stm32.data() + checksumAt, 4); // little-endian host
        check(stored == image->stm32Checksum, "the STM32 image does not end with its checksum");
    }
    return 0;
}
