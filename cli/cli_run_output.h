// What the commands that run the upload operation on the controller share
// (upload, verify, backup): Ctrl-C as a cancel, the firmware file and the
// values checked before the run, and the output of the run by the output
// mode: log lines (errors on standard error), a bar on a terminal, or one
// JSON object at the end. A failure before the run is reportFailure's
// (cli_prologue.h).
#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_backends.h"
#include "cli/cli_output.h"
#include "cli/cli_upload_flow.h"
#include "cli/cli_upload_progress.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_version_info.h"

namespace tarv::cli {

// Set while an InterruptCatcher lives and Ctrl-C or SIGTERM came.
extern std::atomic<bool> interrupted;

// While this lives, Ctrl-C and SIGTERM ask the run to stop (the flow looks
// at every step) instead of ending the process with the controller half
// written.
class InterruptCatcher {
public:
    InterruptCatcher();
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

    // A run that a signal stopped exits with 128 and the signal's number
    // (130 for Ctrl-C, 143 for SIGTERM), as shells report it.
    static void settle(UploadFlowResult& result);

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM};
    void (*previous_[std::size(kSignals)])(int) = {};
};

// Said after a run that set upload mode without writing (backup, verify).
inline constexpr const char* kReconnectText =
    "The controller is in upload mode: reconnect it before it is used again.";
// The same in the help of those commands.
inline constexpr char kStaysInUploadModeHelp[] = "The controller stays in upload mode: reconnect it afterwards.\n";


// A log line's level as tarvfw shows it ("[warning] ...") and names it in
// JSON ("level": "warning").
const char* logLevelName(LogLevel level);

// The chips the words name (--tusb, --stm32; both when neither is named) and
// the values they give (--set-serial, --set-wheel).
// The options choiceOfWords reads, made from the calling command's table
// (tarvfw upload and verify each have their own help for them).
struct ChoiceOptions {
    Flag tusb;
    Flag stm32;
    Valued serial;
    Valued wheel;
};
UploadChoice choiceOfWords(const ParsedArgs& parsed, const ChoiceOptions& options);

// Loads the firmware file and checks the values the words gave on it before
// any controller is touched (the flow writes them, with the controller's own
// where none was given). Null, with the failure printed and exitCode set, when the run
// ends here.
FirmwareImagePtr loadImageForRun(const char* command, const std::string& path, const UploadChoice& choice,
                                 OutputMode mode, int& exitCode);

// "1.03" for major 1, minor 3.
std::string versionText(uint8_t major, uint8_t minor);
// The names of the chips chosen, in the chips' order: for the JSON's
// "chips", and joined ("TUSB3200 and STM32") for a line.
std::vector<std::string> chipNames(bool tusb, bool stm32);
std::string chipsText(bool tusb, bool stm32);
// The values a run writes into the image: "serial number TV000123, wheel
// sensitivity 40" (no wheel sensitivity for firmware before 1.2).
std::string settingsText(const UploadFlowResult& soFar);
JsonObject firmwareJson(const FirmwareVersionInfo& info);
// The same for a person, on standard output: "Version: 1.03", "Build date:
// ...", "Build time: ...".
void printFirmwareLines(const FirmwareVersionInfo& info);
// What a firmware file holds: firmwareJson's fields, then its sections
// (tusbLength, stm32Address, stm32Length, stm32Checksum).
JsonObject firmwareFileJson(const FirmwareImage& image);
// The system's texts break lines with "\r\n" for the dialog's log view.
std::string withLineBreaks(std::string text);

class RunOutput;

// Ends the run on its backends (RunBackends::finish) before its result is
// written: what failed there is logged as an error, and a run that had
// succeeded fails with it (exit code 1), so that the JSON, the last line
// and the exit code say the same.
void finishRun(RunBackends& run, UploadFlowResult& result, RunOutput& output);

class RunOutput : public UploadFlowEvents {
public:
    // The bar shows the upload's bytes (written, verified, failed), or how
    // much of the chips has been read (tusbExpected and stm32Expected: the
    // bytes of each chip a read takes, until its passes tell; the chips the
    // run selects when 0).
    enum class Bar { Upload, Read };
    RunOutput(OutputMode mode, bool verify, Bar bar, uint64_t tusbExpected = 0, uint64_t stm32Expected = 0);

    void uploadStarting(const UploadFlowResult& soFar, uint64_t tusbBytes, uint64_t stm32Bytes) override;
    void uploadEnded() override;
    void logLine(LogLevel level, const std::string& text) override;
    void progress(UploadStage stage, uint64_t offset, uint64_t count, uint64_t total) override;
    void byteVerified(Chip chip, uint64_t offset) override;
    void byteMismatch(Chip chip, uint64_t offset, uint64_t pass) override;
    void tick() override;

    // The JSON object of the run: ok, exitCode, message, controller,
    // firmware, wheelSensitivity and warnings; then what fields adds; then
    // the log.
    JsonObject json(const UploadFlowResult& result, const std::function<void(JsonObject&)>& fields) const;
    // The upload's counts and the time since it started; none before it did.
    bool counts(UploadCounts& counts, int64_t& milliseconds) const;

    // The status line of the run for a bar columns wide, as the terminal
    // shows it; false before the upload started.
    bool progressLine(int columns, ProgressText& line);

    // What the user should do now, after the run's last line: added to the
    // log (as info lines) and, in human mode, printed where that line went
    // (standard error after a failure).
    void nextSteps(const std::vector<std::string>& lines, bool afterFailure);

protected:
    // Human mode: the line(s) after "Controller ...: firmware ..." that say
    // what the run does.
    virtual void describeRun(const UploadFlowResult& soFar, uint64_t tusbBytes, uint64_t stm32Bytes) = 0;
    bool human() const { return mode_.human(); }
    // The upload's time counts from now (after a question that waited for its answer).
    void restartClock();

private:
    // The per-byte reports take no lock: the tracker is set once, before the
    // upload starts, and its marks are atomic.
    UploadProgressTracker* trackerOf() { return liveTracker_.load(std::memory_order_acquire); }
    void clearBarLocked();
    void drawBarLocked();
    // The status line's texts and marks for a bar of the given width.
    ProgressText progressLineLocked(int columns);
    void printProgressLineLocked();

    const OutputMode mode_;
    const bool verify_;
    const Bar barKind_;
    bool bar_ = false;
    bool colour_ = false;
    bool errorColour_ = false;
    mutable std::mutex mutex_;
    bool barShown_ = false;
    int barWidthShown_ = 0;      // columns the bar line took when last drawn
    // Off a terminal, a plain progress line every few seconds.
    bool periodic_ = false;
    std::chrono::steady_clock::time_point lastProgressLine_;
    // The share shown never goes back (a page written again takes bytes
    // back from verified); one for each kind of line.
    unsigned highestPercent_[2] = {0, 0};
    std::unique_ptr<UploadProgressTracker> tracker_;
    std::atomic<UploadProgressTracker*> liveTracker_{nullptr};
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::vector<std::pair<LogLevel, std::string>> log_;
    // The reads of each chip so far and the bytes each will take, by the
    // chip's number.
    std::atomic<uint64_t> readDone_[std::size(kChips)] = {0, 0};
    std::atomic<uint64_t> readTotal_[std::size(kChips)] = {0, 0};
};

} // namespace tarv::cli
