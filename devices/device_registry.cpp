#include "devices/device_registry.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "devices/controller_identification.h"
#include "devices/driver_settings.h"
#include "platform/controller_discovery.h"
#include "platform/message_window.h"

namespace tarv {
namespace {

// The standard library's case-insensitive comparison, portably.
bool equalsIgnoringCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
        if (*a == '\0')
            return true;
    }
}

// A heap copy released with free (what strdup gives, on both targets).
char* copyString(const char* text)
{
    const std::size_t length = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(length));
    if (copy)
        std::memcpy(copy, text, length);
    return copy;
}

void copySerialNumber(char (&destination)[16], const char* serialNumber)
{
    std::memset(destination, 0, sizeof destination);
    std::strncpy(destination, serialNumber, sizeof destination - 1);
}

} // namespace

DeviceRegistry::DeviceRegistry(platform::ControllerDiscovery& discovery, platform::SettingsStore& settings,
                               ScanTimer& timer)
    : discovery_(discovery), settings_(settings), timer_(timer), changeScans_(*this, timer)
{
    readDriverSettings();
    scan();
    startupTimerId_ = timer_.start(kScanPeriodMs, [this] { onScanTimer(); });
    scanTimerId.store(startupTimerId_);
    window = platform::createDeviceManagerWindow([this] { onDeviceChange(); });
}

DeviceRegistry::~DeviceRegistry()
{
    // The start-up timer is stopped also while scanning is suspended: its
    // callback must never reach a registry that is gone.
    scanTimerId.store(0);
    if (startupTimerId_ != 0)
        timer_.stop(startupTimerId_);
    window.reset();
    for (std::size_t i = 0; i < records.size; ++i) {
        DeviceInfo* info = records.data[i];
        std::free(info->devicePath);
        std::free(info->audioInterfacePath);
        std::free(info);
    }
}

void DeviceRegistry::readDriverSettings()
{
    Vector<DriverSettingsEntry> entries;
    loadDriverSettings(settings_, entries);
    for (std::size_t i = 0; i < entries.size; ++i) {
        const DriverSettingsEntry& entry = entries.data[i];
        auto* info = static_cast<DeviceInfo*>(std::malloc(sizeof(DeviceInfo)));
        if (!info)
            return;
        *info = DeviceInfo{nullptr, nullptr, entry.index, entry.kind, 0, 0, {}, 0};
        std::memcpy(info->serialNumber, entry.serialNumber, sizeof info->serialNumber);
        if (!records.pushBack(info)) {
            std::free(info);
            return;
        }
    }
}

std::size_t DeviceRegistry::recordCount() const
{
    return records.size;
}

const DeviceRegistry::DeviceInfo* DeviceRegistry::record(std::size_t position) const
{
    return position < records.size ? records.data[position] : nullptr;
}

void DeviceRegistry::notifyHandlers(const DeviceInfo* info, uint32_t previousFlags)
{
    for (std::size_t i = 0; i < handlers.size; ++i)
        handlers.data[i]->onDeviceEvent(info, previousFlags);
}

void DeviceRegistry::scan()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } inScan(scanDepth_);

    for (std::size_t i = 0; i < records.size; ++i)
        records.data[i]->savedFlags = records.data[i]->flags & Present;

    // All identified first: a record learns how many controllers carry its
    // serial number before anyone hears of its arrival.
    const std::vector<ControllerIdentity> identities = identifyPresentControllers(discovery_);
    for (const ControllerIdentity& identity : identities)
        matchController(identity, controllersWithSerial(identities, identity.serialNumber));

    // Departures only after every arrival of this scan.
    for (std::size_t i = 0; i < records.size; ++i) {
        DeviceInfo* info = records.data[i];
        if ((info->savedFlags & Present) != 0 && (info->flags & Present) != 0) {
            const uint32_t old = info->flags;
            info->flags = old & ~Present;
            notifyHandlers(info, old);
        }
    }
}

