// Whole uploads against a virtual controller without faults: which requests
// go out (blocks, addresses, streams, pages), what is logged, and that the
// controller holds the image afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "upload/upload_test_support.h"

namespace tarv::test {
namespace {

// Command bytes as the transcript records them in Request::command. The fourth code seen in these
// tests, 0x64, is only checked as the first request of a run and has no constant here.
constexpr uint8_t kReadMemoryCode = 0x65;
constexpr uint8_t kWriteMemoryCode = 0x66;
constexpr uint8_t kSetWriteAddressCode = 0x6E;
constexpr uint8_t kWriteNextCode = 0x70;

// Returns a predicate for select() and std::all_of. A target of -1 matches either chip. These
// tests use target 0 for the TUSB3200 and target 1 for the STM32.
auto command(uint8_t code, int target = -1)
{
    return [=](const Request& r) { return r.command == code && (target < 0 || r.target == target); };
}

// Keeps request order, so comparing against blocksOf() checks the block sizes and their sequence
// together.
std::vector<uint32_t> countsOf(const std::vector<Request>& requests)
{
    std::vector<uint32_t> counts;
    for (const Request& r : requests)
        counts.push_back(r.count);
    return counts;
}

// Block lengths that cover length bytes in blocks of at most block bytes.
std::vector<uint32_t> blocksOf(uint32_t length, uint32_t block)
{
    // Example: blocksOf(8192, 26) gives 315 blocks of 26 and then a remainder of 2, which is 316
    // in all. blocksOf(1024, 26) gives 39 blocks of 26 and one of 10. A length of 0 gives an empty
    // vector.
    std::vector<uint32_t> counts(length / block, block);
    if (length % block)
        counts.push_back(length % block);
    return counts;
}

template <class T>
std::vector<T> concat(std::vector<T> a, const std::vector<T>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(UploadFlow, TusbSectionIsWrittenAndReadInWholeReports)
{
    UploadRig rig;
    FirmwareImagePtr image = makeNewImage();
    storeInController(*rig.controller, *image, true);
    // Clears what storeInController put in the transcript, so requests() below holds only the
    // upload's own traffic.
    rig.controller->clearTranscript();

    auto result = rig.run(*image, {.tusb = true, .stm32 = false});
    ASSERT_TRUE(result->completed()) << result->failure();
    expectControllerHolds(*rig.controller, *image, true, false);

    const auto requests = rig.requests();
    // Target 0 selects the TUSB3200 writes among all WriteMemory requests.
    const auto writes = select(requests, command(kWriteMemoryCode, 0));
    const auto reads = select(requests, command(kReadMemoryCode, 0));
    // 8192 bytes: 316 write blocks (the last of 2 bytes); 144 read blocks
    // (the last of 41) in read pass 0 and again in read pass 1.
    ASSERT_EQ(writes.size(), 316u);
    // At 26 bytes per block, 315 blocks cover 8190 bytes, which leaves 2 for the last block.
    EXPECT_EQ(countsOf(writes), blocksOf(8192, 26));
    EXPECT_EQ(writes.back().count, 2u);
    ASSERT_EQ(reads.size(), 2 * 144u);
    // Read pass 0 and read pass 1 come one after the other, so their block lists are concatenated
    // in that order.
    EXPECT_EQ(countsOf(reads), concat(blocksOf(8192, 57), blocksOf(8192, 57)));
    // Index 143 is the last block of read pass 0: 143 × 57 = 8151, and 8192 − 8151 leaves 41.
    EXPECT_EQ(reads[143].count, 41u);
    // Consecutive addresses from 0, the image's bytes in every block.
    uint32_t address = 0;
    for (const Request& w : writes) {
        ASSERT_EQ(w.address, address);
        // Write addresses count from 0 within the section, so the address also serves as the
        // offset into tusbSection().
        ASSERT_TRUE(std::equal(w.data.begin(), w.data.end(), image->tusbSection() + address));
        address += w.count;
    }
    EXPECT_TRUE(select(requests, command(kWriteMemoryCode, 1)).empty()) << "the STM32 was not selected";

    // Every byte differed before (read pass 0) and matched after (read pass 1).
    EXPECT_EQ(result->mismatches(0), 8192u);
    EXPECT_EQ(result->verified(0), 8192u);
    // Each block is announced before it goes out; each pass ends with (stage, total, 0, total).
    std::vector<ProgressCall> writeProgress;
    // Stage 0 holds the write progress only. Pairing calls with writes by index below requires the
    // announcements to come in the same order as the requests.
    for (const ProgressCall& call : result->progressCalls())
        if (call.stage == 0)
            writeProgress.push_back(call);
    ASSERT_EQ(writeProgress.size(), writes.size() + 1);
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writeProgress[i].offset, writes[i].address);
        EXPECT_EQ(writeProgress[i].count, writes[i].count);
        EXPECT_EQ(writeProgress[i].total, 8192u);
    }
    EXPECT_EQ(writeProgress.back().offset, 8192u);
    EXPECT_EQ(writeProgress.back().count, 0u);
}

TEST(UploadFlow, LogLinesFollowTheCourseOfTheUpload)
{
    struct Case {
        const char* name;
        UploadOptions options;
        std::vector<LogLine> lines;
    };
    // Options left unset take their defaults. The cases show these to be both chips, verified and
    // the expert log, as in the "expert, STM32 only" case, which sets only .tusb.
    const std::vector<Case> cases = {
        {"expert, both, verified", {.expert = true},
         {{1, "Firmware upload mode set."}, {1, "Writing TUSB3200 firmware."},
          {1, "TUSB3200 read pass 0 completed."}, {1, "TUSB3200 write pass 1 completed."},
          {1, "TUSB3200 read pass 1 completed."}, {1, "TUSB3200 firmware uploaded without verify errors."},
          {1, "Invalidating STM32 checksum."}, {1, "STM32 checksum invalidated successfully."},
          {1, "Writing STM32 firmware."}, {1, "STM32 read pass 0 completed."},
          {1, "STM32 write pass 1 completed."}, {1, "STM32 read pass 1 completed."},
          {1, "STM32 firmware uploaded without verify errors."}}},
        {"plain, both, verified", {.expert = false},
         {{1, "Writing firmware."}, {1, "Firmware uploaded without verify errors."}}},
        {"plain, TUSB3200 only, verified", {.stm32 = false, .expert = false},
         {{1, "Writing firmware."}, {1, "Firmware uploaded without verify errors."}}},
        {"plain, STM32 only, verified", {.tusb = false, .expert = false},
         {{1, "Writing firmware."}, {1, "Firmware uploaded without verify errors."}}},
        {"expert, both, unverified", {.skipVerification = true, .expert = true},
         {{1, "Starting firmware upload without verification."}, {1, "Firmware upload mode set."},
          {1, "Writing TUSB3200 firmware."}, {1, "TUSB3200 write pass 0 completed."},
          {1, "TUSB3200 firmware uploaded."}, {1, "Invalidating STM32 checksum."},
          {1, "STM32 checksum invalidated successfully."}, {1, "Writing STM32 firmware."},
          {1, "STM32 write pass 0 completed."}, {1, "STM32 firmware uploaded."}}},
        {"expert, TUSB3200 only, unverified: ends on the write-pass line", {.stm32 = false, .skipVerification = true},
         {{1, "Starting firmware upload without verification."}, {1, "Firmware upload mode set."},
          {1, "Writing TUSB3200 firmware."}, {1, "TUSB3200 write pass 0 completed."}}},
        {"plain, both, unverified", {.skipVerification = true, .expert = false},
         {{1, "Starting firmware upload without verification."}, {1, "Writing firmware."},
          {1, "Firmware uploaded."}}},
        {"expert, STM32 only, verified", {.tusb = false},
         {{1, "Firmware upload mode set."}, {1, "Invalidating STM32 checksum."},
          {1, "STM32 checksum invalidated successfully."}, {1, "Writing STM32 firmware."},
          {1, "STM32 read pass 0 completed."}, {1, "STM32 write pass 1 completed."},
          {1, "STM32 read pass 1 completed."}, {1, "STM32 firmware uploaded without verify errors."}}},
    };
    // A small STM32 image keeps each run short.
    FirmwareImagePtr image = makeNewImage(0xF000);
    // Every case gets a fresh rig and controller, so no case sees what an earlier one wrote. The
    // image itself is shared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadRig rig;
        storeInController(*rig.controller, *image, true);
        auto result = rig.run(*image, c.options);
        ASSERT_TRUE(result->completed()) << result->failure();
        // The whole log must match exactly, so any extra line of any level, such as a warning,
        // fails the case.
        EXPECT_EQ(result->log(), c.lines);
        expectControllerHolds(*rig.controller, *image, c.options.tusb, c.options.stm32);
    }
}

