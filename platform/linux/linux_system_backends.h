// The real backends of a process on Linux: POSIX sync, hidraw report port,
// sysfs controller discovery, device notifications from the device-node folder. Linux has no audio driver of the controller's own, hence
// no driver settings (an empty settings store) and no device node to remove
// after an upload (no removal backend; see below).
#pragma once

#include <memory>
#include <string>

#include "platform/linux/hidraw_port.h"
#include "platform/system_backends.h"

namespace tarv::platform {

struct LinuxBackendOptions {
    std::string sysfsRoot = "/sys";
    std::string devRoot = "/dev";
    OpenNodeFunction openReportNode;  // default: openHidrawNode (the report port)
    OpenNodeFunction openProbeNode;   // default: openHidrawProbe (the serial-number probe)
};

// Never fails: a machine without USB, sound cards or hidraw nodes simply
// shows no controllers.
//
// Backends::removal is null. The controller's audio device is class
// compliant on Linux: the kernel binds its driver afresh on every
// connection and keeps nothing that a removal would have to clear. Callers
// that would remove the audio device after an upload skip that step when
// removal is null (say "nothing to remove on Linux").
std::unique_ptr<SystemBackends> createLinuxSystemBackends(LinuxBackendOptions options);

} // namespace tarv::platform
