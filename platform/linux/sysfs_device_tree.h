// Device tree over Linux sysfs, shaped like the Windows device tree so that
// controller identification runs unchanged:
//
// - the audio interfaces are the ALSA cards whose device is a USB interface;
//   a card with a playback PCM has an active render alias;
// - device nodes are the USB devices, their interfaces (children of the USB
//   device, before the devices on a hub's ports) and the HID devices below an
//   interface, with Windows-style instance identifiers:
//     USB\VID_3F5D&PID_0300\<serial>            USB device
//     USB\VID_3F5D&PID_0300&MI_02\1-1.2:1.2     its interface 2
//     HID\VID_3F5D&PID_0300&MI_02\1-1.2:1.2     the HID device on it
//   The instance part of the HID device is the sysfs name of its USB
//   interface, so the HID interface path built from it
//   (\\?\HID#VID_3F5D&PID_0300&MI_02#1-1.2:1.2#{4D1E55B2-...}) leads back
//   to the interface and from there to its hidraw node, whatever number the
//   node has after a reconnection.
// - the serial-number string is read through the hidraw node (the device's
//   unique string; the USB device's serial attribute on kernels without that
//   request) and handed out as UTF-16.
//
// The sysfs and /dev roots are parameters, so tests run on a tree in a
// temporary folder.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device_tree.h"
#include "platform/linux/diagnostics.h"
#include "platform/linux/hidraw_port.h"

namespace tarv::platform {

// open(node, O_RDWR | O_CLOEXEC): the probe that reads the serial number.
int openHidrawProbe(const char* node);

struct SysfsDeviceTreeOptions {
    std::string sysfsRoot = "/sys";
    std::string devRoot = "/dev";
    OpenNodeFunction openNode;   // default: openHidrawProbe
    DiagnosticSink report;       // default: stderrOncePerMessage()
};

class SysfsDeviceTree final : public DeviceTree {
public:
    explicit SysfsDeviceTree(SysfsDeviceTreeOptions options = {});

    std::unique_ptr<AudioInterfaceSet> presentAudioInterfaces() override;
    bool parent(DeviceNode node, DeviceNode& result) override;
    bool firstChild(DeviceNode node, DeviceNode& result) override;
    bool nextSibling(DeviceNode node, DeviceNode& result) override;
    bool instanceId(DeviceNode node, std::string& id) override;
    // A refused permission is reported to the diagnostic sink.
    std::unique_ptr<HidProbe> openHidInterface(const char* path) override;
    // The hidraw node, as hidrawNodeForPath finds it.
    std::string systemNodeName(const char* path) override { return hidrawNodeForPath(path); }

    // The hidraw node (under the /dev root) of the present HID interface that
    // a HID interface path names; empty when the path is not of that form,
    // names no present interface, or the device there has another VID or PID.
    std::string hidrawNodeForPath(const char* path) const;

private:
    DeviceNode nodeFor(const std::string& directory);
    bool directoryOf(DeviceNode node, std::string& directory) const;
    std::string usbInterfaceForPath(const char* path) const;

    SysfsDeviceTreeOptions options_;
    // Device nodes are numbers for sysfs directories, handed out once per
    // directory and kept, so a node stays the same across scans.
    mutable std::mutex mutex_;
    std::vector<std::string> directories_;
    std::map<std::string, DeviceNode> nodes_;
};

// UTF-8 to UTF-16 units into a buffer of 128: at most 127 units, then a NUL.
// Bytes that are not valid UTF-8 become U+FFFD.
void utf8ToSerialUnits(const std::string& text, uint16_t (&units)[128]);

} // namespace tarv::platform
