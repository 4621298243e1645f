/*
 * Builds the texts and errors that tell which controller a command may talk to, and why a choice
 * fails. checkControllerChoice turns a SingleController lookup into success or an error whose text
 * gives the reason and lists controllers through candidateLines or otherKindLines. claimController
 * opens the chosen device path and maps a Busy failure to inUseText and any other failure to the
 * caller's own text. Every serial number and path passes through visibleText before it goes into a
 * message.
 */
#include "cli/cli_controller_choice.h"

#include "cli/cli_output.h"

namespace tarv::cli {
namespace {

// One line per candidate, each beginning with a line break and two spaces so the result can follow
// a sentence directly; empty when there are no candidates.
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
        // Pid2702 gets the boot-mode advice; any other kind in otherKinds is described as USB PID
        // 0202.
        if (other.kind == DeviceKind::Pid2702)
            lines += "\n  " + serial +
                     " is in boot mode (USB PID 2702), where it cannot be updated: reconnect it so that it starts "
                     "its firmware.";
        else
            lines += "\n  " + serial + " is connected as USB PID 0202: only a controller that shows as USB PID "
                     "0300 can be updated.";
    }
    // Controllers whose serial number or device could not be used follow, one sentence each.
    for (const UnidentifiedController& unknown : found.unidentified)
        lines += "\n  " + unidentifiedControllerText(unknown);
    return lines;
}

} // namespace

std::string unidentifiedControllerText(const UnidentifiedController& controller)
{
    // The text says 0202 for Pid0202 and 0300 for any other kind.
    const std::string controllerAt = std::string("A controller (USB PID ") +
                                     (controller.kind == DeviceKind::Pid0202 ? "0202" : "0300") + ") at " +
                                     visibleText(controller.devicePath) + " ";
    // Only AccessRefused carries the system's refusal text; the other reasons share one sentence,
    // StringUnusable saying the serial number is unusable and any other reason that none was
    // given.
    if (controller.reason == PassedOverReason::AccessRefused)
        return controllerAt + "may not be opened by this user, so it cannot be identified: " +
               visibleText(controller.refusal) + ".";
    return controllerAt +
           (controller.reason == PassedOverReason::StringUnusable ? "has no serial number the tool can use"
                                                                  : "does not give its serial number") +
           ", so it cannot be updated: reconnect it; if it stays so, its serial number is damaged and "
           "the controller needs service.";
}

std::string inUseText(const std::string& serialNumber)
{
    return "The controller " + visibleText(serialNumber) +
           " is in use by another program (another tarvfw, or the firmware upload dialog): nothing was done. "
           "Wait until it has finished, or close it, and run again.";
}

Result<platform::DeviceClaim> claimController(platform::HidPort& port, const SingleController& found,
                                              const char* openFailedText)
{
    // The claim is taken on the device path found, not on the serial number.
    Result<platform::DeviceClaim> claim = port.claim(found.devicePath.c_str());
    if (claim)
        return claim;
    // Only Busy gets the serial-number text; every other failure keeps its kind but replaces the
    // port's text with openFailedText.
    if (claim.error().kind() == ErrorKind::Busy)
        return Error(ErrorKind::Busy, inUseText(found.serialNumber));
    return Error(claim.error().kind(), openFailedText);
}

std::optional<std::string> deviceOfWords(const ParsedArgs& parsed)
{
    return parsed.value(Valued(kDeviceOption));
}

Result<void> checkControllerChoice(const SingleController& found, const std::optional<std::string>& device)
{
    // Found needs no text; each other case becomes an error whose kind tells none found (NotFound)
    // from not chosen (Invalid).
    switch (found.result) {
    case ControllerLookup::Found:
        return {};
    case ControllerLookup::NoController:
        // Lists controllers that are present but in a state the tool cannot update, so the user
        // learns why none counts.
        return Error(ErrorKind::NotFound, kNoControllerText + otherKindLines(found));
    case ControllerLookup::SeveralControllers:
        // (A serial number names one controller: the registry keeps one record per serial number.)
        return Error(ErrorKind::Invalid, std::string(kSeveralControllersText) + " Choose one with --device SERIAL:" +
                                             candidateLines(found));
    // Lists found.sharing rather than the candidates: those are the controllers that carry the
    // same number.
    case ControllerLookup::SharedSerial: {
        std::string lines;
        for (const ControllerCandidate& device : found.sharing)
            lines += "\n  " + visibleText(device.serialNumber) + "  " + visibleText(device.devicePath);
        return Error(ErrorKind::Invalid,
                     "More than one connected TARV controller has the serial number " +
                         visibleText(found.sharedSerial) +
                         ": they cannot be told apart, and none is written to. Connect only one of them (and give "
                         "it another serial number with tarvfw upload --set-serial):" +
                         lines);
    }
    // Reads *device, taking it that this case arises only when a serial number was asked for.
    case ControllerLookup::NoSuchSerial:
        return Error(ErrorKind::NotFound, "No connected TARV controller has the serial number " +
                                              visibleText(*device) + ". Connected:" + candidateLines(found));
    }
    // Reached only for a result outside the listed cases.
    return Error(ErrorKind::NotFound, kNoControllerText);
}

} // namespace tarv::cli
