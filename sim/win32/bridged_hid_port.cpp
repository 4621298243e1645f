#include "sim/win32/bridged_hid_port.h"

namespace tarv::sim {

std::unique_ptr<platform::HidDevice> BridgedHidPort::open(const char* path)
{
    if (!path)
        return nullptr;
    std::shared_ptr<VirtualController> controller = simulation_.findByPath(path);
    if (!controller)
        return nullptr;
    PipeBridge* bridge;
    {
        std::lock_guard lock(mutex_);
        std::unique_ptr<PipeBridge>& slot = bridges_[controller.get()];
        if (!slot)
            slot = PipeBridge::start(controller);
        bridge = slot.get();
    }
    return bridge ? bridge->open(port_) : nullptr;
}

} // namespace tarv::sim
