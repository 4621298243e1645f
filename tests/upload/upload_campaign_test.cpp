// A seeded random campaign: thousands of short uploads, verified and
// without verification, each against a virtual controller with a random mix
// of faults and a random flash erase model, some cancelled midway. No upload
// may hang or crash, each ends with exactly one callback whose text is one of
// the failure texts, and every success leaves the image in the controller's
// memories (without verification: but for the bytes that the scenario makes
// refuse writes, which only a read-back could find).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "upload/upload_test_support.h"
#include "result_value.h"

namespace tarv::test {
namespace {

using sim::AnswerFault;
using sim::CompletionFault;

// TARV_UPLOAD_CAMPAIGN=N overrides the number of uploads.
int campaignSize()
{
    if (const char* text = std::getenv("TARV_UPLOAD_CAMPAIGN"))
        return std::max(1, std::atoi(text));
    return TARV_UPLOAD_CAMPAIGN_SIZE;   // per target, from the build
}

// Uploads that run side by side (each mostly waits).
constexpr int kParallelUploads = 4;

const std::set<std::string> kFailureTexts = {
    "Failed to open the device.\r\nPlease close all applications that may be using the controller.",
    "Out of memory.",
    "Unrecoverable I/O error.",
    "Failed to set firmware upload mode.",
    "Received unexpected response.",
    "Giving up.",
    "I/O operation timed out.",
    "Firmware upload was canceled.",
};

struct Plan {
    std::string scenario;
    std::vector<sim::FaultyByte> faultyBytes;   // as in the scenario
    UploadOptions options;
    size_t image = 0;
    std::vector<std::pair<AnswerFault, uint8_t>> answerFaults;
    std::vector<CompletionFault> completionFaults;
    uint32_t failedStarts = 0;
    std::optional<size_t> cancelAfterProgress;

