// tarvfw info: finds the one connected controller and reads what the dialog
// shows about it: serial number, firmware version, build date and time, and
// for firmware 1.2 or later the wheel touch sensitivity.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_args.h"
#include "cli/cli_backends.h"
#include "cli/cli_output.h"
#include "cli/command.h"
#include "devices/find_single_controller.h"
#include "operations/controller_readout.h"

namespace tarv::cli {
namespace {

constexpr OptionSpec kOptions[] = {
    kSimulateOption,
    {"expert", false, nullptr},
    kJsonOption,
    kQuietOption,
};

const char kUsage[] =
    "Usage: tarvfw info [--simulate=SCENARIO] [--expert] [--json | --quiet]\n"
    "Reads the firmware version, build date and time and the wheel touch sensitivity\n"
    "of the one connected TARV controller.\n"
    "  --simulate=SCENARIO  talk to virtual controllers instead (see the user guide)\n"
    "  --expert             a configuration that cannot be read is only a warning\n"
    "  --json               print one JSON object instead of the text lines\n"
    "  -q, --quiet          print nothing but errors\n";

// The dialog's texts for the same situations.
const char kNoController[] = "Connect TARV controller";
const char kSeveralControllers[] = "Multiple TARV controllers are connected.";
const char kOpenFailed[] = "Failed to open the device.\nPlease close all applications that may be using the controller.";
const char kVersionFailed[] = "Unable to determine firmware version";
const char kConfigurationFailed[] = "Unable to read device configuration";

const char* failureName(QueryFailure reason)
{
    switch (reason) {
    case QueryFailure::OpenFailed:
        return "OpenFailed";
    case QueryFailure::TimedOut:
        return "TimedOut";
    case QueryFailure::Aborted:
        return "Aborted";
    }
    return "Unknown";
}

// A text field of up to 16 bytes that need not be terminated.
std::string text16(const char (&field)[16])
{
    std::size_t length = 0;
    while (length < sizeof field && field[length] != '\0')
        ++length;
    return std::string(field, length);
}

// What one run reports, in the chosen form: text lines on standard output and
// errors on standard error, only errors, or one JSON object on standard output
// with the error texts in "message".
class InfoReport {
public:
    explicit InfoReport(OutputMode mode) : mode_(mode) {}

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

    void readout(const ControllerReadout& readout)
    {
        if (!readout.versionReceived) {
            versionFailure_ = failureName(readout.versionFailure);
            return;
        }
        const FirmwareVersionInfo& info = readout.version;
        char version[8];
        std::snprintf(version, sizeof version, "%X.%02X", unsigned(info.major), unsigned(info.minor));
        firmware_.emplace();
        firmware_->addString("version", version)
            .addNumber("versionMajor", info.major)
            .addNumber("versionMinor", info.minor)
            .addString("buildDate", text16(info.buildDate))
            .addString("buildTime", text16(info.buildTime));
        if (mode_.human()) {
            std::printf("Version: %s\n", version);
            std::printf("Build date: %s\n", visibleField(info.buildDate).c_str());
            std::printf("Build time: %s\n", visibleField(info.buildTime).c_str());
        }
        if (readout.configurationReceived) {
            wheel_ = readout.wheelSensitivity();
            if (mode_.human())
                std::printf("Wheel sensitivity: %u\n", unsigned(*wheel_));
        }
        std::fflush(stdout);
    }

    void warn(const std::string& text)
    {
        warnings_.push_back(text);
        if (mode_.human())
            std::fprintf(stderr, "%s\n", text.c_str());
    }

    // Ends the run with an error; the usage text follows a usage error in the
    // text forms.
    int fail(int exitCode, const std::string& message, const char* usage = nullptr)
    {
        if (mode_.json) {
            print(false, exitCode, &message);
        } else {
            std::fprintf(stderr, "%s\n", message.c_str());
            if (usage)
                std::fputs(usage, stderr);
        }
        return exitCode;
    }

    int succeed()
    {
        if (mode_.json)
            print(true, kExitSuccess, nullptr);
        return kExitSuccess;
    }

private:
    void print(bool ok, int exitCode, const std::string* message)
    {
        JsonObject object;
        object.addBool("ok", ok).addNumber("exitCode", exitCode);
        message ? object.addString("message", *message) : object.addNull("message");
        object.addNumber("controllerCount", controllerCount_);
        controller_ ? object.addObject("controller", *controller_) : object.addNull("controller");
        firmware_ ? object.addObject("firmware", *firmware_) : object.addNull("firmware");
        versionFailure_ ? object.addString("versionFailure", versionFailure_) : object.addNull("versionFailure");
        wheel_ ? object.addNumber("wheelSensitivity", *wheel_) : object.addNull("wheelSensitivity");
        object.addStringArray("warnings", warnings_);
        printJson(object);
    }

    OutputMode mode_;
    int64_t controllerCount_ = 0;
    std::optional<JsonObject> controller_;
    std::optional<JsonObject> firmware_;
    const char* versionFailure_ = nullptr;
    std::optional<uint8_t> wheel_;
    std::vector<std::string> warnings_;
};

int infoMain(std::span<char* const> args)
{
    std::string error;
    const std::optional<ParsedArgs> parsed = parseArgs(args, kOptions, error);
    if (!parsed) {
        OutputMode mode;
        mode.json = wordsAskForJson(args);
        return InfoReport(mode).fail(kExitUsage, "tarvfw info: " + error, kUsage);
    }
    if (parsed->has("help")) {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    InfoReport report(outputModeOf(*parsed));
    if (!parsed->positional().empty())
        return report.fail(kExitUsage, "tarvfw info: unexpected argument '" + parsed->positional()[0] + "'", kUsage);

    RunBackends::OpenFailure openFailure = RunBackends::OpenFailure::None;
    const std::unique_ptr<RunBackends> run = RunBackends::open(*parsed, error, openFailure);
    if (!run) {
        if (openFailure == RunBackends::OpenFailure::BadScenario)
            return report.fail(kExitUsage, "tarvfw info: " + error, kUsage);
        return report.fail(kExitFailed, "tarvfw info: " + error);
    }
    const platform::Backends& backends = run->backends();
    if (!backends.deviceTree || !backends.settings || !backends.hidPort || !backends.sync)
        return report.fail(kExitFailed, "tarvfw info: this system offers no way to reach a controller");

    const SingleController found = findSingleController(*backends.deviceTree, *backends.settings);
    report.controller(found);
    if (found.result == ControllerLookup::NoController)
        return report.fail(kExitNoController, kNoController);
    if (found.result == ControllerLookup::SeveralControllers)
        return report.fail(kExitNoController, kSeveralControllers);

    const ControllerReadout readout = readControllerInfo(*backends.sync, *backends.hidPort, found.devicePath.c_str());
    report.readout(readout);
    if (!readout.versionReceived)
        return report.fail(kExitFailed,
                           readout.versionFailure == QueryFailure::OpenFailed ? kOpenFailed : kVersionFailed);
    if (readout.configurationAsked && !readout.configurationReceived) {
        // The dialog in expert mode only logs a warning; otherwise the
        // controller's firmware counts as unknown.
        if (!parsed->has("expert"))
            return report.fail(kExitFailed, kConfigurationFailed);
        report.warn(kConfigurationFailed);
    }
    return report.succeed();
}

const Command kInfo{"info", "info [--simulate=SCENARIO] [--expert] [--json | --quiet]",
                    "firmware version, build stamp and wheel sensitivity of the controller", infoMain};
const CommandRegistration kRegistration(kInfo);

} // namespace
} // namespace tarv::cli
