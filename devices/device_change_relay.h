// Hands the device notifications of a source that nothing delivers by itself
// (the simulator's) to raise(), from a thread of its own, until destroyed.
// raise() takes each to the registry's thread the way the system's own would
// come: the dialog sends its registry's window the system's message for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/device_notifications.h"

namespace tarv {

class DeviceChangeRelay {
public:
    // How often the thread looks whether it is to stop.
    static constexpr uint32_t kStopCheckMs = 50;

    // Both must outlive this object; raise runs on the relay's thread.
    DeviceChangeRelay(platform::DeviceNotifications& notifications, std::function<void()> raise);
    ~DeviceChangeRelay();

    DeviceChangeRelay(const DeviceChangeRelay&) = delete;
    DeviceChangeRelay& operator=(const DeviceChangeRelay&) = delete;

private:
    void run();

    platform::DeviceNotifications& notifications_;
    std::function<void()> raise_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace tarv
