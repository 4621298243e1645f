// The loader's checks on file contents: every rule, its boundary on both
// sides, and which text wins when several rules are broken.
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "firmware_test_files.h"

namespace tarv::test {
namespace {

using Mutation = std::function<void(std::vector<uint8_t>&)>;

struct CheckCase {
    const char* name;
    FirmwareBuildParameters parameters;
    Mutation mutate;
    // Empty means the file must load; otherwise it is the exact text the loader must give.
    const char* expectedText; // "" = loads
};

// Address defaults to 0x1000, where a 61436-byte STM32 section would make a backup's layout, so
// the cases with that length pass 0x0C00.
FirmwareBuildParameters withLengths(uint16_t tusb, uint16_t stm32, uint32_t trailing = 0, uint16_t address = 0x1000)
{
    FirmwareBuildParameters p;
    p.tusbLength = tusb;
    p.stm32Length = stm32;
    p.trailingBytes = trailing;
    p.stm32Address = address;
    return p;
}

// Header field changed with a matching header checksum, so that only the
// rule on the field itself can refuse it.
Mutation setHeaderField(size_t at, uint32_t value)
{
    // Header fields are 16-bit little-endian at bytes 1 (section length), 3 (STM32 address) and 5
    // (STM32 length); recomputing the header checksum afterwards keeps a checksum mismatch from
    // being what refuses the file.
    return [=](std::vector<uint8_t>& f) {
        putLe16(f, at, value);
        fixHeaderChecksum(f);
    };
}

const Mutation kNone = [](std::vector<uint8_t>&) {};

class FirmwareChecks : public ::testing::TestWithParam<CheckCase> {};

// A file loads exactly when no text is given, and a loaded image must report the file's size and
// give back its bytes unchanged.
TEST_P(FirmwareChecks, GivesTheLoaderText)
{
    const CheckCase& c = GetParam();
    std::vector<uint8_t> file = buildFile(c.parameters);
    c.mutate(file);
    std::string text;
    FirmwareImagePtr image = parse(file, text);
    EXPECT_EQ(text, c.expectedText);
    EXPECT_EQ(image != nullptr, std::string(c.expectedText).empty());
    if (image) {
        EXPECT_EQ(image->dataSize, file.size());
        EXPECT_EQ(imageBytes(*image), file);
    }
}

const char* const kNotFirmware = "Not a firmware file";
const char* const kInvalid = "Not a valid firmware file";
const char* const kChecksum = "Checksum error";
const char* const kDescriptor = "Invalid serial number descriptor";

// Under 9 bytes is not a firmware file at all, 9 bytes is one but invalid, and 131072 bytes is the
// most accepted: one more byte is not a firmware file.
INSTANTIATE_TEST_SUITE_P(
    Size, FirmwareChecks,
    ::testing::Values(
        CheckCase{"EightBytes", {}, [](auto& f) { f.resize(8); }, kNotFirmware},
        CheckCase{"Empty", {}, [](auto& f) { f.clear(); }, kNotFirmware},
        CheckCase{"NineBytesIsFirmwareButInvalid", {}, [](auto& f) { f.resize(9); }, kInvalid},
        // (The longest sections at 0x0C00: from 0x1000 that layout is a backup's.)
        CheckCase{"Largest131072", withLengths(8192, 61436, 131072 - 9 - 8192 - 61436, 0x0C00), kNone, ""},
        CheckCase{"OneMore131073", withLengths(8192, 61436, 131072 - 9 - 8192 - 61436, 0x0C00),
                  [](auto& f) { f.push_back(0); }, kNotFirmware}),
    [](const auto& info) { return info.param.name; });

// Byte 0 must be the header length 9. The section length must be 7976 to 8192, and the STM32
// length at most 61436. The accepted addresses 0, 0x0C00 and 0xFC00 are multiples of 0x400, and
// 0x0C01 is refused. The STM32 section must end by 0xFFFF: 0xFC00 + 0x400 ends there, 0x1400 +
// 61436 runs past. The refused-length cases add a trailing byte so the file is long enough,
// leaving only the length rule to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Header, FirmwareChecks,
    ::testing::Values(
        CheckCase{"HeaderLength8", {}, [](auto& f) { f[0] = 8; fixHeaderChecksum(f); }, kInvalid},
        CheckCase{"TusbLength7975", withLengths(7976, 100), setHeaderField(1, 7975), kInvalid},
        CheckCase{"TusbLength8193", withLengths(8192, 100, 1), setHeaderField(1, 8193), kInvalid},
        CheckCase{"TusbLength7976", withLengths(7976, 100), kNone, ""},
        CheckCase{"TusbLength8192", withLengths(8192, 100), kNone, ""},
        CheckCase{"TusbPastFileEnd", withLengths(8192, 0), [](auto& f) { f.pop_back(); }, kInvalid},
        CheckCase{"Stm32Length61437", withLengths(8192, 61436, 1, 0x0C00), setHeaderField(5, 61437), kInvalid},
        CheckCase{"Stm32Length61436", withLengths(8192, 61436, 0, 0x0C00), kNone, ""},
        CheckCase{"Stm32Length0", withLengths(8192, 0), kNone, ""},
        CheckCase{"Address0C00", withLengths(8192, 100, 0, 0x0C00), kNone, ""},
        CheckCase{"Address0C01", withLengths(8192, 100, 0, 0x0C00), setHeaderField(3, 0x0C01), kInvalid},
        CheckCase{"Address0", withLengths(8192, 100, 0, 0), kNone, ""},
        CheckCase{"AddressFC00", withLengths(8192, 100, 0, 0xFC00), kNone, ""},
        CheckCase{"OneByteShort", withLengths(8192, 100), [](auto& f) { f.pop_back(); }, kInvalid},
        CheckCase{"TrailingBytesIgnored", withLengths(8192, 100, 333), kNone, ""},
        CheckCase{"WrongHeaderChecksum", {}, [](auto& f) { f[7] ^= 1; }, kInvalid},
        // The backup's layout (STM32 from 0x1000 to the checksum word) without
        // a backup's trailer is what a backup cut short looks like.
        CheckCase{"BackupLayoutWithoutTrailer", withLengths(8192, 61436, 0, 0x0C00), setHeaderField(3, 0x1000),
                  "Damaged backup file"},
        CheckCase{"BackupLayoutWithOtherTrailingBytes", withLengths(8192, 61436, 16, 0x0C00), setHeaderField(3, 0x1000),
                  "Damaged backup file"},
        // A header checksum that only matches without the mod 65536 is wrong.
        CheckCase{"HeaderChecksumOverflowKept", withLengths(8192, 61436, 0, 0x0C00), kNone, ""},
        // The section must end by 0xFFFF; it may reach into the checksum word.
        CheckCase{"Stm32SectionEndsAtFFFF", withLengths(8192, 0x400, 0, 0xFC00), kNone, ""},
        CheckCase{"Stm32SectionOneBytePastFFFF", withLengths(8192, 0x400, 1, 0xFC00), setHeaderField(5, 0x401),
                  kInvalid},
        CheckCase{"Stm32SectionPastFFFFByItsAddress", withLengths(8192, 61436, 0, 0x0C00),
                  setHeaderField(3, 0x1400), kInvalid}),
    [](const auto& info) { return info.param.name; });

// The section starts with magic bytes and an inner length at offset 8, and its checksum at offset
// 10 covers the whole section through its last byte but no STM32 byte. A header or magic fault is
// reported before a checksum error.
INSTANTIATE_TEST_SUITE_P(
    TusbSection, FirmwareChecks,
    ::testing::Values(
        CheckCase{"MagicByteWrong", {}, [](auto& f) { f[9 + 3] ^= 0x10; }, kInvalid},
        CheckCase{"MagicFirstByteWrong", {}, [](auto& f) { f[9] = 1; }, kInvalid},
        CheckCase{"InnerLengthWrong", {}, [](auto& f) { putLe16(f, 9 + 8, 8192 - 11); }, kInvalid},
        CheckCase{"SectionChecksumWrong", {}, [](auto& f) { f[9 + 10] ^= 1; }, kChecksum},
        CheckCase{"CodeByteChanged", {}, [](auto& f) { f[9 + 100] ^= 0x80; }, kChecksum},
        CheckCase{"LastSectionByteChanged", {}, [](auto& f) { f[9 + 8191] ^= 1; }, kChecksum},
        // The STM32 section is not covered by the section checksum.
        CheckCase{"Stm32ByteChanged", {}, [](auto& f) { f[9 + 8192] ^= 1; }, ""},
        CheckCase{"HeaderWinsOverChecksum", {}, [](auto& f) { f[9 + 100] ^= 1; f[7] ^= 1; }, kInvalid},
        CheckCase{"MagicWinsOverChecksum", {}, [](auto& f) { f[9 + 2] ^= 1; f[9 + 100] ^= 1; }, kInvalid}),
    [](const auto& info) { return info.param.name; });

// Writes the descriptor's length and type at section offsets 0x1F0C and 0x1F0D, then fixes the
// section checksum so that only the descriptor rule can refuse the file.
Mutation setDescriptor(uint8_t length, uint8_t type)
{
    return [=](std::vector<uint8_t>& f) {
        f[9 + 0x1F0C] = length;
        f[9 + 0x1F0D] = type;
        fixTusbChecksum(f);
    };
}

// Lengths 10 to 22 are accepted, that is 4 to 10 characters at 2 + 2 each, and the type must be 3;
// a section checksum error is reported before a descriptor fault.
INSTANTIATE_TEST_SUITE_P(
    SerialDescriptor, FirmwareChecks,
    ::testing::Values(
        CheckCase{"Length9", {}, setDescriptor(9, 3), kDescriptor},
        CheckCase{"Length10", {}, setDescriptor(10, 3), ""},
        CheckCase{"Length22", {}, setDescriptor(22, 3), ""},
        CheckCase{"Length23", {}, setDescriptor(23, 3), kDescriptor},
        CheckCase{"Length0", {}, setDescriptor(0, 3), kDescriptor},
        CheckCase{"Length255", {}, setDescriptor(255, 3), kDescriptor},
        CheckCase{"Type4", {}, setDescriptor(10, 4), kDescriptor},
        CheckCase{"ChecksumWinsOverDescriptor", {},
                  [](auto& f) { setDescriptor(9, 3)(f); f[9 + 10] ^= 1; }, kChecksum}),
    [](const auto& info) { return info.param.name; });

TEST(FirmwareRecord, CarriesTheHeaderAndVersionBlock)
{
    FirmwareBuildParameters p;
    p.major = 0x1A;
    p.minor = 0x2B;
    p.buildDate = "Jan  2 27";
    p.buildTime = "23:59:58";
    p.tusbLength = 8100;
    p.stm32Address = 0x2400;
    p.stm32Length = 1234;
    std::string text;
    FirmwareImagePtr image = parse(buildFile(p), text);
    ASSERT_TRUE(image) << text;
    EXPECT_EQ(image->versionMajor, 0x1A);
    EXPECT_EQ(image->versionMinor, 0x2B);
    // The date field keeps 8 characters, so "Jan  2 27" loses its last digit.
    EXPECT_STREQ(image->buildDate, "Jan  2 2"); // 8 characters kept
    EXPECT_STREQ(image->buildTime, "23:59:58");
    EXPECT_EQ(image->tusbOffset, 9);
    EXPECT_EQ(image->tusbAddress, 0);
    EXPECT_EQ(image->tusbLength, 8100);
    // The STM32 section follows the header and the section directly: 9 + 8100.
    EXPECT_EQ(image->stm32Offset, 9 + 8100);
    EXPECT_EQ(image->stm32Address, 0x2400);
    EXPECT_EQ(image->stm32Length, 1234);
    EXPECT_EQ(image->file, nullptr);

    const FirmwareVersionInfo info = image->versionInfo();
    EXPECT_EQ(info.major, 0x1A);
    EXPECT_EQ(info.minor, 0x2B);
    EXPECT_STREQ(info.buildDate, "Jan  2 2");
    EXPECT_STREQ(info.buildTime, "23:59:58");
}

// With the shortest section the version block runs past the section: what
// lies beyond (here STM32 bytes) must not show up as the build time.
TEST(FirmwareRecord, VersionBlockPastAShortSectionReadsAsZero)
{
    FirmwareBuildParameters p;
    // 7976 bytes is 0x1F28, so the section ends 4 bytes into the date field at 0x1F24, and the
    // build time lies wholly past it.
    p.tusbLength = 7976;
    p.buildDate = "ABCDEFGH";
    p.buildTime = "12:34:56";
    std::vector<uint8_t> file = buildFile(p);
    // Filling everything past the section with 'X' makes any read beyond the section visible in
    // the strings.
    for (size_t i = 9 + 7976; i < file.size(); ++i)
        file[i] = 'X';
    std::string text;
    FirmwareImagePtr image = parse(file, text);
    ASSERT_TRUE(image) << text;
    // Section offsets 0x1F24..0x1F27 hold the first four date characters.
    EXPECT_STREQ(image->buildDate, "ABCD");
    EXPECT_STREQ(image->buildTime, "");
}


struct Stm32ChecksumCase {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t offset, length;
    uint32_t expected;
};

class Stm32Checksum : public ::testing::TestWithParam<Stm32ChecksumCase> {};

// The checksum is the sum of little-endian 32-bit words mod 2^32, e.g. WrapsMod2To32: 0xFFFFFFFF +
// 2 leaves 1.
TEST_P(Stm32Checksum, SumsLittleEndianWords)
{
    const Stm32ChecksumCase& c = GetParam();
    EXPECT_EQ(stm32Checksum(c.bytes, c.offset, c.length), c.expected);
}

// In OddLengthFromOffset, six bytes from offset 1 are the word 1 and the partial word 0x10, 0x20,
// whose last two bytes count as zero whatever the file holds there: 1 + 0x2010 = 0x2011.
INSTANTIATE_TEST_SUITE_P(
    Words, Stm32Checksum,
    ::testing::Values(
        Stm32ChecksumCase{"Empty", {1, 2, 3, 4}, 0, 0, 0},
        Stm32ChecksumCase{"OneWord", {0x78, 0x56, 0x34, 0x12}, 0, 4, 0x12345678},
        Stm32ChecksumCase{"WrapsMod2To32", {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0}, 0, 8, 1},
        Stm32ChecksumCase{"FromOffset", {9, 9, 1, 0, 0, 0}, 2, 4, 1},
        // An odd length's last word counts what follows the section as zero
        // (the chip gets zero fill there), bytes in the file...
        Stm32ChecksumCase{"OddLengthCountsFollowingBytesAsZero", {1, 0, 0, 0, 0x10, 0x20, 0x30}, 0, 5, 0x11},
        Stm32ChecksumCase{"OddLengthFromOffset", {9, 1, 0, 0, 0, 0x10, 0x20, 0x30, 0x40}, 1, 6, 0x2011},
        // ...and what lies past the end of the file.
        Stm32ChecksumCase{"OddLengthPastEndReadsZero", {1, 0, 0, 0, 0x10}, 0, 5, 0x11},
        Stm32ChecksumCase{"OddLengthTwoPastEnd", {1, 0, 0, 0, 0x10, 0x20}, 0, 6, 0x2011}),
    [](const auto& info) { return info.param.name; });

TEST(FirmwareRecord, OddStm32LengthAtTheEndOfTheFileLoads)
{
    FirmwareBuildParameters p;
    // 4001 is 1000 whole words and one byte, so a default file ends 1 byte into the last word.
    p.stm32Length = 4001; // the file ends one byte into the last word
    std::vector<uint8_t> file = buildFile(p);
    std::string text;
    FirmwareImagePtr image = parse(file, text);
    ASSERT_TRUE(image) << text;
    const size_t last = file.size() - 1;
    uint32_t expected = 0;
    // The loop adds each whole word and stops when fewer than 4 bytes remain; the lone last byte
    // then counts as the low byte of a word padded with zeros.
    for (size_t at = 9 + 8192; at + 4 <= file.size(); at += 4)
        expected += uint32_t(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | uint32_t(file[at + 3]) << 24);
    expected += file[last];
    EXPECT_EQ(image->stm32Checksum, expected);
}

} // namespace
} // namespace tarv::test
