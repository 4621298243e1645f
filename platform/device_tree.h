// Device tree seam: the audio device interfaces present on the system, the
// device nodes behind them (parent, first child, next sibling, instance
// identifier), and a probe that opens a HID interface to read its
// serial-number string. Controller identification walks a tree through it;
// win32 answers with SetupAPI and the configuration manager, the simulator
// with the trees of its virtual controllers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tarv::platform {

// A device node; only meaningful to the backend that handed it out (on
// Windows a DEVINST). Valid while the device exists.
using DeviceNode = std::uint64_t;

// Flags of an interface's render alias (the SPINT_* values).
inline constexpr uint32_t kAliasActive = 1;
inline constexpr uint32_t kAliasDefault = 2;
inline constexpr uint32_t kAliasRemoved = 4;

// A snapshot of the present devices that expose audio interfaces. Interfaces
// are addressed by their member index 0, 1, 2, ...
class AudioInterfaceSet {
public:
    virtual ~AudioInterfaceSet() = default;

    // False once index is past the last interface (the end of the enumeration).
    virtual bool hasInterface(uint32_t index) = 0;

    // The interface's path exactly as the system reports it, and the device
    // node of the interface's device. False when the detail can't be read.
    virtual bool interfaceDetail(uint32_t index, std::string& path, DeviceNode& node) = 0;

    // The flags of the interface's KSCATEGORY_RENDER alias; false when the
    // interface has no render alias.
    virtual bool renderAliasFlags(uint32_t index, uint32_t& flags) = 0;
};

// An open HID interface, used only to read its serial-number string. The
// handle is closed when the probe is destroyed.
class HidProbe {
public:
    virtual ~HidProbe() = default;

    // Reads the serial-number string as UTF-16 units into a buffer that the
    // caller zeroed; NUL-terminated within the buffer on success.
    virtual bool readSerialNumberString(uint16_t (&units)[128]) = 0;
};

class DeviceTree {
public:
    virtual ~DeviceTree() = default;

    // The present devices with audio interfaces; null when the set can't be had.
    virtual std::unique_ptr<AudioInterfaceSet> presentAudioInterfaces() = 0;

    // Navigation; false when there is no such node.
    virtual bool parent(DeviceNode node, DeviceNode& result) = 0;
    virtual bool firstChild(DeviceNode node, DeviceNode& result) = 0;
    virtual bool nextSibling(DeviceNode node, DeviceNode& result) = 0;

    // The node's device instance identifier (USB\VID_xxxx&PID_yyyy\instance),
    // whatever its length; false when it can't be read. Length limits are the
    // caller's business.
    virtual bool instanceId(DeviceNode node, std::string& id) = 0;

    // Opens a HID interface path for shared read and write, without
    // overlapped I/O; null when it can't be opened.
    virtual std::unique_ptr<HidProbe> openHidInterface(const char* path) = 0;

    // The name under which the system's own tools show the device behind a
    // HID interface path (on Linux its /dev/hidrawN node); empty where the
    // path itself is that name, or the device is gone.
    virtual std::string systemNodeName(const char* path)
    {
        (void)path;
        return {};
    }
};

} // namespace tarv::platform
