// The builder writes files that load, carry the parameters, and are a pure
// function of them.
#include <algorithm>
#include <array>

#include <gtest/gtest.h>

#include "firmware_test_files.h"

namespace tarv::test {
namespace {

// Equal parameters must give equal bytes; changing only the seed keeps the header and the size but
// changes the payload.
TEST(FirmwareBuilder, SameParametersSameBytesOtherSeedOtherPayload)
{
    FirmwareBuildParameters p;
    const std::vector<uint8_t> a = buildFile(p);
    EXPECT_EQ(buildFile(p), a);
    p.seed = 2;
    const std::vector<uint8_t> b = buildFile(p);
    ASSERT_EQ(a.size(), b.size());
    // Header identical; code and STM32 bytes differ in most places.
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 9, b.begin()));
    size_t different = 0;
    // Counting starts past the header and the section's first 12 bytes, where the loader checks
    // magic bytes, an inner length at offset 8 and the section checksum at offset 10.
    for (size_t i = 9 + 12; i < a.size(); ++i)
        different += a[i] != b[i];
    // Two independent byte streams agree at about 1 place in 256, so more than half differing
    // leaves a wide margin.
    EXPECT_GT(different, a.size() / 2);
}

TEST(FirmwareBuilder, PayloadIsNotConstant)
{
    const std::vector<uint8_t> file = buildFile();
    // Guards the generator: a stuck state would fill with one value.
    std::array<int, 256> counts{};
    // Starts past the header and the default 8192-byte section, so it counts only the STM32 bytes.
    for (size_t i = 9 + 8192; i < file.size(); ++i)
        ++counts[file[i]];
    // At least 251 of the 256 byte values must occur.
    EXPECT_GT(std::count_if(counts.begin(), counts.end(), [](int n) { return n > 0; }), 250);
}

struct BuildCase {
    const char* name;
    FirmwareBuildParameters parameters;
};

class BuiltFile : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuiltFile, LoadsWithItsParameters)
{
    const FirmwareBuildParameters& p = GetParam().parameters;
    const std::vector<uint8_t> file = buildFile(p);
    // Size is the 9-byte header plus both sections plus the trailing bytes, e.g. 9 + 8192 + 61436
    // + 61435 = 131072 for LargestFile.
    EXPECT_EQ(file.size(), 9u + p.tusbLength + p.stm32Length + p.trailingBytes);
    std::string text;
    FirmwareImagePtr image = parse(file, text);
    ASSERT_TRUE(image) << text;
    EXPECT_EQ(image->versionMajor, p.major);
    EXPECT_EQ(image->versionMinor, p.minor);
    EXPECT_EQ(image->tusbLength, p.tusbLength);
    EXPECT_EQ(image->stm32Address, p.stm32Address);
    EXPECT_EQ(image->stm32Length, p.stm32Length);
    // The serial descriptor sits at section offset 0x1F0C. Its first byte is 2 plus 2 per
    // character, e.g. 22 for "ABCDEFGHIJ", and each character is the low byte of a 2-byte unit
    // starting at offset 2.
    const uint8_t* descriptor = image->tusbSection() + 0x1F0C;
    ASSERT_EQ(descriptor[0], 2 + 2 * p.serial.size());
    for (size_t i = 0; i < p.serial.size(); ++i)
        EXPECT_EQ(descriptor[2 + 2 * i], uint8_t(p.serial[i]));
    // Only sections of at least 8004 bytes hold the whole version block; build time is padded with
    // spaces to 8 characters, so "9:00" reads back as "9:00    ".
    if (p.tusbLength >= 8004) {
        EXPECT_STREQ(image->buildTime, (p.buildTime + "        ").substr(0, 8).c_str());
        // Of the 16 bytes at 0x1F34, only byte 1, the wheel value, may be nonzero.
        const uint8_t* block = image->tusbSection() + 0x1F34;
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(block[i], i == 1 ? p.wheel : 0) << i;
    }
}

FirmwareBuildParameters make(void (*change)(FirmwareBuildParameters&))
{
    FirmwareBuildParameters p;
    change(p);
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, BuiltFile,
    ::testing::Values(
        BuildCase{"Defaults", {}},
        BuildCase{"Version1_1ShortTexts", make([](auto& p) { p.major = 1; p.minor = 1; p.buildTime = "9:00"; })},
        BuildCase{"TenCharacterSerial", make([](auto& p) { p.serial = "ABCDEFGHIJ"; p.wheel = 0; })},
        BuildCase{"ShortestSection", make([](auto& p) { p.tusbLength = 7976; })},
        BuildCase{"LargestFile", make([](auto& p) { p.stm32Address = 0x0C00; p.stm32Length = 61436; p.trailingBytes = 131072 - 9 - 8192 - 61436; })},
        BuildCase{"NoStm32", make([](auto& p) { p.stm32Length = 0; p.stm32Address = 0; })}),
    [](const auto& info) { return info.param.name; });

TEST(FirmwareBuilder, RefusesParametersOutsideTheFormat)
{
    const std::pair<const char*, void (*)(FirmwareBuildParameters&)> cases[] = {
        {"tusb 7975", [](FirmwareBuildParameters& p) { p.tusbLength = 7975; }},
        {"tusb 8193", [](FirmwareBuildParameters& p) { p.tusbLength = 8193; }},
        {"stm32 61437", [](FirmwareBuildParameters& p) { p.stm32Length = 61437; }},
        {"address 0x1001", [](FirmwareBuildParameters& p) { p.stm32Address = 0x1001; }},
        {"serial 3", [](FirmwareBuildParameters& p) { p.serial = "ABC"; }},
        {"serial 11", [](FirmwareBuildParameters& p) { p.serial = "ABCDEFGHIJK"; }},
        {"serial comma", [](FirmwareBuildParameters& p) { p.serial = "AB,D"; }},
        {"too long", [](FirmwareBuildParameters& p) { p.stm32Address = 0x0C00; p.stm32Length = 61436; p.trailingBytes = 131072 - 9 - 8192 - 61436 + 1; }},
        // The layout of a backup file: made only by a backup, with its trailer.
        {"backup layout", [](FirmwareBuildParameters& p) { p.stm32Address = 0x1000; p.stm32Length = 61436; }},
    };
    // Each case starts from the defaults and changes only what its lambda sets.
    for (const auto& [name, change] : cases) {
        FirmwareBuildParameters p;
        change(p);
        const Result<std::vector<uint8_t>> file = buildFirmwareFile(p);
        ASSERT_FALSE(file) << name;
        EXPECT_EQ(file.error().kind(), ErrorKind::Invalid) << name;
        EXPECT_FALSE(file.error().text().empty()) << name;
    }
}

} // namespace
} // namespace tarv::test
