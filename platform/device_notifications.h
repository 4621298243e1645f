// The system's word that devices came or went, for a loop that owns a
// device registry and waits between its scans (tarvfw). The loop tells the
// registry (DeviceRegistry::onDeviceChange) when wait says so, and keeps
// the periodic scan for whatever no notification announces.
#pragma once

#include <cstdint>

namespace tarv::platform {

class DeviceNotifications {
public:
    virtual ~DeviceNotifications() = default;

    // Waits up to timeoutMs. True as soon as devices came or went (every
    // notification that has arrived by then is consumed); false at the
    // time-out. On Windows the wait dispatches the thread's messages, and
    // the notifications reach the registry through its own window: there it
    // returns false, as the registry has been told already.
    virtual bool wait(uint32_t timeoutMs) = 0;
};

} // namespace tarv::platform
