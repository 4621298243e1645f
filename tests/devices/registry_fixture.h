// A device registry over discovery in a fixture tree, in-memory driver settings and a
// loop timer on a clock the test advances.
#pragma once

#include <cstdint>
#include <memory>

#include "devices/device_registry.h"
#include "devices/fixture_tree.h"
#include "devices/scan_timer.h"
#include "platform/device_tree_discovery.h"
#include "sim/memory_settings_store.h"

namespace tarv::test {

inline constexpr const char* kDriverKey = "Software\\ZYM\\DIREVUZ";

struct RegistryFixture {
    FixtureTree tree;
    platform::DeviceTreeDiscovery discovery{tree};
    sim::MemorySettingsStore settings;
    uint64_t nowMs = 0;
    LoopScanTimer timer{[this] { return nowMs; }};
    std::unique_ptr<DeviceRegistry> registry;

    DeviceRegistry& make()
    {
        registry = std::make_unique<DeviceRegistry>(discovery, settings, timer);
        return *registry;
    }

    // A driver settings subkey with a serial number and a type.
    void addSetting(const std::string& subkey, const std::string& serial, uint32_t type)
    {
        const std::string key = std::string(kDriverKey) + "\\" + subkey;
        settings.setString(key, "SerialNumber", serial);
        settings.setDword(key, "Type", type);
    }

    // Advances the clock and runs the timers that came due.
    void advance(uint64_t ms)
    {
        nowMs += ms;
        timer.runDue();
    }
};

} // namespace tarv::test
