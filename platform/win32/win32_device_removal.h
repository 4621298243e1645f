// Device removal on the running system: SetupAPI's class installer.
#pragma once

#include "platform/device_removal.h"

namespace tarv::platform {

// A process-wide instance.
DeviceRemoval& win32DeviceRemoval();

} // namespace tarv::platform
