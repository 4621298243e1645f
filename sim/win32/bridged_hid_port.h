// Windows build: the HID port of a simulation through the real win32 port.
// Opening a present controller's device path opens, with Win32HidPort, the
// pipe of that controller's bridge (started at its first open), so that the
// device operations run their overlapped I/O against the virtual controller.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/win32/win32_hid_port.h"
#include "sim/simulation.h"
#include "sim/win32/pipe_bridge.h"

namespace tarv::sim {

class BridgedHidPort final : public platform::HidPort {
public:
    explicit BridgedHidPort(Simulation& simulation) : simulation_(simulation) {}

    // NotFound when no present controller has this device path
    // (case-insensitive); the win32 port's error when its pipe cannot be opened.
    platform::OpenedDevice open(const char* path) override;
    // The win32 port's claim on the controller's pipe.
    Result<platform::DeviceClaim> claim(const char* path) override;

private:
    Result<PipeBridge*> bridgeFor(const char* path);
    Simulation& simulation_;
    platform::Win32HidPort port_;
    std::mutex mutex_;   // guards bridges_ (operations open from their worker threads)
    std::map<const VirtualController*, std::unique_ptr<PipeBridge>> bridges_;
};

} // namespace tarv::sim
