// Controller discovery seam: the controllers present on the system, each as
// its USB identity, the serial-number string it gives, the HID device the
// operations open, the audio device that belongs to it and its state, with
// what the system refused where it refused something the user can fix.
// Identification (devices/controller_identification.h) asks for the
// identities a controller shows under and applies the rules that are the
// same everywhere (which serial numbers count); how a backend finds the
// devices is its own business: Windows and the simulator walk a device tree
// by instance identifiers (device_tree_discovery.h), Linux reads sysfs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarv::platform {

struct UsbId {
    uint16_t vendor = 0;
    uint16_t product = 0;
    bool operator==(const UsbId&) const = default;
};

// The USB interface that carries a controller's HID channel.
inline constexpr unsigned kControllerHidInterface = 2;

// An identity a controller's audio device shows under. Without a companion
// the controller is reached through its HID interface (kControllerHidInterface
// of the same USB device), which gives the serial-number string; with one
// (the boot identity) the serial number is the companion's, a USB device of
// that identity on the same hub, and nothing is opened.
struct SoughtIdentity {
    UsbId audio;
    std::optional<UsbId> companion;
};

enum class ControllerState {
    Ready,             // reached; serialNumberString holds its string
    SerialUnreadable,  // its HID device opens, but the string cannot be read
    AccessDenied,      // the system refuses this user its HID device; refusal says why
};

struct FoundController {
    std::size_t sought = 0;           // index of the SoughtIdentity it was found under
    std::optional<uint16_t> version;  // the USB device's release number, where the system shows it
    ControllerState state = ControllerState::Ready;
    // UTF-16 units, at most 127; a companion's serial number as it stands.
    std::u16string serialNumberString;
    // What the HID port opens (the HID interface path, a /dev/hidrawN node);
    // with a companion: the companion's name on the system.
    std::string hidDevice;
    std::string audioDevice;  // the audio device's name on the system
    // AccessDenied: the system's refusal as the user reads it, with what to
    // do ("permission denied on /dev/hidraw3: install the udev rule ...").
    std::string refusal;
};

class ControllerDiscovery {
public:
    virtual ~ControllerDiscovery() = default;

    // The controllers present now, in the order of their audio devices; the
    // first sought identity an audio device shows decides. A controller
    // reached through two audio devices is there twice. Audio devices that
    // cannot play, and controllers whose HID device is missing or fails to
    // open, are left out; one whose HID device the system refuses this user
    // is there, in state AccessDenied, so that the front ends can say so.
    virtual std::vector<FoundController> presentControllers(std::span<const SoughtIdentity> sought) = 0;

    // The name under which the system's own tools show a HID device (on
    // Linux its /dev/hidrawN node); empty where the system has no other name
    // for it than the path, or the device is gone.
    virtual std::string systemNodeName(const char* hidDevice)
    {
        (void)hidDevice;
        return {};
    }
};

} // namespace tarv::platform
