// The upload operation's backup read and compare-only run against the virtual
// controller: what the backup receives is what the chips held, taken before
// the first write; a refused backup or a failing controller writes nothing; a
// compare-only run names exactly the differing bytes and writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "firmware/backup_file.h"
#include "upload/upload_test_support.h"

namespace tarv::test {
namespace {

constexpr uint32_t kFastClock = 20;   // 3000 ms steps become 150 ms

// Keeps what the operation hands over; refuses with refusal when set.
class BackupKeeper final : public TarvFirmwareUpload::BackupIf {
public:
    Result<void> backupRead(const TarvFirmwareUpload::ControllerMemories& memories) override
    {
        ++calls;
        tusb.assign(memories.tusbSection.begin(), memories.tusbSection.end());
        stm32.assign(memories.stm32.begin(), memories.stm32.end());
        if (refusal)
            return Error(ErrorKind::Io, refusal);
        return {};
    }
    int calls = 0;
    std::vector<uint8_t> tusb, stm32;
    const char* refusal = nullptr;
};

bool isWrite(const Request& r)
{
    return r.command == 0x66 || r.command == 0x6E || r.command == 0x70;
}

size_t writesIn(const std::vector<Request>& requests)
{
    return size_t(std::count_if(requests.begin(), requests.end(), isWrite));
}

std::vector<uint8_t> stm32Application(const sim::VirtualController& controller)
{
    const std::vector<uint8_t> flash = controller.stm32Flash();
    return {flash.begin() + kBackupStm32Address, flash.end()};
}

TEST(BackupRead, HandsOverBothChipsAsTheyAreAndWritesNothing)
{
    UploadRig rig;
    ASSERT_TRUE(rig.controller);
    const std::vector<uint8_t> tusbBefore = rig.controller->tusbMemory();
    const std::vector<uint8_t> stm32Before = stm32Application(*rig.controller);
    BackupKeeper keeper;
    UploadOptions options;
    options.tusb = options.stm32 = false;
    options.backup = &keeper;
    auto recorder = rig.run(nullptr, options);
    ASSERT_TRUE(recorder->completed()) << recorder->failure();
    ASSERT_EQ(keeper.calls, 1);
    // The virtual controller's section fills its TUSB3200 memory.
    EXPECT_TRUE(keeper.tusb == tusbBefore);
    EXPECT_TRUE(keeper.stm32 == stm32Before);
    const auto requests = rig.requests();
    EXPECT_EQ(writesIn(requests), 0u);
    // One read per 57 bytes, nothing read twice: 144 TUSB3200 and 1078 STM32 blocks.
    const auto reads = select(requests, [](const Request& r) { return r.command == 0x65; });
    EXPECT_EQ(reads.size(), 144u + 1078u);
    EXPECT_EQ(reads.front().address, 0u);
    EXPECT_EQ(reads.back().address + reads.back().count, 0x10000u);
    // Its progress has stages of its own, so that an upload's bar ignores it.
    for (const ProgressCall& call : recorder->progressCalls())
        EXPECT_TRUE(call.stage == 4 || call.stage == 5) << call.stage;
}

// The TUSB3200 read stops at the end of the section that its header gives;
// a header outside 7976..8192 ends the run before anything else is read.
TEST(BackupRead, TakesTheSectionLengthFromItsHeader)
{
    struct Case {
        uint32_t length;
        bool accepted;
    };
    for (const Case c : {Case{7976, true}, Case{8192, true}, Case{8000, true}, Case{7975, false},
                         Case{8193, false}, Case{12, false}}) {
        SCOPED_TRACE(c.length);
        UploadRig rig;
        ASSERT_TRUE(rig.controller);
        rig.controller->writeTusbMemory(8, {uint8_t((c.length - 12) & 0xFF), uint8_t((c.length - 12) >> 8)});
        // Refused, so that only the backup's reads are seen.
        BackupKeeper keeper;
        keeper.refusal = "kept elsewhere";
        UploadOptions options;
        options.backup = &keeper;
        FirmwareImagePtr image = makeNewImage();
        const std::vector<uint8_t> tusbBefore = rig.controller->tusbMemory();
        auto recorder = rig.run(*image, options);
        const auto requests = rig.requests();
        EXPECT_EQ(writesIn(requests), 0u);
        if (!c.accepted) {
            EXPECT_EQ(recorder->failure(), "The TUSB3200 section header gives a length outside 7976 to 8192 "
                                           "bytes: no backup can be taken.");
            EXPECT_EQ(keeper.calls, 0);
            EXPECT_EQ(select(requests, [](const Request& r) { return r.command == 0x65; }).size(), 1u);
            EXPECT_TRUE(rig.controller->tusbMemory() == tusbBefore);
            continue;
        }
        EXPECT_EQ(recorder->failure(), "kept elsewhere");
        ASSERT_EQ(keeper.calls, 1);
        ASSERT_EQ(keeper.tusb.size(), c.length);
        EXPECT_TRUE(std::equal(keeper.tusb.begin(), keeper.tusb.end(), tusbBefore.begin()));
        const auto tusbReads =
            select(requests, [](const Request& r) { return r.command == 0x65 && r.target == 0; });
        EXPECT_EQ(tusbReads.back().address + tusbReads.back().count, c.length);
    }
}

// Before the first write, in the same session: the backup holds what was
// there before, and a refused backup leaves the controller untouched.
TEST(BackupRead, UploadGoesOnOnlyWhenTheBackupIsKept)
{
    for (const bool refused : {false, true}) {
        for (const bool verify : {true, false}) {
            SCOPED_TRACE(std::string(refused ? "refused" : "kept") + (verify ? ", verified" : ", unverified"));
            UploadRig rig;
            ASSERT_TRUE(rig.controller);
            const std::vector<uint8_t> tusbBefore = rig.controller->tusbMemory();
            const std::vector<uint8_t> flashBefore = rig.controller->stm32Flash();
            FirmwareImagePtr image = makeNewImage();
            BackupKeeper keeper;
            keeper.refusal = refused ? "cannot write OUT.bin: disk full" : nullptr;
            UploadOptions options;
            options.backup = &keeper;
            options.skipVerification = !verify;
            auto recorder = rig.run(*image, options);
            ASSERT_EQ(keeper.calls, 1);
            EXPECT_TRUE(std::equal(keeper.tusb.begin(), keeper.tusb.end(), tusbBefore.begin()));
            EXPECT_TRUE(keeper.stm32 == std::vector<uint8_t>(flashBefore.begin() + kBackupStm32Address,
                                                             flashBefore.end()));
            const auto requests = rig.requests();
            if (refused) {
                EXPECT_EQ(recorder->failure(), "cannot write OUT.bin: disk full");
                EXPECT_EQ(writesIn(requests), 0u);
                EXPECT_TRUE(rig.controller->tusbMemory() == tusbBefore);
                EXPECT_TRUE(rig.controller->stm32Flash() == flashBefore);
                continue;
            }
            ASSERT_TRUE(recorder->completed()) << recorder->failure();
            expectControllerHolds(*rig.controller, *image, true, true);
            // Every read of the backup comes before the first write.
            const auto firstWrite = std::find_if(requests.begin(), requests.end(), isWrite);
            const size_t backupReads = 144 + 1078;
            const auto readsBefore = std::count_if(requests.begin(), firstWrite,
                                                   [](const Request& r) { return r.command == 0x65; });
            EXPECT_GE(size_t(readsBefore), backupReads);
            if (!verify)
                continue;
            // The chips are read once: the first comparison with the image is
            // made on what the backup read, so the TUSB3200's first write
            // follows the backup's reads, and no STM32 byte is read between
            // the checksum's invalidation and the STM32's first write.
            EXPECT_EQ(size_t(readsBefore), backupReads);
            const auto invalidation = std::find_if(firstWrite, requests.end(), [](const Request& r) {
                return r.command == 0x66 && r.target == 1 && r.address == 0xFFFC;
            });
            ASSERT_NE(invalidation, requests.end());
            const auto firstStm32Write = std::find_if(invalidation + 1, requests.end(), isWrite);
            EXPECT_EQ(std::count_if(invalidation, firstStm32Write, [](const Request& r) { return r.command == 0x65; }),
                      0);
        }
    }
}

// A controller that fails while the backup reads: one failure, the backup
// never called, nothing written.
TEST(BackupRead, FailingControllerEndsTheRunBeforeAnyWrite)
{
    struct Case {
        const char* scenario;
        const char* failure;
    };
    const Case cases[] = {
        {"0300:TV000123,drop=300", "I/O operation timed out."},
        {"0300:TV000123,silent", "I/O operation timed out."},
        {"0300:TV000123,unplug-after=500", "Unrecoverable I/O error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        UploadRig rig(c.scenario, kFastClock);
        ASSERT_TRUE(rig.controller);
        const std::vector<uint8_t> tusbBefore = rig.controller->tusbMemory();
        const std::vector<uint8_t> flashBefore = rig.controller->stm32Flash();
        FirmwareImagePtr image = makeNewImage();
        BackupKeeper keeper;
        UploadOptions options;
        options.backup = &keeper;
        auto recorder = rig.run(*image, options);
        EXPECT_EQ(recorder->failure(), c.failure);
        EXPECT_EQ(keeper.calls, 0);
        EXPECT_EQ(writesIn(rig.requests()), 0u);
        EXPECT_TRUE(rig.controller->tusbMemory() == tusbBefore);
        EXPECT_TRUE(rig.controller->stm32Flash() == flashBefore);
    }
}

// Compare-only: every byte of the selected chips judged once, the differing
// ones named, nothing written (the STM32 checksum is not invalidated).
TEST(VerifyOnly, NamesTheDifferingBytesAndWritesNothing)
{
    struct Case {
        bool tusb, stm32;
        std::vector<uint32_t> spoiledStm32;
        std::optional<uint32_t> spoiledTusb;
    };
    const Case cases[] = {
        {true, true, {}, std::nullopt},
        {true, true, {0x10, 0x3FF, 0xEFFC}, 0x40},
        {false, true, {0x123}, 0x40},
        {true, false, {0x123}, std::nullopt},
    };
    FirmwareImagePtr image = makeNewImage();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tusb) + std::to_string(c.stm32) + " " + std::to_string(c.spoiledStm32.size()));
        UploadRig rig;
        ASSERT_TRUE(rig.controller);
        storeInController(*rig.controller, *image, false);
        spoilStm32Bytes(*rig.controller, *image, c.spoiledStm32);
        if (c.spoiledTusb)
            rig.controller->writeTusbMemory(*c.spoiledTusb, {uint8_t(~image->tusbSection()[*c.spoiledTusb])});
        const std::vector<uint8_t> tusbBefore = rig.controller->tusbMemory();
        const std::vector<uint8_t> flashBefore = rig.controller->stm32Flash();
        UploadOptions options;
        options.tusb = c.tusb;
        options.stm32 = c.stm32;
        options.verifyOnly = true;
        auto recorder = rig.run(*image, options);
        ASSERT_TRUE(recorder->completed()) << recorder->failure();
        const uint64_t tusbMismatches = c.tusb && c.spoiledTusb ? 1 : 0;
        const uint64_t stm32Mismatches = c.stm32 ? c.spoiledStm32.size() : 0;
        EXPECT_EQ(recorder->mismatches(0), tusbMismatches);
        EXPECT_EQ(recorder->mismatches(1), stm32Mismatches);
        EXPECT_EQ(recorder->verified(0), c.tusb ? uint64_t(image->tusbLength) - tusbMismatches : 0);
        EXPECT_EQ(recorder->verified(1), c.stm32 ? uint64_t(image->stm32ImageSize()) - stm32Mismatches : 0);
        EXPECT_EQ(writesIn(rig.requests()), 0u);
        EXPECT_TRUE(rig.controller->tusbMemory() == tusbBefore);
        EXPECT_TRUE(rig.controller->stm32Flash() == flashBefore);
    }
}

} // namespace
} // namespace tarv::test
