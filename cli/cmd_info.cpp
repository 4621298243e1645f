// tarvfw info: finds the one connected controller and reads what it tells of
// itself: serial number, firmware version, build date and time, and
// for firmware 1.2 or later the wheel touch sensitivity.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_args.h"
#include "cli/cli_backends.h"
#include "cli/cli_controller_choice.h"
#include "cli/cli_device_records.h"
#include "cli/cli_output.h"
#include "cli/cli_prologue.h"
#include "cli/cli_run_output.h"
#include "cli/command.h"
#include "devices/find_single_controller.h"
#include "operations/controller_readout.h"
#include "update/update_plan.h"
#include "update/update_texts.h"

namespace tarv::cli {
namespace {

// Reads what the single connected controller reports about itself. infoMain parses the arguments
// and opens the platform backends. It then finds one controller (or the one --device names),
// claims its HID device, reads version and configuration, and lets the backends finish. InfoReport
// records the controller, firmware, failure and wheel fields as each step completes. A JSON object
// printed by fail or succeed therefore carries everything learned up to the step where the run
// stopped. In text mode each fact is printed as soon as it is known.
constexpr OptionSpec kOptions[] = {
    kDeviceOption,
    kSimulateOption,
    {"expert", nullptr, nullptr, "a configuration that cannot be read is only a warning"},
    kJsonOption,
    kQuietOption,
};

// print adds every one of these keys in this order, writing null for any that is unknown, so each
// run's object has the same shape.
constexpr JsonField kJson[] = {
    {"ok"}, {"exitCode"}, {"message"}, {"controllerCount"}, {"controller"},
    {"firmware"}, {"versionFailure"}, {"wheelSensitivity"}, {"warnings", true},
};

int infoMain(std::span<char* const> args);

const Command kInfo{"info", nullptr, "firmware version, build stamp and wheel sensitivity of the controller",
                    "Reads the firmware version, build date and time and the wheel touch sensitivity\n"
                    "of the connected TARV controller (with several connected: the one --device names).\n",
                    kOptions, nullptr, kJson, infoMain};

// What one run reports, in the chosen form: text lines on standard output and
// errors on standard error, only errors, or one JSON object on standard output
// with the error texts in "message".
class InfoReport {
public:
    explicit InfoReport(OutputMode mode) : mode_(mode) {}

    // The count is stored whatever the lookup gave, so a refused choice still reports how many
    // controllers were seen. The serial number and path are stored only when the result is Found.
    void controller(const SingleController& found)
    {
        controllerCount_ = int64_t(found.count);
        if (found.result != ControllerLookup::Found)
            return;
        controller_.emplace();
        controller_->addString("serialNumber", found.serialNumber).addString("devicePath", found.devicePath);
        if (mode_.human())
            std::printf("Serial number: %s\n", visibleText(found.serialNumber).c_str());
    }

    // A missing version ends this method: versionFailure_ names why, and no firmware or wheel
    // field is set, even if configuration data arrived. The wheel value is read only when
    // configurationReceived, so it stays null when the configuration was not asked for.
    void readout(const ControllerReadout& readout)
    {
        if (!readout.versionReceived) {
            versionFailure_ = queryFailureName(readout.versionFailure);
            return;
        }
        const FirmwareVersionInfo& info = readout.version;
        const std::string version = versionText(info.major, info.minor);
        firmware_.emplace();
        firmware_->addString("version", version)
            .addNumber("versionMajor", info.major)
            .addNumber("versionMinor", info.minor)
            .addString("buildDate", fieldText(info.buildDate))
            .addString("buildTime", fieldText(info.buildTime));
        if (mode_.human())
            printFirmwareLines(info);
        if (readout.configurationReceived) {
            wheel_ = readout.wheelSensitivity();
            if (mode_.human())
                std::printf("Wheel sensitivity: %u\n", unsigned(*wheel_));
        }
        // Flushed so these lines come out before any warning or error that follows on standard
        // error.
        std::fflush(stdout);
    }

    // Unlike CheckReport::warn, the text is kept for the JSON array in every mode, and it is
    // printed without the command prefix and only in human mode.
    void warn(const std::string& text)
    {
        warnings_.push_back(text);
        if (mode_.human())
            std::fprintf(stderr, "%s\n", text.c_str());
    }

    // Ends the run with an error.
    int fail(int exitCode, const std::string& message)
    {
        if (mode_.json)
            print(false, exitCode, &message);
        else
            std::fprintf(stderr, "%s\n", message.c_str());
        return exitCode;
    }

