// Scans the device registry soon after the system says that devices came or
// went, so that a controller shows up (or goes) at once instead of at the
// next periodic scan, which stays as the fallback.
//
// One plug raises several notifications (the HID interface, each audio
// interface); they become one scan: the first arms a scan kSettleMs later
// and those that follow before it runs are folded into it. The armed scan
// doesn't run while scanning is suspended (an upload runs) nor inside
// another scan (a handler's modal loop dispatching the timer): it is put
// off by kRetryMs until it may run, so a change seen meanwhile is still
// scanned for soon after.
#pragma once

#include <cstdint>

#include "devices/scan_timer.h"

namespace tarv {

class DeviceRegistry;

class DeviceChangeScans {
public:
    static constexpr uint32_t kSettleMs = 50;
    static constexpr uint32_t kRetryMs = 250;

    // Both must outlive this object; timer ticks on the registry's thread.
    DeviceChangeScans(DeviceRegistry& registry, ScanTimer& timer);
    ~DeviceChangeScans();

    DeviceChangeScans(const DeviceChangeScans&) = delete;
    DeviceChangeScans& operator=(const DeviceChangeScans&) = delete;

    // A device arrival or removal notification; on the registry's thread.
    void onDeviceChange();

    // A scan is armed and hasn't run yet.
    bool scanPending() const { return armed_ != 0; }

private:
    void arm(uint32_t delayMs);
    void onDue();

    DeviceRegistry& registry_;
    ScanTimer& timer_;
    ScanTimer::Id armed_ = 0;
};

} // namespace tarv
