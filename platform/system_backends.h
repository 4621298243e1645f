// The backends of the machine the process runs on: its sync primitives, its
// HID devices, device tree, driver settings and device removal. One set per
// process, made at start-up by the front end that does not simulate.
#pragma once

#include <memory>

#include "core/result.h"
#include "platform/backends.h"

namespace tarv::platform {

class SystemBackends {
public:
    virtual ~SystemBackends() = default;
    // Pointers into this object (or to process-wide instances); valid while it lives.
    virtual const Backends& backends() const = 0;
};

// An error when this machine's backends cannot be had. What the system
// refuses them later (a device node the user may not open) is part of their
// answers: a discovered controller's state, an open's error.
Result<std::unique_ptr<SystemBackends>> createSystemBackends();

} // namespace tarv::platform
