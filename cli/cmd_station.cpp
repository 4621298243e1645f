// tarvfw station: a bench that updates every controller plugged in. Waits
// for controllers (reacting to the system's device notifications at once),
// updates each one with the file by the rules of tarvfw upload, verified,
// and says per controller in one line that it is done and may be unplugged,
// or what went wrong; keeps a record of every unit in a file; Ctrl-C ends
// it with a summary.
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "cli/cli_args.h"
#include "cli/cli_backends.h"
#include "cli/cli_input_file.h"
#include "cli/cli_multi_upload.h"
#include "cli/cli_controller_choice.h"
#include "cli/cli_output.h"
#include "cli/cli_passed_over.h"
#include "cli/cli_prologue.h"
#include "cli/cli_run_output.h"
#include "cli/cli_station.h"
#include "cli/cli_station_record.h"
#include "cli/cli_terminal.h"
#include "cli/command.h"
#include "cli/file_output.h"

namespace tarv::cli {
namespace {

// Runs an update bench that keeps taking controllers. stationMain parses the limits, the record
// format, the upload rules and the firmware file. It then opens the record and the backends,
// prints a banner and hands control to runStation, which reports through StationOutput's
// StationEvents overrides. StationOutput puts all of these callbacks behind one mutex, tallies
// results by name, keeps the worst exit code and appends each finished unit to the record. After
// runStation returns, finish prints the summary and picks the exit code. An interrupted run is
// then passed through InterruptCatcher::settle.
constexpr OptionSpec kOptions[] = {
    {"present", nullptr, nullptr, "also update the controllers connected when the station starts"},
    {"record", " FILE", nullptr,
     "append one line per controller to FILE: time, serial number, firmware before\n"
     "and after, result, seconds, message"},
    {"record-format", " FORMAT", nullptr, "csv or json (JSON lines); default: json for a name ending in\n"
                                          ".json or .jsonl, csv otherwise"},
    {"allow-older", nullptr, nullptr, "write a version older than a controller runs (else refused)"},
    {"allow-reinstall", nullptr, nullptr, "write the version a controller runs again (else left alone)"},
    {"count", " N", nullptr, "stop after N controllers"},
    {"seconds", " S", nullptr, "stop taking controllers after S seconds"},
    {"expert", nullptr, "v", "print every log line of every controller", "verbose"},
    kSimulateOption,
    kJsonLinesOption,
    kQuietOption,
};

// Every key a JSON line may carry; each event line uses only some of them, and message appears in
// ended and summary lines.
constexpr JsonField kJson[] = {
    {"ok"}, {"exitCode"}, {"message"}, {"event"}, {"time"}, {"serialNumber"}, {"firmwareBefore"},
    {"firmwareAfter"}, {"result"}, {"milliseconds"}, {"summary"}, {"devicePath"}, {"serialNumberProblem"},
    {"advice"},
};

int stationMain(std::span<char* const> args);

const Command kStation{
    "station", "FILE", "update every controller plugged in, one line each, with a record",
    "Waits for controllers and updates each one that is plugged in with the firmware file, verified, by\n"
    "the rules of tarvfw upload: a controller that runs the file's firmware is left alone (unless\n"
    "--allow-reinstall), one that runs newer firmware is refused (unless --allow-older). Several\n"
    "controllers are updated at once. Each gets one line when it is done: DONE or CURRENT (unplug it)\n"
    "or FAILED and why. A controller is updated once while it stays plugged in. One whose serial\n"
    "number cannot be read or used, or whose device this user may not open, cannot be updated: it\n"
    "gets a line that says so and what to do, once while it stays plugged in.\n",
    kOptions,
    "Ctrl-C (or SIGTERM) stops the running updates and ends the station with a summary.\n"
    "Exit code 0 when every controller was updated or current, 1 when one failed or was refused\n"
    "(or the record could not be written), 130 (143) when Ctrl-C stopped an update part-way.\n",
    kJson, stationMain};

// The time of day in UTC, taken from the system clock's seconds since the epoch with no time zone
// applied. For example, 45296 seconds past midnight gives 45296/3600 = 12, then 2096/60 = 34, then
// 56, so 12:34:56.
std::string clockText()
{
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    char text[16];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", (long long)(now / 3600 % 24), (long long)(now / 60 % 60),
                  (long long)(now % 60));
    return text;
}

// The station's lines, and the record.
class StationOutput final : public StationEvents {
public:
    // The status line is redrawn in place only in human mode when standard output is a terminal;
    // otherwise tick prints plain progress lines.
    StationOutput(OutputMode mode, bool expert, StationRecord* record)
        : mode_(mode), expert_(expert), record_(record), terminal_(mode.human() && isTerminal(stdout))
    {
    }

