/*
 * Maps a device path to a pipe bridge for the simulation's controller with that path, and runs the
 * win32 port through it. bridgeFor starts each controller's bridge on first use, under the mutex,
 * so later opens and claims reuse it. open goes through the bridge so that it waits for its
 * session; claim only takes the pipe path.
 */
#include "sim/win32/bridged_hid_port.h"

#include <string>

#include "sim/sim_hid_port.h"

namespace tarv::sim {

Result<PipeBridge*> BridgedHidPort::bridgeFor(const char* path)
{
    Result<std::shared_ptr<VirtualController>> controller = usableController(simulation_, path);
    if (!controller)
        return std::move(controller).error();
    PipeBridge* bridge;
    {
        std::lock_guard lock(mutex_);
        // operator[] inserts an empty slot on the first lookup; a failed start leaves it null, so
        // the next call tries again.
        std::unique_ptr<PipeBridge>& slot = bridges_[controller->get()];
        if (!slot)
            slot = PipeBridge::start(*controller);
        bridge = slot.get();
    }
    if (!bridge)
        return Error(ErrorKind::Io, std::string(path) + ": the controller's pipe bridge did not start");
    return bridge;
}

platform::OpenedDevice BridgedHidPort::open(const char* path)
{
    Result<PipeBridge*> bridge = bridgeFor(path);
    if (!bridge)
        return std::move(bridge).error();
    return (*bridge)->open(port_);
}

Result<platform::DeviceClaim> BridgedHidPort::claim(const char* path)
{
    Result<PipeBridge*> bridge = bridgeFor(path);
    if (!bridge)
        return std::move(bridge).error();
    return port_.claim((*bridge)->pipePath().c_str());
}

} // namespace tarv::sim
