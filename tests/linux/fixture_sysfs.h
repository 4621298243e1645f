// A sysfs and /dev tree in a temporary folder, laid out as the kernel lays
// out USB devices with audio and HID interfaces: enough for the sysfs device
// tree to scan, navigate and probe without a real device. Removed with the
// object.
//
//   sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2/1-1.2:1.2/0003:3F5D:0300.0001/hidraw/hidraw3
//   sys/devices/.../1-1.2/1-1.2:1.0/sound/card1/pcmC1D0p
//   sys/bus/usb/devices/<name> and sys/class/sound/card<N>: links into it
//   dev/hidraw3: a plain file standing in for the node
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarv::test {

class FixtureSysfs {
public:
    // A root hub usb1 with an external hub 1-1 on its port 1.
    FixtureSysfs();
    ~FixtureSysfs();
    FixtureSysfs(const FixtureSysfs&) = delete;
    FixtureSysfs& operator=(const FixtureSysfs&) = delete;

    std::string sysfsRoot() const { return (root_ / "sys").string(); }
    std::string devRoot() const { return (root_ / "dev").string(); }

    // A USB device named for its port ("1-1.2": port 2 of hub 1-1); its hub
    // must exist. An empty serial leaves the attribute out; version is its
    // bcdDevice.
    void addUsbDevice(const std::string& name, uint16_t vendor, uint16_t product,
                      const std::string& serial, uint16_t version = 0x0100);
    // Interface number of a device configuration 1: "1-1.2:1.<number>".
    std::string addInterface(const std::string& device, unsigned number);
    // An ALSA card on an interface, with a playback and/or a capture PCM.
    void addSoundCard(const std::string& usbInterface, unsigned card, bool playback, bool capture);
    // An ALSA card on a PCI device (on-board audio).
    void addPciSoundCard(unsigned card);
    // The HID device on an interface with its hidraw node; the HID device is
    // named after the USB device's identity.
    void addHidraw(const std::string& usbInterface, unsigned hidraw);
    // The device and all below it go, with their links and nodes.
    void unplug(const std::string& device);

    // Plugs a controller in the layout of kinds 0300 and 0202: the audio
    // control interface 0 with the card, audio streaming 1, HID interface 2.
    void plugHidController(const std::string& port, uint16_t product, const std::string& serial,
                           unsigned card, unsigned hidraw);
    // The boot identity: an 08BB:2702 audio device and its 3F5D:0100
    // companion on the same hub.
    void plugBootController(const std::string& audioPort, const std::string& companionPort,
                            const std::string& companionSerial, unsigned card);

    std::string hidrawNode(unsigned hidraw) const;

private:
    std::filesystem::path deviceDirectory(const std::string& name) const;
    void link(const std::filesystem::path& at, const std::filesystem::path& target);
    void removeDanglingLinks(const std::filesystem::path& directory);

    std::filesystem::path root_;
    std::filesystem::path devices_;   // .../0000:00:14.0
    unsigned nextHidNumber_ = 1;
    std::vector<std::pair<std::string, unsigned>> hidrawOwners_;  // device, hidraw number
};

} // namespace tarv::test
