/*
 * Catches SIGINT and SIGTERM into lock-free atomics so a run can stop between steps, turns the
 * parsed words into an UploadChoice, loads and checks the firmware file, and formats versions,
 * chips and written settings for lines and JSON. RunOutput receives the upload flow's events: it
 * keeps every log line for the final JSON, prints lines in human mode (errors on standard error),
 * and shows progress as a bar redrawn in place on a terminal or as a plain line every five seconds
 * elsewhere. uploadStarting creates the tracker that the per-byte reports reach without the mutex;
 * everything touching the screen, the log or the bar state is serialised by mutex_. uploadEnded
 * leaves the final bar on screen and turns further drawing off.
 */
#include "cli/cli_run_output.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "cli/cli_device_records.h"
#include "cli/cli_input_file.h"
#include "cli/cli_prologue.h"
#include "cli/cli_terminal.h"
#include "firmware/image_settings.h"
#include "update/update_settings.h"

namespace tarv::cli {

// Cleared by each InterruptCatcher's constructor and set only by onInterrupt.
std::atomic<bool> interrupted{false};

namespace {

// The number of the signal caught last, 0 while none came; settle turns it into the exit code.
std::atomic<int> interruptingSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

// C linkage so std::signal can take it; it only stores into the two lock-free atomics.
extern "C" void onInterrupt(int signalNumber)
{
    // The number is stored before the flag, so code that sees interrupted set also finds the
    // signal's number.
    interruptingSignal = signalNumber;
    interrupted = true;
}

// How each level shows: its name and its colour on a terminal.
struct LevelLook {
    LogLevel level;
    const char* name;
    const char* colour;
};

// Searched by lookOf; an empty colour means the level is printed without escapes even where colour
// is wanted (see logLine).
constexpr LevelLook kLevelLooks[] = {
    {LogLevel::Detail, "detail", ""},
    {LogLevel::Success, "info", "\x1b[32m"},
    {LogLevel::Warning, "warning", "\x1b[35m"},   // magenta: yellow fades on a light background
    {LogLevel::Error, "error", "\x1b[31m"},
    {LogLevel::Faint, "note", ""},
};

const LevelLook& lookOf(LogLevel level)
{
    for (const LevelLook& look : kLevelLooks)
        if (look.level == level)
            return look;
    // A level missing from the table falls back to the first entry, "detail" with no colour.
    return kLevelLooks[0];
}

const char* levelColour(LogLevel level)
{
    return lookOf(level).colour;
}

} // namespace

const char* logLevelName(LogLevel level)
{
    return lookOf(level).name;
}

// Clears what an earlier run left before installing onInterrupt, keeping each previous handler at
// the same index of previous_.
InterruptCatcher::InterruptCatcher()
{
    interrupted = false;
    interruptingSignal = 0;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        previous_[i] = std::signal(kSignals[i], onInterrupt);
}

InterruptCatcher::~InterruptCatcher()
{
    // Puts each previous handler back; where installing had failed (SIG_ERR) the default action is
    // restored instead.
    for (size_t i = 0; i < std::size(kSignals); ++i)
        std::signal(kSignals[i], previous_[i] == SIG_ERR ? SIG_DFL : previous_[i]);
}

void InterruptCatcher::settle(UploadFlowResult& result)
{
    // Read once, so the test and the exit code use the same value.
    const int signalNumber = interruptingSignal;
    // Only a canceled result with a caught signal changes; any other keeps its exit code.
    if (result.canceled && signalNumber > 0)
        result.exitCode = kExitSignalBase + signalNumber;
}

UploadChoice choiceOfWords(const ParsedArgs& parsed, const ChoiceOptions& options)
{
    UploadChoice choice;
    const bool tusbNamed = parsed.has(options.tusb), stm32Named = parsed.has(options.stm32);
    // Neither flag named selects both chips, one named selects only it, both named select both:
    // --stm32 alone gives tusb = false, stm32 = true.
    choice.tusb = tusbNamed || !stm32Named;
    choice.stm32 = stm32Named || !tusbNamed;
    choice.serial = parsed.value(options.serial);
    choice.wheel = parsed.value(options.wheel);
    choice.device = deviceOfWords(parsed);
    return choice;
}

FirmwareImagePtr loadImageForRun(const char* command, const std::string& path, const UploadChoice& choice,
                                 OutputMode mode, int& exitCode)
{
    // A file that cannot be loaded ends the run with kExitFailed.
    Result<FirmwareImagePtr> loaded = loadFirmwareInput(path);
    if (!loaded) {
        exitCode = reportFailure(mode, kExitFailed, loaded.error().text());
        return nullptr;
    }
    FirmwareImagePtr image = std::move(loaded).value();
    // With neither --set-serial nor --set-wheel there is nothing to check against the image.
    if (!choice.serial && !choice.wheel)
        return image;
    // Checked only: the flow writes them, with the controller's values, once it has read the controller.
    if (const Result<void> checked = checkGivenSettings(*image, choice); !checked) {
        // settingsExitCode picks the exit code from the kind of error the check reported.
        exitCode = reportFailure(mode, settingsExitCode(checked.error()), checked.error().text());
        return nullptr;
    }
    // Only a warning in human mode; the run goes on with the image as loaded.
    if (choice.wheel && !imageHasConfigurationBlock(*image) && mode.human())
        std::fprintf(stderr, "tarvfw %s: firmware before 1.2 has no wheel sensitivity; --set-wheel ignored\n", command);
    return image;
}

void finishRun(RunBackends& run, UploadFlowResult& result, RunOutput& output)
{
    // Always called, also after a failed run, so the backends end either way.
    const Result<void> finished = run.finish();
    if (finished)
        return;
    const std::string text = "tarvfw: " + finished.error().text();
    output.logLine(LogLevel::Error, text);
    // A run that had already failed keeps its own exit code and message; only a success becomes
    // kExitFailed with the finish error as its message.
    if (result.exitCode == kExitSuccess) {
        result.exitCode = kExitFailed;
        result.message = text;
    }
}

std::string withLineBreaks(std::string text)
{
    // Drops the '\r' of each "\r\n" pair, leaving '\n': "a\r\nb" becomes "a\nb"; a lone '\r'
    // stays.
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

std::string versionText(uint8_t major, uint8_t minor)
{
    char text[16];
    // Both parts in hexadecimal, the minor padded to two digits: major 1, minor 0x13 gives "1.13";
    // the longest, "FF.FF", fits the buffer.
    std::snprintf(text, sizeof text, "%X.%02X", major, minor);
    return text;
}

std::vector<std::string> chipNames(bool tusb, bool stm32)
{
    std::vector<std::string> names;
    // Walking kChips keeps the chips' own order; any chip other than Tusb follows the stm32
    // choice.
    for (const Chip chip : kChips)
        if (chip == Chip::Tusb ? tusb : stm32)
            names.push_back(chipName(chip));
    return names;
}

std::string chipsText(bool tusb, bool stm32)
{
    std::string text;
    for (const std::string& name : chipNames(tusb, stm32))
        text += (text.empty() ? "" : " and ") + name;
    return text;
}

std::string settingsText(const UploadFlowResult& soFar)
{
    std::string text = "serial number " + visibleText(soFar.serialWritten);
    // The wheel part appears only when the run writes a wheel value.
    if (soFar.wheelWritten)
        text += ", wheel sensitivity " + std::to_string(unsigned(*soFar.wheelWritten));
    return text;
}

void printFirmwareLines(const FirmwareVersionInfo& info)
{
    std::printf("Version: %s\n", versionText(info.major, info.minor).c_str());
    std::printf("Build date: %s\n", visibleField(info.buildDate).c_str());
    std::printf("Build time: %s\n", visibleField(info.buildTime).c_str());
}

JsonObject firmwareJson(const FirmwareVersionInfo& info)
{
    JsonObject object;
    object.addString("version", versionText(info.major, info.minor))
        .addNumber("versionMajor", info.major)
        .addNumber("versionMinor", info.minor)
        .addString("buildDate", fieldText(info.buildDate))
        .addString("buildTime", fieldText(info.buildTime));
    return object;
}

JsonObject firmwareFileJson(const FirmwareImage& image)
{
    // The file's version fields first, then its section sizes, so the keys match firmwareJson's.
    JsonObject object = firmwareJson(image.versionInfo());
    object.addNumber("tusbLength", image.tusbLength)
        .addNumber("stm32Address", image.stm32Address)
        .addNumber("stm32Length", image.stm32Length)
        .addNumber("stm32Checksum", image.stm32Checksum);
    return object;
}

RunOutput::RunOutput(OutputMode mode, bool verify, Bar bar, uint64_t tusbExpected, uint64_t stm32Expected)
    : mode_(mode), verify_(verify), barKind_(bar)
{
    // The bar needs human mode on a terminal; human mode elsewhere gets periodic lines; other
    // modes get neither.
    bar_ = mode.human() && isTerminal(stdout);
    periodic_ = mode.human() && !bar_;
    colour_ = mode.human() && wantsColour(stdout);
    errorColour_ = wantsColour(stderr);
    // Expected read sizes from a read command; left at 0, uploadStarting fills them.
    readTotal_[numberOf(Chip::Tusb)] = tusbExpected;
    readTotal_[numberOf(Chip::Stm32)] = stm32Expected;
}

void RunOutput::uploadStarting(const UploadFlowResult& soFar, uint64_t tusbBytes, uint64_t stm32Bytes)
{
    std::lock_guard lock(mutex_);
    // A new tracker for each upload; liveTracker_ is published after it is built, for the
    // lock-free reporters.
    tracker_ = std::make_unique<UploadProgressTracker>(tusbBytes, stm32Bytes, verify_);
    liveTracker_ = tracker_.get();
    start_ = std::chrono::steady_clock::now();
    lastProgressLine_ = start_;
    // Totals given to the constructor win; only when both are 0 do the upload's sizes become the
    // read totals.
    if (readTotal_[numberOf(Chip::Tusb)] + readTotal_[numberOf(Chip::Stm32)] == 0) {
        readTotal_[numberOf(Chip::Tusb)] = tusbBytes;
        readTotal_[numberOf(Chip::Stm32)] = stm32Bytes;
    }
    // Outside human mode nothing is printed here; the state above is set all the same.
    if (!mode_.human())
        return;
    if (!soFar.controllerFirmware) {
        // A recovery upload: the version could not be read.
        std::printf("Controller %s: firmware unknown\n", visibleText(soFar.controllerSerial).c_str());
    } else {
        const FirmwareVersionInfo& firmware = *soFar.controllerFirmware;
        std::printf("Controller %s: firmware %s (%s %s)\n", visibleText(soFar.controllerSerial).c_str(),
                    versionText(firmware.major, firmware.minor).c_str(), visibleField(firmware.buildDate).c_str(),
                    visibleField(firmware.buildTime).c_str());
    }
    // The subclass's lines follow the controller line; the flush puts them out before the run's
    // progress.
    describeRun(soFar, tusbBytes, stm32Bytes);
    std::fflush(stdout);
}

void RunOutput::restartClock()
{
    std::lock_guard lock(mutex_);
    start_ = std::chrono::steady_clock::now();
}

void RunOutput::uploadEnded()
{
    std::lock_guard lock(mutex_);
    // The final state stays on screen, also when a log line took the bar away.
    if (bar_ && tracker_) {
        drawBarLocked();
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    // With bar_ and periodic_ off, later ticks draw nothing, while tracker_ stays for counts() and
    // progressLine().
    barShown_ = false;
    bar_ = false;
    periodic_ = false;
}

void RunOutput::logLine(LogLevel level, const std::string& text)
{
    std::lock_guard lock(mutex_);
    const std::string shown = withLineBreaks(text);
    // Kept in every mode, for json()'s "warnings" and "log".
    log_.push_back({level, shown});
    // JSON mode prints no line; a non-human, non-JSON mode prints errors only.
    if (mode_.json)
        return;
    const bool error = level == LogLevel::Error;
    if (!error && !mode_.human())
        return;
    // The bar is wiped before the line is written; the next tick draws it again below.
    clearBarLocked();
    std::FILE* stream = error ? stderr : stdout;
    const bool colour = error ? errorColour_ : colour_;
    // Colour only when the stream wants it and the level has one; "detail" and "note" stay plain.
    if (colour && *levelColour(level))
        std::fprintf(stream, "%s[%s]\x1b[0m %s\n", levelColour(level), logLevelName(level), shown.c_str());
    else
        std::fprintf(stream, "[%s] %s\n", logLevelName(level), shown.c_str());
    std::fflush(stream);
}

void RunOutput::progress(UploadStage stage, uint64_t offset, uint64_t count, uint64_t total)
{
    // The upload's bar takes only a backup's reads from here; the upload's
    // own go to the tracker.
    if (const UploadStageFacts& facts = factsOf(stage); facts.read && (barKind_ == Bar::Read || facts.backup)) {
        const size_t chip = numberOf(facts.chip);
        readTotal_[chip] = total;
        // Clamped to the total: offset 960, count 128, total 1024 gives 1024, not 1088.
        readDone_[chip] = std::min(total, offset + count);
    }
    // No lock here; before uploadStarting there is no tracker and the report is dropped.
    if (UploadProgressTracker* tracker = trackerOf())
        tracker->onProgress(stage, offset, count, total);
}

void RunOutput::byteVerified(Chip chip, uint64_t offset)
{
    if (UploadProgressTracker* tracker = trackerOf())
        tracker->onByteVerified(chip, offset);
}

void RunOutput::byteMismatch(Chip chip, uint64_t offset, uint64_t pass)
{
    if (UploadProgressTracker* tracker = trackerOf())
        tracker->onByteMismatch(chip, offset, pass);
}

void RunOutput::tick()
{
    std::lock_guard lock(mutex_);
    // Nothing is shown before the upload started.
    if (!tracker_)
        return;
    // On a terminal the bar is redrawn on every tick.
    if (bar_) {
        drawBarLocked();
        barShown_ = true;
        return;
    }
    // A log of a run off a terminal shows every few seconds that it is alive.
    constexpr auto kProgressLineInterval = std::chrono::seconds(5);
    const auto now = std::chrono::steady_clock::now();
    if (periodic_ && now - lastProgressLine_ >= kProgressLineInterval) {
        lastProgressLine_ = now;
        printProgressLineLocked();
    }
}

void RunOutput::nextSteps(const std::vector<std::string>& lines, bool afterFailure)
{
    std::lock_guard lock(mutex_);
    // Stored as Success, so json() names them "info".
    for (const std::string& line : lines) {
        log_.push_back({LogLevel::Success, line});
        if (mode_.human()) {
            std::FILE* stream = afterFailure ? stderr : stdout;
            const bool colour = afterFailure ? errorColour_ : colour_;
            // No level test needed: Success always has a colour in kLevelLooks.
            if (colour)
                std::fprintf(stream, "%s[%s]\x1b[0m %s\n", levelColour(LogLevel::Success),
                             logLevelName(LogLevel::Success), line.c_str());
            else
                std::fprintf(stream, "[%s] %s\n", logLevelName(LogLevel::Success), line.c_str());
            std::fflush(stream);
        }
    }
}

bool RunOutput::counts(UploadCounts& counts, int64_t& milliseconds) const
{
    std::lock_guard lock(mutex_);
    if (!tracker_)
        return false;
    counts = tracker_->counts();
    // Measured from start_, which restartClock may have moved past a wait for an answer.
    milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    return true;
}

JsonObject RunOutput::json(const UploadFlowResult& result, const std::function<void(JsonObject&)>& fields) const
{
    // The fields tarvfw info has, under the same names; what was not read is null.
    JsonObject root;
    root.addBool("ok", result.exitCode == kExitSuccess)
        .addNumber("exitCode", result.exitCode)
        .addString("message", withLineBreaks(result.message));
    // "controller" is null only when neither a serial number nor a device path is known.
    if (result.controllerSerial.empty() && result.controllerPath.empty()) {
        root.addNull("controller");
    } else {
        JsonObject controller;
        controller.addString("serialNumber", result.controllerSerial).addString("devicePath", result.controllerPath);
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
    // The log is copied under the lock, so building the JSON and calling fields run without
    // holding mutex_.
    std::vector<std::pair<LogLevel, std::string>> log;
    {
        std::lock_guard lock(mutex_);
        log = log_;
    }
    std::vector<std::string> warnings;
    for (const auto& [level, text] : log)
        if (level == LogLevel::Warning)
            warnings.push_back(text);
    root.addStringArray("warnings", warnings);
    // The caller's fields go between the warnings and the log.
    fields(root);
    std::vector<JsonObject> lines;
    for (const auto& [level, text] : log) {
        JsonObject line;
        line.addString("level", logLevelName(level)).addString("message", text);
        lines.push_back(line);
    }
    root.addArray("log", lines);
    return root;
}

bool RunOutput::progressLine(int columns, ProgressText& line)
{
    std::lock_guard lock(mutex_);
    if (!tracker_)
        return false;
    line = progressLineLocked(columns);
    return true;
}

void RunOutput::clearBarLocked()
{
    // Spaces over the line rather than an erase escape, which a dumb
    // terminal or an old console would print as text.
    if (barShown_) {
        // As many spaces as the last bar took, with '\r' before and after, so the cursor ends at
        // column 0 on a blank line.
        std::fprintf(stdout, "\r%*s\r", barWidthShown_, "");
        barShown_ = false;
        barWidthShown_ = 0;
    }
}

ProgressText RunOutput::progressLineLocked(int columns)
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const UploadCounts counts = tracker_->counts();
    uint64_t read = 0;
    uint64_t readTotal = 0;
    for (const Chip chip : kChips) {
        read += readDone_[numberOf(chip)];
        readTotal += readTotal_[numberOf(chip)];
    }
    // Until an upload's first transfer, the backup before it is what moves.
    const bool reading = barKind_ == Bar::Read || (read > 0 && counts.bytesWritten + counts.bytesRead == 0);
    // Index 1 for the read line, 0 for the upload line, so a backup's share does not hold the
    // upload's percentage up.
    unsigned& highest = highestPercent_[reading ? 1 : 0];
    if (reading) {
        const uint64_t done = std::min(read, readTotal);
        // Never goes down; with no total known it shows 100: 3000 of 12000 gives 25.
        highest = std::max(highest, readTotal ? unsigned(done * 100 / readTotal) : 100u);
        return fitProgressLine(columns, readProgressTexts(highest, read, readTotal, seconds), [&](int width) {
            std::vector<ColumnMark> marks(size_t(width), ColumnMark::Untouched);
            // Columns filled in proportion: width 40, 3000 of 12000 fills 10 columns.
            const size_t filled = readTotal ? size_t(done * uint64_t(width) / readTotal) : size_t(width);
            std::fill(marks.begin(), marks.begin() + std::ptrdiff_t(filled), ColumnMark::Verified);
            return marks;
        });
    }
    // The upload's percentage is held from going back the same way.
    highest = std::max(highest, progressPercent(counts, verify_));
    return fitProgressLine(columns, uploadProgressTexts(highest, counts, verify_, seconds),
                           [&](int width) { return tracker_->columnMarks(width); });
}

void RunOutput::drawBarLocked()
{
    const ProgressText line = progressLineLocked(terminalColumns(stdout));
    const int width = visibleWidth(line);
    // What the last line had beyond this one is blanked.
    const int blank = std::max(0, barWidthShown_ - width);
    std::fprintf(stdout, "\r%s%*s", renderProgressLine(line, colour_).c_str(), blank, "");
    // Printed again after the padding so the cursor stands right after the visible text.
    if (blank)
        std::fprintf(stdout, "\r%s", renderProgressLine(line, colour_).c_str());
    barWidthShown_ = width;
    std::fflush(stdout);
}

void RunOutput::printProgressLineLocked()
{
    // The richest text, no bar: a line of a log.
    ProgressText line = progressLineLocked(1000);
    line.marks.clear();
    std::fprintf(stdout, "[progress]%s\n", line.text.c_str());
    std::fflush(stdout);
}

} // namespace tarv::cli
