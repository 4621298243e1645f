// The link-independent helpers; the device link itself is in
// sim_link_posix.cpp or sim_link_win32.cpp.
#include "sim_link.h"

#include "sim/scenario.h"
#include "sim/target_hid_port.h"

namespace tarv::sim::test {

const char* targetLinkName() { return targetHidPortName(); }

std::unique_ptr<platform::HidPort> makeTargetPort(Simulation& simulation)
{
    return makeTargetHidPort(simulation);
}

std::shared_ptr<VirtualController> makeController(const std::string& scenarioEntry)
{
    Scenario scenario;
    std::string error;
    if (!parseScenario(scenarioEntry, scenario, error) || scenario.controllers.size() != 1) {
        ADD_FAILURE() << "bad scenario " << scenarioEntry << ": " << error;
        return nullptr;
    }
    auto controller = VirtualController::create(scenario.controllers[0], VirtualController::Clock::now(), error);
    if (!controller)
        ADD_FAILURE() << "cannot create " << scenarioEntry << ": " << error;
    return controller;
}

} // namespace tarv::sim::test
