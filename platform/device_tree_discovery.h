// Controller discovery over a Windows-shaped device tree (device_tree.h):
// the audio interfaces whose path contains a sought identity
// ("USB#VID_xxxx&PID_yyyy") and whose render alias is usable; from the
// interface's device node up to its USB device and down to the HID interface
// (HID interface path \\?\HID#VID_xxxx&PID_yyyy&MI_02#<instance>#{HID class}),
// or, for an identity with a companion, over to the hub's child whose instance
// identifier names the companion (USB\VID_xxxx&PID_yyyy\<serial>_...). The
// win32 backend runs it over SetupAPI, the simulator over its virtual trees.
#pragma once

#include <optional>
#include <string>

#include "platform/controller_discovery.h"
#include "platform/device_tree.h"

namespace tarv::platform {

// Longest instance identifier and derived HID path the walk uses.
inline constexpr std::size_t kMaxInstanceIdLength = 255;
inline constexpr std::size_t kMaxDevicePathLength = 255;

class DeviceTreeDiscovery final : public ControllerDiscovery {
public:
    // The tree must outlive the discovery.
    explicit DeviceTreeDiscovery(DeviceTree& tree) : tree_(tree) {}

    std::vector<FoundController> presentControllers(std::span<const SoughtIdentity> sought) override;
    std::string systemNodeName(const char* hidDevice) override { return tree_.systemNodeName(hidDevice); }

    // The controller behind audio interface number index of set; none when
    // the interface is unusable, shows no sought identity, or a step fails.
    std::optional<FoundController> controllerAt(AudioInterfaceSet& set, uint32_t index,
                                                std::span<const SoughtIdentity> sought);

private:
    DeviceTree& tree_;
};

// The path of the HID interface kControllerHidInterface below the USB device
// of identity id that is a child of parent:
// \\?\HID#VID_xxxx&PID_yyyy&MI_02#<instance>#{4D1E55B2-F16F-11CF-88CB-001111000030}.
// False when there is none or the path would exceed 255 characters.
bool findHidInterfacePath(DeviceTree& tree, DeviceNode parent, UsbId id, std::string& path);

// Containment test ignoring case; an empty text contains nothing.
bool containsIgnoringCase(const std::string& text, const char* pattern);

} // namespace tarv::platform
