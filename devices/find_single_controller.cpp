#include "devices/find_single_controller.h"

namespace tarv {
namespace {

// A timer that is never due: the registry scans once at construction only.
class IdleScanTimer : public ScanTimer {
public:
    Id start(uint32_t, std::function<void()>) override { return 1; }
    void stop(Id) override {}
};

} // namespace

SingleController findSingleController(const DeviceRegistry& registry)
{
    SingleController found;
    for (std::size_t i = 0; i < registry.recordCount(); ++i) {
        const DeviceRegistry::DeviceInfo* info = registry.record(i);
        if (info->kind != DeviceKind::Pid0300 || (info->flags & DeviceRegistry::Present) == 0)
            continue;
        if (++found.count == 1) {
            found.serialNumber = info->serialNumber;
            found.devicePath = info->devicePath ? info->devicePath : "";
            found.audioInterfacePath = info->audioInterfacePath ? info->audioInterfacePath : "";
        }
    }
    found.result = found.count == 0   ? ControllerLookup::NoController
                   : found.count == 1 ? ControllerLookup::Found
                                      : ControllerLookup::SeveralControllers;
    if (found.result != ControllerLookup::Found)
        found.serialNumber.clear(), found.devicePath.clear(), found.audioInterfacePath.clear();
    return found;
}

SingleController findSingleController(platform::DeviceTree& tree, platform::SettingsStore& settings)
{
    IdleScanTimer timer;
    const DeviceRegistry registry(tree, settings, timer);
    return findSingleController(registry);
}

} // namespace tarv
