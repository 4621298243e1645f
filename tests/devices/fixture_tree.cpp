/*
 * Lays out each present fixture controller as a chain of device-tree nodes, and adds its HID and
 * audio interfaces. The layout is rebuilt on every request for audio interfaces, so changes to the
 * controller list between scans show up at the next scan. Kinds Pid0202 and Pid0300 are a
 * composite device of vendor 3F5D directly under the root hub, with an audio function and a HID
 * function. Pid2702 sits under a hub node, with a PID 0100 companion beside it. The path helpers
 * below also produce the tests' expected values, so what the tree reports and what a test expects
 * are built the same way.
 */
#include "devices/fixture_tree.h"

#include <cctype>

namespace tarv::test {
namespace {

// Every kind other than Pid0202 gives "0300". The callers here handle Pid2702 before reaching
// this.
const char* pidOf(DeviceKind kind)
{
    return kind == DeviceKind::Pid0202 ? "0202" : "0300";
}

// The tag is the instance part. For a Pid0300 controller tagged 1A2B3C4D this gives
// USB\VID_3F5D&PID_0300\1A2B3C4D, while Pid2702 wraps the tag as 5&tag&0&1.
std::string usbId(const FixtureController& controller)
{
    if (controller.kind == DeviceKind::Pid2702)
        return "USB\\VID_08BB&PID_2702\\5&" + controller.tag + "&0&1";
    return std::string("USB\\VID_3F5D&PID_") + pidOf(controller.kind) + "\\" + controller.tag;
}

// The audio function is interface MI_00 of the device, e.g.
// USB\VID_3F5D&PID_0300&MI_00\6&1A2B3C4D&0&0000 for tag 1A2B3C4D.
std::string audioFunctionId(const FixtureController& controller)
{
    const std::string device = controller.kind == DeviceKind::Pid2702
                                   ? std::string("USB\\VID_08BB&PID_2702")
                                   : std::string("USB\\VID_3F5D&PID_") + pidOf(controller.kind);
    return device + "&MI_00\\6&" + controller.tag + "&0&0000";
}

} // namespace

FixtureController hidController(DeviceKind kind, const std::u16string& serial, const std::string& tag)
{
    FixtureController controller;
    controller.kind = kind;
    controller.serialString = serial;
    controller.tag = tag;
    return controller;
}

FixtureController bootController(const std::string& companionInstance, const std::string& tag)
{
    FixtureController controller;
    controller.kind = DeviceKind::Pid2702;
    controller.companionInstance = companionInstance;
    controller.tag = tag;
    return controller;
}

std::string expectedHidPath(DeviceKind kind, const std::string& tag)
{
    return std::string("\\\\?\\HID#VID_3F5D&PID_") + pidOf(kind) + "&MI_02#7&" + tag +
           "&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}";
}

std::string audioInterfacePath(const FixtureController& controller, std::size_t n)
{
    // \\?\usb#vid_3f5d&pid_0300&mi_00#6&...#{6994ad04-...}\globalN
    std::string path = "\\\\?\\";
    for (char c : audioFunctionId(controller)) {
        const char shown = c == '\\' ? '#' : c;
        // The cast to unsigned char keeps toupper and tolower defined for bytes above 127.
        path += controller.upperCasePaths ? char(std::toupper(static_cast<unsigned char>(shown)))
                                          : char(std::tolower(static_cast<unsigned char>(shown)));
    }
    path += "#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global" + std::to_string(n);
    return path;
}

std::string companionId(const FixtureController& controller)
{
    return "USB\\VID_3F5D&PID_0100\\" + controller.companionInstance;
}

void FixtureTree::rebuild()
{
    // Clearing first drops the nodes of controllers that were unplugged or changed since the last
    // scan.
    clear();
    const Node root = addNode(kNoNode, "USB\\ROOT_HUB30\\4&2F1C7D3E&0&0");
    for (const FixtureController& controller : controllers) {
        if (!controller.present)
            continue;
        // Both branches set the audio function node, so the audio interfaces below hang under it
        // whichever layout was built.
        Node audio = kNoNode;
        if (controller.kind == DeviceKind::Pid2702) {
            const Node hub = addNode(root, "USB\\VID_0451&PID_2046\\5&" + controller.tag + "&0&3");
            const Node usb = addNode(hub, usbId(controller));
            audio = addNode(usb, audioFunctionId(controller));
            // The companion is a sibling of the controller under the same hub, not its child.
            addNode(hub, companionId(controller));
        } else {
            const Node usb = addNode(root, usbId(controller));
            audio = addNode(usb, audioFunctionId(controller));
            const std::string pid = pidOf(controller.kind);
            const Node hidFunction =
                addNode(usb, "USB\\VID_3F5D&PID_" + pid + "&MI_02\\6&" + controller.tag + "&0&0002");
            addNode(hidFunction, "HID\\VID_3F5D&PID_" + pid + "&MI_02\\7&" + controller.tag + "&0&0000");
            // With hidOpens false the HID nodes still exist, but no HID interface can be opened
            // for them.
            if (controller.hidOpens)
                addHidInterface(expectedHidPath(controller.kind, controller.tag), controller.serialString);
        }
        // Audio interface n gets the alias flags of entry n, and its path ends in globaln.
        for (std::size_t n = 0; n < controller.renderAliases.size(); ++n)
            addAudioInterface(audioInterfacePath(controller, n), audio, controller.renderAliases[n]);
    }
}

std::unique_ptr<platform::AudioInterfaceSet> FixtureTree::presentAudioInterfaces()
{
    // Counted before the rebuild, so scans() is the number of calls, including one that fails
    // later.
    ++scans_;
    rebuild();
    return MemoryDeviceTree::presentAudioInterfaces();
}

} // namespace tarv::test
