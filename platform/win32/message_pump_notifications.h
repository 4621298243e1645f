// Device notifications for a loop on Windows that has no message loop of its
// own (tarvfw): its waits dispatch the thread's messages, so the device
// registry's message-only window gets the system's notifications (and
// broadcasts to the thread's windows don't wait on it).
#pragma once

#include "platform/device_notifications.h"

namespace tarv::platform {

class MessagePumpNotifications final : public DeviceNotifications {
public:
    // Dispatches the messages that arrive within timeoutMs; always false,
    // as the window has told the registry already.
    bool wait(uint32_t timeoutMs) override;
};

} // namespace tarv::platform
