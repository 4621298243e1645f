/*
 * Reports device changes of a simulation: wait returns true once the simulation's change counter
 * moves or the list of present serials differs from the last snapshot, and then takes a new
 * snapshot. The first snapshot is taken at construction.
 */
#include "sim/sim_device_notifications.h"

#include <algorithm>
#include <chrono>

#include "sim/simulation.h"

namespace tarv::sim {

SimDeviceNotifications::SimDeviceNotifications(Simulation& simulation)
    : simulation_(simulation), seen_(simulation.deviceChanges()), present_(presentSerials())
{
}

std::vector<std::string> SimDeviceNotifications::presentSerials() const
{
    std::vector<std::string> serials;
    for (const auto& controller : simulation_.presentControllers())
        serials.push_back(controller->scenarioSerial());
    return serials;
}

bool SimDeviceNotifications::wait(uint32_t timeoutMs)
{
    using Clock = Simulation::Clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Slices of at most kPresenceCheckMs catch presence changes that move no counter.
        const Clock::time_point step =
            std::min(deadline, Clock::now() + std::chrono::milliseconds(kPresenceCheckMs));
        const uint64_t changes = simulation_.waitForDeviceChange(seen_, step);
        std::vector<std::string> present = presentSerials();
        if (changes != seen_ || present != present_) {
            seen_ = changes;
            present_ = std::move(present);
            return true;
        }
        // False only after a slice reaching the deadline found nothing new.
        if (Clock::now() >= deadline)
            return false;
    }
}

} // namespace tarv::sim
