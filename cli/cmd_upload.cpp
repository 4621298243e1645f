// tarvfw upload: the dialog's Update without windows. Uploads a firmware file
// into the connected controller, printing the upload's log as it comes, a
// progress bar on a terminal, and the end: "Upload completed successfully."
// or the failure text.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/cli_backends.h"
#include "cli/cli_output.h"
#include "cli/cli_terminal.h"
#include "cli/cli_transcript.h"
#include "cli/cli_upload_flow.h"
#include "cli/cli_upload_progress.h"
#include "cli/command.h"
#include "cli/file_output.h"
#include "firmware/firmware_image.h"
#include "firmware/image_settings.h"

namespace tarv::cli {
namespace {

constexpr OptionSpec kOptions[] = {
    {"tusb", false, nullptr},     {"stm32", false, nullptr},     {"serial", true, nullptr},
    {"wheel", true, nullptr},     {"expert", false, nullptr},    {"no-verify", false, nullptr},
    {"transcript", true, nullptr}, kSimulateOption,              kJsonOption,
    kQuietOption,
};

const char kUsage[] =
    "Usage: tarvfw upload FILE [--tusb] [--stm32] [--serial TEXT] [--wheel N] [--expert] [--no-verify]\n"
    "                          [--transcript OUT] [--simulate=SCENARIO] [--json] [--quiet]\n"
    "Uploads a firmware file into the connected controller, reads it back and rewrites what differs.\n"
    "  --tusb, --stm32     upload only the chips named (default: both)\n"
    "  --serial TEXT       serial number to write (default: the controller's own)\n"
    "  --wheel N           wheel touch sensitivity, 0 to 255 (default: the controller's own, else 128)\n"
    "  --expert            the detailed log: every pass of every chip and the failing addresses\n"
    "  --no-verify         write once without reading back\n"
    "  --transcript OUT    write every report exchanged with the controller to OUT\n"
    "  --simulate=SCENARIO talk to virtual controllers instead (see the user guide)\n"
    "  --json              print one JSON object at the end instead of the text\n"
    "  -q, --quiet         print nothing but errors\n"
    "Ctrl-C cancels a running upload.\n";

const char* levelName(uint32_t level)
{
    switch (level) {
    case 0: return "detail";
    case 1: return "info";
    case 2: return "warning";
    case 3: return "error";
    default: return "note";
    }
}

const char* levelColour(uint32_t level)
{
    switch (level) {
    case 1: return "\x1b[32m";
    case 2: return "\x1b[33m";
    case 3: return "\x1b[31m";
    default: return "";
    }
}

// The system's texts break lines with "\r\n" for the dialog's log view.
std::string withLineBreaks(std::string text)
{
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

std::string versionText(uint8_t major, uint8_t minor)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X.%02X", major, minor);
    return text;
}

JsonObject firmwareJson(const FirmwareVersionInfo& info)
{
    JsonObject object;
    object.addString("version", versionText(info.major, info.minor))
        .addNumber("versionMajor", info.major)
        .addNumber("versionMinor", info.minor)
        .addString("buildDate", info.buildDate)
        .addString("buildTime", info.buildTime);
    return object;
}

std::atomic<bool> interrupted{false};

extern "C" void onInterrupt(int)
{
    interrupted = true;
}

// Ctrl-C cancels the upload while this lives, instead of ending the process.
class InterruptCatcher {
public:
    InterruptCatcher() : previous_(std::signal(SIGINT, onInterrupt)) {}
    ~InterruptCatcher() { std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_); }
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

private:
    void (*previous_)(int);
};

// Prints what the flow reports, by the output mode: log lines (errors on
// standard error), the bar on a terminal, or nothing but the JSON at the end.
class UploadOutput final : public UploadFlowEvents {
public:
    UploadOutput(OutputMode mode, bool verify) : mode_(mode), verify_(verify)
    {
        bar_ = mode.human() && isTerminal(stdout);
        colour_ = mode.human() && wantsColour(stdout);
        errorColour_ = wantsColour(stderr);
    }

