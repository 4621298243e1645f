// Which present devices are TARV controllers, and under which serial number:
// the identities a controller shows under and the rules for its serial
// number, the same on every system. The devices themselves come from the
// platform's controller discovery (platform/controller_discovery.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "devices/device_kind.h"
#include "platform/controller_discovery.h"

namespace tarv {

// Longest serial number a registry record holds; longer ones are skipped.
inline constexpr std::size_t kMaxSerialNumberLength = 15;

struct ControllerIdentity {
    DeviceKind kind = DeviceKind::Unspecified;
    std::string serialNumber;       // 1 to 15 characters
    std::string devicePath;         // the HID device; kind Pid2702: the PID 0100 companion's name
    std::string audioInterfacePath; // the audio device, as the system names it
};

// The identities discovery looks for, in the order in which they decide:
// the TUSB3200 boot identity 08BB:2702 with its 3F5D:0100 companion, then
// 3F5D:0202 and 3F5D:0300 with their HID interface.
std::span<const platform::SoughtIdentity> soughtControllerIdentities();
// The kind of a controller found under soughtControllerIdentities()[sought].
DeviceKind kindOfSought(std::size_t sought);

// Why identification passes a connected controller over.
enum class PassedOverReason {
    StringUnreadable,  // its HID interface opens, but the serial-number string cannot be read
    StringUnusable,    // the string holds no serial number a controller is known by
    AccessRefused,     // the system refuses this user its HID interface
};

// A controller that identification passes over for its serial number: its
// HID interface is there, but the system refuses this user to open it, or
// its serial-number string cannot be read, or holds no serial number a
// controller is known by (fewer than 5 digits, capital letters and spaces
// before any other character), or one longer than a record holds.
struct UnidentifiedController {
    DeviceKind kind = DeviceKind::Pid0300;   // Pid0300 or Pid0202
    std::string devicePath;                  // its HID device
    PassedOverReason reason = PassedOverReason::StringUnreadable;
    std::string refusal;                     // AccessRefused: the system's text, with what to do
};

// What the rules make of one found controller: its identity, or why it is
// passed over (Io: the serial-number string could not be read; Invalid: it
// holds no usable serial number; NoPermission: the system refuses this user
// its HID device, the text saying so and what to do).
Result<ControllerIdentity> identifyFoundController(const platform::FoundController& found);

// The present controllers that identification passes over for their serial
// number, in the order of the audio devices. Nothing else changes: the
// registry still knows no such controller.
std::vector<UnidentifiedController> findUnidentifiedControllers(platform::ControllerDiscovery& discovery);
// The same among controllers a discovery found for soughtControllerIdentities().
std::vector<UnidentifiedController> passedOverControllers(std::span<const platform::FoundController> present);

// Every present controller identified, in the order of the audio devices:
// what one scan finds (a controller reached through two audio devices is
// there twice, with one devicePath).
std::vector<ControllerIdentity> identifyPresentControllers(platform::ControllerDiscovery& discovery);

// How many controllers (distinct device paths) of identities carry the
// serial number of identity (letter case ignored): 2 or more cannot be told
// apart by it.
uint32_t controllersWithSerial(const std::vector<ControllerIdentity>& identities, const std::string& serialNumber);

// The serial number in a HID serial-number string: low bytes of the units up
// to a NUL, at most 127; digits, upper-case letters and spaces are kept, the
// first other character ends it; trailing spaces are dropped.
std::string convertSerialNumberString(const uint16_t (&units)[128]);

// Whether a controller whose serial-number string is serial would be found
// by identification under that very serial number (what
// convertSerialNumberString keeps unchanged, 5 characters or more): digits,
// upper-case letters and spaces, not ending in a space. Writing any other
// serial number into a controller would make it unrecognisable.
bool isIdentifiableSerialNumber(std::string_view serial);

// Why a serial number is refused that isIdentifiableSerialNumber refuses.
inline constexpr const char* kUnidentifiableSerialText =
    "The serial number must have at least 5 characters: digits, capital letters A to Z and spaces, not ending "
    "in a space. Any other would make the controller unrecognisable after the update.";

} // namespace tarv
