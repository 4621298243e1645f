// A backup file from a controller's memories: the loader accepts it with the
// controller's version, date and time; an upload of it writes the memories
// back as they were; a wrong stored checksum is told, not refused; memories
// that no loader would accept give no file; a damaged backup is refused.
#include <gtest/gtest.h>

#include <cstring>

#include "firmware/backup_file.h"
#include "firmware/firmware_builder.h"

namespace tarv {
namespace {

struct Memories {
    std::vector<uint8_t> tusb;    // the section, as long as its header says
    std::vector<uint8_t> stm32;   // 0x1000 to 0xFFFF
};

// What a controller holds after an upload of a file built from parameters.
Memories memoriesAfterUpload(const FirmwareBuildParameters& parameters)
{
    const std::vector<uint8_t> file = buildFirmwareFile(parameters).value();
    Result<FirmwareImagePtr> parsed = parseFirmwareImage(file);
    EXPECT_TRUE(parsed) << parsed.error().text();
    FirmwareImagePtr image = parsed ? std::move(parsed).value() : nullptr;
    Memories memories;
    if (!image)
        return memories;
    memories.tusb.assign(image->tusbSection(), image->tusbSection() + image->tusbLength);
    memories.stm32.assign(kBackupStm32Size, 0xFF);
    const uint32_t skipped = uint32_t(image->stm32Address) - kBackupStm32Address;
    readStm32Image(image.get(), memories.stm32.data() + skipped, 0, image->stm32ImageSize());
    return memories;
}

FirmwareImagePtr load(const std::vector<uint8_t>& bytes)
{
    Result<FirmwareImagePtr> parsed = parseFirmwareImage(bytes);
    EXPECT_TRUE(parsed) << parsed.error().text();
    return parsed ? std::move(parsed).value() : nullptr;
}

TEST(BackupFile, LoadsWithTheControllersIdentityAndUploadsBackWhatWasRead)
{
    struct Case {
        uint16_t tusbLength, stm32Address, stm32Length;
    };
    // (The shortest section that holds the whole version block: 7988 bytes.)
    for (const Case c : {Case{8192, 0x1000, 0x8000}, Case{7988, 0x1000, 0xEFF8}, Case{8004, 0x1000, 0}}) {
        SCOPED_TRACE(c.tusbLength);
        FirmwareBuildParameters parameters;
        parameters.major = 1;
        parameters.minor = 3;
        parameters.buildDate = "01/02/25";
        parameters.buildTime = "08:09:10";
        parameters.tusbLength = c.tusbLength;
        parameters.stm32Address = c.stm32Address;
        parameters.stm32Length = c.stm32Length;
        const Memories memories = memoriesAfterUpload(parameters);
        const Result<BackupFile> built = buildBackupFile(memories.tusb, memories.stm32);
        ASSERT_TRUE(built) << built.error().text();
        const BackupFile& backup = *built;
        EXPECT_TRUE(backup.storedChecksumMatches());
        FirmwareImagePtr image = load(backup.bytes);
        ASSERT_TRUE(image);
        EXPECT_TRUE(isBackupFile(*image));
        EXPECT_EQ(image->versionMajor, 1);
        EXPECT_EQ(image->versionMinor, 3);
        EXPECT_STREQ(image->buildDate, "01/02/25");
        EXPECT_STREQ(image->buildTime, "08:09:10");
        EXPECT_EQ(image->stm32Address, 0x1000);
        EXPECT_EQ(image->stm32Length, 0xEFFC);
        EXPECT_EQ(image->stm32Checksum, backup.storedStm32Checksum);
        // What an upload of the file writes is what was read, byte for byte.
        ASSERT_EQ(image->tusbLength, c.tusbLength);
        EXPECT_EQ(std::memcmp(image->tusbSection(), memories.tusb.data(), memories.tusb.size()), 0);
        std::vector<uint8_t> written(image->stm32ImageSize());
        readStm32Image(image.get(), written.data(), 0, uint32_t(written.size()));
        EXPECT_TRUE(written == memories.stm32);
    }
}

TEST(BackupFile, WrongStoredChecksumIsToldAndTheFileStillWritten)
{
    Memories memories = memoriesAfterUpload({});
    const uint32_t checksumAt = kBackupStm32Length;
    memories.stm32[checksumAt] ^= 0x5A;
    const Result<BackupFile> built = buildBackupFile(memories.tusb, memories.stm32);
    ASSERT_TRUE(built) << built.error().text();
    const BackupFile& backup = *built;
    EXPECT_FALSE(backup.storedChecksumMatches());
    FirmwareImagePtr image = load(backup.bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->stm32Checksum, backup.stm32Checksum);
    EXPECT_NE(backup.stm32Checksum, backup.storedStm32Checksum);
}

// An application uploaded above 0x1000 leaves older bytes below it, which
// its checksum does not cover but the backup's section does: the stored word
// is told as wrong, and the file's checksum covers what the file holds.
TEST(BackupFile, ApplicationAboveTheBackupStartIsToldAsAWrongChecksum)
{
    FirmwareBuildParameters parameters;
    parameters.stm32Address = 0x2000;
    const Memories memories = memoriesAfterUpload(parameters);
    const Result<BackupFile> built = buildBackupFile(memories.tusb, memories.stm32);
    ASSERT_TRUE(built) << built.error().text();
    const BackupFile& backup = *built;
    EXPECT_FALSE(backup.storedChecksumMatches());
    FirmwareImagePtr image = load(backup.bytes);
    ASSERT_TRUE(image);
    std::vector<uint8_t> written(image->stm32ImageSize());
    readStm32Image(image.get(), written.data(), 0, uint32_t(written.size()));
    EXPECT_TRUE(std::equal(written.begin(), written.end() - 4, memories.stm32.begin()));
}

TEST(BackupFile, MemoriesNoLoaderAcceptsGiveNoFile)
{
    struct Case {
        const char* name;
        void (*spoil)(Memories&);
        const char* refusal;
    };
    const Case cases[] = {
        {"section checksum", [](Memories& m) { m.tusb[100] ^= 1; },
         "the controller's memories do not form a valid firmware file (Checksum error)"},
        {"constant bytes", [](Memories& m) { m.tusb[1] = 0; },
         "the controller's memories do not form a valid firmware file (Not a valid firmware file)"},
        {"serial descriptor", [](Memories& m) { m.tusb[kTusbSerialDescriptorOffset + 1] = 4; },
         "the controller's memories do not form a valid firmware file (Checksum error)"},
        {"short STM32 area", [](Memories& m) { m.stm32.pop_back(); },
         "the memories read do not have the sizes of a backup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Memories memories = memoriesAfterUpload({});
        c.spoil(memories);
        const Result<BackupFile> backup = buildBackupFile(memories.tusb, memories.stm32);
        ASSERT_FALSE(backup);
        EXPECT_EQ(backup.error().kind(), ErrorKind::Invalid);
        EXPECT_EQ(backup.error().text(), c.refusal);
    }
}

TEST(BackupFile, OnlyABackupIsTakenForOne)
{
    // Another layout with trailing bytes, even a backup's old trailer: an ordinary file.
    FirmwareBuildParameters parameters;
    parameters.trailingBytes = 16;
    std::vector<uint8_t> bytes = buildFirmwareFile(parameters).value();
    std::memcpy(bytes.data() + bytes.size() - 16, "tarvfw backup 1\n", 16);
    FirmwareImagePtr built = load(bytes);
    ASSERT_TRUE(built);
    EXPECT_FALSE(isBackupFile(*built));
}

// One changed byte anywhere, a trailer cut (even whole, which leaves a file
// of the backup's layout) or grown: refused as damaged, never taken for an
// ordinary firmware file.
TEST(BackupFile, ADamagedBackupIsRefused)
{
    const Memories memories = memoriesAfterUpload({});
    const std::vector<uint8_t> good = buildBackupFile(memories.tusb, memories.stm32).value().bytes;
    ASSERT_FALSE(good.empty());
    ASSERT_TRUE(load(good));
    const size_t stm32Start = kFirmwareHeaderLength + memories.tusb.size();
    const size_t trailerStart = stm32Start + kBackupStm32Length;
    const size_t trailerSize = good.size() - trailerStart;
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    const auto changedAt = [&](const std::string& name, size_t at) {
        std::vector<uint8_t> bytes = good;
        bytes[at] ^= 0x01;
        cases.push_back({name, std::move(bytes)});
    };
    changedAt("header length field", 1);
    changedAt("header checksum", 7);
    changedAt("TUSB3200 section", kFirmwareHeaderLength + 100);
    changedAt("serial number", kFirmwareHeaderLength + kTusbSerialDescriptorOffset + 2);
    changedAt("first STM32 byte", stm32Start);
    changedAt("an STM32 byte", stm32Start + 0x5000);
    changedAt("last STM32 byte", trailerStart - 1);
    changedAt("trailer magic", trailerStart + 3);
    changedAt("checksum digit", good.size() - 2);
    changedAt("line end", good.size() - 1);
    for (const size_t cut : {size_t(1), size_t(9), trailerSize - 1, trailerSize})
        cases.push_back({"cut by " + std::to_string(cut), std::vector<uint8_t>(good.begin(), good.end() - long(cut))});
    std::vector<uint8_t> grown = good;
    grown.push_back('\n');
    cases.push_back({"a byte appended", grown});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<FirmwareImagePtr> image = parseFirmwareImage(c.bytes);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().text(), "Damaged backup file");
        EXPECT_EQ(image.error().kind(), ErrorKind::Invalid);
    }
}

// A backup of the first kind (its trailer without a checksum) is still a
// backup: nothing tells whether it is damaged, but it loses nothing.
TEST(BackupFile, FirstBackupsWithoutChecksumStillLoad)
{
    const Memories memories = memoriesAfterUpload({});
    std::vector<uint8_t> bytes = buildBackupFile(memories.tusb, memories.stm32).value().bytes;
    bytes.resize(kFirmwareHeaderLength + memories.tusb.size() + kBackupStm32Length);
    const std::string legacy = "tarvfw backup 1\n";
    bytes.insert(bytes.end(), legacy.begin(), legacy.end());
    FirmwareImagePtr image = load(bytes);
    ASSERT_TRUE(image);
    EXPECT_TRUE(isBackupFile(*image));
    bytes.push_back(0);
    const Result<FirmwareImagePtr> damaged = parseFirmwareImage(bytes);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().text(), "Damaged backup file");
}

} // namespace
} // namespace tarv