    void uploadStarting(const UploadFlowResult& soFar, uint64_t tusbBytes, uint64_t stm32Bytes) override
    {
        std::lock_guard lock(mutex_);
        tracker_ = std::make_unique<UploadProgressTracker>(tusbBytes, stm32Bytes, verify_);
        liveTracker_ = tracker_.get();
        start_ = std::chrono::steady_clock::now();
        if (!mode_.human())
            return;
        const FirmwareVersionInfo& firmware = *soFar.controllerFirmware;
        std::printf("Controller %s: firmware %s (%s %s)\n", soFar.controllerSerial.c_str(),
                    versionText(firmware.major, firmware.minor).c_str(), firmware.buildDate, firmware.buildTime);
        std::string chips = tusbBytes && stm32Bytes ? "TUSB3200 and STM32" : tusbBytes ? "TUSB3200" : "STM32";
        std::printf("Uploading %s, %s, serial number %s", chips.c_str(),
                    verify_ ? "with verification" : "without verification", soFar.serialWritten.c_str());
        if (soFar.wheelWritten)
            std::printf(", wheel sensitivity %u", unsigned(*soFar.wheelWritten));
        std::printf("\n");
        std::fflush(stdout);
    }

    void uploadEnded() override
    {
        std::lock_guard lock(mutex_);
        if (barShown_) {
            drawBarLocked();
            std::fputc('\n', stdout);   // the final state stays on screen
            std::fflush(stdout);
        }
        barShown_ = false;
        bar_ = false;
    }

    void logLine(uint32_t level, const std::string& text) override
    {
        std::lock_guard lock(mutex_);
        const std::string shown = withLineBreaks(text);
        log_.push_back({level, shown});
        if (mode_.json)
            return;
        const bool error = level == 3;
        if (!error && !mode_.human())
            return;
        clearBarLocked();
        std::FILE* stream = error ? stderr : stdout;
        const bool colour = error ? errorColour_ : colour_;
        if (colour && *levelColour(level))
            std::fprintf(stream, "%s[%s]\x1b[0m %s\n", levelColour(level), levelName(level), shown.c_str());
        else
            std::fprintf(stream, "[%s] %s\n", levelName(level), shown.c_str());
        std::fflush(stream);
    }

    void progress(uint32_t stage, uint64_t offset, uint64_t count, uint64_t total) override
    {
        if (UploadProgressTracker* tracker = trackerOf())
            tracker->onProgress(stage, offset, count, total);
    }
    void byteVerified(uint32_t chip, uint64_t offset) override
    {
        if (UploadProgressTracker* tracker = trackerOf())
            tracker->onByteVerified(chip, offset);
    }
    void byteMismatch(uint32_t chip, uint64_t offset) override
    {
        if (UploadProgressTracker* tracker = trackerOf())
            tracker->onByteMismatch(chip, offset);
    }

    void tick() override
    {
        std::lock_guard lock(mutex_);
        if (bar_ && tracker_) {
            drawBarLocked();
            barShown_ = true;
        }
    }

