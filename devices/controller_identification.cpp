#include "devices/controller_identification.h"

#include <cctype>
#include <cstring>

namespace tarv {
namespace {

using platform::DeviceNode;
using platform::DeviceTree;

constexpr const char* kBootIdentity = "USB#VID_08BB&PID_2702";
constexpr const char* kBootCompanion = "USB\\VID_3F5D&PID_0100";
constexpr const char* kPid0202Identity = "USB#VID_3F5D&PID_0202";
constexpr const char* kPid0300Identity = "USB#VID_3F5D&PID_0300";
constexpr const char* kHidClassGuid = "4D1E55B2-F16F-11CF-88CB-001111000030";

// The longest serial number the boot identity's companion may carry, and the
// longest the HID string conversion produces.
constexpr std::size_t kMaxRawSerialLength = 127;
constexpr std::size_t kMinHidSerialLength = 5;
constexpr std::size_t kPid0202SerialLength = 9;

struct VariantTexts {
    const char* usbPattern;
    const char* hidName;
};

VariantTexts textsOf(HidVariant variant)
{
    if (variant == HidVariant::Pid0202)
        return {"USB\\VID_3F5D&PID_0202", "HID#VID_3F5D&PID_0202&MI_02"};
    return {"USB\\VID_3F5D&PID_0300", "HID#VID_3F5D&PID_0300&MI_02"};
}

// A node's instance identifier, passed over when longer than the
// identification's 255-character buffer.
bool readInstanceId(DeviceTree& tree, DeviceNode node, std::string& id)
{
    return tree.instanceId(node, id) && id.size() <= kMaxInstanceIdLength;
}

bool identifyBootIdentity(DeviceTree& tree, DeviceNode node, ControllerIdentity& result)
{
    DeviceNode parent = 0;
    DeviceNode grandparent = 0;
    if (!tree.parent(node, parent) || !tree.parent(parent, grandparent))
        return false;

    DeviceNode child = 0;
    if (!tree.firstChild(grandparent, child))
        return false;
    std::string id;
    while (!(readInstanceId(tree, child, id) && containsIgnoringCase(id, kBootCompanion))) {
        if (!tree.nextSibling(child, child))
            return false;
    }

    const std::size_t backslash = id.rfind('\\');
    if (backslash == std::string::npos)
        return false;
    std::string serial = id.substr(backslash + 1);
    const std::size_t underscore = serial.find('_');
    if (underscore != std::string::npos)
        serial.resize(underscore);
    if (serial.empty() || serial.size() > kMaxRawSerialLength)
        return false;

    result.kind = DeviceKind::Pid2702;
    result.serialNumber = std::move(serial);
    result.devicePath = std::move(id);
    return true;
}

// How the HID steps ended; only Identified fills the identity.
enum class HidOutcome { Identified, NoInterface, SerialUnreadable, SerialUnusable };

HidOutcome identifyHidIdentity(DeviceTree& tree, DeviceNode node, HidVariant variant,
                               ControllerIdentity& result)
{
    DeviceNode parent = 0;
    if (!tree.parent(node, parent))
        return HidOutcome::NoInterface;
    std::string hidPath;
    if (!findHidInterfacePath(tree, parent, variant, hidPath))
        return HidOutcome::NoInterface;

    std::unique_ptr<platform::HidProbe> probe = tree.openHidInterface(hidPath.c_str());
    if (!probe)
        return HidOutcome::NoInterface;
    uint16_t units[128] = {};
    const bool read = probe->readSerialNumberString(units);
    probe.reset(); // closed at once, also for controllers already known
    result.devicePath = std::move(hidPath);
    if (!read)
        return HidOutcome::SerialUnreadable;
    std::string serial = convertSerialNumberString(units);
    if (serial.size() < kMinHidSerialLength)
        return HidOutcome::SerialUnusable;
    if (variant == HidVariant::Pid0202 && serial.size() > kPid0202SerialLength)
        serial.resize(kPid0202SerialLength);

    result.kind = variant == HidVariant::Pid0202 ? DeviceKind::Pid0202 : DeviceKind::Pid0300;
    result.serialNumber = std::move(serial);
    return HidOutcome::Identified;
}

// The interface's path and node, unless its render alias is missing or removed.
bool usableInterface(platform::AudioInterfaceSet& set, uint32_t index, std::string& path, DeviceNode& node)
{
    if (!set.interfaceDetail(index, path, node))
        return false;
    uint32_t aliasFlags = 0;
    return set.renderAliasFlags(index, aliasFlags) && aliasFlags != 0 && (aliasFlags & platform::kAliasRemoved) == 0;
}

} // namespace

bool containsIgnoringCase(const std::string& text, const char* pattern)
{
    const std::size_t patternLength = std::strlen(pattern);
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

bool isIdentifiableSerialNumber(std::string_view serial)
{
    if (serial.size() < kMinHidSerialLength || serial.size() > kMaxRawSerialLength)
        return false;
    uint16_t units[128] = {};
    for (std::size_t i = 0; i < serial.size(); ++i)
        units[i] = static_cast<unsigned char>(serial[i]);
    return convertSerialNumberString(units) == serial;
}

std::string convertSerialNumberString(const uint16_t (&units)[128])
{
    std::string serial;
    std::size_t endAfterLastAlnum = 0;
    bool anyAlnum = false;
    for (std::size_t i = 0; i < kMaxRawSerialLength && units[i] != 0; ++i) {
        const char c = static_cast<char>(units[i] & 0xFF); // only the low byte counts
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
            serial += c;
            endAfterLastAlnum = serial.size();
            anyAlnum = true;
        } else if (c == ' ') {
            serial += c;
        } else {
            break;
        }
    }
    if (anyAlnum)
        serial.resize(endAfterLastAlnum);
    return serial;
}

bool findHidInterfacePath(DeviceTree& tree, DeviceNode parent, HidVariant variant, std::string& path)
{
    const VariantTexts texts = textsOf(variant);
    DeviceNode child = 0;
    if (!tree.firstChild(parent, child))
        return false;

    std::string grandchildId;
    for (;;) {
        std::string id;
        DeviceNode grandchild = 0;
        // A USB function without a readable child is passed over.
        if (readInstanceId(tree, child, id) && containsIgnoringCase(id, texts.usbPattern) &&
            tree.firstChild(child, grandchild) && readInstanceId(tree, grandchild, grandchildId))
            break;
        if (!tree.nextSibling(child, child))
            return false;
    }

    const std::size_t backslash = grandchildId.rfind('\\');
    if (backslash == std::string::npos)
        return false;
    std::string result = "\\\\?\\";
    result += texts.hidName;
    result += '#';
    result.append(grandchildId, backslash + 1, std::string::npos);
    result += "#{";
    result += kHidClassGuid;
    result += '}';
    if (result.size() > kMaxDevicePathLength)
        return false;
    path = std::move(result);
    return true;
}

bool identifyController(DeviceTree& tree, platform::AudioInterfaceSet& set, uint32_t index,
                        ControllerIdentity& result)
{
    std::string interfacePath;
    DeviceNode node = 0;
    if (!usableInterface(set, index, interfacePath, node))
        return false;

    // The first identity the path contains decides; the others aren't tried.
    bool identified = false;
    if (containsIgnoringCase(interfacePath, kBootIdentity))
        identified = identifyBootIdentity(tree, node, result);
    else if (containsIgnoringCase(interfacePath, kPid0202Identity))
        identified = identifyHidIdentity(tree, node, HidVariant::Pid0202, result) == HidOutcome::Identified;
    else if (containsIgnoringCase(interfacePath, kPid0300Identity))
        identified = identifyHidIdentity(tree, node, HidVariant::Pid0300, result) == HidOutcome::Identified;
    if (!identified)
        return false;

    // A record holds 15 characters. Cutting a longer serial number could
    // merge two controllers into one record, so such an interface is skipped.
    if (result.serialNumber.size() > kMaxSerialNumberLength)
        return false;
    result.audioInterfacePath = std::move(interfacePath);
    return true;
}

std::vector<UnidentifiedController> findUnidentifiedControllers(DeviceTree& tree)
{
    std::vector<UnidentifiedController> found;
    const std::unique_ptr<platform::AudioInterfaceSet> set = tree.presentAudioInterfaces();
    if (!set)
        return found;
    for (uint32_t index = 0; set->hasInterface(index); ++index) {
        std::string interfacePath;
        DeviceNode node = 0;
        if (!usableInterface(*set, index, interfacePath, node) || containsIgnoringCase(interfacePath, kBootIdentity))
            continue;
        // The same order of identities as identifyController.
        HidVariant variant = HidVariant::Pid0300;
        if (containsIgnoringCase(interfacePath, kPid0202Identity))
            variant = HidVariant::Pid0202;
        else if (!containsIgnoringCase(interfacePath, kPid0300Identity))
            continue;
        ControllerIdentity identity;
        const HidOutcome outcome = identifyHidIdentity(tree, node, variant, identity);
        // A serial number longer than a record holds is passed over too.
        const bool tooLong =
            outcome == HidOutcome::Identified && identity.serialNumber.size() > kMaxSerialNumberLength;
        if (outcome == HidOutcome::SerialUnreadable || outcome == HidOutcome::SerialUnusable || tooLong)
            found.push_back({variant == HidVariant::Pid0202 ? DeviceKind::Pid0202 : DeviceKind::Pid0300,
                             identity.devicePath, outcome != HidOutcome::SerialUnreadable});
    }
    return found;
}

std::vector<ControllerIdentity> identifyPresentControllers(DeviceTree& tree)
{
    std::vector<ControllerIdentity> found;
    if (const std::unique_ptr<platform::AudioInterfaceSet> set = tree.presentAudioInterfaces()) {
        for (uint32_t member = 0; set->hasInterface(member); ++member) {
            ControllerIdentity identity;
            if (identifyController(tree, *set, member, identity))
                found.push_back(std::move(identity));
        }
    }
    return found;
}

uint32_t controllersWithSerial(const std::vector<ControllerIdentity>& identities, const std::string& serialNumber)
{
    std::vector<const std::string*> paths;
    for (const ControllerIdentity& identity : identities) {
        const bool sameSerial = identity.serialNumber.size() == serialNumber.size() &&
                                containsIgnoringCase(identity.serialNumber, serialNumber.c_str());
        if (!sameSerial)
            continue;
        bool known = false;
        for (const std::string* path : paths)
            known = known || *path == identity.devicePath;
        if (!known)
            paths.push_back(&identity.devicePath);
    }
    return uint32_t(paths.size());
}

} // namespace tarv
