// tarvfw watch: runs the device registry in a loop (a scan soon after each
// device notification of the system, and every five seconds) and prints, as
// they happen, the controllers that arrive and leave, the connected ones
// that no scan can identify (once each while they stay), and the
// situations the device observer reports (no controller, one, several),
// until Ctrl-C, or until --count situations or --seconds have passed.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "cli/cli_args.h"
#include "cli/cli_prologue.h"
#include "cli/cli_backends.h"
#include "cli/cli_device_records.h"
#include "cli/cli_output.h"
#include "cli/cli_controller_choice.h"
#include "cli/cli_passed_over.h"
#include "cli/command.h"
#include "devices/device_registry.h"
#include "devices/scan_timer.h"
#include "devices/tarv_device_observer.h"
#include "platform/device_notifications.h"

namespace tarv::cli {
namespace {

constexpr OptionSpec kOptions[] = {
    {"simulate", "=SCENARIO", nullptr, "watch virtual controllers instead (plug=/unplug= options)"},
    {"count", " N", nullptr, "stop after N situation lines (the first is the situation at start)"},
    {"seconds", " S", nullptr, "stop after S seconds"},
    kJsonLinesOption,
    kQuietOption,
};

// Each line's fields: an event while the watch runs, or the failure that ends it.
constexpr JsonField kJson[] = {
    {"ok"}, {"exitCode"}, {"message"}, {"timeMs"}, {"event"}, {"controller"}, {"serialNumber"},
    {"serialNumberProblem"}, {"advice"},
};

int watchMain(std::span<char* const> args);

const Command kWatch{"watch", nullptr, "report controllers arriving and leaving",
                     "Looks for TARV controllers whenever the system reports a device arriving or\n"
                     "leaving, and every five seconds, and prints each change as it is seen:\n"
                     "controllers present at the start, arriving and leaving, and the situation\n"
                     "(no controller, a single controller and its serial number, multiple controllers).\n"
                     "A connected controller whose serial number cannot be read or used, or whose\n"
                     "device this user may not open, is told once with what to do, when it is first\n"
                     "seen and again after it left and came back.\n"
                     "Runs until Ctrl-C.\n",
                     kOptions, nullptr, kJson, watchMain};

// Where a watch stops. Ctrl-C only sets the flag; the loop notices it.
volatile std::sig_atomic_t interrupted = 0;

void onWatchInterrupt(int)
{
    interrupted = 1;
}

using Clock = std::chrono::steady_clock;

// Prints what the registry and the observer report, with the time since the
// watch began.
class WatchPrinter : public DeviceRegistry::EventHandlerIf, public TarvDeviceObserver::ObserverIf {
public:
    WatchPrinter(OutputMode mode, Clock::time_point start) : mode_(mode), start_(start) {}

    // While true, present records are shown as present from the start rather
    // than as arrivals.
    bool replaying = false;
    std::size_t situations() const { return situations_; }

    void onDeviceEvent(const DeviceRegistry::DeviceInfo* info, uint32_t previousFlags) override
    {
        if (previousFlags == DeviceRegistry::RecordAdded)
            return; // the call that follows tells whether it is connected
        const bool now = isPresent(*info);
        const bool before = (previousFlags & DeviceRegistry::Present) != 0;
        if (now == before)
            return;
        const char* event = !now ? "left" : replaying ? "present" : "arrived";
        if (mode_.json) {
            JsonObject object = stamped(event);
            object.addObject("controller", recordJson(*info)).addString("serialNumber", info->serialNumber);
            printJson(object);
            return;
        }
        if (!mode_.human())
            return;
        std::printf("%s %-8s %-11s %-15s %s\n", timeText().c_str(), event, deviceKindName(info->kind),
                    visibleText(info->serialNumber).c_str(),
                    info->devicePath ? visibleText(info->devicePath).c_str() : "-");
        std::fflush(stdout);
    }

    void onNoController() override { situation("none", "no controller", nullptr); }
    void onSingleController(const DeviceRegistry::DeviceInfo* info) override
    {
        situation("single", "single controller S/N ", info);
    }
    void onMultipleControllers() override { situation("multiple", "multiple controllers", nullptr); }