    int succeed()
    {
        if (mode_.json)
            print(true, kExitSuccess, nullptr);
        return kExitSuccess;
    }

private:
    // Each field falls back to null. For example, a run refused at the controller choice has a
    // controllerCount, but controller is null unless the lookup was Found.
    void print(bool ok, int exitCode, const std::string* message)
    {
        JsonObject object;
        object.addBool("ok", ok).addNumber("exitCode", exitCode);
        message ? object.addString("message", *message) : object.addNull("message");
        controllerCount_ ? object.addNumber("controllerCount", *controllerCount_) : object.addNull("controllerCount");
        controller_ ? object.addObject("controller", *controller_) : object.addNull("controller");
        firmware_ ? object.addObject("firmware", *firmware_) : object.addNull("firmware");
        versionFailure_ ? object.addString("versionFailure", versionFailure_) : object.addNull("versionFailure");
        wheel_ ? object.addNumber("wheelSensitivity", *wheel_) : object.addNull("wheelSensitivity");
        object.addStringArray("warnings", warnings_);
        printJson(object);
    }

    OutputMode mode_;
    std::optional<int64_t> controllerCount_;   // once the controllers were looked for
    std::optional<JsonObject> controller_;
    std::optional<JsonObject> firmware_;
    // Null until the version query fails; then it points at the name returned by queryFailureName.
    const char* versionFailure_ = nullptr;
    std::optional<uint8_t> wheel_;
    std::vector<std::string> warnings_;
};

int infoMain(std::span<char* const> args)
{
    // The usage callback builds its own InfoReport, so a usage error in JSON mode still prints the
    // full null-filled object.
    int exitCode = kExitUsage;
    const std::optional<ParsedArgs> parsed =
        startCommand(args, kInfo, exitCode, [](OutputMode mode, const std::string& message) {
            return InfoReport(mode).fail(kExitUsage, message);
        });
    if (!parsed)
        return exitCode;
    InfoReport report(outputModeOf(*parsed));
    std::string error;

    // No input files are registered. Backend errors go through this report's fail, so JSON mode
    // still prints a single object.
    const std::unique_ptr<RunBackends> run = openCommandBackends(
        kInfo.name, *parsed, InputFiles(),
        [&report](int code, const std::string& message) { return report.fail(code, message); }, exitCode);
    if (!run)
        return exitCode;
    const platform::Backends& backends = run->backends();
    // Each of the four is used below: discovery and settings by findSingleController, hidPort by
    // claimController and readControllerInfo, and sync by readControllerInfo.
    if (!backends.discovery || !backends.settings || !backends.hidPort || !backends.sync)
        return report.fail(kExitFailed, "tarvfw info: this system offers no way to reach a controller");

    const std::optional<std::string> device = deviceOfWords(*parsed);
    const SingleController found = findSingleController(*backends.discovery, *backends.settings, device);
    // Stored before the choice is checked, so the count reaches the JSON even when none or several
    // controllers are connected; a refused choice exits with kExitNoController.
    report.controller(found);
    if (const Result<void> chosen = checkControllerChoice(found, device); !chosen)
        return report.fail(kExitNoController, chosen.error().text());

    // The claim stays in scope until infoMain returns, so the reads and run->finish all happen
    // while it is held.
    const Result<platform::DeviceClaim> claim = claimController(*backends.hidPort, found,
                                                                 withLineBreaks(update::kOpenFailedText).c_str());
    if (!claim)
        return report.fail(kExitFailed, claim.error().text());
    const ControllerReadout readout = readControllerInfo(*backends.sync, *backends.hidPort, found.devicePath.c_str());
    // Given to the report before the version check, so a failed query's name lands in
    // versionFailure as well as in the message.
    report.readout(readout);
    if (!readout.versionReceived)
        return report.fail(kExitFailed, withLineBreaks(update::versionFailureText(readout.versionFailure)));
    // Only a configuration that was asked for and did not arrive matters; when it was not asked
    // for at all, the run passes without a warning.
    if (readout.configurationAsked && !readout.configurationReceived) {
        // Expert mode only warns; otherwise the controller's firmware counts as unknown.
        if (update::configurationFailureStops(parsed->has(flagOf(kOptions, "expert"))))
            return report.fail(kExitFailed, update::kConfigurationUnknownText);
        // Reached when configurationFailureStops says the run goes on. The run then succeeds with
        // wheelSensitivity null and this text in warnings.
        report.warn(update::kConfigurationUnknownText);
    }
    // finish runs after every read. If it fails, a run that was otherwise complete ends with
    // kExitFailed, and the firmware facts are still in the JSON.
    if (const Result<void> finished = run->finish(); !finished)
        return report.fail(kExitFailed, "tarvfw: " + finished.error().text());
    return report.succeed();
}

const CommandRegistration kRegistration(kInfo);

} // namespace
} // namespace tarv::cli