    std::string describe() const
    {
        std::string text = scenario + " image " + std::to_string(image) + (options.tusb ? " tusb" : "") +
                           (options.stm32 ? " stm32" : "") + (options.skipVerification ? " no-verify" : "");
        for (auto& [fault, command] : answerFaults)
            text += " answer-fault " + std::to_string(int(fault)) + "@" + std::to_string(command);
        for (CompletionFault fault : completionFaults)
            text += " completion-fault " + std::to_string(int(fault));
        if (failedStarts)
            text += " failed-starts " + std::to_string(failedStarts);
        if (cancelAfterProgress)
            text += " cancel-after " + std::to_string(*cancelAfterProgress);
        return text;
    }
};

Plan drawPlan(std::mt19937& random, size_t imageCount)
{
    auto chance = [&](int percent) { return int(random() % 100) < percent; };
    auto below = [&](uint32_t n) { return uint32_t(random() % n); };
    Plan plan;
    plan.image = below(uint32_t(imageCount));
    // The TUSB3200 section is never short (about 8 KiB): select it seldom.
    plan.options.tusb = chance(15);
    plan.options.stm32 = !plan.options.tusb || chance(50);
    plan.options.skipVerification = chance(40);
    plan.options.expert = chance(50);

    plan.scenario = "0300:TV" + std::to_string(100000 + below(900000));
    plan.scenario += chance(50) ? ",erase=address" : ",erase=once";
    char text[64];
    if (chance(20)) plan.scenario += ",drop=" + std::to_string(20 + below(200));
    if (chance(15)) plan.scenario += ",status=" + std::to_string(1 + below(3));
    // A faulty byte anywhere in the TUSB3200 section, or in the STM32 images
    // from 0xF400 (image offsets count from the controller's own 0x1000).
    auto faultyByte = [&] {
        const bool tusb = chance(50);
        const uint32_t offset = tusb ? below(0x2000) : 0xE400 + below(0xC00);
        plan.faultyBytes.push_back({tusb ? sim::Chip::Tusb : sim::Chip::Stm32, offset});
        std::snprintf(text, sizeof text, "%s@0x%x", tusb ? "tusb" : "stm32", unsigned(offset));
        return std::string(text);
    };
    if (chance(15)) plan.scenario += ",stuck=" + faultyByte();
    if (chance(20)) plan.scenario += ",flaky=" + faultyByte() + ":" + std::to_string(1 + below(6));
    // Controllers that never carry out a write, with verification or
    // without: no upload of them may end as a success.
    if (chance(4)) plan.scenario += ",refuse-mode";
    if (chance(4)) plan.scenario += ",garbage";
    if (chance(2)) plan.scenario += ",silent";
    if (chance(8)) plan.scenario += ",unplug-after=" + std::to_string(1 + below(300));
    if (chance(8)) plan.scenario += ",quota=" + std::to_string(1 + below(5));
    if (chance(3)) plan.scenario += ",latency=1";
    // A controller that stops carrying out requests and only sends status
    // reports: no upload may take them for answers, verified or not.
    if (chance(3)) plan.scenario += ",flood=status:" + std::to_string(below(200));

    const uint8_t commands[] = {0, 0x64, 0x65, 0x66, 0x6E, 0x70};
    for (uint32_t n = chance(30) ? 1 + below(3) : 0; n > 0; --n)
        plan.answerFaults.push_back({AnswerFault(below(5)), commands[below(6)]});
    for (uint32_t n = chance(10) ? 1 : 0; n > 0; --n)
        plan.completionFaults.push_back(CompletionFault(below(4)));
    if (chance(5))
        plan.failedStarts = 1 + below(5);
    if (chance(10))
        plan.cancelAfterProgress = below(200);
    return plan;
}

// Without verification nothing reads back a byte that refused its write:
// such bytes are set to what the image holds before the memories are compared.
void acceptRefusedWrites(sim::VirtualController& controller, const FirmwareImage& image,
                         const std::vector<sim::FaultyByte>& faultyBytes)
{
    const uint32_t stm32Base = controller.stm32BaseAddress();
    for (const sim::FaultyByte& fault : faultyBytes) {
        if (fault.chip == sim::Chip::Tusb) {
            if (fault.offset < uint32_t(image.tusbLength))
                controller.writeTusbMemory(fault.offset, {image.tusbSection()[fault.offset]});
            continue;
        }
        const uint32_t address = stm32Base + fault.offset;
        if (address < uint32_t(image.stm32Address) || address >= sim::kStm32FlashSize)
            continue;
        uint8_t byte = 0;
        readStm32Image(&image, &byte, address - uint32_t(image.stm32Address), 1);
        controller.writeStm32Flash(address, {byte});
    }
}

// What one upload of the campaign came to.
struct Outcome {
    bool ended = false;       // false: a hang
    size_t ends = 0;          // end callbacks
    std::string end;          // "" success, else the failure text
    std::string difference;   // after a success: where the memories differ from the image
};

Outcome runPlan(const Plan& plan, const FirmwareImage& image, platform::Sync& sync)
{
    Outcome outcome;
    std::string error;
    auto simulation = valueOrError(sim::Simulation::create(plan.scenario), error);
    if (!simulation) {
        outcome.difference = "bad scenario: " + error;
        return outcome;
    }
    sim::SimHidPort port(*simulation);
    auto controller = simulation->controllers().front();
    storeInController(*controller, image, true);
    for (auto& [fault, command] : plan.answerFaults)
        controller->injectAnswerFault(fault, command);
    for (CompletionFault fault : plan.completionFaults)
        controller->injectCompletionFault(fault);
    if (plan.failedStarts)
        controller->failTransferStarts(platform::TransferStart::OtherError, plan.failedStarts);
    const std::string path = controller->devicePath();

    UploadRecorder recorder;
    {
        TarvFirmwareUpload upload(&recorder, sync, port, plan.options.expert);
        startUpload(upload, path.c_str(), &image, plan.options);
        if (plan.cancelAfterProgress) {
            recorder.waitForProgress(*plan.cancelAfterProgress);
            upload.cancel();
        }
        outcome.ended = recorder.waitForEnd(std::chrono::seconds(120));
    }
    // The worker has ended: nothing can come any more.
    const auto ends = recorder.ends();
    outcome.ends = ends.size();
    if (ends.size() == 1) {
        outcome.end = ends[0];
        if (ends[0].empty()) {
            if (plan.options.skipVerification)
                acceptRefusedWrites(*controller, image, plan.faultyBytes);
            outcome.difference = differenceFromImage(*controller, image, plan.options.tusb, plan.options.stm32);
        }
    }
    return outcome;
}

// A controller that refuses upload mode or answers every request with
// garbage takes no byte: every selection of chips, with verification and
// without, in either log, fails with the text that says why, and no line
// claims a step that the controller did not confirm.
TEST(UploadCampaign, RefusedModeAndGarbageNeverSucceed)
{
    const FirmwareImagePtr image = makeNewImage(0xF800);
    ASSERT_NE(image, nullptr);
    struct Fault {
        const char* option;
        const char* failure;
    };
    const Fault faults[] = {{"refuse-mode", "Failed to set firmware upload mode."},
                            {"garbage", "Received unexpected response."}};
    const std::set<std::string> claims = {"Firmware upload mode set.", "STM32 checksum invalidated successfully.",
                                          "Writing STM32 firmware.", "TUSB3200 firmware uploaded.",
                                          "STM32 firmware uploaded.", "Firmware uploaded."};
    // Both faults end the upload at its first answer: a clock at its own
    // pace, so that a busy machine cannot turn them into time-outs.
    ScaledSync sync(1);
    for (const Fault& fault : faults) {
        for (const bool verify : {true, false}) {
            for (const auto& [tusb, stm32] : {std::pair{true, true}, std::pair{true, false}, std::pair{false, true}}) {
                for (const bool expert : {true, false}) {
                    SCOPED_TRACE(std::string(fault.option) + (verify ? " verified" : " no-verify") +
                                 (tusb ? " tusb" : "") + (stm32 ? " stm32" : "") + (expert ? " expert" : ""));
                    std::string error;
                    auto simulation =
                        valueOrError(sim::Simulation::create(std::string("0300:TV000123,") + fault.option), error);
                    ASSERT_NE(simulation, nullptr) << error;
                    sim::SimHidPort port(*simulation);
                    auto controller = simulation->controllers().front();
                    storeInController(*controller, *image, true);
                    const std::vector<uint8_t> tusbBefore = controller->tusbMemory();
                    const std::vector<uint8_t> stm32Before = controller->stm32Flash();
                    UploadRecorder recorder;
                    UploadOptions options;
                    options.tusb = tusb;
                    options.stm32 = stm32;
                    options.skipVerification = !verify;
                    options.expert = expert;
                    const std::string path = controller->devicePath();
                    {
                        TarvFirmwareUpload upload(&recorder, sync, port, expert);
                        startUpload(upload, path.c_str(), image.get(), options);
                        ASSERT_TRUE(recorder.waitForEnd(std::chrono::seconds(60))) << "hang";
                    }
                    EXPECT_EQ(recorder.ends(), std::vector<std::string>{fault.failure});
                    for (const LogLine& line : recorder.log())
                        EXPECT_FALSE(claims.count(line.text)) << line;
                    EXPECT_TRUE(controller->tusbMemory() == tusbBefore) << "the TUSB3200 memory changed";
                    EXPECT_TRUE(controller->stm32Flash() == stm32Before) << "the STM32 flash changed";
                }
            }
        }
    }
}

TEST(UploadCampaign, NoHangNoSecondEndNoFalseSuccess)
{
    // Small STM32 images (the last page or the last two pages) keep each upload short.
    std::vector<FirmwareImagePtr> images;
    for (uint16_t address : {0xFC00, 0xF800, 0xF400})
        images.push_back(makeNewImage(address));
    const int uploads = campaignSize();
    std::mt19937 random(20261213);
    std::vector<Plan> plans;
    for (int run = 0; run < uploads; ++run)
        plans.push_back(drawPlan(random, images.size()));

    // Most of an upload's time is waiting for the link or a deadline: a few
    // run side by side, each against its own controller.
    std::vector<Outcome> outcomes(plans.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    auto worker = [&] {
        // A fast clock: a 3000 ms deadline passes in 15 ms.
        ScaledSync sync(200);
        for (size_t run = next++; run < plans.size() && !stop; run = next++) {
            outcomes[run] = runPlan(plans[run], *images[plans[run].image], sync);
            const Outcome& o = outcomes[run];
            if (!o.ended || o.ends != 1 || !o.difference.empty())
                stop = true;
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < kParallelUploads; ++i)
        workers.emplace_back(worker);
    for (std::thread& thread : workers)
        thread.join();

    int successes = 0, verifiedSuccesses = 0, unverifiedSuccesses = 0, ran = 0;
    std::map<std::string, int> failures;
    for (size_t run = 0; run < plans.size() && run < next; ++run) {
        const Plan& plan = plans[run];
        const Outcome& o = outcomes[run];
        SCOPED_TRACE("upload " + std::to_string(run) + ": " + plan.describe());
        ++ran;
        ASSERT_TRUE(o.ended) << "hang";
        ASSERT_EQ(o.ends, 1u);
        if (o.end.empty()) {
            ++successes;
            ++(plan.options.skipVerification ? unverifiedSuccesses : verifiedSuccesses);
            ASSERT_EQ(o.difference, "") << "a success that left the memories wrong";
        } else {
            ASSERT_TRUE(kFailureTexts.count(o.end)) << o.end;
            ++failures[o.end];
        }
    }
    // Every outcome must have occurred, or the campaign proved little.
    EXPECT_GT(verifiedSuccesses, 0);
    EXPECT_GT(unverifiedSuccesses, 0);
    EXPECT_FALSE(failures.empty());
    std::string summary = std::to_string(successes) + " successes (" + std::to_string(unverifiedSuccesses) +
                          " without verification)";
    for (auto& [text, count] : failures)
        summary += ", " + std::to_string(count) + " x " + text;
    RecordProperty("outcomes", summary);
    std::printf("%d uploads: %s\n", ran, summary.c_str());
}

} // namespace
} // namespace tarv::test
