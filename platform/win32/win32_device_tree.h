// The device tree of the running system: SetupAPI for the audio interfaces,
// the configuration manager for device nodes, hid.dll for serial numbers.
#pragma once

#include "platform/device_tree.h"

namespace tarv::platform {

// A process-wide instance.
DeviceTree& win32DeviceTree();

} // namespace tarv::platform
