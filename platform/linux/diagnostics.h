// Messages the Linux backends give the user when the system refuses them
// something they cannot report through the seams (which only say "failed").
#pragma once

#include <functional>
#include <string>

namespace tarv::platform {

using DiagnosticSink = std::function<void(const std::string& message)>;

// The default sink: writes each distinct message once to stderr, so that a
// scan repeated every few seconds does not repeat it.
DiagnosticSink stderrOncePerMessage();

// "permission denied on /dev/hidrawN: install the udev rule 70-tarv.rules (packaging/udev/), or run as root"
std::string permissionDeniedMessage(const std::string& node);

// EACCES and EPERM: the node exists but this user may not open it.
bool isPermissionError(int error);

} // namespace tarv::platform
