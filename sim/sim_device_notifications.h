// The device notifications of a simulation, as the system would raise them:
// each plug, unplug, added controller and removed audio device
// (Simulation::raiseDeviceChange), and the presence changes that happen by
// themselves (the plug= and unplug= times of a scenario, unplug-after=),
// which it notices within kPresenceCheckMs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/device_notifications.h"

namespace tarv::sim {

class Simulation;

class SimDeviceNotifications final : public platform::DeviceNotifications {
public:
    static constexpr uint32_t kPresenceCheckMs = 10;

    explicit SimDeviceNotifications(Simulation& simulation);

    bool wait(uint32_t timeoutMs) override;

private:
    std::vector<std::string> presentSerials() const;

    Simulation& simulation_;
    uint64_t seen_;
    std::vector<std::string> present_;
};

} // namespace tarv::sim
