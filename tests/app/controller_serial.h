// Gives a virtual controller another serial number, as an upload that wrote
// one would: its HID interface reports it from the next scan on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/virtual_controller.h"

namespace tarv::testing {

inline void writeSerialNumber(sim::VirtualController& controller, const std::string& serial)
{
    // A USB string descriptor: length, type 3, UTF-16 units.
    std::vector<uint8_t> descriptor{uint8_t(2 + 2 * serial.size()), 3};
    for (char c : serial) {
        descriptor.push_back(uint8_t(c));
        descriptor.push_back(0);
    }
    controller.writeTusbMemory(sim::kSerialDescriptorAddress, descriptor);
}

} // namespace tarv::testing
