/*
 * Seeds a fresh in-memory store from every controller of the simulation, present or not. The
 * driver key is created even when no controller has a registry index.
 */
#include "sim/sim_settings_store.h"

#include "sim/simulation.h"
#include "sim/virtual_controller.h"

namespace tarv::sim {
namespace {

constexpr const char* kDriverKey = "Software\\ZYM\\DIREVUZ";

uint32_t typeOf(ControllerKind kind)
{
    switch (kind) {
    case ControllerKind::Pid2702: return 1;
    case ControllerKind::Pid0202: return 2;
    case ControllerKind::Pid0300: return 3;
    }
    // A kind outside the switch maps to 0.
    return 0;
}

} // namespace

std::unique_ptr<MemorySettingsStore> makeSimSettingsStore(const Simulation& simulation)
{
    auto store = std::make_unique<MemorySettingsStore>();
    store->createKey(kDriverKey);
    for (const std::shared_ptr<VirtualController>& controller : simulation.controllers()) {
        const ControllerSpec& controllerSpec = controller->controllerSpec();
        // Controllers without registry= leave no trace in the store.
        if (!controllerSpec.registryIndex)
            continue;
        // E.g. registry index 2 gives the subkey Device2 below the driver key.
        const std::string key = std::string(kDriverKey) + "\\Device" + std::to_string(*controllerSpec.registryIndex);
        store->setString(key, "SerialNumber", controllerSpec.serial);
        store->setDword(key, "Type", typeOf(controllerSpec.kind));
    }
    return store;
}

} // namespace tarv::sim
