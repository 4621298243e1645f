/*
 * Finds the controllers behind the present audio interfaces by walking the device tree.
 * presentControllers runs controllerAt on each interface index until the set ends. controllerAt
 * keeps interfaces with a usable render alias whose path contains a sought identity. It then
 * either reads the HID interface's serial-number string (reachHidInterface via
 * findHidInterfacePath) or, for an identity with a companion, takes the serial from the
 * companion's instance identifier (reachCompanion). Identities are matched ignoring case, and
 * instance identifiers longer than 255 characters are skipped.
 */
#include "platform/device_tree_discovery.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace tarv::platform {
namespace {

constexpr const char* kHidClassGuid = "4D1E55B2-F16F-11CF-88CB-001111000030";

std::string idText(const char* pattern, UsbId id)
{
    char text[64];
    // The interface number goes to every pattern but only hidName's consumes it; snprintf ignores
    // the rest. With vendor 0x1234 and product 0xABCD, interfacePattern yields
    // "USB#VID_1234&PID_ABCD".
    std::snprintf(text, sizeof text, pattern, unsigned(id.vendor), unsigned(id.product), kControllerHidInterface);
    return text;
}

// How the identities stand in the texts of the tree.
std::string interfacePattern(UsbId id) { return idText("USB#VID_%04X&PID_%04X", id); }
std::string instancePattern(UsbId id) { return idText("USB\\VID_%04X&PID_%04X", id); }
std::string hidName(UsbId id) { return idText("HID#VID_%04X&PID_%04X&MI_%02X", id); }

// A node's instance identifier, passed over when longer than the walk's
// 255-character buffer.
bool readInstanceId(DeviceTree& tree, DeviceNode node, std::string& id)
{
    // An overlong identifier reads as a failure, so callers move on to the next sibling.
    return tree.instanceId(node, id) && id.size() <= kMaxInstanceIdLength;
}

std::u16string widened(const std::string& text)
{
    // Each byte becomes one UTF-16 unit, with no decoding.
    return std::u16string(text.begin(), text.end());
}

// The companion is a child of the hub above the audio device's USB device;
// its instance part up to a '_' is the serial number.
bool reachCompanion(DeviceTree& tree, DeviceNode node, UsbId companion, FoundController& found)
{
    // The audio node's parent is its USB device, and that device's parent is the hub whose
    // children are searched.
    DeviceNode parent = 0;
    DeviceNode grandparent = 0;
    if (!tree.parent(node, parent) || !tree.parent(parent, grandparent))
        return false;

    DeviceNode child = 0;
    if (!tree.firstChild(grandparent, child))
        return false;
    const std::string pattern = instancePattern(companion);
    std::string id;
    // Stepping through the hub's children ends on the first readable one naming the companion; a
    // failed read counts as no match.
    while (!(readInstanceId(tree, child, id) && containsIgnoringCase(id, pattern.c_str()))) {
        if (!tree.nextSibling(child, child))
            return false;
    }

    // From "USB\VID_1234&PID_5678\AB12_3" the part after the last backslash is "AB12_3", cut at
    // '_' to "AB12".
    const std::size_t backslash = id.rfind('\\');
    if (backslash == std::string::npos)
        return false;
    std::string serial = id.substr(backslash + 1);
    const std::size_t underscore = serial.find('_');
    if (underscore != std::string::npos)
        serial.resize(underscore);
    found.serialNumberString = widened(serial);
    found.hidDevice = std::move(id);
    return true;
}

// The HID interface below the audio device's USB device, opened to read the
// serial-number string and closed at once.
bool reachHidInterface(DeviceTree& tree, DeviceNode node, UsbId id, FoundController& found)
{
    DeviceNode parent = 0;
    std::string hidPath;
    if (!tree.parent(node, parent) || !findHidInterfacePath(tree, parent, id, hidPath))
        return false;
    std::unique_ptr<HidProbe> probe = tree.openHidInterface(hidPath.c_str());
    if (!probe)
        return false;
    // Zeroed as readSerialNumberString requires.
    uint16_t units[128] = {};
    const bool read = probe->readSerialNumberString(units);
    probe.reset();
    found.hidDevice = std::move(hidPath);
    // A failed read still reports the controller, only marked SerialUnreadable.
    found.state = read ? ControllerState::Ready : ControllerState::SerialUnreadable;
    if (read) {
        std::size_t length = 0;
        // At most 127 units are taken, so an unterminated buffer still stops.
        while (length < 127 && units[length] != 0)
            ++length;
        found.serialNumberString.assign(units, units + length);
    }
    return true;
}

// The interface's path and node, unless its render alias is missing or removed.
bool usableInterface(AudioInterfaceSet& set, uint32_t index, std::string& path, DeviceNode& node)
{
    if (!set.interfaceDetail(index, path, node))
        return false;
    uint32_t aliasFlags = 0;
    // Flags of 0 (no active, default or removed bit) reject the interface just as a missing alias
    // does.
    return set.renderAliasFlags(index, aliasFlags) && aliasFlags != 0 && (aliasFlags & kAliasRemoved) == 0;
}

} // namespace

