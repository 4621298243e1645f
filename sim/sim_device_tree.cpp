/*
 * Builds the simulated device tree from the simulation's controllers and adds the locking that
 * concurrent scans need on top of MemoryDeviceTree. presentAudioInterfaces takes scanMutex_,
 * rebuilds the tree and hands back a set that keeps the lock until destroyed, so tree walks and
 * HID opens on other threads wait for that scan. A separate mutex_ guards the record of removed
 * audio nodes, which rebuild, mediaDevices and removeMediaDevice share.
 */
#include "sim/sim_device_tree.h"

#include <cstdio>

#include "platform/device_tree.h"
#include "sim/simulation.h"
#include "sim/virtual_controller.h"

namespace tarv::sim {
namespace {

constexpr const char* kRootHub = "USB\\ROOT_HUB30\\4&2F1C7D3E&0&0";
constexpr const char* kAudioClassSuffix = "#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\";

std::string hex8(uint32_t value)
{
    // Eight upper-case hex digits with leading zeros; the ninth char holds the terminator snprintf
    // writes.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// A stable per-controller tag for the instance parts the system would invent.
uint32_t tagOf(const std::string& serial)
{
    // Xor-then-multiply over the serial's bytes with unsigned 32-bit wraparound, so one serial
    // always gives one tag.
    uint32_t hash = 2166136261u;
    for (unsigned char c : serial)
        hash = (hash ^ c) * 16777619u;
    return hash;
}

const char* usbIdentity(ControllerKind kind)
{
    switch (kind) {
    case ControllerKind::Pid0300: return "USB\\VID_3F5D&PID_0300";
    case ControllerKind::Pid0202: return "USB\\VID_3F5D&PID_0202";
    case ControllerKind::Pid2702: return "USB\\VID_08BB&PID_2702";
    }
    return "";
}

// \\?\usb#vid_3f5d&pid_0300&mi_00#6&...&0&0000#{6994ad04-...}\global: the
// device's identifier with '#' for '\', in lower case, as the system reports it.
std::string interfacePath(const std::string& deviceId, const char* reference)
{
    // The prefix comes first; each backslash of the lower-cased identifier becomes '#', then the
    // class suffix and the reference ("global" or "topology") follow.
    std::string path = "\\\\?\\";
    for (char c : asciiLower(deviceId))
        path += c == '\\' ? '#' : c;
    path += kAudioClassSuffix;
    path += reference;
    return path;
}

} // namespace

std::string audioFunctionInstanceId(const VirtualController& controller)
{
    // Built only from kind and serial, so the same controller always yields the same identifier,
    // across rebuilds too.
    return std::string(usbIdentity(controller.kind())) + "&MI_00\\6&" +
           hex8(tagOf(controller.scenarioSerial())) + "&0&0000";
}

SimDeviceTree::SimDeviceTree(Simulation& simulation) : simulation_(simulation) {}

void SimDeviceTree::rebuild()
{
    // Clearing first keeps nodes of the previous scan out; mutex_ is then held over the loop
    // because it reads and erases removed_.
    clear();
    const Node root = addNode(kNoNode, kRootHub);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::shared_ptr<VirtualController>& controller : simulation_.controllers()) {
        const std::string& serial = controller->scenarioSerial();
        if (!controller->isPresent()) {
            removed_.erase(serial); // a new connection brings the audio node back
            continue;
        }
        // Checked before any node is added: a removed audio function loses both its node and its
        // interfaces.
        const bool audioRemoved = audioRemovedLocked(*controller);
        const std::string tag = hex8(tagOf(serial));
        const std::string audioId = audioFunctionInstanceId(*controller);

        // Kind 2702 hangs from its own hub, with the controller's USB node and the companion node
        // as siblings; the audio node sits under the USB node with only the global interface.
        if (controller->kind() == ControllerKind::Pid2702) {
            const Node hub = addNode(root, "USB\\VID_0451&PID_2046\\5&" + tag + "&0&3");
            const Node usb = addNode(hub, controller->usbInstanceId());
            addNode(hub, controller->companionInstanceId());
            if (!audioRemoved) {
                const Node audio = addNode(usb, audioId);
                addAudioInterface(interfacePath(audioId, "global"), audio,
                                  platform::kAliasActive | platform::kAliasDefault);
            }
            continue;
        }

        // The other kinds put the USB node under the root, with the audio function and the
        // interface-2 function, whose child is the HID node.
        const Node usb = addNode(root, controller->usbInstanceId());
        // Stays kNoNode when removed; it is then never passed to addAudioInterface.
        Node audio = kNoNode;
        if (!audioRemoved)
            audio = addNode(usb, audioId);
        const Node hidFunction =
            addNode(usb, std::string(usbIdentity(controller->kind())) + "&MI_02\\6&" + tag + "&0&0002");
        addNode(hidFunction, controller->hidInstanceId());
        if (!audioRemoved) {
            addAudioInterface(interfacePath(audioId, "global"), audio,
                              platform::kAliasActive | platform::kAliasDefault);
            addAudioInterface(interfacePath(audioId, "topology"), audio, std::nullopt);
        }
    }
}

namespace {

// The tree's set, holding the tree for its scan until it is destroyed.
class HeldInterfaceSet final : public platform::AudioInterfaceSet {
public:
    HeldInterfaceSet(std::unique_lock<std::recursive_mutex> hold, std::unique_ptr<platform::AudioInterfaceSet> set)
        : hold_(std::move(hold)), set_(std::move(set))
    {
    }
    bool hasInterface(uint32_t index) override { return set_->hasInterface(index); }
    bool interfaceDetail(uint32_t index, std::string& path, platform::DeviceNode& node) override
    {
        return set_->interfaceDetail(index, path, node);
    }
    bool renderAliasFlags(uint32_t index, uint32_t& flags) override { return set_->renderAliasFlags(index, flags); }

private:
    std::unique_lock<std::recursive_mutex> hold_;   // released after the set below is gone
    std::unique_ptr<platform::AudioInterfaceSet> set_;
};

} // namespace

std::unique_ptr<platform::AudioInterfaceSet> SimDeviceTree::presentAudioInterfaces()
{
    // The lock moves into the returned set, so it outlives this call; being recursive, it still
    // lets the scanning thread itself call the walk methods.
    std::unique_lock hold(scanMutex_);
    rebuild();
    std::unique_ptr<platform::AudioInterfaceSet> set = MemoryDeviceTree::presentAudioInterfaces();
    // With no set, the lock is released on return.
    if (!set)
        return set;
    return std::make_unique<HeldInterfaceSet>(std::move(hold), std::move(set));
}

bool SimDeviceTree::parent(Node node, Node& result)
{
    std::lock_guard hold(scanMutex_);
    return MemoryDeviceTree::parent(node, result);
}

bool SimDeviceTree::firstChild(Node node, Node& result)
{
    std::lock_guard hold(scanMutex_);
    return MemoryDeviceTree::firstChild(node, result);
}

bool SimDeviceTree::nextSibling(Node node, Node& result)
{
    std::lock_guard hold(scanMutex_);
    return MemoryDeviceTree::nextSibling(node, result);
}

bool SimDeviceTree::instanceId(Node node, std::string& id)
{
    std::lock_guard hold(scanMutex_);
    return MemoryDeviceTree::instanceId(node, id);
}

std::unique_ptr<platform::HidProbe> SimDeviceTree::openHidInterface(const char* path)
{
    std::lock_guard hold(scanMutex_);
    // Only a present controller opens; its serial number is what its memory says now.
    clearHidInterfaces();
    if (std::shared_ptr<VirtualController> controller = simulation_.findByPath(path)) {
        if (controller->kind() != ControllerKind::Pid2702)
            addHidInterface(path, controller->controllerSpec().noSerialString
                                      ? std::nullopt
                                      : std::optional<std::u16string>(controller->serialNumberString()));
    }
    return MemoryDeviceTree::openHidInterface(path);
}

std::vector<std::string> SimDeviceTree::mediaDevices()
{
    std::vector<std::string> ids;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::shared_ptr<VirtualController>& controller : simulation_.presentControllers())
        if (!audioRemovedLocked(*controller))
            ids.push_back(audioFunctionInstanceId(*controller));
    return ids;
}

bool SimDeviceTree::audioRemovedLocked(const VirtualController& controller) const
{
    auto found = removed_.find(controller.scenarioSerial());
    // Removed only while connectionsEnded matches the value recorded at removal; e.g. recorded 2
    // and now 3 means the controller reconnected, so the node is back.
    return found != removed_.end() && found->second == controller.connectionsEnded();
}

bool SimDeviceTree::removeMediaDevice(const std::string& instanceId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::shared_ptr<VirtualController>& controller : simulation_.presentControllers()) {
        // Both sides are lower-cased, and an already removed node counts as absent, so removing
        // the same node twice returns false the second time.
        if (asciiLower(audioFunctionInstanceId(*controller)) == asciiLower(instanceId) &&
            !audioRemovedLocked(*controller)) {
            removed_[controller->scenarioSerial()] = controller->connectionsEnded();
            // Raised so waiters on device notifications see the interfaces vanish.
            simulation_.raiseDeviceChange(); // its interfaces went, as the system would say
            return true;
        }
    }
    return false;
}

} // namespace tarv::sim