    bool recordFailed() const { return recordFailed_; }

    // In JSON mode this is an ok "present" event. In human mode it is a timestamped line. Quiet
    // mode prints nothing, since line() drops non-failures.
    void leftAlone(const std::string& serial) override
    {
        std::lock_guard lock(mutex_);
        if (mode_.json) {
            JsonObject object;
            object.addBool("ok", true).addString("event", "present").addString("serialNumber", serial);
            printJson(object);
            return;
        }
        line(visibleText(serial) + "  already connected: left alone (plug it in again, or use --present)");
    }

    // In JSON mode addPassedOverFields adds the serial number problem and the advice; in text mode
    // the same explanation is printed as one line.
    void passedOver(const UnidentifiedController& controller) override
    {
        std::lock_guard lock(mutex_);
        if (mode_.json) {
            JsonObject object;
            object.addBool("ok", true).addString("event", "passed-over").addString("devicePath", controller.devicePath);
            addPassedOverFields(object, controller);
            printJson(object);
            return;
        }
        line(unidentifiedControllerText(controller));
    }

    // In expert human mode, onLog is set before the started line, so every log line of this
    // controller is printed under its serial. The lambda copies the serial and takes mutex_
    // itself, because line() expects the lock to be held.
    void started(const ControllerRun& run) override
    {
        if (expert_ && mode_.human()) {
            ControllerRun& followed = const_cast<ControllerRun&>(run);
            followed.onLog = [this, serial = run.serial()](LogLevel, const std::string& text) {
                std::lock_guard lock(mutex_);
                line(visibleText(serial) + "  " + withLineBreaks(text));
            };
        }
        std::lock_guard lock(mutex_);
        if (mode_.json) {
            JsonObject object;
            object.addBool("ok", true).addString("event", "started").addString("serialNumber", run.serial());
            printJson(object);
            return;
        }
        line(visibleText(run.serial()) + "  plugged in: updating");
    }

