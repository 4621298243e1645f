/*
 * Builds a throwaway sysfs and dev tree under a folder from mkdtemp, then grows it on request. The
 * constructor lays down a PCI host controller, root hub usb1 and hub 1-1. addUsbDevice and
 * addInterface place folders with deviceDirectory, which derives the parent folder from the port
 * name alone, and link each one under sys/bus/usb/devices. addSoundCard and addHidraw find their
 * interface by resolving that link, so the interface must be added first. hidrawOwners_ records
 * which device owns each dev/hidrawN file so that unplug can delete those files after removing the
 * device's folders and sweeping the links left dangling.
 */
#include "fixture_sysfs.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace tarv::test {

namespace fs = std::filesystem;

namespace {

// Writes the value and a newline, the way sysfs attributes read back; an existing file is
// overwritten.
void writeAttribute(const fs::path& directory, const char* name, const std::string& value)
{
    std::ofstream(directory / name) << value << '\n';
}

// A uint16_t has at most four hex digits, so the 8-byte buffer always fits: 0x05E3 gives "05e3" in
// lower case, and pattern "%02x" with interface 2 gives "02".
std::string hex4(uint16_t value, const char* pattern = "%04x")
{
    char text[8];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

} // namespace

FixtureSysfs::FixtureSysfs()
{
    // mkdtemp replaces the trailing XXXXXX in place, hence a mutable std::string and data().
    std::string pattern = (fs::temp_directory_path() / "tarv-sysfs-XXXXXX").string();
    // On failure root_ stays empty, so later calls build under a relative path and the destructor
    // removes nothing.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    root_ = pattern;
    devices_ = root_ / "sys/devices/pci0000:00/0000:00:14.0";
    fs::create_directories(devices_);
    fs::create_directories(root_ / "sys/bus/usb/devices");
    fs::create_directories(root_ / "sys/class/sound");
    fs::create_directories(root_ / "dev");
    writeAttribute(devices_, "vendor", "0x8086");  // the host controller: a PCI device

    // Hubs come before the devices on their ports, because addUsbDevice asserts that the parent
    // folder exists.
    addUsbDevice("usb1", 0x1D6B, 0x0002, "0000:00:14.0");
    addInterface("usb1", 0);
    addUsbDevice("1-1", 0x05E3, 0x0610, "");
    addInterface("1-1", 0);
}

FixtureSysfs::~FixtureSysfs()
{
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::error_code error;
    if (!root_.empty())
        fs::remove_all(root_, error);
}

// Walks the name back to its root hub: "1-1.2" splits at the last dot into deviceDirectory("1-1")
// / "1-1.2", and "1-1" becomes deviceDirectory("usb1") / "1-1", giving devices_/usb1/1-1/1-1.2.
fs::path FixtureSysfs::deviceDirectory(const std::string& name) const
{
    if (name.rfind("usb", 0) == 0)
        return devices_ / name;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        return deviceDirectory(name.substr(0, dot)) / name;
    // "1-1": port 1 of root hub usb1.
    return deviceDirectory("usb" + name.substr(0, name.find('-'))) / name;
}

void FixtureSysfs::link(const fs::path& at, const fs::path& target)
{
    // The target is made relative to the link's own folder, as kernel sysfs links are, so
    // fs::canonical resolves it inside the temporary root. Creating a link that already exists
    // throws.
    fs::create_directory_symlink(fs::relative(target, at.parent_path()), at);
}

void FixtureSysfs::addUsbDevice(const std::string& name, uint16_t vendor, uint16_t product,
                                const std::string& serial, uint16_t version)
{
    const fs::path directory = deviceDirectory(name);
    // ASSERT_TRUE returns from this void function on failure, so no folder or link is created for
    // a device without a hub.
    ASSERT_TRUE(fs::is_directory(directory.parent_path())) << "no hub for " << name;
    fs::create_directories(directory / "power");
    fs::create_directories(directory / "ep_00");  // the kernel's endpoint folder: no device
    writeAttribute(directory, "idVendor", hex4(vendor));
    writeAttribute(directory, "idProduct", hex4(product));
    writeAttribute(directory, "bcdDevice", hex4(version));
    writeAttribute(directory, "bDeviceClass", "00");
    // A missing serial file, not an empty one, is how a device without a serial looks here.
    if (!serial.empty())
        writeAttribute(directory, "serial", serial);
    link(root_ / "sys/bus/usb/devices" / name, directory);
}

std::string FixtureSysfs::addInterface(const std::string& device, unsigned number)
{
    // A root hub's interfaces take the bus number: "usb1" and 0 give "1-0:1.0"; "1-1.2" and 2 give
    // "1-1.2:1.2". The folder sits inside the device's own folder.
    const std::string name = device.rfind("usb", 0) == 0
        ? device.substr(3) + "-0:1." + std::to_string(number)
        : device + ":1." + std::to_string(number);
    const fs::path directory = deviceDirectory(device) / name;
    fs::create_directories(directory / "power");
    writeAttribute(directory, "bInterfaceNumber", hex4(uint16_t(number), "%02x"));
    writeAttribute(directory, "bInterfaceClass", "01");
    link(root_ / "sys/bus/usb/devices" / name, directory);
    return name;
}

void FixtureSysfs::addSoundCard(const std::string& usbInterface, unsigned card, bool playback, bool capture)
{
    // fs::canonical follows the bus link to the real interface folder and throws if the interface
    // was never added.
    const fs::path interfaceDirectory = fs::canonical(root_ / "sys/bus/usb/devices" / usbInterface);
    const std::string cardName = "card" + std::to_string(card);
    const fs::path directory = interfaceDirectory / "sound" / cardName;
    fs::create_directories(directory / ("controlC" + std::to_string(card)));
    if (playback)
        fs::create_directories(directory / ("pcmC" + std::to_string(card) + "D0p"));
    if (capture)
        fs::create_directories(directory / ("pcmC" + std::to_string(card) + "D0c"));
    writeAttribute(directory, "id", "TARV");
    // The card's device link points back at the interface, and the class link points at the card,
    // so both directions can be walked.
    link(directory / "device", interfaceDirectory);
    link(root_ / "sys/class/sound" / cardName, directory);
}

void FixtureSysfs::addPciSoundCard(unsigned card)
{
    // The card sits on a sibling PCI function beside the host controller and gets only a playback
    // PCM, with no control folder.
    const fs::path pci = devices_.parent_path() / "0000:00:1f.3";
    const std::string cardName = "card" + std::to_string(card);
    const fs::path directory = pci / "sound" / cardName;
    fs::create_directories(directory / ("pcmC" + std::to_string(card) + "D0p"));
    writeAttribute(pci, "vendor", "0x8086");
    link(directory / "device", pci);
    link(root_ / "sys/class/sound" / cardName, directory);
}

void FixtureSysfs::addHidraw(const std::string& usbInterface, unsigned hidraw)
{
    const fs::path interfaceDirectory = fs::canonical(root_ / "sys/bus/usb/devices" / usbInterface);
    // The USB device's IDs are read from the interface's parent folder and upper-cased, so "3f5d"
    // becomes "3F5D" in the HID folder name.
    std::ifstream vendorFile(interfaceDirectory.parent_path() / "idVendor");
    std::ifstream productFile(interfaceDirectory.parent_path() / "idProduct");
    std::string vendor, product;
    vendorFile >> vendor;
    productFile >> product;
    for (std::string* text : {&vendor, &product})
        for (char& c : *text)
            c = char(std::toupper(static_cast<unsigned char>(c)));
    char hidName[32];
    // nextHidNumber_ grows with each call, so every HID folder in one fixture gets a distinct
    // suffix.
    std::snprintf(hidName, sizeof hidName, "0003:%s:%s.%04X", vendor.c_str(), product.c_str(), nextHidNumber_++);
    const std::string node = "hidraw" + std::to_string(hidraw);
    fs::create_directories(interfaceDirectory / hidName / "hidraw" / node);
    writeAttribute(interfaceDirectory / hidName / "hidraw" / node, "dev", "243:" + std::to_string(hidraw));
    // The node is a one-byte regular file, not a device node.
    std::ofstream(root_ / "dev" / node).put('\0');
    // The owning device is the interface name up to the colon: "1-1.2:1.2" gives "1-1.2".
    const std::string device = usbInterface.substr(0, usbInterface.find(':'));
    hidrawOwners_.emplace_back(device, hidraw);
}

void FixtureSysfs::removeDanglingLinks(const fs::path& directory)
{
    std::vector<fs::path> dangling;
    // Paths are collected first and removed afterwards, because removing entries while a
    // directory_iterator runs leaves unspecified which entries it still visits.
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        std::error_code error;
        if (entry.is_symlink() && !fs::exists(entry.path(), error))
            dangling.push_back(entry.path());
    }
    for (const fs::path& path : dangling)
        fs::remove(path);
}