    // The JSON object of the whole run.
    JsonObject json(const UploadFlowResult& result, const FirmwareImage& image, const std::string& file,
                    const UploadChoice& choice) const
    {
        std::lock_guard lock(mutex_);
        // The fields tarvfw info has, under the same names; what was not read is null.
        JsonObject root;
        root.addBool("ok", result.exitCode == kExitSuccess)
            .addNumber("exitCode", result.exitCode)
            .addString("message", withLineBreaks(result.message));
        if (result.controllerSerial.empty() && result.controllerPath.empty()) {
            root.addNull("controller");
        } else {
            JsonObject controller;
            controller.addString("serialNumber", result.controllerSerial).addString("devicePath",
                                                                                     result.controllerPath);
            root.addObject("controller", controller);
        }
        if (result.controllerFirmware)
            root.addObject("firmware", firmwareJson(*result.controllerFirmware));
        else
            root.addNull("firmware");
        if (result.controllerWheel)
            root.addNumber("wheelSensitivity", *result.controllerWheel);
        else
            root.addNull("wheelSensitivity");
        std::vector<std::string> warnings;
        for (const auto& [level, text] : log_)
            if (level == 2)
                warnings.push_back(text);
        root.addStringArray("warnings", warnings);
        root.addString("file", file).addObject("newFirmware", firmwareJson(image.versionInfo()));
        std::vector<std::string> chips;
        if (choice.tusb)
            chips.push_back("TUSB3200");
        if (choice.stm32)
            chips.push_back("STM32");
        root.addStringArray("chips", chips).addBool("verify", choice.verify).addBool("uploadStarted",
                                                                                       result.uploadStarted);
        if (result.uploadStarted)
            root.addString("serialNumberWritten", result.serialWritten);
        else
            root.addNull("serialNumberWritten");
        if (result.wheelWritten)
            root.addNumber("wheelSensitivityWritten", *result.wheelWritten);
        else
            root.addNull("wheelSensitivityWritten");
        if (!tracker_) {
            root.addNull("bytes").addNull("milliseconds");
        } else {
            const UploadCounts counts = tracker_->counts();
            JsonObject bytes;
            bytes.addNumber("total", int64_t(counts.total))
                .addNumber("verified", int64_t(counts.verified))
                .addNumber("failed", int64_t(counts.failed))
                .addNumber("sent", int64_t(counts.bytesWritten))
                .addNumber("readBack", int64_t(counts.bytesRead));
            root.addObject("bytes", bytes);
            root.addNumber("milliseconds", std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start_)
                                               .count());
        }
        std::vector<JsonObject> lines;
        for (const auto& [level, text] : log_) {
            JsonObject line;
            line.addString("level", levelName(level)).addString("message", text);
            lines.push_back(line);
        }
        root.addArray("log", lines);
        return root;
    }

private:
    // The per-byte reports take no lock: the tracker is set once, before the
    // upload starts, and its marks are atomic.
    UploadProgressTracker* trackerOf() { return liveTracker_.load(std::memory_order_acquire); }

    void clearBarLocked()
    {
        if (barShown_) {
            std::fputs("\r\x1b[K", stdout);
            barShown_ = false;
        }
    }

    void drawBarLocked()
    {
        const int columns = terminalColumns(stdout);
        // The text after the bar takes up to about 62 columns; the line must
        // not wrap, or the next redraw could not overwrite it.
        const int width = std::max(10, std::min(50, columns - 64));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::string line = formatProgressLine(tracker_->columnPens(width), tracker_->counts(), verify_, seconds,
                                              colour_);
        std::fprintf(stdout, "\r\x1b[K%s", line.c_str());
        std::fflush(stdout);
    }

    const OutputMode mode_;
    const bool verify_;
    bool bar_ = false;
    bool colour_ = false;
    bool errorColour_ = false;
    mutable std::mutex mutex_;
    bool barShown_ = false;
    std::unique_ptr<UploadProgressTracker> tracker_;
    std::atomic<UploadProgressTracker*> liveTracker_{nullptr};
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::vector<std::pair<uint32_t, std::string>> log_;
};

