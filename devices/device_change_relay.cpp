/*
 * Runs a thread that calls raise() for each notification the source reports, checking every
 * kStopCheckMs whether the destructor asked it to stop.
 */
#include "devices/device_change_relay.h"

#include <utility>

namespace tarv {

DeviceChangeRelay::DeviceChangeRelay(platform::DeviceNotifications& notifications, std::function<void()> raise)
    : notifications_(notifications), raise_(std::move(raise)), thread_([this] { run(); })
{
}

DeviceChangeRelay::~DeviceChangeRelay()
{
    stopping_.store(true);
    thread_.join();
}

void DeviceChangeRelay::run()
{
    while (!stopping_.load())
        if (notifications_.wait(kStopCheckMs) && !stopping_.load())
            raise_();
}

} // namespace tarv
