#include "platform/linux/linux_system_backends.h"

#include <cstdlib>

#include "platform/linux/dev_node_notifications.h"
#include "platform/linux/hidraw_port.h"
#include "platform/linux/sysfs_controller_discovery.h"
#include "platform/settings_store.h"
#include "platform/sync.h"

namespace tarv::platform {
namespace {

// The driver's registry key exists only on Windows: every key is missing, so
// the device registry starts with no records from settings.
class NoDriverSettings final : public SettingsStore {
public:
    std::unique_ptr<SettingsKey> openUserKey(const char*) override { return nullptr; }
};

class LinuxSystemBackends final : public SystemBackends {
public:
    explicit LinuxSystemBackends(LinuxBackendOptions options)
    {
        SysfsDiscoveryOptions discoveryOptions;
        discoveryOptions.sysfsRoot = options.sysfsRoot;
        discoveryOptions.devRoot = options.devRoot;
        discoveryOptions.openNode = options.openProbeNode;
        discovery_ = std::make_unique<SysfsControllerDiscovery>(std::move(discoveryOptions));

        // The device operations open the hidraw node that discovery handed
        // out, only while it still belongs to the interface it was found on.
        HidrawPortOptions portOptions;
        portOptions.openNode = options.openReportNode;
        portOptions.resolveNode = [discovery = discovery_.get()](const char* path) {
            return discovery->currentNode(path);
        };
        hidPort_ = std::make_unique<HidrawPort>(std::move(portOptions));

        backends_.sync = &posixSync();
        backends_.hidPort = hidPort_.get();
        backends_.discovery = discovery_.get();
        backends_.settings = &settings_;
        backends_.removal = nullptr;  // nothing to remove on Linux (see the header)
        notifications_ = createDevNodeNotifications(options.devRoot);
        backends_.notifications = notifications_.get();
    }

    const Backends& backends() const override { return backends_; }

private:
    std::unique_ptr<SysfsControllerDiscovery> discovery_;
    std::unique_ptr<HidrawPort> hidPort_;
    NoDriverSettings settings_;
    std::unique_ptr<DeviceNotifications> notifications_;
    Backends backends_;
};

} // namespace

std::unique_ptr<SystemBackends> createLinuxSystemBackends(LinuxBackendOptions options)
{
    return std::make_unique<LinuxSystemBackends>(std::move(options));
}

Result<std::unique_ptr<SystemBackends>> createSystemBackends()
{
    LinuxBackendOptions options;
    // Where sysfs and the device nodes are, when not at their usual places
    // (a tree prepared for a test, a chroot that mounts them elsewhere).
    if (const char* sysfs = std::getenv("TARV_SYSFS_ROOT"); sysfs && *sysfs)
        options.sysfsRoot = sysfs;
    if (const char* dev = std::getenv("TARV_DEV_ROOT"); dev && *dev)
        options.devRoot = dev;
    return createLinuxSystemBackends(std::move(options));
}

} // namespace tarv::platform
