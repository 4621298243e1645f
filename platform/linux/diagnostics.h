// What the Linux backends tell the user when the system refuses them a
// device node: the text travels in their results (a discovered controller's
// refusal, the HID port's error), never printed here.
#pragma once

#include <string>

namespace tarv::platform {

// "permission denied on /dev/hidrawN: install the udev rule 70-tarv.rules (packaging/udev/), or run as root"
std::string permissionDeniedMessage(const std::string& node);

// EACCES and EPERM: the node exists but this user may not open it.
bool isPermissionError(int error);

} // namespace tarv::platform
