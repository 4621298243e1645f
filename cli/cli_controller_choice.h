// Which controller a command talks to: the one connected, or with
// -d/--device SERIAL the one with that serial number. When the choice fails
// the text says why and lists the controllers there are to choose from.
#pragma once

#include <optional>
#include <string>

#include "cli/cli_args.h"
#include "core/result.h"
#include "devices/find_single_controller.h"
#include "platform/hid_port.h"
#include "update/update_texts.h"

namespace tarv::cli {

inline constexpr OptionSpec kDeviceOption{
    "device", " SERIAL", "d",
    "talk to the controller with this serial number (see tarvfw list);\nneeded when several are connected"};

// The same for the commands that also run on several controllers at once:
// given more than once, it names each of them.
inline constexpr OptionSpec kDevicesOption{
    "device", " SERIAL", "d",
    "talk to the controller with this serial number (see tarvfw list);\n"
    "needed when several are connected; give it again for several at once",
    nullptr, true};
inline constexpr OptionSpec kAllOption{"all", nullptr, nullptr,
                                       "every connected controller that can be updated, all at once"};

// No controller, and several (update/update_texts.h).
using update::kNoControllerText;
using update::kSeveralControllersText;

// What a present controller whose serial number cannot be read or used, or
// whose HID device the system refuses this user, is, and what to do about
// it: one sentence that names its device path.
std::string unidentifiedControllerText(const UnidentifiedController& controller);

// Holds the controller found for the whole run (see HidPort::claim), so
// that no other program talks to it between the run's exchanges. The
// failure is the text to end the run with: inUseText when another program
// (another tarvfw, the dialog) has it, openFailedText when it cannot be opened.
Result<platform::DeviceClaim> claimController(platform::HidPort& port, const SingleController& found,
                                              const char* openFailedText);

// "The controller TV000123 is in use by another program ...: wait ..."
std::string inUseText(const std::string& serialNumber);

// The words' --device, if given.
std::optional<std::string> deviceOfWords(const ParsedArgs& parsed);

// Why the lookup found no single controller (empty when it found one):
// kNoControllerText or kSeveralControllersText first, then the candidates, one per line, and how to choose.
std::string controllerChoiceFailure(const SingleController& found, const std::optional<std::string>& device);

} // namespace tarv::cli
