// Patches of the TUSB3200 section (serial number, configuration block,
// checksum) and reads of the STM32 image.
#include <cstring>
#include <algorithm>

#include <gtest/gtest.h>

#include "firmware_test_files.h"

namespace tarv::test {
namespace {

// Builds a file from the parameters and parses it, throwing with the loader's text when it is
// refused, so that a test with bad parameters stops there instead of using a null image.
FirmwareImagePtr load(const FirmwareBuildParameters& p = {})
{
    std::string text;
    FirmwareImagePtr image = parse(buildFile(p), text);
    if (!image)
        throw std::runtime_error("test file does not load: " + text);
    return image;
}

// The bytes a patch may change: the section checksum and [first, first + size)
// of the section. Everything else, the whole STM32 section included, must be
// as before, and the patched image must load again.
void expectOnlyChanged(const std::vector<uint8_t>& before, const FirmwareImage& after, size_t first, size_t size)
{
    // Offsets in the image bytes are file offsets: a section offset plus 9 for the header before
    // the section. For the serial patch (first 0x1F0C, size 22), file offsets 7957 to 7978 may
    // change, and so may 19 and 20, the section checksum word.
    const std::vector<uint8_t> now = imageBytes(after);
    ASSERT_EQ(now.size(), before.size());
    for (size_t i = 0; i < now.size(); ++i) {
        const bool mayChange = (i >= 9 + first && i < 9 + first + size) || i == 9 + 10 || i == 9 + 11;
        if (!mayChange) {
            ASSERT_EQ(now[i], before[i]) << "file offset " << i;
        }
    }
    std::string text;
    // Parsing checks the section checksum again, so a patch that changes bytes without updating
    // the checksum fails here.
    EXPECT_TRUE(parse(now, text)) << text;
}

// One serial number case: its name becomes the test name, and expectedStored is the count
// setImageSerialNumber must return, 0 meaning the text was refused.
struct SerialCase {
    const char* name;
    std::string text;
    size_t expectedStored;
};

class SerialNumberPatch : public ::testing::TestWithParam<SerialCase> {};

TEST_P(SerialNumberPatch, StoresOrRefusesTheWholeText)
{
    const SerialCase& c = GetParam();
    FirmwareImagePtr image = load();
    const std::vector<uint8_t> before = imageBytes(*image);
    const size_t stored = setImageSerialNumber(image.get(), c.text.data(), c.text.size());
    EXPECT_EQ(stored, c.expectedStored);
    // A refused text must leave every byte as it was, checksum included.
    if (stored == 0) {
        EXPECT_EQ(imageBytes(*image), before);
        return;
    }
    // The descriptor has a length byte, a type byte of 3 (a USB string descriptor), then two bytes
    // per character, the character and a zero. For "TV12", descriptor[0] is 2 + 2 * 4 = 10.
    const uint8_t* descriptor = image->tusbSection() + 0x1F0C;
    EXPECT_EQ(descriptor[0], 2 + 2 * stored);
    EXPECT_EQ(descriptor[1], 3);
    for (size_t i = 0; i < stored; ++i) {
        EXPECT_EQ(descriptor[2 + 2 * i], uint8_t(c.text[i])) << i;
        EXPECT_EQ(descriptor[3 + 2 * i], 0) << i;
    }
    // 22 bytes is the room for ten characters (2 + 2 * 10), so shorter texts are checked against
    // the same range.
    expectOnlyChanged(before, *image, 0x1F0C, 22);
}

// Texts longer than ten characters are cut to ten; the cases accept space and 0x7F, and refuse a
// comma, '!', bytes below 0x20, bytes from 0x80 and an inner NUL.
INSTANTIATE_TEST_SUITE_P(
    Texts, SerialNumberPatch,
    ::testing::Values(
        SerialCase{"FourCharacters", "TV12", 4},
        SerialCase{"TenCharacters", "TV00000123", 10},
        SerialCase{"TwelveCutToTen", "ABCDEFGHIJKL", 10},
        SerialCase{"SpaceAndDelAllowed", "A B\x7F", 4},
        SerialCase{"Comma", "TV00,123", 0},
        SerialCase{"Exclamation", "TV00!123", 0},
        SerialCase{"ControlCharacter", "TV00\x1F""123", 0},
        SerialCase{"HighByte", "TV00\x80""123", 0},
        SerialCase{"NulInside", std::string("TV00\0" "123", 8), 0},
        // A refused character after the tenth still refuses the text.
        SerialCase{"CommaAfterTen", "ABCDEFGHIJ,", 0},
        // Shorter texts would leave a descriptor the loader refuses.
        SerialCase{"ThreeCharacters", "TV1", 0},
        SerialCase{"Empty", "", 0}),
    [](const auto& info) { return info.param.name; });

// A second, shorter text only lowers the length byte: after "ABCDEFGHIJ" then "wxyz" the length is
// 10 (2 + 2 * 4), and units five to ten still hold "EFGHIJ".
TEST(SerialNumberPatchUnits, CodeUnitsBeyondTheTextKeepTheirValues)
{
    FirmwareImagePtr image = load();
    ASSERT_EQ(setImageSerialNumber(image.get(), "ABCDEFGHIJ", 10), 10u);
    ASSERT_EQ(setImageSerialNumber(image.get(), "wxyz", 4), 4u);
    const uint8_t* descriptor = image->tusbSection() + 0x1F0C;
    EXPECT_EQ(descriptor[0], 10);
    const char expected[] = "wxyzEFGHIJ";
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(descriptor[2 + 2 * i], uint8_t(expected[i])) << i;
}

TEST(SerialNumberPatchUnits, NullArgumentsAreRefused)
{
    FirmwareImagePtr image = load();
    EXPECT_EQ(setImageSerialNumber(nullptr, "TV1234", 6), 0u);
    EXPECT_EQ(setImageSerialNumber(image.get(), nullptr, 6), 0u);
}

// fits says whether the 16-byte block at section offset 0x1F34 (7988) lies inside a section of
// tusbLength bytes; it ends at 8004, so 8004 fits and 8003 does not.
struct ConfigurationCase {
    const char* name;
    uint16_t tusbLength;
    bool fits;
};

class ConfigurationBlockPatch : public ::testing::TestWithParam<ConfigurationCase> {};

TEST_P(ConfigurationBlockPatch, WritesTheBlockOnlyInsideTheSection)
{
    const ConfigurationCase& c = GetParam();
    FirmwareBuildParameters p;
    p.tusbLength = c.tusbLength;
    FirmwareImagePtr image = load(p);
    // Non-zero block bytes, so that the zero fill shows.
    std::memset(image->tusbSection() + 0x1F34, 0xAA, std::min<int>(16, c.tusbLength - 0x1F34));
    // Keeps the baseline loadable after the fill, so later checks compare against a valid image.
    updateTusbSectionChecksum(image.get());
    const std::vector<uint8_t> before = imageBytes(*image);

    // On refusal the function must write nothing, not even the part of the block that would fit.
    EXPECT_EQ(setImageConfigurationBlock(image.get(), 77), c.fits);
    if (!c.fits) {
        EXPECT_EQ(imageBytes(*image), before);
        return;
    }
    const uint8_t* block = image->tusbSection() + 0x1F34;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(block[i], i == 1 ? 77 : 0) << i;
    expectOnlyChanged(before, *image, 0x1F34, 16);
}

INSTANTIATE_TEST_SUITE_P(
    SectionLengths, ConfigurationBlockPatch,
    ::testing::Values(ConfigurationCase{"Full8192", 8192, true},
                      ConfigurationCase{"Exactly8004", 8004, true},
                      ConfigurationCase{"Short8003", 8003, false},
                      ConfigurationCase{"Shortest7990", 7990, false}),
    [](const auto& info) { return info.param.name; });

TEST(TusbChecksum, UpdateMakesAChangedSectionLoadAgain)
{
    FirmwareImagePtr image = load();
    // Offset 8191 is the last byte of a section of 8192 bytes, so the checksum range is shown to
    // reach the section's end.
    image->tusbSection()[500] ^= 0x5A;
    image->tusbSection()[8191] ^= 0x01;
    std::string text;
    EXPECT_FALSE(parse(imageBytes(*image), text));
    EXPECT_EQ(text, "Checksum error");
    updateTusbSectionChecksum(image.get());
    EXPECT_TRUE(parse(imageBytes(*image), text)) << text;
}

// The STM32 image as defined: section, zero fill, checksum word at 0xFFFC.
struct Stm32Case {
    const char* name;
    uint16_t address;
    uint16_t length;
};

class Stm32Image : public ::testing::TestWithParam<Stm32Case> {};

TEST_P(Stm32Image, IsSectionThenZerosThenChecksum)
{
    const Stm32Case& c = GetParam();
    FirmwareBuildParameters p;
    p.stm32Address = c.address;
    p.stm32Length = c.length;
    p.trailingBytes = 7;
    FirmwareImagePtr image = load(p);
    // The image runs from the section address up to 0x10000; for Typical (0x1000) that is 0xF000
    // bytes, with the checksum word at 0xEFFC.
    const uint32_t size = 0x10000 - c.address;
    ASSERT_EQ(image->stm32ImageSize(), size);

    // Sixteen guard bytes of 0xEE show any write past the requested count.
    std::vector<uint8_t> whole(size + 16, 0xEE);
    readStm32Image(image.get(), whole.data(), 0, size);
    for (uint32_t i = size; i < whole.size(); ++i)
        ASSERT_EQ(whole[i], 0xEE) << "wrote past the count at " << i;
    whole.resize(size);

    const uint32_t checksumAt = 0xFFFC - c.address;
    for (uint32_t i = 0; i < size; ++i) {
        uint8_t expected;
        if (i < c.length)
            expected = image->data[image->stm32Offset + i]; // the section wins everywhere it reaches
        else if (i < checksumAt)
            expected = 0;
        else
            expected = uint8_t(image->stm32Checksum >> (8 * (i - checksumAt)));
        ASSERT_EQ(whole[i], expected) << "image offset " << i;
    }
    // Whenever the section stays below 0xFFFC, the word sum of the image
    // below 0xFFFC is the stored checksum (that is what the chip checks),
    // whatever the section's length and the bytes that follow it in the file.
    if (uint32_t(c.address) + c.length <= 0xFFFC) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < checksumAt; i += 4)
            sum += uint32_t(whole[i] | whole[i + 1] << 8 | whole[i + 2] << 16 | uint32_t(whole[i + 3]) << 24);
        EXPECT_EQ(sum, image->stm32Checksum);
    }

