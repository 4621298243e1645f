#include "update/update_settings.h"

#include "devices/controller_identification.h"
#include "firmware/backup_file.h"
#include "firmware/image_settings.h"

namespace tarv::update {
namespace {

SettingsRefusal refusalOf(ImageSettingsResult result)
{
    switch (result) {
    case ImageSettingsResult::Applied: return SettingsRefusal::None;
    case ImageSettingsResult::SerialRefused: return SettingsRefusal::Serial;
    case ImageSettingsResult::WheelRefused: return SettingsRefusal::Wheel;
    case ImageSettingsResult::ConfigurationBlockDoesNotFit: return SettingsRefusal::BlockDoesNotFit;
    }
    return SettingsRefusal::Serial;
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
    return refusalOf(checkImageSettings(image, serial, wheel));
}

SettingsRefusal applySettings(FirmwareImage& image, std::optional<std::string_view> serial,
                              std::optional<std::string_view> wheel)
{
    if (unidentifiable(serial))
        return SettingsRefusal::Unidentifiable;
    return refusalOf(applyImageSettings(image, serial, wheel));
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
    case SettingsRefusal::Serial: return imageSettingsErrorText(ImageSettingsResult::SerialRefused);
    case SettingsRefusal::Wheel: return imageSettingsErrorText(ImageSettingsResult::WheelRefused);
    case SettingsRefusal::BlockDoesNotFit:
        return imageSettingsErrorText(ImageSettingsResult::ConfigurationBlockDoesNotFit);
    }
    return "";
}

} // namespace tarv::update