TEST(UploadFlow, Stm32IsStreamedPageByPageWithOneAddressAndTheLastPageByAddress)
{
    UploadRig rig;
    FirmwareImagePtr image = makeNewImage(0x1000);
    storeInController(*rig.controller, *image, true);
    rig.controller->clearTranscript();

    // Without verification there are no read passes. The transcript is then exactly: mode,
    // invalidation, one address request, the stream and the last page. The fixed indices below
    // rely on this order.
    auto result = rig.run(*image, {.tusb = false, .skipVerification = true});
    ASSERT_TRUE(result->completed()) << result->failure();
    // Nothing was checked, but nothing went wrong on the link either.
    expectControllerHolds(*rig.controller, *image, false, true);

    const auto requests = rig.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].command, 0x64);
    // The checksum is invalidated first: four zero bytes at 0xFFFC.
    EXPECT_EQ(requests[1].command, kWriteMemoryCode);
    EXPECT_EQ(requests[1].target, 1);
    EXPECT_EQ(requests[1].address, 0xFFFCu);
    EXPECT_EQ(requests[1].data, std::vector<uint8_t>(4, 0));
    // One address request, then a stream cut at every page boundary up to 0xFBFF.
    EXPECT_EQ(requests[2].command, kSetWriteAddressCode);
    EXPECT_EQ(requests[2].address, 0x1000u);
    EXPECT_EQ(select(requests, command(kSetWriteAddressCode)).size(), 1u);
    const auto stream = select(requests, command(kWriteNextCode, 1));
    // (0xFC00 − 0x1000) / 1024 gives 59 pages streamed before the last page.
    const uint32_t pages = (0xFC00 - 0x1000) / 1024;
    std::vector<uint32_t> expected;
    for (uint32_t page = 0; page < pages; ++page)
        expected = concat(expected, blocksOf(1024, 26));   // 39 of 26 and one of 10
    EXPECT_EQ(countsOf(stream), expected);
    // readStm32Image takes an offset into the image, so the count starts at 0 for address 0x1000.
    uint32_t offset = 0;
    for (const Request& r : stream) {
        std::vector<uint8_t> bytes(r.count);
        readStm32Image(image.get(), bytes.data(), offset, r.count);
        ASSERT_EQ(r.data, bytes) << "offset " << offset;
        offset += r.count;
    }
    // The last page by WriteMemory, after the stream; its last block carries the checksum.
    std::vector<Request> lastPage(requests.begin() + 3 + std::ptrdiff_t(stream.size()), requests.end());
    EXPECT_TRUE(std::all_of(lastPage.begin(), lastPage.end(), command(kWriteMemoryCode, 1)));
    EXPECT_EQ(countsOf(lastPage), blocksOf(1024, 26));
    ASSERT_FALSE(lastPage.empty());
    EXPECT_EQ(lastPage.front().address, 0xFC00u);
    const uint32_t checksum = image->stm32Checksum;
    // The checksum goes low byte first. The last block of the page is 10 bytes from 0xFFF6, so its
    // final four bytes land at 0xFFFC, where the invalidation wrote zeros.
    const std::vector<uint8_t> checksumBytes{uint8_t(checksum), uint8_t(checksum >> 8), uint8_t(checksum >> 16),
                                             uint8_t(checksum >> 24)};
    EXPECT_EQ(std::vector<uint8_t>(lastPage.back().data.end() - 4, lastPage.back().data.end()), checksumBytes);
}

