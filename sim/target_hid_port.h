// The HID port through which this build's own port code meets a simulation:
// natively the sim port; in the Windows build the win32 HID port over one
// pipe bridge per controller, so that the overlapped I/O of the product runs
// against the virtual controller.
#pragma once

#include <memory>

#include "platform/hid_port.h"
#include "sim/simulation.h"

namespace tarv::sim {

std::unique_ptr<platform::HidPort> makeTargetHidPort(Simulation& simulation);
// What makeTargetHidPort gives, for reports: "sim HID port" or "win32 HID port over the pipe bridge".
const char* targetHidPortName();

} // namespace tarv::sim
