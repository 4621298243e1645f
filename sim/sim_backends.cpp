/*
 * Assembles the simulated backends around one Simulation: create turns scenario text into a
 * Simulation, and the constructor builds each simulated service on it and publishes their raw
 * pointers in backends_. Those pointers stay valid only as long as this object owns the services.
 */
#include "sim/sim_backends.h"

#include "platform/sync.h"
#include "sim/sim_settings_store.h"

namespace tarv::sim {

Result<std::unique_ptr<SimBackends>> SimBackends::create(std::string_view scenarioText)
{
    auto simulation = Simulation::create(scenarioText);
    if (!simulation)
        return std::move(simulation).error();
    return std::unique_ptr<SimBackends>(new SimBackends(std::move(simulation).value()));
}

// Members initialise in declaration order, so simulation_ and deviceTree_ must come before the
// members built from them.
SimBackends::SimBackends(std::unique_ptr<Simulation> simulation)
    : simulation_(std::move(simulation)), hidPort_(std::make_unique<SimHidPort>(*simulation_)),
      deviceTree_(std::make_unique<SimDeviceTree>(*simulation_)),
      discovery_(std::make_unique<platform::DeviceTreeDiscovery>(*deviceTree_)),
      settings_(makeSimSettingsStore(*simulation_)),
      removal_(std::make_unique<SimDeviceRemoval>(*deviceTree_)),
      notifications_(std::make_unique<SimDeviceNotifications>(*simulation_))
{
    backends_.sync = &platform::defaultSync();
    backends_.hidPort = hidPort_.get();
    backends_.discovery = discovery_.get();
    backends_.settings = settings_.get();
    backends_.removal = removal_.get();
    backends_.notifications = notifications_.get();
}

SimBackends::~SimBackends() = default;

} // namespace tarv::sim
