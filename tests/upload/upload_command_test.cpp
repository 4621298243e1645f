// The command-line upload without its terminal: the flow from finding the
// controller to the end of the upload against simulated backends, and the
// terminal's progress arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "cli/cli_upload_flow.h"
#include "devices/controller_identification.h"
#include "cli/cli_upload_progress.h"
#include "sim/sim_backends.h"
#include "upload/flow_recorder.h"
#include "upload/upload_test_support.h"
#include "result_value.h"

namespace tarv::test {
namespace {

using cli::UploadChoice;
using cli::UploadFlowResult;

struct FlowRun {
    UploadFlowResult result;
    std::vector<LogLine> lines;
    std::unique_ptr<sim::SimBackends> sim;
    FirmwareImagePtr image;
};

// Runs the flow against scenario; a clock faster than real (clockScale)
// lets the cases that must time out end soon.
FlowRun runFlow(const std::string& scenario, const UploadChoice& choice, std::optional<size_t> cancelAfter = {},
                uint32_t clockScale = 1,
                const std::function<void(sim::SimBackends&, platform::Backends&)>& adjust = {})
{
    FlowRun run;
    std::string error;
    run.sim = valueOrError(sim::SimBackends::create(withEraseModel(scenario)), error);
    EXPECT_TRUE(run.sim) << error;
    if (!run.sim)
        return run;
    run.image = makeNewImage(0xF000);
    ScaledSync sync(clockScale);
    platform::Backends backends = run.sim->backends();
    backends.sync = &sync;
    if (adjust)
        adjust(*run.sim, backends);
    FlowRecorder events;
    events.cancelAfterProgress = cancelAfter;
    run.result = cli::runUploadFlow(backends, run.image.get(), choice, events, events.cancel);
    run.lines = events.lines;
    return run;
}

TEST(UploadCommandFlow, EndsAsTheControllerAndTheChoiceDemand)
{
    struct Case {
        const char* name;
        std::string scenario;
        UploadChoice choice;
        int exitCode;
        std::string message;     // its first line
        bool uploadStarted;
        std::vector<std::string> listed = {};   // the serial numbers listed below the first line
    };
    const std::string one = "0300:TV000123,fw=1.03,wheel=40";
    const std::vector<Case> cases = {
        {"one controller", one, {}, cli::kExitSuccess, "Upload completed successfully.", true},
        {"no controller", "", {}, cli::kExitNoController, "Connect TARV controller", false},
        {"two controllers", one + ";0300:TV000124", {}, cli::kExitNoController,
         "Multiple TARV controllers are connected. Choose one with --device SERIAL:", false, {"TV000123", "TV000124"}},
        {"two controllers, one chosen", one + ";0300:TV000124", {.device = std::string("TV000124")},
         cli::kExitSuccess, "Upload completed successfully.", true},
        {"a device that is not there", one + ";0300:TV000124", {.device = std::string("TV00012")},
         cli::kExitNoController, "No connected TARV controller has the serial number TV00012. Connected:", false,
         {"TV000123", "TV000124"}},
        {"a device chosen when none is there", "", {.device = std::string("TV000124")}, cli::kExitNoController,
         "Connect TARV controller", false},
        {"another kind of controller only", "0202:TV000125", {}, cli::kExitNoController,
         "Connect TARV controller\n  TV000125 is connected as USB PID 0202: only a controller that shows as USB PID "
         "0300 can be updated.",
         false},
        {"a controller that does not answer", one + ",silent", {}, cli::kExitFailed,
         "Unable to determine firmware version", false},
        {"refused upload mode", one + ",refuse-mode", {}, cli::kExitFailed, "Failed to set firmware upload mode.",
         true},
        {"a stuck byte", one + ",stuck=tusb@0x40", {.stm32 = false}, cli::kExitFailed, "Giving up.", true},
        {"a refused serial number from the command line", one, {.serial = std::string("TV!1")}, cli::kExitUsage,
         "Failed to set serial number", false},
        {"a wheel value out of range", one, {.wheel = std::string("256")}, cli::kExitUsage,
         "Wheel touch sensitivity must be in range 0 to 255", false},
        {"a serial number that identification would not take back", one, {.serial = std::string("tv000123")},
         cli::kExitUsage, kUnidentifiableSerialText, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool timesOut = c.scenario.find("silent") != std::string::npos;
        FlowRun run = runFlow(c.scenario, c.choice, std::nullopt, timesOut ? 20 : 1);
        EXPECT_EQ(run.result.exitCode, c.exitCode);
        // The first line, then "  SERIAL  PATH" for each controller to choose from.
        std::string expected = c.message;
        for (const std::string& serial : c.listed)
            expected += "\n  " + serial + "  ";
        std::string shown = run.result.message;
        for (std::size_t line = shown.find('\n'); line != std::string::npos; line = shown.find('\n', line + 1)) {
            const std::size_t path = shown.find("  ", line + 3);
            const std::size_t next = shown.find('\n', line + 1);
            if (path != std::string::npos && path < next)
                shown.erase(path + 2, (next == std::string::npos ? shown.size() : next) - path - 2);
        }
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(run.result.uploadStarted, c.uploadStarted);
        ASSERT_FALSE(run.lines.empty());
        // The last line is the end, at the level of the log view.
        EXPECT_EQ(run.lines.back(), (LogLine{c.exitCode == cli::kExitSuccess ? 1u : 3u, run.result.message}));
    }
}

TEST(UploadCommandFlow, KeepsTheControllersSerialAndWheelUnlessGiven)
{
    struct Case {
        const char* name;
        std::string scenario;
        UploadChoice choice;
        std::string serial;
        uint8_t wheel;
    };
    const std::vector<Case> cases = {
        {"the controller's own", "0300:TV000123,fw=1.03,wheel=40", {}, "TV000123", 40},
        {"given", "0300:TV000123,fw=1.03,wheel=40", {.serial = std::string("NEW00042"), .wheel = std::string("7")},
         "NEW00042", 7},
        {"firmware without a configuration: 128", "0300:TV000123,fw=1.01", {}, "TV000123", 128},
        {"at most ten characters are kept", "0300:TV000123", {.serial = std::string("ABCDEFGHIJKLMN")},
         "ABCDEFGHIJ", 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowRun run = runFlow(c.scenario, c.choice);
        ASSERT_EQ(run.result.exitCode, cli::kExitSuccess) << run.result.message;
        auto controller = run.sim->simulation().controllers().front();
        expectControllerHolds(*controller, *run.image, true, true);
        // What the controller reports about itself once reconnected came with the image.
        controller->unplug();
        controller->plug();
        EXPECT_EQ(controller->serialNumber(), c.serial);
        EXPECT_EQ(controller->tusbMemory()[sim::kConfigurationBlockAddress + 1], c.wheel);
        EXPECT_EQ(run.result.serialWritten, c.serial);
        EXPECT_EQ(run.result.wheelWritten, std::optional<uint8_t>(c.wheel));
    }
}

// As the dialog does after an upload that brings firmware 1.4 or later onto
// a controller with older firmware, or onto one whose version could not be
// read: the audio device is removed, with the dialog's lines, and whether
// that works or not the upload has succeeded. Where the system has no
// device to remove (no removal backend, as on Linux) the output says so.
TEST(UploadCommandFlow, AnUploadThatNeedsAFreshDriverRemovesTheAudioDevice)
{
    using Adjust = std::function<void(sim::SimBackends&, platform::Backends&)>;
    const LogLine preparing{1, "Preparing audio device for reinstallation."};
    const LogLine ready{1, "Audio device is now ready for reinstallation."};
    const LogLine failed{2, "Failed to uninstall the audio device.\r\nThe device should be reinstalled manually."};
    const LogLine nothingToRemove{1, cli::kNoDeviceToRemoveText};
    struct Case {
        const char* name;
        std::string scenario;
        Adjust adjust;
        std::vector<LogLine> after;   // the lines after "Upload completed successfully."
        int removals;
    };
    const UploadChoice upload{.upload = true, .allowOlder = true, .allowReinstall = true};
    const std::vector<Case> cases = {
        {"1.03 to 1.05", "0300:TV000123,fw=1.03", {}, {preparing, ready}, 1},
        {"1.04 to 1.05: no new driver", "0300:TV000123,fw=1.04", {}, {}, 0},
        {"1.06 to 1.05: no new driver", "0300:TV000123,fw=1.06", {}, {}, 0},
        {"a version that cannot be read (recovery)", "0300:TV000123,fw=1.05",
         [](sim::SimBackends& simulated, platform::Backends&) {
             simulated.simulation().controllers().front()->injectAnswerFault(sim::AnswerFault::Drop, 0x0A);
         },
         {preparing, ready}, 1},
        {"no administrator", "0300:TV000123,fw=1.03",
         [](sim::SimBackends& simulated, platform::Backends&) { simulated.removal().setAdministrator(false); },
         {preparing, failed}, 0},
        {"a system without device removal", "0300:TV000123,fw=1.03",
         [](sim::SimBackends&, platform::Backends& backends) { backends.removal = nullptr; }, {nothingToRemove}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowRun run = runFlow(c.scenario, upload, std::nullopt, 1, c.adjust);
        ASSERT_EQ(run.result.exitCode, cli::kExitSuccess) << run.result.message;
        expectControllerHolds(*run.sim->simulation().controllers().front(), *run.image, true, true);
        const auto done = std::find(run.lines.begin(), run.lines.end(), LogLine{1, "Upload completed successfully."});
        ASSERT_NE(done, run.lines.end());
        EXPECT_EQ(std::vector<LogLine>(done + 1, run.lines.end()), c.after);
        EXPECT_EQ(run.sim->removal().removals(), c.removals);
    }
}

TEST(UploadCommandFlow, ACancelRequestEndsTheUploadWithTheCancelText)
{
    FlowRun run = runFlow("0300:TV000123,latency=1", {}, 10);
    EXPECT_EQ(run.result.exitCode, cli::kExitInterrupted);
    EXPECT_TRUE(run.result.canceled);
    EXPECT_EQ(run.result.message, "Firmware upload was canceled.");
}

// Sets the cancel request as a report with the given command passes: a
// request as it starts, or an answer as it arrives. Command 0 sets it at
// once, before the flow begins.
class CancelAtReport final : public platform::HidPort {
public:
    CancelAtReport(platform::HidPort& inner, bool request, uint8_t command, std::atomic<bool>& cancel)
        : inner_(inner), request_(request), command_(command), cancel_(cancel)
    {
        if (command == 0)
            cancel = true;
    }
    platform::OpenedDevice open(const char* path) override
    {
        platform::OpenedDevice device = inner_.open(path);
        if (!device)
            return device;
        return std::make_unique<Device>(std::move(device).value(), *this);
    }

private:
    class Device final : public platform::HidDevice {
    public:
        Device(std::unique_ptr<platform::HidDevice> inner, CancelAtReport& port) : inner_(std::move(inner)), port_(port)
        {
        }
        platform::TransferStart startRead(uint8_t (&report)[platform::kInputReportSize], platform::Event& done) override
        {
            reading_ = report;
            return inner_->startRead(report, done);
        }
        platform::TransferStart startWrite(const uint8_t (&report)[platform::kOutputReportSize],
                                           platform::Event& done) override
        {
            reading_ = nullptr;
            if (port_.request_ && report[1] == port_.command_)
                port_.cancel_ = true;
            return inner_->startWrite(report, done);
        }
        bool transferResult(uint32_t& bytes) override
        {
            const bool ok = inner_->transferResult(bytes);
            if (ok && reading_ && !port_.request_ && reading_[1] == port_.command_)
                port_.cancel_ = true;
            return ok;
        }
        void cancelIo() override { inner_->cancelIo(); }

    private:
        std::unique_ptr<platform::HidDevice> inner_;
        CancelAtReport& port_;
        const uint8_t* reading_ = nullptr;
    };

    platform::HidPort& inner_;
    const bool request_;
    const uint8_t command_;
    std::atomic<bool>& cancel_;
};

// A cancel request before the upload starts is never lost: whatever step it
// comes in, no further step starts and the controller is not written.
TEST(UploadCommandFlow, ACancelBeforeTheUploadStartsNothingNew)
{
    const struct {
        const char* name;
        bool request;
        uint8_t command;
    } cases[] = {
        {"before the controller is looked for", true, 0},
        {"as the version query starts", true, 0x0A},
        {"as the configuration query starts", true, 0x1E},
        {"as the configuration arrives, before upload mode", false, 0x1E},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto sim = valueOrError(sim::SimBackends::create("0300:TV000123,fw=1.03,wheel=40,latency=2"), error);
        ASSERT_TRUE(sim) << error;
        auto controller = sim->simulation().controllers().front();
        const std::vector<uint8_t> tusbBefore = controller->tusbMemory();
        const std::vector<uint8_t> stm32Before = controller->stm32Flash();
        FirmwareImagePtr image = makeNewImage(0xF000);
        platform::Backends backends = sim->backends();
        FlowRecorder events;
        CancelAtReport port(*backends.hidPort, c.request, c.command, events.cancel);
        backends.hidPort = &port;
        const UploadFlowResult result = cli::runUploadFlow(backends, image.get(), {}, events, events.cancel);

        EXPECT_EQ(result.exitCode, cli::kExitInterrupted);
        EXPECT_TRUE(result.canceled);
        EXPECT_FALSE(result.uploadStarted);
        EXPECT_EQ(result.message, cli::kCanceledBeforeUploadText);
        EXPECT_EQ(events.startedBytes, 0u);
        // Nothing but queries went out; the memories are as they were.
        for (const auto& entry : controller->transcript()) {
            const uint8_t command = entry.bytes[1];
            if (entry.toController) {
                EXPECT_TRUE(command == 0x0A || command == 0x0B || command == 0x0C || command == 0x1E)
                    << "request " << int(command);
            }
        }
        EXPECT_EQ(controller->tusbMemory(), tusbBefore);
        EXPECT_EQ(controller->stm32Flash(), stm32Before);
    }
}

TEST(UploadCommandFlow, OnlyTheNamedChipIsWritten)
{
    for (bool tusb : {true, false}) {
        SCOPED_TRACE(tusb ? "TUSB3200" : "STM32");
        std::string error;
        auto sim = valueOrError(sim::SimBackends::create(withEraseModel("0300:TV000123")), error);
        ASSERT_TRUE(sim) << error;
        auto controller = sim->simulation().controllers().front();
        const auto tusbBefore = controller->tusbMemory();
        const auto flashBefore = controller->stm32Flash();
        FirmwareImagePtr image = makeNewImage(0xF000);
        FlowRecorder events;
        auto result =
            cli::runUploadFlow(sim->backends(), image.get(), {.tusb = tusb, .stm32 = !tusb}, events, events.cancel);
        ASSERT_EQ(result.exitCode, cli::kExitSuccess) << result.message;
        expectControllerHolds(*controller, *image, tusb, !tusb);
        if (tusb)
            EXPECT_EQ(controller->stm32Flash(), flashBefore);
        else
            EXPECT_EQ(controller->tusbMemory(), tusbBefore);
        EXPECT_EQ(events.startedBytes, tusb ? uint64_t(image->tusbLength) : uint64_t(image->stm32ImageSize()));
    }
}

TEST(UploadCommandProgress, UnitsFollowTheDialogsMappingAndTellRewritesFromFailures)
{
    // 10 TUSB3200 bytes, then 6 STM32 bytes.
    cli::UploadProgressTracker tracker(10, 6, true);
    tracker.onByteMismatch(Chip::Tusb, 8, 0);     // the first read: differs, written next
    tracker.onByteMismatch(Chip::Tusb, 9, 0);
    tracker.onProgress(UploadStage::TusbWrite, 0, 4, 10);     // units 0..3 written
    tracker.onProgress(UploadStage::TusbWrite, 10, 0, 10);    // end of a pass: nothing
    tracker.onProgress(UploadStage::TusbRead, 0, 10, 10);     // a read moves nothing
    tracker.onByteVerified(Chip::Tusb, 0);
    tracker.onByteMismatch(Chip::Tusb, 1, 1);     // written, read back wrong: a failure
    tracker.onProgress(UploadStage::Stm32Write, 2, 3, 6);     // units 12..14 written
    tracker.onByteVerified(Chip::Stm32, 5);       // unit 15
    tracker.onByteVerified(Chip::Stm32, 6);       // beyond the image: ignored
    tracker.onProgress(UploadStage::Stm32BackupRead, 0, 6, 6); // a backup's read: no part of the upload
    const cli::UploadCounts counts = tracker.counts();
    EXPECT_EQ(counts.total, 16u);
    EXPECT_EQ(counts.written, 4u + 3u);
    EXPECT_EQ(counts.verified, 2u);
    EXPECT_EQ(counts.failed, 1u);
    EXPECT_EQ(counts.toRewrite, 2u);
    EXPECT_EQ(counts.awaitingReadBack, 2u + 3u);
    EXPECT_EQ(counts.bytesWritten, 7u);
    EXPECT_EQ(counts.bytesRead, 10u);
    // Not written: 16 - 2 - 1 - 5 = 8 bytes to write and read; 5 to read; 1 to write and read.
    EXPECT_EQ(cli::remainingTraffic(counts, true), 8u * 2 + 5 + 2);
    // One mark per unit: the first read's differences are no failures.
    const auto marks = tracker.columnMarks(16);
    std::string shown;
    for (cli::ColumnMark mark : marks)
        shown += char(mark);
    EXPECT_EQ(shown, "#!==....~~..===#");
    // A difference found again after the byte was written is a failure.
    tracker.onProgress(UploadStage::TusbWrite, 8, 1, 10);
    tracker.onByteMismatch(Chip::Tusb, 8, 0);
    EXPECT_EQ(tracker.counts().failed, 2u);
}

TEST(UploadCommandProgress, TheShareCountsVerifiedBytesWholeAndWrittenOnesHalf)
{
    cli::UploadCounts counts;
    counts.total = 1000;
    counts.verified = 250;
    counts.awaitingReadBack = 250;
    counts.written = 400;
    EXPECT_EQ(cli::progressPercent(counts, true), 37u);
    EXPECT_EQ(cli::progressPercent(counts, false), 40u);
    counts.total = 0;
    EXPECT_EQ(cli::progressPercent(counts, true), 100u);
}

TEST(UploadCommandProgress, TheLineFitsEveryWidthInOneUnit)
{
    cli::UploadCounts counts;
    counts.total = 73728;
    counts.verified = 30720;
    counts.written = 40960;
    counts.awaitingReadBack = 10240;
    counts.bytesWritten = 40960;
    counts.bytesRead = 40960;
    const auto texts = cli::uploadProgressTexts(50, counts, true, 2.0);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "  50% 40.0/72.0 KiB written, 30.0 verified, 40.0 KiB/s, 0:02 left");
    for (int columns : {200, 120, 100, 80, 72, 60, 59, 50, 40, 30, 20, 12, 8}) {
        SCOPED_TRACE(columns);
        const cli::ProgressText line = cli::fitProgressLine(columns, texts, [](int width) {
            return std::vector<cli::ColumnMark>(size_t(width), cli::ColumnMark::Written);
        });
        EXPECT_LT(cli::visibleWidth(line), columns) << "the last column must stay free";
        EXPECT_EQ(cli::renderProgressLine(line, false).size(), size_t(cli::visibleWidth(line)));
        if (columns >= 20) {
            EXPECT_GE(line.marks.size(), 5u) << cli::renderProgressLine(line, false);
        }
        EXPECT_LE(line.marks.size(), 50u);
        // The share is always there.
        EXPECT_NE(line.text.find("50%"), std::string::npos) << line.text;
    }
    // Wide terminals get every figure; under 60 columns the narrow layout.
    const auto anyMarks = [](int width) { return std::vector<cli::ColumnMark>(size_t(width), cli::ColumnMark::Verified); };
    EXPECT_EQ(cli::fitProgressLine(100, texts, anyMarks).text, texts[0]);
    EXPECT_NE(cli::fitProgressLine(59, texts, anyMarks).text, texts[0]);
    // Without verification nothing is verified to tell.
    EXPECT_EQ(cli::uploadProgressTexts(50, counts, false, 0.0)[0], "  50% 40.0/72.0 KiB written, -- KiB/s, --:-- left");
}

// A run that only reads (backup, verify): the share read, the bytes, the
// rate and the time left from it.
TEST(UploadCommandProgress, TheReadLineShowsShareBytesRateAndTimeLeft)
{
    EXPECT_EQ(cli::readProgressTexts(25, 2048, 8192, 1.0)[0], "  25% 2.0/8.0 KiB read, 2.0 KiB/s, 0:03 left");
    EXPECT_EQ(cli::readProgressTexts(0, 0, 8192, 0.0)[0], "   0% 0.0/8.0 KiB read, -- KiB/s, --:-- left");
    // Reads past the expected total (a longer section than expected) stay at the total.
    EXPECT_EQ(cli::readProgressTexts(100, 9000, 8192, 1.0)[0], " 100% 8.0/8.0 KiB read, 8.0 KiB/s, 0:00 left");
}

// Colour only where it reads on any background: green for verified, red for
// failures, the terminal's own colour for the rest.
TEST(UploadCommandProgress, ColoursAreGreenAndRedOnly)
{
    cli::ProgressText line;
    line.marks = {cli::ColumnMark::Verified, cli::ColumnMark::Verified, cli::ColumnMark::Written,
                  cli::ColumnMark::ToRewrite, cli::ColumnMark::Failed, cli::ColumnMark::Untouched};
    line.text = " 10%";
    EXPECT_EQ(cli::renderProgressLine(line, true), "[\x1b[32m##\x1b[0m=~\x1b[31m!\x1b[0m.] 10%");
    EXPECT_EQ(cli::renderProgressLine(line, false), "[##=~!.] 10%");
}

} // namespace
} // namespace tarv::test
