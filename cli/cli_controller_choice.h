// Which controller a command talks to: the one connected, or with
// -d/--device SERIAL the one with that serial number. When the choice fails
// the text says why and lists the controllers there are to choose from.
#pragma once

#include <optional>
#include <string>

#include "cli/cli_args.h"
#include "core/joined_text.h"
#include "core/result.h"
#include "devices/find_single_controller.h"
#include "platform/hid_port.h"
#include "update/update_texts.h"

namespace tarv::cli {

inline constexpr char kDeviceHelp[] =
    "talk to the controller with this serial number (see tarvfw list);\nneeded when several are connected";
inline constexpr OptionSpec kDeviceOption{"device", " SERIAL", "d", kDeviceHelp};

// The same for the commands that also run on several controllers at once:
// given more than once, it names each of them.
inline constexpr JoinedText kDevicesHelp{kDeviceHelp, "; give it again for several at once"};
inline constexpr OptionSpec kDevicesOption{"device", " SERIAL", "d", kDevicesHelp.c_str(), nullptr, true};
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

// Whether the lookup found a single controller. When not, the error's text
// says why (kNoControllerText or kSeveralControllersText first, then the
// candidates, one per line, and how to choose); its kind is NotFound when
// none is there (or none with the serial number asked for), Invalid when
// several are and the words do not tell which.
Result<void> checkControllerChoice(const SingleController& found, const std::optional<std::string>& device);

} // namespace tarv::cli
