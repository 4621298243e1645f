// The Update command's serial-number and wheel-sensitivity rules on an image.
#include <optional>

#include <gtest/gtest.h>

#include "firmware/image_settings.h"
#include "firmware_test_files.h"

namespace tarv::test {
namespace {

struct SettingsCase {
    const char* name;
    uint8_t major, minor;
    uint16_t tusbLength;
    std::optional<std::string> serial;
    std::optional<std::string> wheel;
    struct Outcome {
        const char* refusal;   // null: applied
        ErrorKind kind;
    } expected;
    int expectedWheel; // in the configuration block afterwards; -1 = block untouched
};

// The dialog's messages, and what a front end makes of them: a text the
// user typed is Invalid (a usage error), an image without room Unsupported.
constexpr SettingsCase::Outcome kApplied{nullptr, ErrorKind::Other};
constexpr SettingsCase::Outcome kSerialRefused{"Failed to set serial number", ErrorKind::Invalid};
constexpr SettingsCase::Outcome kWheelRefused{"Wheel touch sensitivity must be in range 0 to 255",
                                              ErrorKind::Invalid};
constexpr SettingsCase::Outcome kNoRoom{
    "The firmware file's TUSB3200 section is too short for the configuration block", ErrorKind::Unsupported};

class ImageSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(ImageSettings, AppliesTheDialogRules)
{
    const SettingsCase& c = GetParam();
    FirmwareBuildParameters p;
    p.major = c.major;
    p.minor = c.minor;
    p.tusbLength = c.tusbLength;
    p.serial = "OLD0000001";
    p.wheel = 200;
    std::string text;
    FirmwareImagePtr image = parse(buildFile(p), text);
    ASSERT_TRUE(image) << text;
    // A configuration block with stray bytes, to see that a write zeroes them.
    if (c.tusbLength >= 8004) {
        image->tusbSection()[0x1F34 + 5] = 0x33;
        updateTusbSectionChecksum(image.get());
    }
    const std::vector<uint8_t> before = imageBytes(*image);

    const Result<void> result =
        applyImageSettings(*image, c.serial ? std::optional<std::string_view>(*c.serial) : std::nullopt,
                           c.wheel ? std::optional<std::string_view>(*c.wheel) : std::nullopt);
    ASSERT_EQ(result.ok(), c.expected.refusal == nullptr) << (result ? "" : result.error().text());
    const std::vector<uint8_t> after = imageBytes(*image);
    if (!result) {
        EXPECT_EQ(result.error().text(), c.expected.refusal);
        EXPECT_EQ(result.error().kind(), c.expected.kind);
        EXPECT_EQ(after, before) << "a refusal must leave the image unchanged";
        return;
    }
    EXPECT_TRUE(parse(after, text)) << text;
    // STM32 section untouched.
    EXPECT_TRUE(std::equal(after.begin() + 9 + c.tusbLength, after.end(), before.begin() + 9 + c.tusbLength));

    const uint8_t* descriptor = image->tusbSection() + 0x1F0C;
    const std::string expectedSerial = c.serial ? c.serial->substr(0, 10) : "OLD0000001";
    EXPECT_EQ(descriptor[0], 2 + 2 * expectedSerial.size());
    for (size_t i = 0; i < expectedSerial.size(); ++i)
        EXPECT_EQ(descriptor[2 + 2 * i], uint8_t(expectedSerial[i]));