    // Only updated and current count as well. stopped raises worst_ to kExitInterrupted and any
    // other result to kExitFailed. Because max keeps the larger, one stopped unit outranks any
    // number of failures (130 against 1 in the help text's codes).
    void ended(const ControllerRun&, const StationUnitRecord& unit) override
    {
        std::lock_guard lock(mutex_);
        counts_[unit.result] += 1;
        const bool well = unit.result == "updated" || unit.result == "current";
        if (!well) {
            failures_ += (failures_.empty() ? "" : "; ") + visibleText(unit.serialNumber) + ": " + unit.message;
            worst_ = std::max(worst_, unit.result == "stopped" ? int(kExitInterrupted) : int(kExitFailed));
        }
        if (record_) {
            // A record error is reported once. The first one sets recordFailed_, clears the status
            // line and writes to standard error; later failed appends are silent, and finish still
            // reports the record as incomplete.
            if (const Result<void> appended = record_->append(unit); !appended && !recordFailed_) {
                recordFailed_ = true;
                clearStatusLocked();
                std::fprintf(stderr, "tarvfw station: the record was not written: cannot write %s: %s\n",
                             record_->path().c_str(), appended.error().text().c_str());
            }
        }
        if (mode_.json) {
            JsonObject object;
            // An event line is ok as a report; its result tells how the controller fared.
            object.addBool("ok", true).addString("event", "ended").addString("time", recordTimeText(unit.unixSeconds));
            object.addString("serialNumber", unit.serialNumber);
            unit.before ? object.addString("firmwareBefore", versionText(unit.before->major, unit.before->minor))
                        : object.addNull("firmwareBefore");
            unit.after ? object.addString("firmwareAfter", versionText(unit.after->major, unit.after->minor))
                       : object.addNull("firmwareAfter");
            object.addString("result", unit.result).addNumber("milliseconds", unit.milliseconds)
                .addString("message", unit.message);
            printJson(object);
            return;
        }
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s", double(unit.milliseconds) / 1000.0);
        const std::string before = unit.before ? versionText(unit.before->major, unit.before->minor) : "unknown";
        const std::string serial = visibleText(unit.serialNumber);
        // The updated branch reads unit.after without a check, so a unit with the result updated
        // must carry its after version. REFUSED, STOPPED and FAILED lines pass true and go to
        // standard error.
        if (unit.result == "updated")
            line(serial + "  DONE     " + before + " -> " + versionText(unit.after->major, unit.after->minor) +
                 " in " + seconds + ": unplug it");
        else if (unit.result == "current")
            line(serial + "  CURRENT  already runs " + before + ", nothing written: unplug it");
        else if (unit.result == "refused")
            line(serial + "  REFUSED  " + unit.message + ": unplug it", true);
        else if (unit.result == "stopped")
            line(serial + "  STOPPED  " + unit.message +
                     " The chips may be half written: plug it in at a station again to finish the update.",
                 true);
        else
            line(serial + "  FAILED   " + unit.message + " (after " + seconds +
                     "): unplug it and plug it in again to retry",
                 true);
    }

    // Does nothing outside human mode. Without a terminal it prints one progress line per
    // unfinished run, at most every five seconds; on a terminal it rewrites a single status line.
    void tick(const std::vector<ControllerRun*>& runs) override
    {
        std::lock_guard lock(mutex_);
        if (!mode_.human())
            return;
        const auto now = std::chrono::steady_clock::now();
        if (!terminal_) {
            if (now - lastProgress_ < std::chrono::seconds(5))
                return;
            lastProgress_ = now;
            for (ControllerRun* run : runs) {
                ProgressText progress;
                if (!run->done() && run->progressLine(1000, progress))
                    std::printf("[progress] %s%s\n", visibleText(run->serial()).c_str(), progress.text.c_str());
            }
            std::fflush(stdout);
            return;
        }
        // One line under the others: every running update and its share.
        std::string status = runs.empty() ? std::string("waiting for controllers") : "updating:";
        for (ControllerRun* run : runs) {
            ProgressText progress;
            const bool shown = !run->done() && run->progressLine(1, progress);
            // Appended piece by piece: GCC 12 warns (wrongly) of an overlap
            // in a literal + string chain here.
            status += ' ';
            status += visibleText(run->serial());
            status += shown ? progress.text.substr(0, 5) : std::string(" ...");
        }
        // Cut to one column less than the terminal width, but never below 10, so that the line
        // does not wrap; 80 columns leave room for 79.
        const size_t room = size_t(std::max(terminalColumns(stdout) - 1, 10));
        if (status.size() > room)
            status.resize(room);
        // Padded with spaces up to the length shown last, so a shorter status covers the longer
        // one: 30 characters shown, then 22 new, gives 8 spaces.
        std::printf("\r%s%*s", status.c_str(), std::max(0, int(statusShown_) - int(status.size())), "");
        statusShown_ = status.size();
        std::fflush(stdout);
    }