void FixtureSysfs::unplug(const std::string& device)
{
    // remove_all also takes devices on this one's ports, since their folders are nested inside it.
    fs::remove_all(deviceDirectory(device));
    removeDanglingLinks(root_ / "sys/bus/usb/devices");
    removeDanglingLinks(root_ / "sys/class/sound");
    // Devices on this one's ports go too ("1-1.2" takes "1-1.2.3" with it).
    for (auto it = hidrawOwners_.begin(); it != hidrawOwners_.end();) {
        // The dot in the prefix keeps "1-1.2" from matching "1-1.20" while still taking "1-1.2.3".
        if (it->first == device || it->first.rfind(device + ".", 0) == 0) {
            fs::remove(root_ / "dev" / ("hidraw" + std::to_string(it->second)));
            it = hidrawOwners_.erase(it);
        } else {
            ++it;
        }
    }
}

void FixtureSysfs::plugHidController(const std::string& port, uint16_t product, const std::string& serial,
                                     unsigned card, unsigned hidraw)
{
    // Interface 0 carries the card, interface 1 stays empty and interface 2 carries the hidraw
    // node; addInterface's returned name feeds each call directly.
    addUsbDevice(port, 0x3F5D, product, serial);
    addSoundCard(addInterface(port, 0), card, true, true);
    addInterface(port, 1);
    addHidraw(addInterface(port, 2), hidraw);
}

void FixtureSysfs::plugBootController(const std::string& audioPort, const std::string& companionPort,
                                      const std::string& companionSerial, unsigned card)
{
    // The audio device gets no serial; the companion gets only interface 0 and no hidraw node.
    addUsbDevice(audioPort, 0x08BB, 0x2702, "");
    addSoundCard(addInterface(audioPort, 0), card, true, false);
    addInterface(audioPort, 1);
    addUsbDevice(companionPort, 0x3F5D, 0x0100, companionSerial);
    addInterface(companionPort, 0);
}

std::string FixtureSysfs::hidrawNode(unsigned hidraw) const
{
    // Builds the path only; it does not check that the node exists.
    return (root_ / "dev" / ("hidraw" + std::to_string(hidraw))).string();
}

} // namespace tarv::test
