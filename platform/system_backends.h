// The backends of the machine the process runs on: its sync primitives, its
// HID devices, device tree, driver settings and device removal. One set per
// process, made at start-up by the front end that does not simulate.
#pragma once

#include <memory>
#include <string>

#include "platform/backends.h"

namespace tarv::platform {

class SystemBackends {
public:
    virtual ~SystemBackends() = default;
    // Pointers into this object (or to process-wide instances); valid while it lives.
    virtual const Backends& backends() const = 0;
};

// Null with error set when this machine's backends cannot be had.
std::unique_ptr<SystemBackends> createSystemBackends(std::string& error);

} // namespace tarv::platform
