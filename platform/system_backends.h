// The backends of the machine the process runs on: its sync primitives, its
// HID devices, device tree, driver settings and device removal. One set per
// process, made at start-up by the front end that does not simulate.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "platform/backends.h"

namespace tarv::platform {

class SystemBackends {
public:
    virtual ~SystemBackends() = default;
    // Pointers into this object (or to process-wide instances); valid while it lives.
    virtual const Backends& backends() const = 0;
};

// Takes what the system refused the backends that their seams can only call
// a failure (a device node the user may not open), as a message for the user.
using SystemMessageSink = std::function<void(const std::string& message)>;

// An error when this machine's backends cannot be had. Messages go to report
// (by default each distinct one once to standard error).
Result<std::unique_ptr<SystemBackends>> createSystemBackends(SystemMessageSink report = {});

} // namespace tarv::platform
