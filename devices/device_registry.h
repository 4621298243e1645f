// The list of TARV controllers the system knows of. A controller is known by
// its serial number: its record, once made, stays for the registry's life at
// a fixed address and only changes between present and absent. Every scan
// identifies the present audio interfaces and tells the event handlers about
// each change.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>

#include "core/vector.h"
#include "devices/device_change_scans.h"
#include "devices/device_kind.h"
#include "devices/scan_timer.h"

namespace tarv::platform {
class ControllerDiscovery;
class SettingsStore;
class MessageWindow;
} // namespace tarv::platform

namespace tarv {

struct ControllerIdentity;

class DeviceRegistry {
public:
    // Bit of DeviceInfo::flags: the controller is connected.
    static constexpr uint32_t Present = 2;
    // previousFlags of the first call for a record that has just been added.
    static constexpr uint32_t RecordAdded = 0xFFFFFFFFu;
    static constexpr uint32_t kScanPeriodMs = 5000;

    // One controller record. Plain data, copied bytewise; the two strings are
    // strdup copies owned by the registry (released with free).
    struct DeviceInfo {
        char* devicePath;          // HID path (kinds 2, 3) or PID 0100 instance id (kind 1); null until found
        char* audioInterfacePath;  // null until found
        std::size_t index;
        DeviceKind kind;
        uint32_t flags;            // Present or 0
        uint32_t savedFlags;       // scratch of scan and replay
        char serialNumber[16];     // NUL-terminated, at most 15 characters
        // Controllers the last scan that found this one found with its serial
        // number (1; 0 before any scan found it): 2 or more cannot be told
        // apart, and count as several controllers.
        uint32_t controllers;
    };

    class EventHandlerIf {
    public:
        virtual ~EventHandlerIf() = default;
        // After info->flags took a new value; previousFlags is the old value,
        // or RecordAdded (while info->flags reads 0) for a record just added.
        // previousFlags equal to info->flags: a present record's controllers
        // changed.
        virtual void onDeviceEvent(const DeviceInfo* info, uint32_t previousFlags) = 0;
    };

    // Loads the driver settings, scans once, starts the scan timer (period
    // kScanPeriodMs) and, on Windows, makes the message-only window, which
    // passes the system's device notifications to onDeviceChange. The
    // arguments must outlive the registry. Call on the thread on which the
    // timer ticks.
    DeviceRegistry(platform::ControllerDiscovery& discovery, platform::SettingsStore& settings, ScanTimer& timer);
    virtual ~DeviceRegistry();

    DeviceRegistry(const DeviceRegistry&) = delete;
    DeviceRegistry& operator=(const DeviceRegistry&) = delete;

    // One scan: every audio interface identified, arrivals and new records
    // reported, then departures. Holds the registry's lock throughout.
    void scan();
    // A scan of this thread has begun and not yet ended (a handler's modal
    // loop runs inside it).
    bool scanInProgress() const { return scanDepth_ != 0; }

    // The system says that devices came or went: a scan follows shortly,
    // one for a burst of such calls (DeviceChangeScans). On the registry's
    // thread; the front end's loop calls it for notifications that don't
    // come through the message-only window.
    void onDeviceChange() { changeScans_.onDeviceChange(); }

    // Appends the handler and replays every record to it alone (as if each
    // had just been added, plus the present call for present records).
    void addEventHandler(EventHandlerIf* handler);
    // Removes the first registration of handler, if any.
    void removeEventHandler(EventHandlerIf* handler);

    // Timer ticks skip the scan until resumeScanning. Both may be called from
    // any thread; the timer itself keeps running on its own thread.
    void suspendScanning();
    void resumeScanning();
    bool scanningSuspended() const { return scanTimerId.load() == 0; }

    // Records in the order they were added; pointers stay valid for the
    // registry's life. Read them on the registry's thread.
    std::size_t recordCount() const;
    const DeviceInfo* record(std::size_t position) const;

    // Appends a new present record and announces it. Nothing is added when
    // a copy or the list can't grow.
    void addDevice(const char* devicePath, const char* audioInterfacePath, const char* serialNumber,
                   DeviceKind kind, uint32_t controllers = 1);

private:
    void readDriverSettings();
    void onScanTimer();
    void matchController(const ControllerIdentity& identity, uint32_t controllers);
    void notifyHandlers(const DeviceInfo* info, uint32_t previousFlags);

    platform::ControllerDiscovery& discovery_;
    platform::SettingsStore& settings_;
    ScanTimer& timer_;

    // Each record is allocated on its own so that it never moves.
    Vector<DeviceInfo*> records;
    std::recursive_mutex mutex;
    std::unique_ptr<platform::MessageWindow> window;
    Vector<EventHandlerIf*> handlers;
    // The timer that drives scans (started at construction); 0 while suspended.
    std::atomic<ScanTimer::Id> scanTimerId{0};
    ScanTimer::Id startupTimerId_ = 0;
    int scanDepth_ = 0;
    DeviceChangeScans changeScans_;
};

// Records are copied bytewise (by the registry and by the driver settings loader).
static_assert(std::is_trivially_copyable_v<DeviceRegistry::DeviceInfo>);

} // namespace tarv
