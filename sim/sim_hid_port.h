// The HID report port over a simulation: opening the device path of a present
// virtual controller connects to it. Transfers complete on their events from
// a small I/O thread per open device, with the link latency of the
// controller, as real overlapped transfers do.
#pragma once

#include <memory>

#include "platform/hid_port.h"
#include "sim/simulation.h"

namespace tarv::sim {

class SimHidPort final : public platform::HidPort {
public:
    explicit SimHidPort(Simulation& simulation) : simulation_(simulation) {}
    // NotFound when no present controller has this device path
    // (case-insensitive); Busy when its memory file is another process's.
    platform::OpenedDevice open(const char* path) override;
    Result<platform::DeviceClaim> claim(const char* path) override;

private:
    Simulation& simulation_;
};

// The present controller at path that this process may use: NotFound, or
// Busy when another process holds its memory file.
Result<std::shared_ptr<VirtualController>> usableController(Simulation& simulation, const char* path);

// A device connected to one controller directly (tests that build a
// controller without a simulation).
std::unique_ptr<platform::HidDevice> openSimDevice(std::shared_ptr<VirtualController> controller);

} // namespace tarv::sim