    // Clears the status line, then names only the results that occurred, in the fixed order below,
    // with current shown as "already current".
    int finish(const StationSummary& summary)
    {
        std::lock_guard lock(mutex_);
        clearStatusLocked();
        std::string text = "Station: " + std::to_string(summary.units.size()) +
                           (summary.units.size() == 1 ? " controller" : " controllers");
        // The JSON counts follow the same order, with spaces turned into hyphens (not found
        // becomes not-found) and 0 for any result that never occurred.
        const char* order[] = {"updated", "current", "refused", "not found", "failed", "stopped"};
        bool first = true;
        for (const char* result : order) {
            if (!counts_.count(result))
                continue;
            text += (first ? ": " : ", ") + std::to_string(counts_[result]) + " " +
                    (std::string(result) == "current" ? "already current" : result);
            first = false;
        }
        if (!failures_.empty())
            text += " (" + failures_ + ")";
        if (record_)
            text += recordFailed_ ? "; the record is incomplete" : "; recorded in " + record_->path();
        // A failed record raises the exit code to at least kExitFailed but never lowers a higher
        // worst_.
        const int exitCode = recordFailed_ ? std::max(worst_, int(kExitFailed)) : worst_;
        if (mode_.json) {
            JsonObject object;
            JsonObject counts;
            for (const char* result : order) {
                std::string key = result;
                std::replace(key.begin(), key.end(), ' ', '-');
                counts.addNumber(key, int64_t(counts_.count(result) ? counts_[result] : 0));
            }
            object.addBool("ok", exitCode == kExitSuccess).addNumber("exitCode", exitCode)
                .addString("message", text).addString("event", "summary").addObject("summary", counts);
            printJson(object);
        } else if (mode_.human() || exitCode != kExitSuccess) {
            std::fprintf(exitCode == kExitSuccess ? stdout : stderr, "%s\n", text.c_str());
        }
        return exitCode;
    }

private:
    // Overwrites the status line with spaces and returns the cursor to column 0, so the next
    // timestamped line starts clean. Callers must hold mutex_.
    void clearStatusLocked()
    {
        if (statusShown_) {
            std::printf("\r%*s\r", int(statusShown_), "");
            statusShown_ = 0;
        }
    }
    // One line of the station: the time, the text; to standard error when it tells a failure.
    void line(const std::string& text, bool failure = false)
    {
        // Outside human mode only failures get through, so quiet runs still see them on standard
        // error.
        if (!mode_.human() && !failure)
            return;
        clearStatusLocked();
        std::fprintf(failure ? stderr : stdout, "%s %s\n", clockText().c_str(), text.c_str());
        std::fflush(failure ? stderr : stdout);
    }

