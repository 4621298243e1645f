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

constexpr auto kTaken = std::nullopt;
// The refusal column expects this kind when a value itself is unacceptable: a short serial, a
// refused character, an unidentifiable serial, or a wheel text outside 0 to 255.
constexpr ErrorKind kRefused = ErrorKind::Invalid;          // a value refused
// Expected instead when the values are acceptable but the image has no space for its settings
// block, as with the case whose TUSB section length is 7980 rather than 8192.
constexpr ErrorKind kNoRoom = ErrorKind::Unsupported;       // the image cannot take it

// Copies every byte of the image, so that comparing two copies catches any write made by a check
// or a refused apply.
std::vector<uint8_t> bytesOf(const FirmwareImage& image) { return {image.data, image.data + image.dataSize}; }

// Each case runs checkSettings and then applySettings on a fresh 1.minor image. Both calls must
// agree on whether the values are refused, with the same error kind and text.
TEST(UpdateSettings, RefusalsAndTheirTexts)
{
    // One row per case: the image's minor version, its TUSB section length, the serial and wheel
    // texts (nullopt when not given), and the expected refusal kind and text.
    struct Case {
        const char* name;
        uint8_t minor;                        // of firmware 1.x
        uint16_t tusbLength;
        std::optional<std::string> serial, wheel;
        std::optional<ErrorKind> refusal;   // none: both taken
        const char* text;
    };
    const Case cases[] = {
        {"both taken", 5, 8192, "TV000123", "40", kTaken, ""},
        {"none given", 5, 8192, std::nullopt, std::nullopt, kTaken, ""},
        {"serial too short", 5, 8192, "TV1", "40", kRefused, "Failed to set serial number"},
        {"refused character", 5, 8192, "TV00!123", std::nullopt, kRefused,
         "Failed to set serial number"},
        {"not identifiable", 5, 8192, "tv000123", std::nullopt, kRefused,
         kUnidentifiableSerialText},
        // The serial number that would lose the controller is told first.
        {"not identifiable, wheel refused too", 5, 8192, "tv000123", "300", kRefused,
         kUnidentifiableSerialText},
        {"wheel out of range", 5, 8192, "TV000123", "256", kRefused,
         "Wheel touch sensitivity must be in range 0 to 255"},
        {"wheel not a number", 5, 8192, std::nullopt, "4x", kRefused,
         "Wheel touch sensitivity must be in range 0 to 255"},
        // Before 1.2 there is no wheel sensitivity to refuse.
        {"wheel before 1.2", 1, 8192, "TV000123", "300", kTaken, ""},
        {"no room for the block", 5, 7980, std::nullopt, "40", kNoRoom,
         kNoRoomForConfigurationText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tusbLength column sets the image's TUSB section length, which decides whether the
        // settings block fits.
        FirmwareImagePtr image = imageOfVersion(1, c.minor, c.tusbLength);
        ASSERT_TRUE(image);
        // Snapshot taken before the check, so that both the check and a refused apply are held to
        // the same bytes.
        const std::vector<uint8_t> before = bytesOf(*image);
        // The views point into the case's strings, which outlive the loop iteration.
        const auto serial = c.serial ? std::optional<std::string_view>(*c.serial) : std::nullopt;
        const auto wheel = c.wheel ? std::optional<std::string_view>(*c.wheel) : std::nullopt;

        const Result<void> checked = update::checkSettings(*image, serial, wheel);
        // Holds for accepted cases too: only applySettings may write.
        EXPECT_EQ(bytesOf(*image), before) << "a check wrote into the image";
        const Result<void> applied = update::applySettings(*image, serial, wheel);
        for (const Result<void>* result : {&checked, &applied}) {
            // When an accepted case fails, the message shows the unexpected error text; when it
            // succeeds, the message is empty.
            ASSERT_EQ(result->ok(), !c.refusal) << (*result ? "" : result->error().text());
            if (c.refusal) {
                EXPECT_EQ(result->error().kind(), *c.refusal);
                EXPECT_EQ(result->error().text(), c.text);
            }
        }
        if (c.refusal) {
            EXPECT_EQ(bytesOf(*image), before) << "a refusal changed the image";
            // A refused case skips the read-back below, since nothing was written.
            continue;
        }
        if (c.serial) {
            EXPECT_EQ(imageSerialNumber(*image), *c.serial);
        }
        // Before 1.2 the wheel is not read back, so the "300" of the "wheel before 1.2" case is
        // accepted and left unchecked. Otherwise "40" reads back as 40 through std::stoi.
        if (c.wheel && c.minor >= 2) {
            EXPECT_EQ(imageWheelSensitivity(*image), std::optional<uint8_t>(uint8_t(std::stoi(*c.wheel))));
        }
    }
}

// settingsToWrite takes the values the user gave, the controller's own serial and wheel
// sensitivity, and whether the identity is to be restored. It returns what an update would write.
TEST(UpdateSettings, ValuesNotGivenAreTheControllersOwn)
{
    FirmwareImagePtr plain = imageOfVersion(1, 5);
    ASSERT_TRUE(plain);
    // A backup of a controller: its chips as a backup file holds them.
    const std::vector<uint8_t> section(plain->tusbSection(), plain->tusbSection() + plain->tusbLength);
    // A backup's STM32 part, filled with 0xFF, paired with the plain image's TUSB section.
    std::vector<uint8_t> stm32(kBackupStm32Size, 0xFF);
    const Result<BackupFile> backup = buildBackupFile(section, stm32);
    ASSERT_TRUE(backup) << backup.error().text();
    // Parsing the built backup's bytes gives an image that isBackupFile recognises. The second
    // half of the table turns on this.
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
    // For a plain file, missing values come from the controller, and an untold wheel becomes
    // "128". For a backup, restoring leaves every value that was not given as nullopt. The restore
    // flag makes no difference to a plain file.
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
        // "TV000777" is the controller's serial in every case, so it appears wherever no serial is
        // given and no restore applies.
        const Values values = update::settingsToWrite(*c.image, c.given, "TV000777", c.controllerWheel,
                                                      c.restoreIdentity);
        EXPECT_EQ(values.serial, c.expected.serial);
        EXPECT_EQ(values.wheel, c.expected.wheel);
    }
}

} // namespace
} // namespace tarv::test