TEST(UploadFlow, ALastPageImageIsWrittenByAddressOnly)
{
    UploadRig rig;
    // An image that starts at 0xFC00 has only the last page, so no stream or address request is
    // needed.
    FirmwareImagePtr image = makeNewImage(0xFC00);
    storeInController(*rig.controller, *image, true);
    rig.controller->clearTranscript();

    auto result = rig.run(*image, {.tusb = false});
    ASSERT_TRUE(result->completed()) << result->failure();
    expectControllerHolds(*rig.controller, *image, false, true);

    const auto requests = rig.requests();
    EXPECT_TRUE(select(requests, command(kSetWriteAddressCode)).empty());
    EXPECT_TRUE(select(requests, command(kWriteNextCode)).empty());
    const auto writes = select(requests, command(kWriteMemoryCode, 1));
    ASSERT_EQ(writes.size(), 1u + 40u);   // the invalidation, then 39 blocks of 26 and one of 10
    EXPECT_EQ(countsOf(writes), concat(std::vector<uint32_t>{4u}, blocksOf(1024, 26)));
}

TEST(UploadFlow, AChipThatHoldsTheImageGetsOnlyItsChecksumBack)
{
    UploadRig rig;
    FirmwareImagePtr image = makeNewImage(0x1000);
    // With false the controller already holds this image. The only writes that follow are the
    // checksum invalidation and its restoration.
    storeInController(*rig.controller, *image, false);
    rig.controller->clearTranscript();

    auto result = rig.run(*image, {});
    ASSERT_TRUE(result->completed()) << result->failure();
    expectControllerHolds(*rig.controller, *image, true, true);

    const auto requests = rig.requests();
    EXPECT_TRUE(select(requests, command(kWriteMemoryCode, 0)).empty()) << "the TUSB3200 is not written";
    // 144 blocks of 57 cover the 8192 bytes once. Nothing differed, so neither a write pass nor
    // read pass 1 follows.
    EXPECT_EQ(select(requests, command(kReadMemoryCode, 0)).size(), 144u) << "only read pass 0";
    // The STM32: the invalidation, then a single 4-byte block puts the checksum back.
    const auto writes = select(requests, command(kWriteMemoryCode, 1));
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].address, 0xFFFCu);
    EXPECT_EQ(writes[1].count, 4u);
    EXPECT_TRUE(select(requests, command(kWriteNextCode)).empty());
    // Read pass 1 reads the whole last page again (widened from the four bytes).
    const auto reads = select(requests, command(kReadMemoryCode, 1));
    const uint32_t size = image->stm32ImageSize();
    // Read pass 0 covers the whole image. Read pass 1 covers only the last page, 18 blocks of 57
    // for its 1024 bytes.
    ASSERT_EQ(reads.size(), blocksOf(size, 57).size() + blocksOf(1024, 57).size());
    // This is the first read of pass 1, at the start of the last page.
    EXPECT_EQ(reads[blocksOf(size, 57).size()].address, 0xFC00u);
    EXPECT_EQ(result->mismatches(0), 0u);
    // The index selects the chip. The STM32's four differing bytes are the checksum zeroed by the
    // invalidation.
    EXPECT_EQ(result->mismatches(1), 4u);
}