bool containsIgnoringCase(const std::string& text, const char* pattern)
{
    const std::size_t patternLength = std::strlen(pattern);
    // An empty text contains nothing; an empty pattern is found in any non-empty text, since the
    // first start already matches zero characters.
    if (text.empty() || patternLength > text.size())
        return false;
    for (std::size_t start = 0; start + patternLength <= text.size(); ++start) {
        std::size_t i = 0;
        while (i < patternLength &&
               std::tolower(static_cast<unsigned char>(text[start + i])) ==
                   std::tolower(static_cast<unsigned char>(pattern[i])))
            ++i;
        if (i == patternLength)
            return true;
    }
    return false;
}

bool findHidInterfacePath(DeviceTree& tree, DeviceNode parent, UsbId id, std::string& path)
{
    const std::string usbPattern = instancePattern(id);
    DeviceNode child = 0;
    if (!tree.firstChild(parent, child))
        return false;

    // Declared outside the loop so the matching grandchild's identifier survives the break.
    std::string grandchildId;
    for (;;) {
        std::string childId;
        DeviceNode grandchild = 0;
        // A USB function without a readable child is passed over.
        if (readInstanceId(tree, child, childId) && containsIgnoringCase(childId, usbPattern.c_str()) &&
            tree.firstChild(child, grandchild) && readInstanceId(tree, grandchild, grandchildId))
            break;
        if (!tree.nextSibling(child, child))
            return false;
    }

    const std::size_t backslash = grandchildId.rfind('\\');
    if (backslash == std::string::npos)
        return false;
    // With grandchild "HID\VID_1234&PID_5678&MI_02\7&1A&0&0000" the result is
    // \\?\HID#VID_1234&PID_5678&MI_02#7&1A&0&0000#{...}, the instance part copied after hidName.
    std::string result = "\\\\?\\" + hidName(id) + '#';
    result.append(grandchildId, backslash + 1, std::string::npos);
    result += "#{";
    result += kHidClassGuid;
    result += '}';
    if (result.size() > kMaxDevicePathLength)
        return false;
    path = std::move(result);
    return true;
}

std::optional<FoundController> DeviceTreeDiscovery::controllerAt(AudioInterfaceSet& set, uint32_t index,
                                                                 std::span<const SoughtIdentity> sought)
{
    FoundController found;
    DeviceNode node = 0;
    if (!usableInterface(set, index, found.audioDevice, node))
        return std::nullopt;
    // The first identity the path contains decides; the others aren't tried.
    for (std::size_t i = 0; i < sought.size(); ++i) {
        if (!containsIgnoringCase(found.audioDevice, interfacePattern(sought[i].audio).c_str()))
            continue;
        // Records which sought identity matched, by its index into sought.
        found.sought = i;
        const bool reached = sought[i].companion ? reachCompanion(tree_, node, *sought[i].companion, found)
                                                 : reachHidInterface(tree_, node, sought[i].audio, found);
        // A failed step drops the interface; later identities are not tried for it.
        if (!reached)
            return std::nullopt;
        return found;
    }
    return std::nullopt;
}

std::vector<FoundController> DeviceTreeDiscovery::presentControllers(std::span<const SoughtIdentity> sought)
{
    std::vector<FoundController> found;
    // When the set cannot be had, the result is empty.
    if (const std::unique_ptr<AudioInterfaceSet> set = tree_.presentAudioInterfaces()) {
        for (uint32_t index = 0; set->hasInterface(index); ++index) {
            if (std::optional<FoundController> controller = controllerAt(*set, index, sought))
                found.push_back(std::move(*controller));
        }
    }
    return found;
}

} // namespace tarv::platform