void DeviceRegistry::matchController(const ControllerIdentity& identity, uint32_t controllers)
{
    DeviceInfo* found = nullptr;
    for (std::size_t i = 0; i < records.size && !found; ++i)
        if (equalsIgnoringCase(records.data[i]->serialNumber, identity.serialNumber.c_str()))
            found = records.data[i];
    if (!found) {
        addDevice(identity.devicePath.c_str(), identity.audioInterfacePath.c_str(),
                  identity.serialNumber.c_str(), identity.kind, controllers);
        return;
    }

    found->kind = identity.kind;
    // Fresh copies every scan. A copy that fails keeps the old string rather
    // than leaving a found controller without a path.
    if (char* path = copyString(identity.devicePath.c_str())) {
        std::free(found->devicePath);
        found->devicePath = path;
    }
    if (char* path = copyString(identity.audioInterfacePath.c_str())) {
        std::free(found->audioInterfacePath);
        found->audioInterfacePath = path;
    }
    const uint32_t controllersBefore = found->controllers;
    found->controllers = controllers;
    if ((found->savedFlags & Present) == 0 && (found->flags & Present) == 0) {
        const uint32_t old = found->flags;
        found->flags = old | Present;
        notifyHandlers(found, old);
    } else if (controllers != controllersBefore) {
        notifyHandlers(found, found->flags);
    }
    found->savedFlags = 0;
}

void DeviceRegistry::addDevice(const char* devicePath, const char* audioInterfacePath,
                               const char* serialNumber, DeviceKind kind, uint32_t controllers)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!devicePath || !serialNumber)
        return;
    char* audioCopy = audioInterfacePath ? copyString(audioInterfacePath) : nullptr;
    char* pathCopy = copyString(devicePath);
    auto* info = pathCopy ? static_cast<DeviceInfo*>(std::malloc(sizeof(DeviceInfo))) : nullptr;
    if (!info) {
        std::free(pathCopy);
        std::free(audioCopy);
        return;
    }
    *info = DeviceInfo{pathCopy, audioCopy, records.size, kind, Present, 0, {}, controllers};
    copySerialNumber(info->serialNumber, serialNumber);
    if (!records.pushBack(info)) {
        std::free(pathCopy);
        std::free(audioCopy);
        std::free(info);
        return;
    }

    // Every handler sees the addition before any sees the record present.
    info->savedFlags = info->flags;
    info->flags = 0;
    notifyHandlers(info, RecordAdded);
    info->flags = info->savedFlags;
    info->savedFlags = 0;
    notifyHandlers(info, 0);
}

void DeviceRegistry::addEventHandler(EventHandlerIf* handler)
{
    // A handler that can't be registered still gets the replay.
    handlers.pushBack(handler);
    for (std::size_t i = 0; i < records.size; ++i) {
        DeviceInfo* info = records.data[i];
        info->savedFlags = info->flags;
        info->flags = 0;
        handler->onDeviceEvent(info, RecordAdded);
        info->flags = info->savedFlags;
        if (info->flags != 0)
            handler->onDeviceEvent(info, 0);
    }
}

void DeviceRegistry::removeEventHandler(EventHandlerIf* handler)
{
    for (std::size_t i = 0; i < handlers.size; ++i) {
        if (handlers.data[i] == handler) {
            handlers.removeAt(i);
            return;
        }
    }
}

void DeviceRegistry::suspendScanning()
{
    scanTimerId.store(0);
}

void DeviceRegistry::resumeScanning()
{
    // The start-up timer never stopped; it scans again from its next tick.
    // No second timer is started (one started on a worker thread would never
    // tick, and one on the UI thread would double the scans).
    scanTimerId.store(startupTimerId_);
}

void DeviceRegistry::onScanTimer()
{
    if (scanTimerId.load() != 0)
        scan();
}

} // namespace tarv
