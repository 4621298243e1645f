// The serial number and wheel touch sensitivity an update writes into the
// image, checked and written once, with the same refusals in every front
// end. A value not given is left as the image holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "firmware/firmware_image.h"

namespace tarv::update {

enum class SettingsRefusal {
    None,
    Unidentifiable,         // a serial number identification would not find again
    Serial,                 // not a serial number (fewer than 4 characters, a refused character)
    Wheel,                  // not a whole decimal number from 0 to 255
    BlockDoesNotFit,        // the image's TUSB3200 section has no room for the configuration block
};

// Whether the values would be refused, without writing anything. The serial
// number that would leave a controller no scan finds is refused first.
SettingsRefusal checkSettings(const FirmwareImage& image, std::optional<std::string_view> serial,
                              std::optional<std::string_view> wheel);

// Checks as checkSettings and, when nothing is refused, writes the values
// into the image; a refusal leaves the image as it was.
SettingsRefusal applySettings(FirmwareImage& image, std::optional<std::string_view> serial,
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

// The text of a refusal; "" for None.
const char* settingsRefusalText(SettingsRefusal refusal);

} // namespace tarv::update
