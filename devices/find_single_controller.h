// Finding "the one controller" for the command-line tool's commands that
// talk to a controller: the PID 0300 controllers present after a scan, or
// the one among them with a given serial number.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "devices/controller_identification.h"
#include "devices/device_registry.h"

namespace tarv::platform {
class ControllerDiscovery;
class SettingsStore;
} // namespace tarv::platform

namespace tarv {

// NoSuchSerial: a serial number was asked for and no present controller has it.
// SharedSerial: the one controller (or the one asked for) shares its serial
// number with another present controller; none of them can be told apart.
enum class ControllerLookup { Found, NoController, SeveralControllers, NoSuchSerial, SharedSerial };

struct ControllerCandidate {
    std::string serialNumber;
    std::string devicePath;
    DeviceKind kind = DeviceKind::Pid0300;
};

struct SingleController {
    ControllerLookup result = ControllerLookup::NoController;
    std::size_t count = 0;          // PID 0300 controllers present
    std::string serialNumber;       // set when Found
    std::string devicePath;         // the HID path the operations open
    std::string audioInterfacePath;
    // Every present PID 0300 controller, in the registry's order: the
    // choice offered when the lookup found none or several.
    std::vector<ControllerCandidate> candidates;
    // Present controllers of the other kinds (boot mode, other product id),
    // which cannot be updated as they are.
    std::vector<ControllerCandidate> otherKinds;
    // With no controller found over the backends: the controllers there
    // whose serial number cannot be read or used, or whose HID device the
    // system refuses this user, which no scan identifies.
    std::vector<UnidentifiedController> unidentified;
    // SharedSerial: the serial number and, looked up over the backends,
    // every device that carries it.
    std::string sharedSerial;
    std::vector<ControllerCandidate> sharing;
};

// Among the registry's records: the one present record of kind Pid0300, or
// when serialNumber is given the one with exactly that serial number
// (SeveralControllers when two records have it; SharedSerial when the one
// record stands for several controllers).
SingleController findSingleController(const DeviceRegistry& registry,
                                      const std::optional<std::string>& serialNumber = std::nullopt);

// Builds a registry over the two backends (one scan, no timer ticks) and
// looks among its records; when it finds no controller, also for those
// whose serial number cannot be read.
SingleController findSingleController(platform::ControllerDiscovery& discovery, platform::SettingsStore& settings,
                                      const std::optional<std::string>& serialNumber = std::nullopt);

} // namespace tarv