TEST(UploadFlow, OneDifferingByteBelowTheLastPageRewritesItsWholePage)
{
    UploadRig rig;
    FirmwareImagePtr image = makeNewImage(0x1000);
    storeInController(*rig.controller, *image, false);
    // Offset 0x123 from 0x1000 is address 0x1123, inside the page 0x1000–0x13FF.
    spoilStm32Bytes(*rig.controller, *image, {0x123});
    rig.controller->clearTranscript();

    auto result = rig.run(*image, {.tusb = false});
    ASSERT_TRUE(result->completed()) << result->failure();
    expectControllerHolds(*rig.controller, *image, false, true);

    const auto requests = rig.requests();
    const auto addresses = select(requests, command(kSetWriteAddressCode));
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0].address, 0x1000u) << "the page start";
    const auto stream = select(requests, command(kWriteNextCode));
    EXPECT_EQ(countsOf(stream), blocksOf(1024, 26)) << "the whole page";
    const auto writes = select(requests, command(kWriteMemoryCode, 1));
    ASSERT_EQ(writes.size(), 2u) << "the invalidation and the checksum";
    EXPECT_EQ(writes[1].address, 0xFFFCu);
}

// Each run of unverified pages below the last page costs one address
// request; the stream crosses page boundaries inside a run.
TEST(UploadFlow, EachGapOfVerifiedPagesCostsOneAddressRequest)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> differing;      // image offsets
        std::vector<uint32_t> addresses;      // SetWriteAddress requests, in order
        uint32_t streamedBytes;
    };
    // "two pages apart": 0x1010 lies in page 0x1000 and 0x1C00 in page 0x1C00, with unchanged
    // pages between, so there are two runs. "neighbouring": 0x13FF and 0x1400 lie in adjacent
    // pages, giving one run of 2048 bytes. "three bytes": 0x1801, 0x1A00 and 0x1BFF all lie in
    // page 0x1800, giving 1024 bytes.
    const std::vector<Case> cases = {
        {"two pages apart", {0x0010, 0x0C00}, {0x1000, 0x1C00}, 2048},
        {"two neighbouring pages: one stream", {0x03FF, 0x0400}, {0x1000}, 2048},
        {"three bytes in one page", {0x0801, 0x0A00, 0x0BFF}, {0x1800}, 1024},
    };
    FirmwareImagePtr image = makeNewImage(0x1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadRig rig;
        storeInController(*rig.controller, *image, false);
        spoilStm32Bytes(*rig.controller, *image, c.differing);
        rig.controller->clearTranscript();
        auto result = rig.run(*image, {.tusb = false});
        ASSERT_TRUE(result->completed()) << result->failure();
        expectControllerHolds(*rig.controller, *image, false, true);
        const auto requests = rig.requests();
        std::vector<uint32_t> addresses;
        for (const Request& r : select(requests, command(kSetWriteAddressCode)))
            addresses.push_back(r.address);
        EXPECT_EQ(addresses, c.addresses);
        const auto stream = select(requests, command(kWriteNextCode));
        // Only the byte total is compared, since a stream that crosses a page may cut blocks
        // differently than one page at a time.
        EXPECT_EQ(std::accumulate(stream.begin(), stream.end(), 0u,
                                  [](uint32_t sum, const Request& r) { return sum + r.count; }),
                  c.streamedBytes);
    }
}

