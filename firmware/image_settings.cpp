// The serial-number and wheel-sensitivity rules of the Update command,
// applied to an image in memory.
#include "firmware/image_settings.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tarv {

bool imageHasConfigurationBlock(const FirmwareImage& image)
{
    return isVersionAtLeast(image.versionMajor, image.versionMinor, 1, 2);
}

bool parseWheelSensitivity(std::string_view text, uint8_t* value)
{
    // strtol, base 10, and the conversion must consume the whole text; so an
    // empty text is 0, while " ", "+" or "-" (nothing converted, something
    // left) are refused. Out-of-range values are refused whatever the width
    // of long: 2^32 must not wrap to 0 where long has 64 bits.
    const std::string copy(text);
    const char* begin = copy.c_str();
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(begin, &end, 10);
    if (end != begin + copy.size() || errno == ERANGE || parsed < 0 || parsed > 255)
        return false;
    if (value != nullptr)
        *value = uint8_t(parsed);
    return true;
}

bool isSerialNumberText(std::string_view text)
{
    if (text.size() < 4)
        return false;
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7F || c == '!' || c == ',')
            return false;
    }
    return true;
}

std::string_view keptSerialNumber(std::string_view text)
{
    return text.substr(0, 10);
}

Result<void> checkImageSettings(const FirmwareImage& image, std::optional<std::string_view> serialText,
                                std::optional<std::string_view> wheelText)
{
    if (serialText && !isSerialNumberText(*serialText))
        return Error(ErrorKind::Invalid, kSerialRefusedText);
    if (wheelText && imageHasConfigurationBlock(image)) {
        if (!parseWheelSensitivity(*wheelText, nullptr))
            return Error(ErrorKind::Invalid, kWheelRefusedText);
        if (image.tusbLength < kTusbLengthWithConfigurationBlock)
            return Error(ErrorKind::Unsupported, kNoRoomForConfigurationText);
    }
    return {};
}

Result<void> applyImageSettings(FirmwareImage& image, std::optional<std::string_view> serialText,
                                std::optional<std::string_view> wheelText)
{
    // Check everything first so that a refusal changes nothing.
    if (Result<void> checked = checkImageSettings(image, serialText, wheelText); !checked)
        return checked;
    const bool writeWheel = wheelText && imageHasConfigurationBlock(image);
    uint8_t wheel = 0;
    if (writeWheel)
        parseWheelSensitivity(*wheelText, &wheel);

    if (serialText && setImageSerialNumber(&image, serialText->data(), serialText->size()) == 0)
        return Error(ErrorKind::Invalid, kSerialRefusedText);
    if (writeWheel && !setImageConfigurationBlock(&image, wheel))
        return Error(ErrorKind::Unsupported, kNoRoomForConfigurationText);
    return {};
}

std::string imageSerialNumber(const FirmwareImage& image)
{
    const uint8_t* descriptor = image.tusbSection() + kTusbSerialDescriptorOffset;
    std::string serial;
    // The loader has checked bLength: 10 to 22, inside the section.
    for (uint32_t at = 2; at + 1 < descriptor[0]; at += 2)
        serial.push_back(char(descriptor[at]));
    return serial;
}

std::optional<uint8_t> imageWheelSensitivity(const FirmwareImage& image)
{
    if (!imageHasConfigurationBlock(image) || image.tusbLength < kTusbLengthWithConfigurationBlock)
        return std::nullopt;
    return image.tusbSection()[kTusbConfigurationBlockOffset + 1];
}

} // namespace tarv
