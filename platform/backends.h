// The platform services one process uses, chosen once at start-up (real
// backends, or the virtual controllers of a simulation) and handed down.
// None is owned here.
#pragma once

namespace tarv::platform {

class Sync;
class HidPort;
class ControllerDiscovery;
class SettingsStore;
class DeviceRemoval;
class DeviceNotifications;

struct Backends {
    Sync* sync = nullptr;
    HidPort* hidPort = nullptr;
    ControllerDiscovery* discovery = nullptr;
    SettingsStore* settings = nullptr;
    DeviceRemoval* removal = nullptr;
    // Null where the system can't tell: the periodic scan alone finds changes.
    DeviceNotifications* notifications = nullptr;
};

} // namespace tarv::platform
