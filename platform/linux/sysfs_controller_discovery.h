// Controller discovery over Linux sysfs, as Linux presents the devices:
//
// - a controller's audio device is an ALSA card (class/sound/cardN) whose
//   device is an interface of a USB device; only a card with a playback PCM
//   counts (one the system can play on);
// - the USB device's idVendor and idProduct are its identity, bcdDevice its
//   version;
// - its HID device is the hidraw node of the HID device on the USB device's
//   interface 2, handed out as /dev/hidrawN; the serial-number string is the
//   node's unique string (the USB device's serial attribute on kernels
//   without that request), as UTF-16;
// - a companion (boot identity) is a USB device of the companion's identity
//   on the same hub; its serial attribute is the serial number and its folder
//   in /sys/bus/usb/devices its name;
// - the audio device's name is the card's folder in /sys/class/sound;
// - a hidraw node the user may not open (EACCES, EPERM) leaves the
//   controller in state AccessDenied, its refusal naming the node and the
//   udev rule.
//
// The sysfs and /dev roots are parameters, so tests run on a tree in a
// temporary folder.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/controller_discovery.h"
#include "platform/linux/diagnostics.h"
#include "platform/linux/hidraw_port.h"

namespace tarv::platform {

// open(node, O_RDWR | O_CLOEXEC): the probe that reads the serial number.
int openHidrawProbe(const char* node);

struct SysfsDiscoveryOptions {
    std::string sysfsRoot = "/sys";
    std::string devRoot = "/dev";
    OpenNodeFunction openNode;   // default: openHidrawProbe
};

class SysfsControllerDiscovery final : public ControllerDiscovery {
public:
    explicit SysfsControllerDiscovery(SysfsDiscoveryOptions options = {});

    // A hidraw node this user may not open gives a controller in state
    // AccessDenied, with permissionDeniedMessage(node) as its refusal.
    std::vector<FoundController> presentControllers(std::span<const SoughtIdentity> sought) override;
    // The node itself, as currentNode finds it.
    std::string systemNodeName(const char* hidDevice) override { return currentNode(hidDevice); }

    // The hidraw node a HID device handed out by a scan names, while that
    // node still belongs to the USB interface the scan found it on (after an
    // unplug the number may go to another device); empty otherwise.
    std::string currentNode(const char* hidDevice) const;

private:
    bool reachCompanion(const std::filesystem::path& usbDevice, UsbId companion, FoundController& controller) const;
    bool reachHidDevice(const std::filesystem::path& usbDevice, FoundController& controller);

    SysfsDiscoveryOptions options_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> interfaceOfNode_;  // hidraw node -> its USB interface folder
};

// UTF-8 to UTF-16 units into a buffer of 128: at most 127 units, then a NUL.
// Bytes that are not valid UTF-8 become U+FFFD.
void utf8ToSerialUnits(const std::string& text, uint16_t (&units)[128]);

} // namespace tarv::platform
