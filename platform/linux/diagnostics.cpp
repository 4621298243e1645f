/*
 * Builds the permission-refusal text and tells which errno values mean a node exists but this user
 * may not open it.
 */
#include "platform/linux/diagnostics.h"

#include <cerrno>

namespace tarv::platform {

std::string permissionDeniedMessage(const std::string& node)
{
    return "permission denied on " + node + ": install the udev rule 70-tarv.rules (packaging/udev/), or run as root";
}

bool isPermissionError(int error)
{
    return error == EACCES || error == EPERM;
}

} // namespace tarv::platform
