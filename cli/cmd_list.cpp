// tarvfw list: the device registry's records after one scan (the driver
// settings' controllers and every controller found), one line each, with the
// firmware version of each connected controller that answers.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/cli_backends.h"
#include "cli/cli_controller_choice.h"
#include "cli/cli_device_records.h"
#include "cli/cli_output.h"
#include "cli/cli_passed_over.h"
#include "cli/cli_prologue.h"
#include "cli/command.h"
#include "devices/controller_identification.h"
#include "devices/device_registry.h"
#include "platform/controller_discovery.h"
#include "operations/controller_readout.h"

namespace tarv::cli {
namespace {

constexpr OptionSpec kOptions[] = {kSimulateOption, kJsonOption, kQuietOption};

constexpr JsonField kJson[] = {
    {"ok"}, {"exitCode"}, {"message"}, {"presentCount"}, {"controllers"}, {"warnings", true},
};

int listMain(std::span<char* const> args);

const Command kList{"list", nullptr, "the controllers the tool knows, connected or not",
                    "Lists the TARV controllers the tool knows after one scan: those in the audio\n"
                    "driver's settings and those connected. Under a header row, each line: index,\n"
                    "kind (controller, controller 0202, boot mode, not found yet), serial number,\n"
                    "present or absent, firmware version (connected controllers with a HID\n"
                    "interface; \"unknown\" when the controller did not answer), device (on Linux\n"
                    "the /dev/hidrawN node, elsewhere the device path).\n"
                    "A connected controller whose serial number cannot be read or used, or whose\n"
                    "device this user may not open, is listed too, with \"-\" as its index,\n"
                    "\"(unreadable)\", \"(unusable)\" or \"(inaccessible)\" as its serial number, and\n"
                    "under the list what is wrong with it and what to do.\n"
                    "An empty list (no controller connected) is not a failure: exit code 0.\n",
                    kOptions, nullptr, kJson, listMain};

const char kNoneConnected[] = "No TARV controller is connected.";

// The kind as a person reads it; the JSON keeps the identifiers (Pid0300, ...).
const char* kindText(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::Pid0300: return "controller";
    case DeviceKind::Pid0202: return "controller 0202";
    case DeviceKind::Pid2702: return "boot mode";
    case DeviceKind::Unspecified: break;
    }
    return "not found yet";
}

// Kinds 2 and 3 carry a HID interface that answers the version query; the
// boot identity (kind 1) has none.
bool hasHidInterface(const DeviceRegistry::DeviceInfo& info)
{
    return info.kind == DeviceKind::Pid0202 || info.kind == DeviceKind::Pid0300;
}

struct ListedController {
    const DeviceRegistry::DeviceInfo* info;
    std::optional<ControllerReadout> readout; // asked only of connected HID kinds
    std::string node;                          // the system's name of its device; empty when none
};

// A connected controller that no record holds: its serial number cannot be
// read or used, or the system refuses this user its device, so the registry
// passes it over (and no command can choose it).
struct UnidentifiedListed {
    UnidentifiedController controller;
    std::optional<ControllerReadout> readout;
    std::string node;
};

// What the system refused this user (a node that may not be opened), each
// text once: why such a controller has no serial number in the list.
std::vector<std::string> refusalsOf(const std::vector<UnidentifiedListed>& unidentified)
{
    std::vector<std::string> refusals;
    for (const UnidentifiedListed& entry : unidentified) {
        const std::string& refusal = entry.controller.refusal;
        if (!refusal.empty() && std::find(refusals.begin(), refusals.end(), refusal) == refusals.end())
            refusals.push_back(refusal);
    }
    return refusals;
}

std::string versionText(const std::optional<ControllerReadout>& readout)
{
    if (!readout)
        return "-";
    if (!readout->versionReceived)
        return "unknown";
    char version[8];
    std::snprintf(version, sizeof version, "%X.%02X", unsigned(readout->version.major),
                  unsigned(readout->version.minor));
    return version;
}

// The fields every listed controller ends with: its node, its firmware, and
// what is wrong with its serial number (null when nothing).
void addDeviceFields(JsonObject& object, const std::string& node, const std::optional<ControllerReadout>& readout,
                     const UnidentifiedController* unidentified)
{
    node.empty() ? object.addNull("deviceNode") : object.addString("deviceNode", node);
    if (readout && readout->versionReceived) {
        JsonObject firmware;
        firmware.addString("version", versionText(readout))
            .addNumber("versionMajor", readout->version.major)
            .addNumber("versionMinor", readout->version.minor)
            .addString("buildDate", fieldText(readout->version.buildDate))
            .addString("buildTime", fieldText(readout->version.buildTime));
        object.addObject("firmware", firmware).addNull("versionFailure");
    } else {
        object.addNull("firmware");
        readout ? object.addString("versionFailure", queryFailureName(readout->versionFailure))
                : object.addNull("versionFailure");
    }
    if (unidentified)
        addPassedOverFields(object, *unidentified);
    else
        object.addNull("serialNumberProblem").addNull("advice");
}

JsonObject listedJson(const ListedController& listed)
{
    JsonObject object = recordJson(*listed.info);
    addDeviceFields(object, listed.node, listed.readout, nullptr);
    return object;
}

JsonObject unidentifiedJson(const UnidentifiedListed& listed)
{
    JsonObject object = passedOverRecordJson(listed.controller);
    addDeviceFields(object, listed.node, listed.readout, &listed.controller);
    return object;
}

constexpr const char* kLineFormat = "%-3s%-17s%-17s%-9s%-10s%s\n";

void printHeader()
{
    std::printf(kLineFormat, "#", "KIND", "SERIAL NUMBER", "STATE", "FIRMWARE", "DEVICE");
}

void printLine(const ListedController& listed)
{
    const DeviceRegistry::DeviceInfo& info = *listed.info;
    const std::string device = !listed.node.empty() ? visibleText(listed.node)
                               : info.devicePath    ? visibleText(info.devicePath)
                                                    : std::string("-");
    std::printf(kLineFormat, std::to_string(info.index).c_str(), kindText(info.kind),
                visibleText(info.serialNumber).c_str(), isPresent(info) ? "present" : "absent",
                versionText(listed.readout).c_str(), device.c_str());
}

void printUnidentifiedLine(const UnidentifiedListed& listed)
{
    const std::string device = visibleText(listed.node.empty() ? listed.controller.devicePath : listed.node);
    const std::string serial = std::string("(") + serialNumberProblemName(listed.controller) + ")";
    std::printf(kLineFormat, "-", kindText(listed.controller.kind), serial.c_str(), "present",
                versionText(listed.readout).c_str(), device.c_str());
}

int listMain(std::span<char* const> args)
{
    int exitCode = kExitUsage;
    const std::optional<ParsedArgs> parsed = startCommand(args, kList, exitCode);
    if (!parsed)
        return exitCode;
    const OutputMode mode = outputModeOf(*parsed);

    const std::unique_ptr<RunBackends> run = openCommandBackends(kList.name, *parsed, InputFiles(), mode, exitCode);
    if (!run)
        return exitCode;
    const platform::Backends& backends = run->backends();
    if (!backends.discovery || !backends.settings)
        return reportFailure(mode, kExitFailed, std::string("tarvfw list: ") + kNoDiscoveryText);

    NoTickScanTimer timer;
    const DeviceRegistry registry(*backends.discovery, *backends.settings, timer);
    std::vector<ListedController> listed;
    std::size_t presentCount = 0;
    for (std::size_t i = 0; i < registry.recordCount(); ++i) {
        const DeviceRegistry::DeviceInfo* info = registry.record(i);
        ListedController entry{info, std::nullopt, {}};
        if (isPresent(*info)) {
            ++presentCount;
            if (hasHidInterface(*info) && info->devicePath)
                entry.node = backends.discovery->systemNodeName(info->devicePath);
            if (hasHidInterface(*info) && info->devicePath && backends.sync && backends.hidPort)
                entry.readout = readControllerInfo(*backends.sync, *backends.hidPort, info->devicePath);
        }
        listed.push_back(entry);
    }
    // Connected, but passed over by every scan: listed so that the user
    // learns of it here, as upload and info name it.
    std::vector<UnidentifiedListed> unidentified;
    for (UnidentifiedController& controller : findUnidentifiedControllers(*backends.discovery)) {
        UnidentifiedListed entry{std::move(controller), std::nullopt, {}};
        const char* path = entry.controller.devicePath.c_str();
        entry.node = backends.discovery->systemNodeName(path);
        // A device the system refuses this user is not asked: it cannot be opened.
        const bool mayOpen = entry.controller.reason != PassedOverReason::AccessRefused;
        if (mayOpen && backends.sync && backends.hidPort)
            entry.readout = readControllerInfo(*backends.sync, *backends.hidPort, path);
        ++presentCount;
        unidentified.push_back(std::move(entry));
    }

    if (const Result<void> finished = run->finish(); !finished)
        return reportFailure(mode, kExitFailed, "tarvfw: " + finished.error().text());

    // An empty list is a complete answer, not a failure: scripts that need a
    // controller read presentCount (or use info, which exits 3 without one).
    const bool noneConnected = presentCount == 0;
    if (mode.json) {
        std::vector<JsonObject> controllers;
        for (const ListedController& entry : listed)
            controllers.push_back(listedJson(entry));
        for (const UnidentifiedListed& entry : unidentified)
            controllers.push_back(unidentifiedJson(entry));
        JsonObject object;
        object.addBool("ok", true).addNumber("exitCode", kExitSuccess);
        noneConnected ? object.addString("message", kNoneConnected) : object.addNull("message");
        object.addNumber("presentCount", int64_t(presentCount)).addArray("controllers", controllers);
        // What the system refused (a node the user may not open): such a
        // controller has no serial number in the list, and this says why.
        object.addStringArray("warnings", refusalsOf(unidentified));
        printJson(object);
        return kExitSuccess;
    }
    if (mode.human()) {
        if (!listed.empty() || !unidentified.empty())
            printHeader();
        for (const ListedController& entry : listed)
            printLine(entry);
        for (const UnidentifiedListed& entry : unidentified)
            printUnidentifiedLine(entry);
        for (const UnidentifiedListed& entry : unidentified)
            std::printf("%s\n", unidentifiedControllerText(entry.controller).c_str());
        if (noneConnected)
            std::printf("%s\n", kNoneConnected);
        std::fflush(stdout);
    }
    return kExitSuccess;
}

const CommandRegistration kRegistration(kList);

} // namespace
} // namespace tarv::cli
