// The link-independent helpers; the device link itself is in
// sim_link_posix.cpp or sim_link_win32.cpp.
#include "sim_link.h"

#include "sim/scenario.h"
#include "sim/target_hid_port.h"
#include "result_value.h"

namespace tarv::sim::test {

const char* targetLinkName() { return targetHidPortName(); }

std::unique_ptr<platform::HidPort> makeTargetPort(Simulation& simulation)
{
    return makeTargetHidPort(simulation);
}

// Test failures are reported with ADD_FAILURE, so the calling test goes on with a null controller.
// Bridged, for one, then records that it has no bridge.
std::shared_ptr<VirtualController> makeController(const std::string& scenarioEntry)
{
    Result<Scenario> scenario = parseScenario(scenarioEntry);
    // The entry must parse to exactly one controller; any other count is reported as a bad
    // scenario.
    if (!scenario || scenario->controllers.size() != 1) {
        ADD_FAILURE() << "bad scenario " << scenarioEntry << ": " << (scenario ? "not one controller" : scenario.error().text());
        return nullptr;
    }
    std::string error;
    // The controller is created with the current clock time as its start.
    auto controller = valueOrError(VirtualController::create(scenario->controllers[0], VirtualController::Clock::now()), error);
    if (!controller)
        ADD_FAILURE() << "cannot create " << scenarioEntry << ": " << error;
    return controller;
}

} // namespace tarv::sim::test
