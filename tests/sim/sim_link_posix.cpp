// The native link: the sim port itself.
#include "sim_link.h"

#include "sim/sim_hid_port.h"

namespace tarv::sim::test {

std::unique_ptr<platform::HidDevice> openTargetDevice(const std::shared_ptr<VirtualController>& controller)
{
    return openSimDevice(controller);
}

bool targetLinkIsSimPort() { return true; }

} // namespace tarv::sim::test
