// Under which USB identity a controller was last found.
#pragma once

#include <cstdint>

namespace tarv {

enum class DeviceKind : uint32_t {
    Unspecified = 0, // not yet found by a scan (a record from the driver settings)
    Pid2702 = 1,     // TUSB3200 boot identity; serial number from the PID 0100 sibling
    Pid0202 = 2,
    Pid0300 = 3,
};

// "Unspecified", "Pid2702", "Pid0202", "Pid0300"; "Unknown" for other values.
const char* deviceKindName(DeviceKind kind);

} // namespace tarv
