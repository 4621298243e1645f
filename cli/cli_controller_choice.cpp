#include "cli/cli_controller_choice.h"

#include "cli/cli_output.h"

namespace tarv::cli {
namespace {

std::string candidateLines(const SingleController& found)
{
    std::string lines;
    for (const ControllerCandidate& candidate : found.candidates)
        lines += "\n  " + visibleText(candidate.serialNumber) + "  " + visibleText(candidate.devicePath);
    return lines;
}

// Controllers seen in a state the tool cannot update, and what to do.
std::string otherKindLines(const SingleController& found)
{
    std::string lines;
    for (const ControllerCandidate& other : found.otherKinds) {
        const std::string serial = visibleText(other.serialNumber);
        if (other.kind == DeviceKind::Pid2702)
            lines += "\n  " + serial +
                     " is in boot mode (USB PID 2702), where it cannot be updated: reconnect it so that it starts "
                     "its firmware.";
        else
            lines += "\n  " + serial + " is connected as USB PID 0202: only a controller that shows as USB PID "
                     "0300 can be updated.";
    }
    for (const UnidentifiedController& unknown : found.unidentified)
        lines += std::string("\n  A controller (USB PID ") + (unknown.kind == DeviceKind::Pid0202 ? "0202" : "0300") +
                 ") at " + visibleText(unknown.devicePath) + " " +
                 (unknown.stringRead ? "has no serial number the tool can use" : "does not give its serial number") +
                 ", so it cannot be updated: reconnect it; if it stays so, its serial number is damaged and "
                 "the controller needs service.";
    return lines;
}

} // namespace

std::optional<std::string> deviceOfWords(const ParsedArgs& parsed)
{
    return parsed.value(kDeviceOption.name);
}

std::string controllerChoiceFailure(const SingleController& found, const std::optional<std::string>& device)
{
    switch (found.result) {
    case ControllerLookup::Found:
        return "";
    case ControllerLookup::NoController:
        return kNoControllerText + otherKindLines(found);
    case ControllerLookup::SeveralControllers:
        // (A serial number names one controller: the registry keeps one record per serial number.)
        return std::string(kSeveralControllersText) + " Choose one with --device SERIAL:" + candidateLines(found);
    case ControllerLookup::SharedSerial: {
        std::string lines;
        for (const ControllerCandidate& device : found.sharing)
            lines += "\n  " + visibleText(device.serialNumber) + "  " + visibleText(device.devicePath);
        return "More than one connected TARV controller has the serial number " + visibleText(found.sharedSerial) +
               ": they cannot be told apart, and none is written to. Connect only one of them (and give it "
               "another serial number with tarvfw upload --set-serial):" + lines;
    }
    case ControllerLookup::NoSuchSerial:
        return "No connected TARV controller has the serial number " + visibleText(*device) +
               ". Connected:" + candidateLines(found);
    }
    return kNoControllerText;
}

} // namespace tarv::cli
