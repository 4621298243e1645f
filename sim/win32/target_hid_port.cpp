/*
 * On Windows the target HID port is the bridged one, which keeps the given simulation by
 * reference.
 */
#include "sim/target_hid_port.h"

#include "sim/win32/bridged_hid_port.h"

namespace tarv::sim {

std::unique_ptr<platform::HidPort> makeTargetHidPort(Simulation& simulation)
{
    return std::make_unique<BridgedHidPort>(simulation);
}

const char* targetHidPortName() { return "win32 HID port over the pipe bridge"; }

} // namespace tarv::sim
