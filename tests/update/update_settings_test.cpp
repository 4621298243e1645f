// The serial number and wheel sensitivity of an update: the values written
// where the user gave none, the refusals (checked without writing, and
// applied leaving a refused image as it was) and their one text each.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "devices/controller_identification.h"
#include "firmware/backup_file.h"
#include "firmware/image_settings.h"
#include "update/update_settings.h"
#include "update/update_test_images.h"

namespace tarv::test {
namespace {

using update::SettingsRefusal;

std::vector<uint8_t> bytesOf(const FirmwareImage& image) { return {image.data, image.data + image.dataSize}; }

TEST(UpdateSettings, RefusalsAndTheirTexts)
{
    struct Case {
        const char* name;
        uint8_t minor;                        // of firmware 1.x
        uint16_t tusbLength;
        std::optional<std::string> serial, wheel;
        SettingsRefusal refusal;
        const char* text;
    };
    const Case cases[] = {
        {"both taken", 5, 8192, "TV000123", "40", SettingsRefusal::None, ""},
        {"none given", 5, 8192, std::nullopt, std::nullopt, SettingsRefusal::None, ""},
        {"serial too short", 5, 8192, "TV1", "40", SettingsRefusal::Serial, "Failed to set serial number"},
        {"refused character", 5, 8192, "TV00!123", std::nullopt, SettingsRefusal::Serial,
         "Failed to set serial number"},
        {"not identifiable", 5, 8192, "tv000123", std::nullopt, SettingsRefusal::Unidentifiable,
         kUnidentifiableSerialText},
        // The serial number that would lose the controller is told first.
        {"not identifiable, wheel refused too", 5, 8192, "tv000123", "300", SettingsRefusal::Unidentifiable,
         kUnidentifiableSerialText},
        {"wheel out of range", 5, 8192, "TV000123", "256", SettingsRefusal::Wheel,
         "Wheel touch sensitivity must be in range 0 to 255"},
        {"wheel not a number", 5, 8192, std::nullopt, "4x", SettingsRefusal::Wheel,
         "Wheel touch sensitivity must be in range 0 to 255"},
        // Before 1.2 there is no wheel sensitivity to refuse.
        {"wheel before 1.2", 1, 8192, "TV000123", "300", SettingsRefusal::None, ""},
        {"no room for the block", 5, 7980, std::nullopt, "40", SettingsRefusal::BlockDoesNotFit,
         kNoRoomForConfigurationText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareImagePtr image = imageOfVersion(1, c.minor, c.tusbLength);
        ASSERT_TRUE(image);
        const std::vector<uint8_t> before = bytesOf(*image);
        const auto serial = c.serial ? std::optional<std::string_view>(*c.serial) : std::nullopt;
        const auto wheel = c.wheel ? std::optional<std::string_view>(*c.wheel) : std::nullopt;

        EXPECT_EQ(update::checkSettings(*image, serial, wheel), c.refusal);
        EXPECT_EQ(bytesOf(*image), before) << "a check wrote into the image";
        EXPECT_EQ(update::applySettings(*image, serial, wheel), c.refusal);
        EXPECT_STREQ(update::settingsRefusalText(c.refusal), c.text);
        if (c.refusal != SettingsRefusal::None) {
            EXPECT_EQ(bytesOf(*image), before) << "a refusal changed the image";
            continue;
        }
        if (c.serial) {
            EXPECT_EQ(imageSerialNumber(*image), *c.serial);
        }
        if (c.wheel && c.minor >= 2) {
            EXPECT_EQ(imageWheelSensitivity(*image), std::optional<uint8_t>(uint8_t(std::stoi(*c.wheel))));
        }
    }
}

TEST(UpdateSettings, ValuesNotGivenAreTheControllersOwn)
{
    FirmwareImagePtr plain = imageOfVersion(1, 5);
    ASSERT_TRUE(plain);
    // A backup of a controller: its chips as a backup file holds them.
    const std::vector<uint8_t> section(plain->tusbSection(), plain->tusbSection() + plain->tusbLength);
    std::vector<uint8_t> stm32(kBackupStm32Size, 0xFF);
    const Result<BackupFile> backup = buildBackupFile(section, stm32);
    ASSERT_TRUE(backup) << backup.error().text();
    Result<FirmwareImagePtr> parsed = parseFirmwareImage(backup->bytes);
    ASSERT_TRUE(parsed) << parsed.error().text();
    FirmwareImagePtr backupImage = std::move(parsed).value();
    ASSERT_TRUE(isBackupFile(*backupImage));

    using Values = update::SettingsValues;
    struct Case {
        const char* name;
        const FirmwareImage* image;
        Values given;
        std::optional<uint8_t> controllerWheel;
        bool restoreIdentity;
        Values expected;
    };
    const Case cases[] = {
        {"file, nothing given", plain.get(), {}, 40, false, {"TV000777", "40"}},
        {"file, wheel untold", plain.get(), {}, std::nullopt, false, {"TV000777", "128"}},
        {"file, both given", plain.get(), {"TV000001", "7"}, 40, false, {"TV000001", "7"}},
        {"file, restore asked", plain.get(), {}, 40, true, {"TV000777", "40"}},
        {"backup, nothing given", backupImage.get(), {}, 40, false, {"TV000777", "40"}},
        // The backup's own sensitivity stands in for one the controller did not tell.
        {"backup, wheel untold", backupImage.get(), {}, std::nullopt, false, {"TV000777", std::nullopt}},
        {"backup restored", backupImage.get(), {}, 40, true, {std::nullopt, std::nullopt}},
        {"backup restored, serial given", backupImage.get(), {"TV000001", std::nullopt}, 40, true,
         {"TV000001", std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Values values = update::settingsToWrite(*c.image, c.given, "TV000777", c.controllerWheel,
                                                      c.restoreIdentity);
        EXPECT_EQ(values.serial, c.expected.serial);
        EXPECT_EQ(values.wheel, c.expected.wheel);
    }
}

} // namespace
} // namespace tarv::test