// A failure before the flow could run: the text on standard error, or in the JSON.
int failEarly(OutputMode mode, int exitCode, const std::string& text)
{
    if (mode.json) {
        JsonObject root;
        root.addBool("ok", false).addNumber("exitCode", exitCode).addString("message", text);
        printJson(root);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    return exitCode;
}

int uploadMain(std::span<char* const> args)
{
    std::string error;
    const std::optional<ParsedArgs> parsed = parseArgs(args, kOptions, error);
    if (!parsed) {
        std::fprintf(stderr, "tarvfw upload: %s\n%s", error.c_str(), kUsage);
        return kExitUsage;
    }
    if (parsed->has("help")) {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    const OutputMode mode = outputModeOf(*parsed);
    if (parsed->positional().size() != 1) {
        std::fprintf(stderr, "tarvfw upload: expected one FILE\n%s", kUsage);
        return kExitUsage;
    }
    const std::string& path = parsed->positional()[0];

    UploadChoice choice;
    const bool tusbNamed = parsed->has("tusb"), stm32Named = parsed->has("stm32");
    choice.tusb = tusbNamed || !stm32Named;
    choice.stm32 = stm32Named || !tusbNamed;
    choice.verify = !parsed->has("no-verify");
    choice.expert = parsed->has("expert");
    choice.serial = parsed->value("serial");
    choice.wheel = parsed->value("wheel");

    char errorText[kFirmwareErrorTextSize] = "";
    FirmwareImagePtr image(loadFirmwareImage(path.c_str(), errorText, sizeof errorText, false));
    if (!image)
        return failEarly(mode, kExitFailed, std::string("Failed to load firmware file: ") + errorText);
    // Values given on the command line are checked before any controller is
    // touched; the image is patched again with the final values later.
    if (choice.serial || choice.wheel) {
        const ImageSettingsResult result = applyImageSettings(
            *image, choice.serial ? std::optional<std::string_view>(*choice.serial) : std::nullopt,
            choice.wheel ? std::optional<std::string_view>(*choice.wheel) : std::nullopt);
        if (result != ImageSettingsResult::Applied)
            return failEarly(mode, result == ImageSettingsResult::ConfigurationBlockDoesNotFit ? kExitFailed
                                                                                               : kExitUsage,
                             imageSettingsErrorText(result));
        if (choice.wheel && !imageHasConfigurationBlock(*image) && mode.human())
            std::fprintf(stderr, "tarvfw upload: firmware before 1.2 has no wheel sensitivity; --wheel ignored\n");
    }

    RunBackends::OpenFailure openFailure = RunBackends::OpenFailure::None;
    std::unique_ptr<RunBackends> run = RunBackends::open(*parsed, error, openFailure);
    if (!run)
        return failEarly(mode, openFailure == RunBackends::OpenFailure::BadScenario ? kExitUsage : kExitFailed,
                         "tarvfw upload: " + error);

    // The transcript sees every report of the run, queries included.
    platform::Backends backends = run->backends();
    const std::optional<std::string> transcriptPath = parsed->value("transcript");
    TranscriptLog transcript;
    std::optional<TranscriptHidPort> recordingPort;
    if (transcriptPath) {
        recordingPort.emplace(*backends.hidPort, transcript);
        backends.hidPort = &*recordingPort;
    }

    UploadOutput output(mode, choice.verify);
    UploadFlowResult result;
    {
        interrupted = false;
        InterruptCatcher catcher;
        result = runUploadFlow(backends, *image, choice, output, interrupted);
    }
    if (transcriptPath) {
        const std::string text = transcript.text();
        if (!writeWholeFile(*transcriptPath, reinterpret_cast<const uint8_t*>(text.data()), text.size(), error)) {
            std::fprintf(stderr, "tarvfw upload: %s\n", error.c_str());
            if (result.exitCode == kExitSuccess)
                result.exitCode = kExitFailed;
        }
    }
    if (mode.json)
        printJson(output.json(result, *image, path, choice));
    return result.exitCode;
}

const Command kUpload{"upload",
                      "upload FILE [--tusb] [--stm32] [--serial TEXT] [--wheel N] [--expert] [--no-verify] "
                      "[--transcript OUT]",
                      "upload a firmware file into the controller, with verification", uploadMain};
const CommandRegistration kRegistration(kUpload);

} // namespace
} // namespace tarv::cli
