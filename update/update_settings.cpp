#include "update/update_settings.h"

#include "devices/controller_identification.h"
#include "firmware/backup_file.h"
#include "firmware/image_settings.h"

namespace tarv::update {
namespace {

// Which value the image's checks refuse: each is checked on its own, in the
// order the checks take them, so the refusal names the value without its text
// being looked at.
SettingsRefusal refusalOf(const FirmwareImage& image, std::optional<std::string_view> serial,
                          std::optional<std::string_view> wheel)
{
    if (!checkImageSettings(image, serial, std::nullopt))
        return SettingsRefusal::Serial;
    if (const Result<void> checked = checkImageSettings(image, std::nullopt, wheel); !checked)
        return checked.error().kind() == ErrorKind::Unsupported ? SettingsRefusal::BlockDoesNotFit
                                                                 : SettingsRefusal::Wheel;
    return SettingsRefusal::None;
}

bool unidentifiable(std::optional<std::string_view> serial)
{
    // The image keeps the first characters only: those are what a scan reads back.
    return serial && isSerialNumberText(*serial) && !isIdentifiableSerialNumber(keptSerialNumber(*serial));
}

} // namespace

SettingsRefusal checkSettings(const FirmwareImage& image, std::optional<std::string_view> serial,
                              std::optional<std::string_view> wheel)
{
    if (unidentifiable(serial))
        return SettingsRefusal::Unidentifiable;
    return refusalOf(image, serial, wheel);
}

SettingsRefusal applySettings(FirmwareImage& image, std::optional<std::string_view> serial,
                              std::optional<std::string_view> wheel)
{
    if (unidentifiable(serial))
        return SettingsRefusal::Unidentifiable;
    if (const SettingsRefusal refusal = refusalOf(image, serial, wheel); refusal != SettingsRefusal::None)
        return refusal;
    if (const Result<void> applied = applyImageSettings(image, serial, wheel); !applied)
        return applied.error().kind() == ErrorKind::Unsupported ? SettingsRefusal::BlockDoesNotFit
                                                                 : SettingsRefusal::Serial;
    return SettingsRefusal::None;
}

SettingsValues settingsToWrite(const FirmwareImage& image, const SettingsValues& given,
                               const std::string& controllerSerial, std::optional<uint8_t> controllerWheel,
                               bool restoreIdentity)
{
    const bool backupFile = isBackupFile(image);
    SettingsValues values = given;
    if (backupFile && restoreIdentity)
        return values;
    values.serial = values.serial.value_or(controllerSerial);
    if (!values.wheel && controllerWheel)
        values.wheel = std::to_string(unsigned(*controllerWheel));
    else if (!values.wheel && !backupFile)
        values.wheel = "128";
    return values;
}

const char* settingsRefusalText(SettingsRefusal refusal)
{
    switch (refusal) {
    case SettingsRefusal::None: return "";
    case SettingsRefusal::Unidentifiable: return kUnidentifiableSerialText;
    case SettingsRefusal::Serial: return kSerialRefusedText;
    case SettingsRefusal::Wheel: return kWheelRefusedText;
    case SettingsRefusal::BlockDoesNotFit: return kNoRoomForConfigurationText;
    }
    return "";
}

} // namespace tarv::update
