/*
 * Checks and writes the serial number and wheel sensitivity an update puts into a firmware image,
 * and works out which values an update writes from those given, the controller's own and whether
 * the image is a backup file.
 */
#include "update/update_settings.h"

#include "devices/controller_identification.h"
#include "firmware/backup_file.h"
#include "firmware/image_settings.h"

namespace tarv::update {
namespace {

// True only for a given serial that is serial-number text but whose kept part identification
// rejects; no serial, or text that is not a serial number, goes on to the image checks.
bool unidentifiable(std::optional<std::string_view> serial)
{
    // The image keeps the first characters only: those are what a scan reads back.
    return serial && isSerialNumberText(*serial) && !isIdentifiableSerialNumber(keptSerialNumber(*serial));
}

} // namespace

Result<void> checkSettings(const FirmwareImage& image, std::optional<std::string_view> serial,
                           std::optional<std::string_view> wheel)
{
    // This refusal is told before any image check runs.
    if (unidentifiable(serial))
        return Error(ErrorKind::Invalid, kUnidentifiableSerialText);
    return checkImageSettings(image, serial, wheel);
}

Result<void> applySettings(FirmwareImage& image, std::optional<std::string_view> serial,
                           std::optional<std::string_view> wheel)
{
    if (unidentifiable(serial))
        return Error(ErrorKind::Invalid, kUnidentifiableSerialText);
    return applyImageSettings(image, serial, wheel);
}

SettingsValues settingsToWrite(const FirmwareImage& image, const SettingsValues& given,
                               const std::string& controllerSerial, std::optional<uint8_t> controllerWheel,
                               bool restoreIdentity)
{
    const bool backupFile = isBackupFile(image);
    SettingsValues values = given;
    // A backup restored with its identity writes only what was given; values left empty stay as
    // the backup holds them.
    if (backupFile && restoreIdentity)
        return values;
    values.serial = values.serial.value_or(controllerSerial);
    // For example, controllerWheel 7 writes "7"; with none, a plain image gets "128" while a
    // backup writes none and keeps its own.
    if (!values.wheel && controllerWheel)
        values.wheel = std::to_string(unsigned(*controllerWheel));
    else if (!values.wheel && !backupFile)
        values.wheel = "128";
    return values;
}

} // namespace tarv::update
