/*
 * Gives each DeviceKind a fixed name for display and logs.
 */
#include "devices/device_kind.h"

namespace tarv {

const char* deviceKindName(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::Unspecified: return "Unspecified";
    case DeviceKind::Pid2702: return "Pid2702";
    case DeviceKind::Pid0202: return "Pid0202";
    case DeviceKind::Pid0300: return "Pid0300";
    }
    // This is reached by a value that no case names, such as DeviceKind(7).
    return "Unknown";
}

} // namespace tarv
