// A running simulation: the virtual controllers of one scenario, their
// presence over time and the lookups the sim backends need.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/scenario.h"
#include "sim/virtual_controller.h"

namespace tarv::sim {

class Simulation {
public:
    using Clock = VirtualController::Clock;

    // Parses the text and builds every controller. An error on bad input (a
    // scenario error, an image that cannot be built or loaded, a file of the
    // scenario that cannot be read or written).
    static Result<std::unique_ptr<Simulation>> create(std::string_view scenarioText);
    static Result<std::unique_ptr<Simulation>> create(const Scenario& scenario);

    // The start of the simulation: plug= and unplug= times count from here.
    Clock::time_point startTime() const { return start_; }
    double elapsedSeconds() const;

    // Every controller of the scenario, present or not, in scenario order.
    std::vector<std::shared_ptr<VirtualController>> controllers() const;
    // The controllers present now, in scenario order.
    std::vector<std::shared_ptr<VirtualController>> presentControllers() const;
    // By scenario serial (exact), present or not; null when none.
    std::shared_ptr<VirtualController> controller(std::string_view serial) const;
    // The present controller whose devicePath() equals path ignoring case; null when none.
    std::shared_ptr<VirtualController> findByPath(std::string_view path) const;

    // Adds a controller while the simulation runs (plugged at once unless its
    // controllerSpec says plug=). An error on a bad controllerSpec or a duplicate serial.
    Result<void> addController(const ControllerSpec& controllerSpec);
    // Thread-safe plug and unplug by scenario serial; false when there is no such controller.
    bool plug(std::string_view serial);
    bool unplug(std::string_view serial);

    // Device notifications, as the system raises them: plug, unplug and
    // addController raise one each (so does whoever changes the device tree
    // otherwise, through raiseDeviceChange). The count of those raised so far.
    void raiseDeviceChange();
    uint64_t deviceChanges() const;
    // Waits until the count differs from seen, or until deadline; gives the count.
    uint64_t waitForDeviceChange(uint64_t seen, Clock::time_point deadline) const;

    // Where hosts left the recordings of replaying controllers, one line
    // each; empty when every replay went to its end.
    std::string replayVerdict() const;
    // Every controller's keepMemories; the first error, after all were tried.
    Result<void> keepMemories();

private:
    Simulation();

    const Clock::time_point start_;
    mutable std::mutex mutex_;   // guards controllers_ (the controllers guard themselves)
    std::vector<std::shared_ptr<VirtualController>> controllers_;
    uint64_t deviceChanges_ = 0;                  // guarded by mutex_
    mutable std::condition_variable deviceChanged_;
};

} // namespace tarv::sim
