// Finding "the one controller" for the command-line tool's commands that
// talk to a controller: the PID 0300 controllers present after a scan.
#pragma once

#include <string>

#include "devices/device_registry.h"

namespace tarv::platform {
class DeviceTree;
class SettingsStore;
} // namespace tarv::platform

namespace tarv {

enum class ControllerLookup { Found, NoController, SeveralControllers };

struct SingleController {
    ControllerLookup result = ControllerLookup::NoController;
    std::size_t count = 0;          // PID 0300 controllers present
    std::string serialNumber;       // set when Found
    std::string devicePath;         // the HID path the operations open
    std::string audioInterfacePath;
};

// Among the registry's records: the one present record of kind Pid0300.
SingleController findSingleController(const DeviceRegistry& registry);

// Builds a registry over the two backends (one scan, no timer ticks) and
// looks among its records.
SingleController findSingleController(platform::DeviceTree& tree, platform::SettingsStore& settings);

} // namespace tarv
