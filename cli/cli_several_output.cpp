/*
 * Prints a run on several controllers: a plan of what each will do (and the question before going
 * on), progress while they run, and at the end one result line each plus a summary, or in JSON
 * mode one object per controller as it ends and a summary object. SeveralOutput's mutex_
 * serialises output from the workers' log callbacks, the ticks, plan and finish. In human mode off
 * a terminal, each worker's warning lines (all non-error lines with expert) wait in heldLines_
 * until plan has printed; on a terminal, a block of status lines, one per controller, is redrawn
 * in place on each tick. exitCodeOf and summaryText fold the runs' ends into one exit code and one
 * line.
 */
#include "cli/cli_several_output.h"

#include <algorithm>

#include "cli/cli_confirm.h"
#include "cli/cli_terminal.h"
#include "cli/command.h"

namespace tarv::cli {
namespace {

// Off a terminal, the status of every running controller every few seconds.
constexpr auto kProgressLinesInterval = std::chrono::seconds(5);

std::string firmwareText(const std::optional<FirmwareVersionInfo>& firmware)
{
    // A controller whose version could not be read shows "unknown".
    return firmware ? versionText(firmware->major, firmware->minor) : std::string("unknown");
}

std::string secondsText(int64_t milliseconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", double(milliseconds) / 1000.0);
    return text;
}

// The first line of a text of the system (the rest lists choices or hints).
std::string firstLine(const std::string& text)
{
    // The text up to its first '\n', or all of it when there is none.
    return withLineBreaks(text.substr(0, text.find('\n')));
}

// One controller in the plan: what it runs and what happens to it.
std::string planLine(const ControllerRun& run, size_t serialWidth, const std::string& newFirmware)
{
    std::string line = "  " + visibleText(run.serial());
    // Padded to serialWidth + 4, so with the two leading spaces the longest serial keeps two after
    // it: width 8, serial "AB12" gives 12 characters.
    line.resize(std::max(line.size(), serialWidth + 4), ' ');
    const std::optional<UploadFlowResult> plan = run.plan();
    // A planned run says what it will do; one done without a plan says how it ended; any other is
    // still being read.
    if (plan) {
        line += plan->controllerFirmware ? "firmware " + firmwareText(plan->controllerFirmware)
                                         : std::string("firmware unknown (recovery)");
        if (!newFirmware.empty())
            line += " -> " + newFirmware;
        // The serial number shows only when the run writes one that differs from the controller's.
        if (plan->serialWritten != plan->controllerSerial && !plan->serialWritten.empty())
            line += ", serial number " + visibleText(plan->serialWritten) + " written";
        return line;
    }
    if (!run.done())
        return line + "still being read";
    const UploadFlowResult& result = run.result();
    if (result.controllerFirmware)
        line += "firmware " + firmwareText(result.controllerFirmware) + ": ";
    if (run.end() == ControllerEnd::Current)
        return line + "already current, left alone";
    return line + run.endName() + ": " + firstLine(result.message);
}

// One controller's result line.
std::string resultLine(const ControllerRun& run, size_t serialWidth, const std::string& newFirmware)
{
    std::string line = visibleText(run.serial());
    // Serials padded to serialWidth + 2 and end names to 10 columns, so the lines' columns align.
    line.resize(std::max(line.size(), serialWidth + 2), ' ');
    std::string end = run.endName();
    end.resize(std::max<size_t>(end.size(), 10), ' ');
    const UploadFlowResult& result = run.result();
    line += end;
    if (run.end() == ControllerEnd::Updated) {
        const std::optional<UploadFlowResult> plan = run.plan();
        if (!newFirmware.empty())
            line += firmwareText(plan ? plan->controllerFirmware : std::nullopt) + " -> " + newFirmware + ", ";
        line += secondsText(run.milliseconds());
        // A run that only reads says what it found or where it wrote.
        return newFirmware.empty() ? line + ": " + firstLine(result.message) : line;
    }
    // Any other end gives its message's first line; the time only when the upload had started.
    return line + firstLine(result.message) + (result.uploadStarted ? " (after " + secondsText(run.milliseconds()) + ")"
                                                                     : std::string());
}

size_t serialWidthOf(const std::vector<ControllerRun*>& runs)
{
    size_t width = 0;
    for (const ControllerRun* run : runs)
        width = std::max(width, visibleText(run->serial()).size());
    return width;
}

// The name of an end as the runs name it (Updated: their doneName).
std::string nameOf(ControllerEnd end, const std::vector<std::unique_ptr<ControllerRun>>& runs)
{
    for (const auto& run : runs)
        if (run->end() == end)
            return run->endName();
    // With no run ending so, Updated takes the first run's doneName (a read command's word) and
    // every other end its common name.
    return end == ControllerEnd::Updated && !runs.empty() ? runs.front()->doneName : controllerEndName(end);
}

std::vector<ControllerRun*> viewOf(const std::vector<std::unique_ptr<ControllerRun>>& runs)
{
    std::vector<ControllerRun*> view;
    for (const auto& run : runs)
        view.push_back(run.get());
    return view;
}

} // namespace

std::vector<std::string> nextStepsAfter(const UploadFlowResult& result, bool backupFailed)
{
    // Nothing to advise before the upload started: the controller was not touched.
    if (!result.uploadStarted)
        return {};
    if (result.exitCode == kExitSuccess)
        return {kUploadAppliedText};
    // No retry can mend a path or a full disk: the run stopped before its
    // first write, in upload mode.
    if (backupFailed && !result.canceled)
        return {kBackupNotWrittenText, kReconnectText};
    if (result.canceled)
        return {kStoppedPartWayText, kFinishAfterStopText};
    return {kRetryFirstText, kRetryAfterReconnectText};
}

// A stopped run with a code above 0 outranks all else, then failed or declined, then not found,
// then refused; Updated, Current and DryRun count as success.
int exitCodeOf(const std::vector<std::unique_ptr<ControllerRun>>& runs)
{
    int stopped = 0;
    bool failed = false, notFound = false, refused = false;
    for (const auto& run : runs) {
        switch (run->end()) {
        case ControllerEnd::Stopped: stopped = std::max(stopped, run->result().exitCode); break;
        case ControllerEnd::Failed:
        case ControllerEnd::Declined: failed = true; break;
        case ControllerEnd::NotFound: notFound = true; break;
        case ControllerEnd::Refused: refused = true; break;
        default: break;
        }
    }
    // The highest stopped code, at least kExitInterrupted: one stopped with 130 and one failed
    // gives 130.
    if (stopped)
        return std::max<int>(stopped, kExitInterrupted);
    return failed ? kExitFailed : notFound ? kExitNoController : refused ? kExitRefused : kExitSuccess;
}

std::string summaryText(const std::vector<std::unique_ptr<ControllerRun>>& runs)
{
    constexpr ControllerEnd kOrder[] = {ControllerEnd::Updated,  ControllerEnd::Current,  ControllerEnd::DryRun,
                                        ControllerEnd::Refused,  ControllerEnd::NotFound, ControllerEnd::Declined,
                                        ControllerEnd::Failed,   ControllerEnd::Stopped};
    // "1 controller:" or, for instance, "3 controllers:".
    std::string text = std::to_string(runs.size()) + (runs.size() == 1 ? " controller:" : " controllers:");
    bool first = true;
    for (ControllerEnd end : kOrder) {
        std::string why;
        size_t count = 0;
        for (const auto& run : runs) {
            if (run->end() != end)
                continue;
            ++count;
            // Not-found serials are joined with commas; other ends that did not end well give
            // "serial: message" joined with semicolons.
            if (end == ControllerEnd::NotFound)
                why += (why.empty() ? "" : ", ") + visibleText(run->serial());
            else if (!endedWell(end))
                why += (why.empty() ? "" : "; ") + visibleText(run->serial()) + ": " + firstLine(run->result().message);
        }
        if (count == 0)
            continue;
        // Ends in kOrder with a count each, empty ones left out: "3 controllers: 2 <name>, 1
        // failed (AB12: ...)".
        text += (first ? " " : ", ") + std::to_string(count) + " " +
                (end == ControllerEnd::Current ? "already current" : nameOf(end, runs));
        // Stopped runs get no reasons in brackets.
        if (!why.empty() && end != ControllerEnd::Stopped)
            text += " (" + why + ")";
        first = false;
    }
    return text;
}

SeveralOutput::SeveralOutput(OutputMode mode, bool expert, std::string question, std::string newFirmware,
                             bool confirmed,
                             std::function<JsonObject(const ControllerRun&)> controllerJson, const char* readDoneName)
    : mode_(mode), expert_(expert), question_(std::move(question)), newFirmware_(std::move(newFirmware)), confirmed_(confirmed),
      controllerJson_(std::move(controllerJson)), readDoneName_(readDoneName), terminal_(mode.human() && isTerminal(stdout)),
      colour_(mode.human() && wantsColour(stdout))
{
}

void SeveralOutput::follow(ControllerRun& run)
{
    // A read command's word replaces the run's doneName for the Updated end.
    if (readDoneName_)
        run.doneName = readDoneName_;
    // Log lines are followed only in human mode off a terminal; a terminal has the status block
    // instead.
    if (!mode_.human() || terminal_)
        return;
    // The run is captured by pointer: it must outlive its onLog.
    ControllerRun* followed = &run;
    run.onLog = [this, followed](LogLevel level, const std::string& text) {
        // Warnings always pass; with expert every level but Error passes; errors never do.
        if (level != LogLevel::Warning && !(expert_ && level != LogLevel::Error))
            return;
        std::lock_guard lock(mutex_);
        const std::string line = std::string("[") + logLevelName(level) + "] " +
                                 visibleText(followed->serial()) + ": " + withLineBreaks(text) + "\n";
        // A run that writes nothing does not wait at the plan: its lines
        // follow the plan all the same.
        if (!planShown_) {
            heldLines_ += line;
            return;
        }
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    };
}

// Prints the plan in human mode, releases the held log lines, then asks unless not asking or
// confirmed; true means go on.
bool SeveralOutput::plan(const std::vector<ControllerRun*>& runs, bool asking)
{
    std::unique_lock lock(mutex_);
    const size_t width = serialWidthOf(runs);
    if (mode_.human()) {
        std::printf("%zu controller%s:\n", runs.size(), runs.size() == 1 ? "" : "s");
        for (const ControllerRun* run : runs)
            std::printf("%s\n", planLine(*run, width, newFirmware_).c_str());
        std::fflush(stdout);
    }
    planShown_ = true;
    // heldLines_ fills only in human mode, so elsewhere this prints nothing.
    std::fputs(heldLines_.c_str(), stdout);
    heldLines_.clear();
    std::fflush(stdout);
    if (!asking || confirmed_)
        return true;
    size_t waiting = 0;
    // Runs with a plan that are not done yet are the ones waiting for the answer.
    for (const ControllerRun* run : runs)
        waiting += run->plan() && !run->done() ? 1 : 0;
    // Unlocked so the workers' log lines and the ticks are not held while the user answers.
    lock.unlock();
    return confirmOnTerminal(question_ + " " + std::to_string(waiting) + (waiting == 1 ? " controller?" : " controllers?"),
                             mode_.human() ? stdout : stderr);
}

void SeveralOutput::ended(const ControllerRun& run)
{
    // Only JSON mode prints per controller as it ends; the other modes wait for finish.
    if (!mode_.json)
        return;
    std::lock_guard lock(mutex_);
    JsonObject object = controllerJson_(run);
    object.addString("result", run.endName());
    printJson(object);
}

void SeveralOutput::tick(const std::vector<ControllerRun*>& runs)
{
    std::lock_guard lock(mutex_);
    // Nothing before the plan is shown, and nothing outside human mode.
    if (!mode_.human() || !planShown_)
        return;
    if (terminal_) {
        drawBlockLocked(runs);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Off a terminal, status lines at most every five seconds.
    if (now - lastProgressLines_ < kProgressLinesInterval)
        return;
    lastProgressLines_ = now;
    for (ControllerRun* run : runs) {
        ProgressText line;
        // Finished runs and runs with no progress line yet are skipped.
        if (run->done() || !run->progressLine(1000, line))
            continue;
        std::printf("[progress] %s%s\n", visibleText(run->serial()).c_str(), line.text.c_str());
    }
    std::fflush(stdout);
}

void SeveralOutput::drawBlockLocked(const std::vector<ControllerRun*>& runs)
{
    const int columns = terminalColumns(stdout);
    const size_t width = serialWidthOf(runs);
    // Back to the first status line, then each line over the one before.
    if (blockLines_ > 0)
        std::printf("\x1b[%zuA", blockLines_);
    widthsShown_.resize(runs.size(), 0);
    for (size_t i = 0; i < runs.size(); ++i) {
        std::string serial = visibleText(runs[i]->serial());
        serial.resize(width + 1, ' ');
        // At least 12 columns for the status, even on a narrow terminal.
        const int room = std::max(columns - int(serial.size()), 12);
        ProgressText line = runs[i]->statusLine(room);
        // A status with no bar that is too wide is cut to room - 1 characters.
        if (line.marks.empty() && int(line.text.size()) > room - 1)
            line.text.resize(size_t(std::max(room - 1, 0)));
        const std::string shown = serial + renderProgressLine(line, colour_);
        const int visible = int(serial.size()) + visibleWidth(line);
        // Spaces over what this row showed last time beyond the new text.
        std::printf("\r%s%*s\n", shown.c_str(), std::max(0, widthsShown_[i] - visible), "");
        widthsShown_[i] = visible;
    }
    blockLines_ = runs.size();
    std::fflush(stdout);
}

int SeveralOutput::finish(const std::vector<std::unique_ptr<ControllerRun>>& runs)
{
    // Computed before the lock, from the runs alone.
    const int exitCode = exitCodeOf(runs);
    const std::string summary = summaryText(runs);
    std::lock_guard lock(mutex_);
    // The block is drawn a last time so the final states stay on screen.
    if (terminal_)
        drawBlockLocked(viewOf(runs));
    if (mode_.json) {
        JsonObject object;
        object.addBool("ok", exitCode == kExitSuccess).addNumber("exitCode", exitCode).addString("message", summary);
        JsonObject counts;
        for (ControllerEnd end : {ControllerEnd::Updated, ControllerEnd::Current, ControllerEnd::DryRun,
                                  ControllerEnd::Refused, ControllerEnd::NotFound, ControllerEnd::Declined,
                                  ControllerEnd::Failed, ControllerEnd::Stopped}) {
            int64_t count = 0;
            for (const auto& run : runs)
                count += run->end() == end ? 1 : 0;
            // Keys are end names with spaces as hyphens; each of the eight ends gets a key, zero
            // counts included.
            std::string key = nameOf(end, runs);
            std::replace(key.begin(), key.end(), ' ', '-');
            counts.addNumber(key, count);
        }
        object.addObject("summary", counts);
        printJson(object);
        return exitCode;
    }
    const size_t width = serialWidthOf(viewOf(runs));
    for (const auto& run : runs) {
        const bool well = endedWell(run->end());
        // Runs that ended well print only in human mode; the others always, on standard error.
        if (!well || mode_.human()) {
            std::FILE* stream = well ? stdout : stderr;
            std::fprintf(stream, "%s\n", resultLine(*run, width, newFirmware_).c_str());
            const UploadFlowResult& result = run->result();
            // Upload runs get nextStepsAfter's advice; read runs (readDoneName_ set) only the
            // reconnect line, and only when upload mode was entered.
            const std::vector<std::string> steps =
                !readDoneName_ ? nextStepsAfter(result)
                : result.uploadStarted ? std::vector<std::string>{kReconnectText} : std::vector<std::string>{};
            for (const std::string& step : steps)
                std::fprintf(stream, "    %s\n", step.c_str());
        }
    }
    std::FILE* stream = exitCode == kExitSuccess ? stdout : stderr;
    // The summary prints in human mode or, on standard error, after any failure.
    if (mode_.human() || exitCode != kExitSuccess)
        std::fprintf(stream, "%s\n", summary.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    return exitCode;
}

} // namespace tarv::cli
