// Which controller a command talks to: the one connected, or with
// -d/--device SERIAL the one with that serial number. When the choice fails
// the text says why and lists the controllers there are to choose from.
#pragma once

#include <optional>
#include <string>

#include "cli/cli_args.h"
#include "devices/find_single_controller.h"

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

// The dialog's texts for no controller and several.
inline constexpr const char* kNoControllerText = "Connect TARV controller";
inline constexpr const char* kSeveralControllersText = "Multiple TARV controllers are connected.";

// The words' --device, if given.
std::optional<std::string> deviceOfWords(const ParsedArgs& parsed);

// Why the lookup found no single controller (empty when it found one): the
// dialog's text first, then the candidates, one per line, and how to choose.
std::string controllerChoiceFailure(const SingleController& found, const std::optional<std::string>& device);

} // namespace tarv::cli
