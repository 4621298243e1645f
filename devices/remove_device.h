// Removing a present device node (the controller's audio device, class
// "MEDIA") through its class installer, so that the system installs its
// driver afresh on the next connection.
#pragma once

#include <cstdint>

namespace tarv::platform {
class DeviceRemoval;
}

namespace tarv {

enum class RemoveResult : uint32_t {
    Removed = 0,
    NotAdministrator = 2,
    SystemTooOld = 3,       // the version can't be read, or its major is below 5
    SystemTooNew = 4,       // version 6.2 or later
    ClassNotFound = 16,     // the name isn't exactly one setup class
    EnumerationFailed = 17,
    NotFound = 18,          // no present device of the class has that id
    RemovalFailed = 20,
};

// Removes the first present device of the class whose instance id equals
// instanceId ignoring case (null: the first device of the class).
RemoveResult removeDevice(platform::DeviceRemoval& removal, const char* className,
                          const char* instanceId);

// "Removed", "NotAdministrator", ... for logs and messages.
const char* removeResultName(RemoveResult result);

} // namespace tarv