TEST(UploadFlow, AnUnopenableDeviceFailsWithTheTwoLineTextAndALaterStartWorks)
{
    UploadRig rig;
    FirmwareImagePtr image = makeNewImage(0xF000);
    storeInController(*rig.controller, *image, true);
    UploadRecorder recorder;
    TarvFirmwareUpload upload(&recorder, rig.sync, *rig.port, true);

    // The same object is reused for both starts, so a cancel while idle must leave it ready to
    // start.
    upload.cancel();
    // No device has this path, so the open fails before any request is sent.
    upload.devicePath = "\\\\?\\HID#NO_SUCH_DEVICE";
    upload.uploadTusb = true;
    upload.uploadStm32 = true;
    upload.image = image.get();
    upload.start();
    ASSERT_TRUE(recorder.waitForEnd());
    EXPECT_EQ(recorder.ends().front(),
              "Failed to open the device.\r\nPlease close all applications that may be using the controller.");
    EXPECT_TRUE(rig.controller->transcript().empty());

    upload.cancel();
    upload.devicePath = rig.path.c_str();
    upload.start();
    // waitForEnds(2) counts both ends, the failure and the success. An empty end text marks the
    // success.
    ASSERT_TRUE(recorder.waitForEnds(2));
    EXPECT_EQ(recorder.ends().back(), "") << "the second upload completes";
    expectControllerHolds(*rig.controller, *image, true, true);
}

TEST(UploadFlow, CancelOrDestructionMidUploadEndsIt)
{
    FirmwareImagePtr image = makeNewImage(0xF000);
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "cancelled");
        // The scenario sets latency=1, and the test waits for 20 progress calls before the cancel
        // or the destruction.
        UploadRig rig("0300:TV000123,latency=1");
        storeInController(*rig.controller, *image, true);
        UploadRecorder recorder;
        {
            TarvFirmwareUpload upload(&recorder, rig.sync, *rig.port, true);
            startUpload(upload, rig.path.c_str(), image.get(), {});
            ASSERT_TRUE(recorder.waitForProgress(20));
            if (!destroy) {
                upload.cancel();
                // The abort is reported before cancel() returns.
                EXPECT_EQ(recorder.ends(), std::vector<std::string>{"Firmware upload was canceled."});
                // A cancel of the idle operation reports nothing more.
                upload.cancel();
            }
        }
        // Destruction reports no end at all, while cancel reports exactly one.
        EXPECT_EQ(recorder.ends().size(), destroy ? 0u : 1u);
    }
}

// Neither chip selected: the dialog never starts such an upload; when it is
// started anyway it ends at once, and the STM32's checksum stays untouched.
TEST(UploadFlow, NoChipSelectedCompletesWithoutTouchingEitherChip)
{
    UploadRig rig;
    FirmwareImagePtr image = makeNewImage(0xF000);
    // Snapshots are taken before the run, so any write to either chip would show up in the
    // comparisons below.
    const auto flashBefore = rig.controller->stm32Flash();
    const auto tusbBefore = rig.controller->tusbMemory();
    auto result = rig.run(*image, {.tusb = false, .stm32 = false});
    EXPECT_TRUE(result->completed()) << result->failure();
    const auto requests = rig.requests();
    // The mode request is the only traffic. Neither chip is read or written, not even the
    // checksum.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, 0x64);
    EXPECT_EQ(rig.controller->stm32Flash(), flashBefore);
    EXPECT_EQ(rig.controller->tusbMemory(), tusbBefore);
}

} // namespace
} // namespace tarv::test
