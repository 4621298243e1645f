/*
 * Picks one present PID 0300 record from a DeviceRegistry and classifies the outcome as a
 * ControllerLookup. The registry overload walks the records once, collecting candidates and other
 * kinds, counting matches and keeping the first. The backend overload builds a registry that scans
 * once under IdleScanTimer, runs the first overload, then adds unidentified controllers when none
 * was found, or, for SharedSerial, every device that carries the serial.
 */
#include "devices/find_single_controller.h"

namespace tarv {
namespace {

// A timer that is never due: the registry scans once at construction only.
class IdleScanTimer : public ScanTimer {
public:
    // A nonzero id makes the start count as successful; onTick is dropped, so no scan follows the
    // first.
    Id start(uint32_t, std::function<void()>) override { return 1; }
    void stop(Id) override {}
};

} // namespace

SingleController findSingleController(const DeviceRegistry& registry, const std::optional<std::string>& serialNumber)
{
    SingleController found;
    std::size_t matching = 0;
    for (std::size_t i = 0; i < registry.recordCount(); ++i) {
        const DeviceRegistry::DeviceInfo* info = registry.record(i);
        if ((info->flags & DeviceRegistry::Present) == 0)
            continue;
        // Unspecified records go into neither list.
        if (info->kind != DeviceKind::Pid0300) {
            if (info->kind != DeviceKind::Unspecified)
                found.otherKinds.push_back({info->serialNumber, info->devicePath ? info->devicePath : "", info->kind});
            continue;
        }
        ++found.count;
        found.candidates.push_back({info->serialNumber, info->devicePath ? info->devicePath : "", info->kind});
        // A record with another serial number stays a candidate but is no match.
        if (serialNumber && info->serialNumber != *serialNumber)
            continue;
        // Set for any matching record; cleared below unless the result is SharedSerial.
        if (info->controllers >= 2)
            found.sharedSerial = info->serialNumber;
        // Only the first match fills the fields; a second makes the result SeveralControllers.
        if (++matching == 1) {
            found.serialNumber = info->serialNumber;
            found.devicePath = info->devicePath ? info->devicePath : "";
            found.audioInterfacePath = info->audioInterfacePath ? info->audioInterfacePath : "";
        }
    }
    // SharedSerial is tested before Found. Example: a serial is asked for and two PID 0300 records
    // are present, neither with it: matching 0, count 2, so NoSuchSerial; with no serial asked
    // for, matching is 2, so SeveralControllers.
    found.result = matching == 1 && !found.sharedSerial.empty() ? ControllerLookup::SharedSerial
                   : matching == 1                                ? ControllerLookup::Found
                   : matching > 1                                 ? ControllerLookup::SeveralControllers
                   : serialNumber && found.count > 0 ? ControllerLookup::NoSuchSerial
                                                      : ControllerLookup::NoController;
    // The fields are kept only for Found.
    if (found.result != ControllerLookup::Found)
        found.serialNumber.clear(), found.devicePath.clear(), found.audioInterfacePath.clear();
    if (found.result != ControllerLookup::SharedSerial)
        found.sharedSerial.clear();
    return found;
}

SingleController findSingleController(platform::ControllerDiscovery& discovery, platform::SettingsStore& settings,
                                      const std::optional<std::string>& serialNumber)
{
    IdleScanTimer timer;
    // The constructor performs the scan; found holds string copies, so nothing points into the
    // registry once it is destroyed.
    const DeviceRegistry registry(discovery, settings, timer);
    SingleController found = findSingleController(registry, serialNumber);
    if (found.result == ControllerLookup::NoController)
        found.unidentified = findUnidentifiedControllers(discovery);
    if (found.result == ControllerLookup::SharedSerial) {
        // The record keeps one path; each device is named by looking again.
        for (const ControllerIdentity& identity : identifyPresentControllers(discovery)) {
            if (controllersWithSerial({identity}, found.sharedSerial) == 0)
                continue;
            bool named = false;
            // Skips a device path that an earlier identity already added.
            for (const ControllerCandidate& device : found.sharing)
                named = named || device.devicePath == identity.devicePath;
            if (!named)
                found.sharing.push_back({identity.serialNumber, identity.devicePath, identity.kind});
        }
    }
    return found;
}

} // namespace tarv