    // A connected controller that no scan identifies: what it is and what to do.
    void passedOver(const UnidentifiedController& controller)
    {
        if (mode_.json) {
            JsonObject object = stamped("passed-over");
            object.addObject("controller", passedOverRecordJson(controller)).addNull("serialNumber");
            addPassedOverFields(object, controller);
            printJson(object);
            return;
        }
        if (!mode_.human())
            return;
        std::printf("%s %s\n", timeText().c_str(), unidentifiedControllerText(controller).c_str());
        std::fflush(stdout);
    }

private:
    void situation(const char* event, const char* text, const DeviceRegistry::DeviceInfo* info)
    {
        ++situations_;
        if (mode_.json) {
            JsonObject object = stamped(event);
            info ? object.addString("serialNumber", info->serialNumber) : object.addNull("serialNumber");
            printJson(object);
            return;
        }
        if (!mode_.human())
            return;
        std::printf("%s %s%s\n", timeText().c_str(), text, info ? visibleText(info->serialNumber).c_str() : "");
        std::fflush(stdout);
    }

    int64_t elapsedMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
    }
    std::string timeText() const
    {
        char text[32];
        std::snprintf(text, sizeof text, "%7.1f", double(elapsedMs()) / 1000.0);
        return text;
    }
    JsonObject stamped(const char* event) const
    {
        JsonObject object;
        object.addBool("ok", true).addNumber("timeMs", elapsedMs()).addString("event", event);
        return object;
    }

    OutputMode mode_;
    Clock::time_point start_;
    std::size_t situations_ = 0;
};

int watchMain(std::span<char* const> args)
{
    int exitCode = kExitUsage;
    const std::optional<ParsedArgs> parsed = startCommand(args, kWatch, exitCode);
    if (!parsed)
        return exitCode;
    const OutputMode mode = outputModeOf(*parsed);
    std::optional<std::size_t> count;
    if (const std::optional<std::string> text = parsed->value(valuedOf(kOptions, "count"))) {
        const Result<size_t> parsedCount = parseCount(*text);
        if (!parsedCount)
            return reportUsageFailure(mode, "tarvfw watch: " + parsedCount.error().text());
        count = *parsedCount;
    }
    std::optional<double> seconds;
    if (const std::optional<std::string> text = parsed->value(valuedOf(kOptions, "seconds"))) {
        const Result<double> parsedSeconds = parseSeconds(*text);
        if (!parsedSeconds)
            return reportUsageFailure(mode, "tarvfw watch: " + parsedSeconds.error().text());
        seconds = *parsedSeconds;
    }

    const std::unique_ptr<RunBackends> run = openCommandBackends(kWatch.name, *parsed, InputFiles(), mode, exitCode);
    if (!run)
        return exitCode;
    const platform::Backends& backends = run->backends();
    if (!backends.discovery || !backends.settings)
        return reportFailure(mode, kExitFailed, std::string("tarvfw watch: ") + kNoDiscoveryText);

    interrupted = 0;
    std::signal(SIGINT, onWatchInterrupt);
    const Clock::time_point start = Clock::now();
    const auto nowMs = [start] {
        return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    };
    LoopScanTimer timer(nowMs);
    // The printer registers before the observer, so that an arrival line
    // comes before the situation it leads to.
    WatchPrinter printer(mode, start);
    PassedOverDiscovery scans(*backends.discovery);
    const auto tellPassedOver = [&] {
        for (const UnidentifiedController& controller : scans.takeNewlyPassedOver())
            printer.passedOver(controller);
    };
    DeviceRegistry registry(scans, *backends.settings, timer);
    printer.replaying = true;
    registry.addEventHandler(&printer);
    tellPassedOver();
    const TarvDeviceObserver observer(&registry, &printer);
    printer.replaying = false;
    if (printer.situations() == 0)
        printer.onNoController(); // the observer says nothing when the watch begins without one

    const auto done = [&] {
        return interrupted != 0 || (count && printer.situations() >= *count) ||
               (seconds && double(nowMs()) >= *seconds * 1000.0);
    };
    while (!done()) {
        timer.runDue();
        tellPassedOver();
        // Wait for a device notification until the next scan, waking now and
        // then to notice Ctrl-C and the end.
        int64_t waitMs = timer.msUntilNextDue();
        if (waitMs < 0 || waitMs > 100)
            waitMs = 100;
        if (seconds)
            waitMs = std::min<int64_t>(waitMs, std::max<int64_t>(0, int64_t(*seconds * 1000.0) - int64_t(nowMs())));
        if (!backends.notifications)
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        else if (backends.notifications->wait(uint32_t(waitMs)))
            registry.onDeviceChange();
    }
    registry.removeEventHandler(&printer);
    std::signal(SIGINT, SIG_DFL);
    if (const Result<void> finished = run->finish(); !finished)
        return reportFailure(mode, kExitFailed, "tarvfw: " + finished.error().text());
    return kExitSuccess;
}

const CommandRegistration kRegistration(kWatch);

} // namespace
} // namespace tarv::cli
