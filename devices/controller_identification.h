// Deciding whether an audio interface belongs to a TARV controller: under
// which USB identity it was found, the controller's serial number, and the
// path the device operations open to talk to it. Stateless free functions
// over the device tree seam.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devices/device_kind.h"
#include "platform/device_tree.h"

namespace tarv {

// Longest instance identifier and derived HID path the identification uses.
inline constexpr std::size_t kMaxInstanceIdLength = 255;
inline constexpr std::size_t kMaxDevicePathLength = 255;
// Longest serial number a registry record holds; longer ones are skipped.
inline constexpr std::size_t kMaxSerialNumberLength = 15;

struct ControllerIdentity {
    DeviceKind kind = DeviceKind::Unspecified;
    std::string serialNumber;       // 1 to 15 characters
    std::string devicePath;         // HID interface path; kind Pid2702: the PID 0100 sibling's instance id
    std::string audioInterfacePath; // exactly as the system reports it
};

// The two identities that carry a HID channel on interface 2.
enum class HidVariant { Pid0202, Pid0300 };

// A controller that identification passes over for its serial number: its
// HID interface is there and opens, but its serial-number string cannot be
// read, or holds no serial number a controller is known by (fewer than 5
// digits, capital letters and spaces before any other character).
struct UnidentifiedController {
    DeviceKind kind = DeviceKind::Pid0300;   // Pid0300 or Pid0202
    std::string devicePath;                  // its HID interface path
    bool stringRead = false;                 // false: the string could not be read at all
};

// The present controllers that identification passes over for their serial
// number, in the order of the audio interfaces. Nothing else changes: the
// registry still knows no such controller.
std::vector<UnidentifiedController> findUnidentifiedControllers(platform::DeviceTree& tree);

// Identifies audio interface number index of the set. False (a skip) when it
// isn't a controller or a step fails; result is then unspecified.
bool identifyController(platform::DeviceTree& tree, platform::AudioInterfaceSet& set,
                        uint32_t index, ControllerIdentity& result);

// Every audio interface of the tree identified, in the order of the set:
// what one scan finds (a controller reached through two interfaces is there
// twice, with one devicePath).
std::vector<ControllerIdentity> identifyPresentControllers(platform::DeviceTree& tree);

// How many controllers (distinct device paths) of identities carry the
// serial number of identity (letter case ignored): 2 or more cannot be told
// apart by it.
uint32_t controllersWithSerial(const std::vector<ControllerIdentity>& identities, const std::string& serialNumber);

// The path of the HID interface 2 below the USB device that is a child of
// parent: \\?\HID#VID_3F5D&PID_xxxx&MI_02#<instance>#{4D1E55B2-F16F-11CF-88CB-001111000030}.
// False when there is none or the path would exceed 255 characters.
bool findHidInterfacePath(platform::DeviceTree& tree, platform::DeviceNode parent,
                          HidVariant variant, std::string& path);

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

// Containment test ignoring case; an empty text contains nothing.
bool containsIgnoringCase(const std::string& text, const char* pattern);

} // namespace tarv
