#include "devices/device_change_scans.h"

#include "devices/device_registry.h"

namespace tarv {

DeviceChangeScans::DeviceChangeScans(DeviceRegistry& registry, ScanTimer& timer)
    : registry_(registry), timer_(timer)
{
}

DeviceChangeScans::~DeviceChangeScans()
{
    if (armed_ != 0)
        timer_.stop(armed_);
}

void DeviceChangeScans::onDeviceChange()
{
    if (armed_ == 0)
        arm(kSettleMs);
}

void DeviceChangeScans::arm(uint32_t delayMs)
{
    // A timer that can't be started leaves the change to the periodic scan.
    armed_ = timer_.start(delayMs, [this] { onDue(); });
}

void DeviceChangeScans::onDue()
{
    // The timer is periodic; this object wants one tick of it.
    timer_.stop(armed_);
    armed_ = 0;
    if (registry_.scanningSuspended() || registry_.scanInProgress()) {
        arm(kRetryMs);
        return;
    }
    registry_.scan();
}

} // namespace tarv
