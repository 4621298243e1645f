// The platform backends of a simulated process: the product's sync backend
// and the simulator's HID port (device tree, settings and removal join here
// as their sim backends exist). Owns the simulation and the backends.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/backends.h"
#include "platform/device_tree_discovery.h"
#include "sim/memory_settings_store.h"
#include "sim/sim_device_notifications.h"
#include "sim/sim_device_removal.h"
#include "sim/sim_device_tree.h"
#include "sim/sim_hid_port.h"
#include "sim/simulation.h"

namespace tarv::sim {

class SimBackends {
public:
    // An error when the scenario text is bad (see Simulation::create).
    static Result<std::unique_ptr<SimBackends>> create(std::string_view scenarioText);
    ~SimBackends();

    // Pointers into this object; valid while it lives.
    const platform::Backends& backends() const { return backends_; }
    Simulation& simulation() { return *simulation_; }
    SimDeviceTree& deviceTree() { return *deviceTree_; }
    // Discovery over the device tree, as the Windows backend runs it.
    platform::ControllerDiscovery& discovery() { return *discovery_; }
    MemorySettingsStore& settings() { return *settings_; }
    SimDeviceRemoval& removal() { return *removal_; }
    SimDeviceNotifications& notifications() { return *notifications_; }

private:
    explicit SimBackends(std::unique_ptr<Simulation> simulation);

    std::unique_ptr<Simulation> simulation_;
    std::unique_ptr<SimHidPort> hidPort_;
    std::unique_ptr<SimDeviceTree> deviceTree_;
    std::unique_ptr<platform::DeviceTreeDiscovery> discovery_;
    std::unique_ptr<MemorySettingsStore> settings_;
    std::unique_ptr<SimDeviceRemoval> removal_;
    std::unique_ptr<SimDeviceNotifications> notifications_;
    platform::Backends backends_;
};

} // namespace tarv::sim
