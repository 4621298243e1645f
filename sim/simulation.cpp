/*
 * Holds the scenario's virtual controllers and a device-change counter under one mutex. create
 * parses the scenario and adds each controller in order; adding, plugging and unplugging bump the
 * counter and wake waitForDeviceChange. Queries other than the serial lookup work on a copy of the
 * list, so their per-controller calls run without the simulation's lock.
 */
#include "sim/simulation.h"

#include <cctype>

namespace tarv::sim {
namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    // tolower goes through unsigned char, so high bytes never pass as negative values; only
    // single-byte case folding applies.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

// start_ feeds elapsedSeconds and is handed to every controller created.
Simulation::Simulation() : start_(Clock::now()) {}

Result<std::unique_ptr<Simulation>> Simulation::create(std::string_view scenarioText)
{
    Result<Scenario> scenario = parseScenario(scenarioText);
    if (!scenario)
        return std::move(scenario).error();
    return create(*scenario);
}

Result<std::unique_ptr<Simulation>> Simulation::create(const Scenario& scenario)
{
    std::unique_ptr<Simulation> simulation(new Simulation());
    // Stops at the first failing controller, such as a duplicate serial, and the partly built
    // simulation is discarded.
    for (const ControllerSpec& controllerSpec : scenario.controllers)
        if (Result<void> added = simulation->addController(controllerSpec); !added)
            return std::move(added).error();
    return simulation;
}

double Simulation::elapsedSeconds() const
{
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

std::vector<std::shared_ptr<VirtualController>> Simulation::controllers() const
{
    std::lock_guard lock(mutex_);
    return controllers_;
}

std::vector<std::shared_ptr<VirtualController>> Simulation::presentControllers() const
{
    std::vector<std::shared_ptr<VirtualController>> present;
    for (auto& controller : controllers())
        if (controller->isPresent())
            present.push_back(controller);
    return present;
}

std::shared_ptr<VirtualController> Simulation::controller(std::string_view serial) const
{
    std::lock_guard lock(mutex_);
    for (auto& controller : controllers_)
        if (controller->scenarioSerial() == serial)
            return controller;
    return nullptr;
}

std::shared_ptr<VirtualController> Simulation::findByPath(std::string_view path) const
{
    for (auto& controller : presentControllers())
        if (equalIgnoringCase(controller->devicePath(), path))
            return controller;
    return nullptr;
}

Result<void> Simulation::addController(const ControllerSpec& controllerSpec)
{
    // Serials compare exactly here, while findByPath ignores case.
    if (controller(controllerSpec.serial))
        return Error(ErrorKind::Invalid, "duplicate serial number '" + controllerSpec.serial + "'");
    auto created = VirtualController::create(controllerSpec, start_);
    if (!created)
        return std::move(created).error().withContext("controller '" + controllerSpec.serial + "': ");
    {
        std::lock_guard lock(mutex_);
        controllers_.push_back(std::move(created).value());
    }
    // Each added controller counts as a device change, including those create adds.
    raiseDeviceChange();
    return {};
}

bool Simulation::plug(std::string_view serial)
{
    auto found = controller(serial);
    if (!found)
        return false;
    found->plug();
    // A change is raised even when the controller was already in that state.
    raiseDeviceChange();
    return true;
}

bool Simulation::unplug(std::string_view serial)
{
    auto found = controller(serial);
    if (!found)
        return false;
    found->unplug();
    raiseDeviceChange();
    return true;
}

void Simulation::raiseDeviceChange()
{
    {
        std::lock_guard lock(mutex_);
        ++deviceChanges_;
    }
    // Notified after the lock is released; waiters recheck the counter under the lock, so no
    // change is missed.
    deviceChanged_.notify_all();
}

uint64_t Simulation::deviceChanges() const
{
    std::lock_guard lock(mutex_);
    return deviceChanges_;
}

uint64_t Simulation::waitForDeviceChange(uint64_t seen, Clock::time_point deadline) const
{
    std::unique_lock lock(mutex_);
    // Returns the counter as it stands: equal to seen on timeout, otherwise larger, perhaps by
    // several changes.
    deviceChanged_.wait_until(lock, deadline, [&] { return deviceChanges_ != seen; });
    return deviceChanges_;
}

std::string Simulation::replayVerdict() const
{
    std::string verdict;
    for (auto& controller : controllers()) {
        const std::string one = controller->replayVerdict();
        if (!one.empty())
            verdict += (verdict.empty() ? "" : "\n") + one;
    }
    return verdict;
}

Result<void> Simulation::keepMemories()
{
    Result<void> first;
    for (auto& controller : controllers())
        if (Result<void> kept = controller->keepMemories(); !kept && first)
            first = std::move(kept);
    return first;
}

} // namespace tarv::sim
