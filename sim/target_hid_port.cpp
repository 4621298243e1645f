/*
 * Gives the native build's HID port, a SimHidPort over the given simulation, and its report name.
 */
#include "sim/target_hid_port.h"

#include "sim/sim_hid_port.h"

namespace tarv::sim {

std::unique_ptr<platform::HidPort> makeTargetHidPort(Simulation& simulation)
{
    return std::make_unique<SimHidPort>(simulation);
}

const char* targetHidPortName() { return "sim HID port"; }

} // namespace tarv::sim