    // Any split into pieces reads the same bytes.
    const uint32_t steps[] = {1, 3, 64, 1000, 4093};
    for (uint32_t step : steps) {
        std::vector<uint8_t> pieces(size);
        for (uint32_t at = 0; at < size; at += step)
            readStm32Image(image.get(), pieces.data() + at, at, std::min(step, size - at));
        ASSERT_EQ(pieces, whole) << "step " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Stm32Image,
    ::testing::Values(Stm32Case{"Typical", 0x1000, 0x8000},
                      Stm32Case{"EmptySection", 0x1000, 0},
                      Stm32Case{"OddLength", 0x0C00, 1001},
                      Stm32Case{"SectionEndsAtChecksum", 0x1400, 0xEBFC},
                      Stm32Case{"SectionOverlapsHalfTheChecksum", 0x1400, 0xEBFE},
                      Stm32Case{"SectionFillsTheLastPage", 0xFC00, 0x400},
                      Stm32Case{"OddLengthBeforeTheLastPage", 0xF000, 0x402},
                      Stm32Case{"AddressZero", 0x0000, 0x100}),
    [](const auto& info) { return info.param.name; });

TEST(Stm32ImageEdges, LastFourBytesAreTheChecksumAndTheGapIsZero)
{
    FirmwareBuildParameters p;
    p.stm32Length = 16;
    FirmwareImagePtr image = load(p);
    // The default section address is 0x1000, which puts the checksum word at image offset 0xEFFC.
    const uint32_t checksumAt = 0xFFFC - 0x1000;
    uint8_t tail[4];
    readStm32Image(image.get(), tail, checksumAt, 4);
    const uint32_t c = image->stm32Checksum;
    ASSERT_NE(c, 0u);
    EXPECT_EQ(tail[0], uint8_t(c));
    EXPECT_EQ(tail[1], uint8_t(c >> 8));
    EXPECT_EQ(tail[2], uint8_t(c >> 16));
    EXPECT_EQ(tail[3], uint8_t(c >> 24));

    std::vector<uint8_t> gap(checksumAt - 16, 0xEE);
    readStm32Image(image.get(), gap.data(), 16, uint32_t(gap.size()));
    EXPECT_EQ(std::count(gap.begin(), gap.end(), 0), std::ptrdiff_t(gap.size()));

    // A request past the image reads zeros and writes no further than asked.
    uint8_t past[8];
    std::memset(past, 0xEE, sizeof past);
    // From checksumAt + 2 only two image bytes remain; the other four requested bytes read as
    // zeros, and past[6] must stay 0xEE.
    readStm32Image(image.get(), past, checksumAt + 2, 6);
    EXPECT_EQ(past[0], uint8_t(c >> 16));
    EXPECT_EQ(past[1], uint8_t(c >> 24));
    for (int i = 2; i < 6; ++i)
        EXPECT_EQ(past[i], 0) << i;
    EXPECT_EQ(past[6], 0xEE);
}

TEST(Stm32ImageEdges, EmptySectionIsZeroFillAndChecksumZero)
{
    FirmwareBuildParameters p;
    p.stm32Length = 0;
    FirmwareImagePtr image = load(p);
    // With no section bytes the word sum is zero, so the whole image, checksum included, is zeros.
    EXPECT_EQ(image->stm32Checksum, 0u);
    std::vector<uint8_t> whole(image->stm32ImageSize(), 0xEE);
    readStm32Image(image.get(), whole.data(), 0, uint32_t(whole.size()));
    EXPECT_EQ(std::count(whole.begin(), whole.end(), 0), std::ptrdiff_t(whole.size()));
}

} // namespace
} // namespace tarv::test
