// This machine's backends on Windows: kernel sync objects, overlapped HID
// I/O, controller discovery over the SetupAPI/configuration-manager device
// tree, the registry and the
// class installer.
#include "platform/system_backends.h"

#include "platform/device_tree_discovery.h"
#include "platform/win32/message_pump_notifications.h"
#include "platform/win32/win32_device_removal.h"
#include "platform/win32/win32_device_tree.h"
#include "platform/win32/win32_hid_port.h"
#include "platform/win32/win32_settings_store.h"
#include "platform/win32/win32_sync.h"

namespace tarv::platform {
namespace {

class Win32SystemBackends final : public SystemBackends {
public:
    Win32SystemBackends()
    {
        backends_.sync = &win32Sync();
        backends_.hidPort = &hidPort_;
        backends_.discovery = &discovery_;
        backends_.settings = &win32SettingsStore();
        backends_.removal = &win32DeviceRemoval();
        backends_.notifications = &notifications_;
    }

    const Backends& backends() const override { return backends_; }

private:
    Win32HidPort hidPort_;
    DeviceTreeDiscovery discovery_{win32DeviceTree()};
    MessagePumpNotifications notifications_;
    Backends backends_;
};

} // namespace

Result<std::unique_ptr<SystemBackends>> createSystemBackends()
{
    return std::unique_ptr<SystemBackends>(std::make_unique<Win32SystemBackends>());
}

} // namespace tarv::platform
