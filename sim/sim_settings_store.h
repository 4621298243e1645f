// The driver settings of a simulation: for every controller of the scenario
// with registry=N, a subkey "DeviceN" of Software\ZYM\DIREVUZ holding its
// serial number ("SerialNumber", REG_SZ) and its kind ("Type", REG_DWORD:
// 3 for 0300, 2 for 0202, 1 for 2702).
#pragma once

#include <memory>

#include "sim/memory_settings_store.h"

namespace tarv::sim {

class Simulation;

std::unique_ptr<MemorySettingsStore> makeSimSettingsStore(const Simulation& simulation);

} // namespace tarv::sim
