// The serial number and wheel touch sensitivity an update writes into the
// image, checked and written once, with the same refusals in every front
// end. A value not given is left as the image holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "firmware/firmware_image.h"

namespace tarv::update {

// Whether the values would be refused, without writing anything. A refusal
// is an Error whose text is the one to show: Invalid for a value that is
// refused (kUnidentifiableSerialText, a serial number identification would
// not find again, told first; kSerialRefusedText, not a serial number;
// kWheelRefusedText, not a whole decimal number from 0 to 255), Unsupported
// for an image whose TUSB3200 section has no room for the configuration
// block (kNoRoomForConfigurationText).
Result<void> checkSettings(const FirmwareImage& image, std::optional<std::string_view> serial,
                           std::optional<std::string_view> wheel);

// Checks as checkSettings and, when nothing is refused, writes the values
// into the image; a refusal leaves the image as it was.
Result<void> applySettings(FirmwareImage& image, std::optional<std::string_view> serial,
                           std::optional<std::string_view> wheel);

struct SettingsValues {
    std::optional<std::string> serial;
    std::optional<std::string> wheel;
};

// What an update writes: the values given, and where none is given the
// controller keeps its own (wheel sensitivity 128 when it told none). A
// backup file puts back what it holds only with restoreIdentity (restoring
// another controller's backup must not clone its identity), and its own
// wheel sensitivity stands in for one the controller did not tell.
SettingsValues settingsToWrite(const FirmwareImage& image, const SettingsValues& given,
                               const std::string& controllerSerial, std::optional<uint8_t> controllerWheel,
                               bool restoreIdentity);

} // namespace tarv::update
