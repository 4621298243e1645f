// The platform services one process uses, chosen once at start-up (real
// backends, or the virtual controllers of a simulation) and handed down.
// None is owned here.
#pragma once

namespace tarv::platform {

class Sync;
class HidPort;
class DeviceTree;
class SettingsStore;
class DeviceRemoval;

struct Backends {
    Sync* sync = nullptr;
    HidPort* hidPort = nullptr;
    DeviceTree* deviceTree = nullptr;
    SettingsStore* settings = nullptr;
    DeviceRemoval* removal = nullptr;
};

} // namespace tarv::platform
