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
        return kNoControllerText;
    case ControllerLookup::SeveralControllers:
        // (A serial number names one controller: the registry keeps one record per serial number.)
        return std::string(kSeveralControllersText) + " Choose one with --device SERIAL:" + candidateLines(found);
    case ControllerLookup::NoSuchSerial:
        return "No connected TARV controller has the serial number " + visibleText(*device) +
               ". Connected:" + candidateLines(found);
    }
    return kNoControllerText;
}

} // namespace tarv::cli