    const OutputMode mode_;
    const bool expert_;
    StationRecord* const record_;
    const bool terminal_;
    // Guards all printing and every field below that changes, because the callbacks of updates
    // running at once can overlap.
    std::mutex mutex_;
    // Finished units counted by result name, for example "updated" with a count of 3.
    std::map<std::string, size_t> counts_;
    std::string failures_;
    int worst_ = kExitSuccess;
    bool recordFailed_ = false;
    // Length of the status line now on screen; 0 when none is shown.
    size_t statusShown_ = 0;
    // Set at construction, so the first progress line without a terminal comes five seconds after
    // the station starts.
    std::chrono::steady_clock::time_point lastProgress_ = std::chrono::steady_clock::now();
};

int stationMain(std::span<char* const> args)
{
    int exitCode = kExitUsage;
    const std::optional<ParsedArgs> parsed = startCommand(args, kStation, exitCode);
    if (!parsed)
        return exitCode;
    const OutputMode mode = outputModeOf(*parsed);
    const std::string& path = parsed->positional()[0];

    StationChoice choice;
    // --count and --seconds are parsed before any file or device is touched, so a bad value is
    // only a usage error.
    if (const std::optional<std::string> text = parsed->value(valuedOf(kOptions, "count"))) {
        const Result<size_t> units = parseCount(*text);
        if (!units)
            return reportUsageFailure(mode, "tarvfw station: " + units.error().text());
        choice.units = *units;
    }
    if (const std::optional<std::string> text = parsed->value(valuedOf(kOptions, "seconds"))) {
        const Result<double> seconds = parseSeconds(*text);
        if (!seconds)
            return reportUsageFailure(mode, "tarvfw station: " + seconds.error().text());
        choice.seconds = *seconds;
    }
    std::optional<RecordFormat> format;
    // An unknown format name is refused, and so is --record-format without --record.
    if (const std::optional<std::string> text = parsed->value(valuedOf(kOptions, "record-format"))) {
        if (!(format = recordFormatNamed(*text)))
            return reportUsageFailure(mode, "tarvfw station: --record-format is csv or json, not '" + *text + "'");
        if (!parsed->has(valuedOf(kOptions, "record")))
            return reportUsageFailure(mode, "tarvfw station: --record-format needs --record FILE");
    }

    InterruptCatcher catcher;
    // The firmware file and any scenario inputs are listed here and handed to StationRecord::open
    // and openCommandBackends.
    InputFiles inputs;
    inputs.add(path);
    addScenarioInputs(*parsed, inputs);
    choice.alsoPresent = parsed->has(flagOf(kOptions, "present"));
    UploadChoice& upload = choice.upload;
    // The station always uploads and verifies; only expert, allow-older and allow-reinstall come
    // from the command line.
    upload.upload = true;
    upload.verify = true;
    upload.expert = parsed->has(flagOf(kOptions, "expert"));
    upload.allowOlder = parsed->has(flagOf(kOptions, "allow-older"));
    upload.allowReinstall = parsed->has(flagOf(kOptions, "allow-reinstall"));
    const FirmwareImagePtr image = loadImageForRun("station", path, upload, mode, exitCode);
    if (!image)
        return exitCode;

    std::unique_ptr<StationRecord> record;
    if (const std::optional<std::string> recordPath = parsed->value(valuedOf(kOptions, "record"))) {
        // Without --record-format, the format comes from the record's name through
        // recordFormatFor.
        Result<std::unique_ptr<StationRecord>> opened =
            StationRecord::open(*recordPath, format.value_or(recordFormatFor(*recordPath)), inputs);
        // An error of kind Invalid is a usage error; any other kind is kExitFailed.
        if (!opened)
            return reportFailure(mode, opened.error().kind() == ErrorKind::Invalid ? kExitUsage : kExitFailed,
                                 "tarvfw station: --record: " + opened.error().text());
        record = std::move(opened).value();
    }
    const std::unique_ptr<RunBackends> run = openCommandBackends(kStation.name, *parsed, inputs, mode, exitCode);
    if (!run)
        return exitCode;
    const platform::Backends& backends = run->backends();
    // Only discovery and settings are checked here.
    if (!backends.discovery || !backends.settings)
        return reportFailure(mode, kExitFailed, std::string("tarvfw station: ") + kNoDiscoveryText);

    if (mode.human()) {
        std::printf("Station: firmware %s (%s %s) from %s. Plug controllers in; Ctrl-C ends.\n",
                    versionText(image->versionMajor, image->versionMinor).c_str(),
                    visibleField(image->buildDate).c_str(), visibleField(image->buildTime).c_str(),
                    visibleText(path).c_str());
        std::fflush(stdout);
    }
    // output keeps a raw pointer to record. record is declared earlier, so it outlives output
    // until stationMain returns.
    StationOutput output(mode, upload.expert, record.get());
    const StationSummary summary = runStation(backends, *image, choice, output, interrupted);
    int result = output.finish(summary);
    // An interrupted summary becomes a canceled UploadFlowResult. The code returned is whatever
    // InterruptCatcher::settle leaves in stopped.exitCode.
    if (result == kExitInterrupted) {
        UploadFlowResult stopped;
        stopped.canceled = true;
        stopped.exitCode = result;
        InterruptCatcher::settle(stopped);
        result = stopped.exitCode;
    }
    return result;
}

const CommandRegistration kRegistration(kStation);

} // namespace
} // namespace tarv::cli
