/*
 * Removes a present device node of a named setup class through platform::DeviceRemoval, after
 * checking for administrator rights and the system version. removeDevice looks up the class,
 * enumerates its present devices and hands the first matching index to removeMatch, which asks the
 * class installer and falls back to direct removal when told to do the default. removeResultName
 * gives each result its name.
 */
#include "devices/remove_device.h"

#include <cctype>
#include <memory>
#include <string>

#include "platform/device_removal.h"

namespace tarv {
namespace {

// True only when the lengths agree and every character matches ignoring case; "ab" against "abc"
// fails the final check.
bool equalsIgnoringCase(const std::string& a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == '\0';
}

RemoveResult removeMatch(platform::DeviceInfoList& list, uint32_t index)
{
    // Done means the installer removed the device; DoDefault asks for direct removal; Failed, and
    // any value not listed, give RemovalFailed.
    switch (list.callClassInstallerRemove(index)) {
    case platform::ClassInstallerResult::Done:
        return RemoveResult::Removed;
    case platform::ClassInstallerResult::DoDefault:
        return list.removeDirectly(index) ? RemoveResult::Removed : RemoveResult::RemovalFailed;
    case platform::ClassInstallerResult::Failed:
        break;
    }
    return RemoveResult::RemovalFailed;
}

} // namespace

RemoveResult removeDevice(platform::DeviceRemoval& removal, const char* className, const char* instanceId)
{
    if (!removal.isUserAdmin())
        return RemoveResult::NotAdministrator;

    uint32_t major = 0;
    uint32_t minor = 0;
    // A version that can't be read counts as too old, as does 4.0.
    if (!removal.systemVersion(major, minor) || major < 5)
        return RemoveResult::SystemTooOld;
    // Systems without a compatibility declaration for this program report
    // 6.2 from Windows 8 on; the removal is refused there.
    if (removal.systemVersion(major, minor) && (major > 6 || (major == 6 && minor >= 2)))
        return RemoveResult::SystemTooNew;

    platform::SetupClassId classId;
    uint32_t classCount = 0;
    // A null name and a name matching two classes both give ClassNotFound.
    if (!className || !removal.classFromName(className, classId, classCount) || classCount != 1)
        return RemoveResult::ClassNotFound;

    std::unique_ptr<platform::DeviceInfoList> list = removal.presentDevices(classId);
    if (!list)
        return RemoveResult::EnumerationFailed;

    // Only the first match is removed.
    std::string id;
    for (uint32_t index = 0; list->hasDevice(index); ++index) {
        // With instanceId null every device matches, so index 0 is taken; a device whose id can't
        // be read is passed over.
        if (instanceId && !(list->deviceInstanceId(index, id) && equalsIgnoringCase(id, instanceId)))
            continue;
        return removeMatch(*list, index);
    }
    return RemoveResult::NotFound;
}

const char* removeResultName(RemoveResult result)
{
    switch (result) {
    case RemoveResult::Removed: return "Removed";
    case RemoveResult::NotAdministrator: return "NotAdministrator";
    case RemoveResult::SystemTooOld: return "SystemTooOld";
    case RemoveResult::SystemTooNew: return "SystemTooNew";
    case RemoveResult::ClassNotFound: return "ClassNotFound";
    case RemoveResult::EnumerationFailed: return "EnumerationFailed";
    case RemoveResult::NotFound: return "NotFound";
    case RemoveResult::RemovalFailed: return "RemovalFailed";
    }
    // Reached only for a value outside the enumerators.
    return "Unknown";
}

} // namespace tarv
