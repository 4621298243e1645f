// The dialog's rules for writing the serial number and the wheel touch
// sensitivity into an image before an upload; shared by every front end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "firmware/firmware_image.h"

namespace tarv {

// The dialog's messages for the refusals of applyImageSettings.
inline constexpr const char* kSerialRefusedText = "Failed to set serial number";
inline constexpr const char* kWheelRefusedText = "Wheel touch sensitivity must be in range 0 to 255";
inline constexpr const char* kNoRoomForConfigurationText =
    "The firmware file's TUSB3200 section is too short for the configuration block";

// Applies both texts as the dialog's fields hold them (the dialog passes
// both; a missing one is left as it is in the image). Both are checked before
// anything is written, so a refusal leaves the image unchanged.
// Serial: at least 4 characters, at most the first 10 kept. Wheel: decimal
// (leading blanks and a sign allowed, the whole text a number, an empty text
// is 0), 0 to 255; ignored for images before version 1.2. On success the configuration block
// is all zero but byte 1 and the section checksum is up to date.
// Refusals, in the order checked: Invalid kSerialRefusedText (fewer than 4
// characters or a refused character), Invalid kWheelRefusedText (not a whole
// decimal number from 0 to 255), Unsupported kNoRoomForConfigurationText
// (the TUSB3200 section is shorter than 8004 bytes).
Result<void> applyImageSettings(FirmwareImage& image, std::optional<std::string_view> serialText,
                                std::optional<std::string_view> wheelText);

// applyImageSettings' checks alone: the refusal it would return, with
// nothing written.
Result<void> checkImageSettings(const FirmwareImage& image, std::optional<std::string_view> serialText,
                                std::optional<std::string_view> wheelText);

// Whether the dialog's rule takes text as a serial number: at least 4
// characters, each printable ASCII but "!" and ",".
bool isSerialNumberText(std::string_view text);

// What of a serial-number text an image keeps: its first 10 characters.
std::string_view keptSerialNumber(std::string_view text);

// True when the image carries a configuration block (version 1.2 or later).
bool imageHasConfigurationBlock(const FirmwareImage& image);

// The serial number the image's descriptor holds (low byte of each code unit).
std::string imageSerialNumber(const FirmwareImage& image);

// The wheel touch sensitivity of the image's configuration block; none for an
// image before 1.2 or a section too short for the block.
std::optional<uint8_t> imageWheelSensitivity(const FirmwareImage& image);

// Parses a wheel text with the dialog's rule; false when refused.
bool parseWheelSensitivity(std::string_view text, uint8_t* value);

} // namespace tarv
