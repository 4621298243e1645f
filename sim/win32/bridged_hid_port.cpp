#include "sim/win32/bridged_hid_port.h"

#include <string>

namespace tarv::sim {

platform::OpenedDevice BridgedHidPort::open(const char* path)
{
    if (!path)
        return Error(ErrorKind::NotFound, "no device path");
    std::shared_ptr<VirtualController> controller = simulation_.findByPath(path);
    if (!controller)
        return Error(ErrorKind::NotFound, std::string(path) + ": no such controller");
    PipeBridge* bridge;
    {
        std::lock_guard lock(mutex_);
        std::unique_ptr<PipeBridge>& slot = bridges_[controller.get()];
        if (!slot)
            slot = PipeBridge::start(controller);
        bridge = slot.get();
    }
    if (!bridge)
        return Error(ErrorKind::Io, std::string(path) + ": the controller's pipe bridge did not start");
    return bridge->open(port_);
}

} // namespace tarv::sim