    if (c.tusbLength >= 8004) {
        const uint8_t* block = image->tusbSection() + 0x1F34;
        if (c.expectedWheel < 0) {
            EXPECT_TRUE(std::equal(block, block + 16, before.begin() + 9 + 0x1F34));
        } else {
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ(block[i], i == 1 ? c.expectedWheel : 0) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Serial, ImageSettings,
    ::testing::Values(
        SettingsCase{"Four", 1, 4, 8192, "TV12", "5", kApplied, 5},
        SettingsCase{"TwelveKeepsTen", 1, 4, 8192, "TV1234567890", "5", kApplied, 5},
        SettingsCase{"Three", 1, 4, 8192, "TV1", "5", kSerialRefused, -1},
        SettingsCase{"Empty", 1, 4, 8192, "", "5", kSerialRefused, -1},
        SettingsCase{"Comma", 1, 4, 8192, "TV,123", "5", kSerialRefused, -1},
        SettingsCase{"Exclamation", 1, 4, 8192, "TV!123", "5", kSerialRefused, -1},
        SettingsCase{"HighByte", 1, 4, 8192, "TV\xE9" "123", "5", kSerialRefused, -1},
        // A good serial with a bad wheel is not half applied.
        SettingsCase{"GoodSerialBadWheel", 1, 4, 8192, "TV999999", "256", kWheelRefused, -1}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Wheel, ImageSettings,
    ::testing::Values(
        SettingsCase{"Zero", 1, 2, 8192, "TV0001", "0", kApplied, 0},
        SettingsCase{"Max255", 1, 2, 8192, "TV0001", "255", kApplied, 255},
        SettingsCase{"Over256", 1, 2, 8192, "TV0001", "256", kWheelRefused, -1},
        SettingsCase{"MinusOne", 1, 2, 8192, "TV0001", "-1", kWheelRefused, -1},
        SettingsCase{"MinusZero", 1, 2, 8192, "TV0001", "-0", kApplied, 0},
        SettingsCase{"LeadingBlanksAndPlus", 1, 2, 8192, "TV0001", "  +42", kApplied, 42},
        SettingsCase{"LeadingZeros", 1, 2, 8192, "TV0001", "0000009", kApplied, 9},
        SettingsCase{"TrailingBlank", 1, 2, 8192, "TV0001", "42 ", kWheelRefused, -1},
        SettingsCase{"TrailingLetters", 1, 2, 8192, "TV0001", "12abc", kWheelRefused, -1},
        SettingsCase{"HexIsNotDecimal", 1, 2, 8192, "TV0001", "0x10", kWheelRefused, -1},
        SettingsCase{"Letters", 1, 2, 8192, "TV0001", "abc", kWheelRefused, -1},
        // strtol consumes all of an empty text: the dialog takes it as 0.
        SettingsCase{"EmptyIsZero", 1, 2, 8192, "TV0001", "", kApplied, 0},
        SettingsCase{"BlankOnly", 1, 2, 8192, "TV0001", " ", kWheelRefused, -1},
        SettingsCase{"LeadingBlank", 1, 2, 8192, "TV0001", " 12", kApplied, 12},
        SettingsCase{"SignOnly", 1, 2, 8192, "TV0001", "-", kWheelRefused, -1},
        SettingsCase{"PlusOnly", 1, 2, 8192, "TV0001", "+", kWheelRefused, -1},
        // Values that wrap to 0..255 in 32 bits are still out of range.
        SettingsCase{"TwoTo32", 1, 2, 8192, "TV0001", "4294967296", kWheelRefused, -1},
        SettingsCase{"MinusTwoTo32", 1, 2, 8192, "TV0001", "-4294967296", kWheelRefused, -1},
        SettingsCase{"Huge", 1, 2, 8192, "TV0001", "99999999999999999999999", kWheelRefused, -1}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Versions, ImageSettings,
    ::testing::Values(
        // Before 1.2 the wheel text is not even read.
        SettingsCase{"V1_1SkipsBadWheel", 1, 1, 8192, "TV0001", "abc", kApplied, -1},
        SettingsCase{"V1_1SkipsGoodWheel", 1, 1, 8192, "TV0001", "12", kApplied, -1},
        SettingsCase{"V0_FFSkips", 0, 0xFF, 8192, "TV0001", "12", kApplied, -1},
        SettingsCase{"V1_2Writes", 1, 2, 8192, "TV0001", "12", kApplied, 12},
        SettingsCase{"V2_0Writes", 2, 0, 8192, "TV0001", "12", kApplied, 12},
        // No room for the block in a short section: refused, not written
        // over the STM32 section.
        SettingsCase{"ShortSectionRefused", 1, 4, 8003, "TV0001", "12", kNoRoom, -1},
        SettingsCase{"ShortSectionOldVersionFine", 1, 1, 7976, "TV0001", "12", kApplied, -1},
        SettingsCase{"ExactSectionFits", 1, 4, 8004, "TV0001", "12", kApplied, 12},
        // A missing text leaves its part of the image alone.
        SettingsCase{"SerialOnly", 1, 4, 8192, "TV4242", std::nullopt, kApplied, -1},
        SettingsCase{"WheelOnly", 1, 4, 8192, std::nullopt, "7", kApplied, 7}),
    [](const auto& info) { return info.param.name; });


} // namespace
} // namespace tarv::test
