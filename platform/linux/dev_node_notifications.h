// Device notifications on Linux from inotify on the device-node folder:
// a hidraw node created or deleted, or its permissions changed, and an ALSA
// card's control node (snd/controlC*) created or deleted.
//
// Why the nodes and not the kernel's uevents: a controller can be used only
// once udev has granted the user access to its hidraw node (the uaccess tag
// of the udev rule). The kernel announces the device before that; a scan
// then would find the node but not open it, and nothing would announce the
// moment it becomes usable. That moment is an attribute change of the node,
// which inotify reports; it needs no privileges and no library.
#pragma once

#include <memory>
#include <string>

#include "platform/device_notifications.h"

namespace tarv::platform {

// Null when inotify can't watch devRoot (the caller then relies on the
// periodic scan).
std::unique_ptr<DeviceNotifications> createDevNodeNotifications(const std::string& devRoot = "/dev");

} // namespace tarv::platform
