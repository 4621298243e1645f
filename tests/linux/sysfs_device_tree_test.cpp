// The sysfs device tree over a fixture tree: which cards count as audio
// interfaces, navigation and instance identifiers shaped like the Windows
// ones, the serial number read from the HID device as UTF-16, unplugging
// between scans, refused permission, and controller identification running
// unchanged on top of it.
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/controller_identification.h"
#include "fixture_sysfs.h"
#include "platform/linux/sysfs_device_tree.h"

namespace tarv::platform {
namespace {

using test::FixtureSysfs;

// Class part that ends every HID interface path built here; a path without it, or with an extra
// part after it, leads to no node (see the last test).
constexpr const char* kHidClass = "{4D1E55B2-F16F-11CF-88CB-001111000030}";

// The HID interface path the identification builds for interface 2 of the
// controller on a port.
std::string hidPathFor(const std::string& port, const char* pid)
{
    // For port "1-1.2" and pid "0300" this gives
    // \\?\HID#VID_3F5D&PID_0300&MI_02#1-1.2:1.2#{class}. "1-1.2:1.2" is the kernel's sysfs name
    // for configuration 1, interface 2 of the device on that port, matching MI_02.
    return std::string("\\\\?\\HID#VID_3F5D&PID_") + pid + "&MI_02#" + port + ":1.2#" + kHidClass;
}

// Builds a SysfsDeviceTree over the fixture's sysfs and /dev roots. It records every node the tree
// tries to open in probed and every message it reports in messages. The lambdas capture this, so a
// Tree must stay where it was built.
struct Tree {
    explicit Tree(FixtureSysfs& sys, int probeError = 0)
    {
        SysfsDeviceTreeOptions options;
        options.sysfsRoot = sys.sysfsRoot();
        options.devRoot = sys.devRoot();
        // Each open attempt is recorded before it can fail, so tests also see the attempts that
        // failed. A nonzero probeError makes every open fail with that errno without touching the
        // node; otherwise the real hidraw probe opens the fixture's node.
        options.openNode = [this, probeError](const char* node) {
            probed.push_back(node);
            if (probeError != 0) {
                errno = probeError;
                return -1;
            }
            return openHidrawProbe(node);
        };
        options.report = [this](const std::string& message) { messages.push_back(message); };
        // Built only after every option is set, since the tree takes the options at construction.
        tree = std::make_unique<SysfsDeviceTree>(options);
    }

    std::vector<ControllerIdentity> scan()
    {
        std::vector<ControllerIdentity> found;
        // A fresh set on each call, so a scan after an unplug or replug sees the fixture as it is
        // now.
        auto set = tree->presentAudioInterfaces();
        EXPECT_NE(set, nullptr);
        // Stops at the first index the set does not have. Indices whose identification fails are
        // skipped, not ended on. A null set yields an empty result.
        for (uint32_t index = 0; set && set->hasInterface(index); ++index) {
            ControllerIdentity identity;
            if (identifyController(*tree, *set, index, identity))
                found.push_back(identity);
        }
        return found;
    }

    std::string id(DeviceNode node)
    {
        std::string text;
        // On failure the node number goes into the test output and an empty string is returned.
        EXPECT_TRUE(tree->instanceId(node, text)) << "node " << node;
        return text;
    }

    // Identifiers of the first child and its siblings, in order.
    std::vector<std::string> childIds(DeviceNode node)
    {
        std::vector<std::string> ids;
        DeviceNode child = 0;
        // nextSibling reads and writes the same variable, so the tree must accept the same node as
        // input and output. The walk ends on the first false from either call.
        for (bool more = tree->firstChild(node, child); more; more = tree->nextSibling(child, child))
            ids.push_back(id(child));
        return ids;
    }

    DeviceNode parentOf(DeviceNode node)
    {
        DeviceNode up = 0;
        // Returns 0 when the node has no parent, which the failed expectation reports.
        EXPECT_TRUE(tree->parent(node, up));
        return up;
    }

    std::vector<std::string> probed;
    std::vector<std::string> messages;
    std::unique_ptr<SysfsDeviceTree> tree;
};

// Devices that are no controllers: on-board audio and a USB headset.
void plugBystanders(FixtureSysfs& sys)
{
    // Card 0 hangs on PCI, not USB, so it is no audio interface. The headset has card 2 with
    // playback and capture, and a hidraw node 0 on interface 3. The probed check in the next test
    // proves that node is never opened.
    sys.addPciSoundCard(0);
    sys.addUsbDevice("1-1.1", 0x046D, 0x0A44, "HS1234567");
    sys.addSoundCard(sys.addInterface("1-1.1", 0), 2, true, true);
    sys.addHidraw(sys.addInterface("1-1.1", 3), 0);
}

TEST(SysfsDeviceTree, IdentifiesEachKindAndItsPathLeadsBackToTheHidrawNode)
{
    struct Case {
        const char* name;
        std::function<void(FixtureSysfs&)> plug;
        DeviceKind kind;
        std::string serial;
        std::string devicePath;
        const char* audioIdentity;
        // Used both to find the expected hidraw node and to decide whether any node may have been
        // opened.
        unsigned hidraw;  // 0: the kind opens no HID interface
    };
    const Case cases[] = {
        {"0300", [](FixtureSysfs& s) { s.plugHidController("1-1.2", 0x0300, "TV000123", 1, 3); },
         DeviceKind::Pid0300, "TV000123", hidPathFor("1-1.2", "0300"), "USB#VID_3F5D&PID_0300", 3},
        {"0202 keeps nine characters",
         [](FixtureSysfs& s) { s.plugHidController("1-1.3", 0x0202, "TV0202123456", 4, 5); },
         DeviceKind::Pid0202, "TV0202123", hidPathFor("1-1.3", "0202"), "USB#VID_3F5D&PID_0202", 5},
        {"2702 with its 0100 companion",
         [](FixtureSysfs& s) { s.plugBootController("1-1.3", "1-1.4", "AB12345", 3); },
         DeviceKind::Pid2702, "AB12345", "USB\\VID_3F5D&PID_0100\\AB12345", "USB#VID_08BB&PID_2702", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureSysfs sys;
        // Bystanders go in first so the controller's card (1, 4 or 3) sits among the other cards
        // rather than alone.
        plugBystanders(sys);
        c.plug(sys);
        Tree t(sys);

        const std::vector<ControllerIdentity> found = t.scan();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].kind, c.kind);
        EXPECT_EQ(found[0].serialNumber, c.serial);
        EXPECT_EQ(found[0].devicePath, c.devicePath);
        EXPECT_TRUE(containsIgnoringCase(found[0].audioInterfacePath, c.audioIdentity))
            << found[0].audioInterfacePath;
        if (c.hidraw != 0) {
            EXPECT_EQ(t.tree->hidrawNodeForPath(found[0].devicePath.c_str()), sys.hidrawNode(c.hidraw));
            // Only the controller's HID interface was opened, for its serial number.
            EXPECT_EQ(t.probed, std::vector<std::string>{sys.hidrawNode(c.hidraw)});
        } else {
            // The 2702 kind's device path is the 0100 companion's instance identifier, not a HID
            // path, so it leads to no hidraw node.
            EXPECT_EQ(t.tree->hidrawNodeForPath(found[0].devicePath.c_str()), "");
            EXPECT_TRUE(t.probed.empty()) << "the boot identity opens no device";
        }
        // A successful identification reports nothing.
        EXPECT_TRUE(t.messages.empty());
    }
}

TEST(SysfsDeviceTree, NavigatesTheUsbDevicesAndInterfacesLikeTheWindowsDeviceTree)
{
    FixtureSysfs sys;
    sys.plugHidController("1-1.2", 0x0300, "TV000123", 1, 3);
    sys.plugBootController("1-1.3", "1-1.4", "AB12345", 2);
    Tree t(sys);
    auto set = t.tree->presentAudioInterfaces();
    ASSERT_NE(set, nullptr);
    std::string path;
    DeviceNode audio = 0;
    ASSERT_TRUE(set->interfaceDetail(0, path, audio));

    // The audio interface's node is the USB interface the card hangs on.
    EXPECT_EQ(t.id(audio), "USB\\VID_3F5D&PID_0300&MI_00\\1-1.2:1.0");
    // The USB device's instance part is its serial number; an interface's is its sysfs name.
    const DeviceNode usb = t.parentOf(audio);
    EXPECT_EQ(t.id(usb), "USB\\VID_3F5D&PID_0300\\TV000123");
    EXPECT_EQ(t.childIds(usb), (std::vector<std::string>{
                                   "USB\\VID_3F5D&PID_0300&MI_00\\1-1.2:1.0",
                                   "USB\\VID_3F5D&PID_0300&MI_01\\1-1.2:1.1",
                                   "USB\\VID_3F5D&PID_0300&MI_02\\1-1.2:1.2",
                               }));
    DeviceNode first = 0;
    ASSERT_TRUE(t.tree->firstChild(usb, first));
    // Asking twice for the same sysfs directory must give the same node number, not a new one.
    EXPECT_EQ(first, audio) << "one directory, one node";
    EXPECT_TRUE(t.childIds(audio).empty());

    // The HID device below interface 2 is named after that interface.
    DeviceNode hidInterface = 0;
    // Interface 1 is skipped to reach interface 2, the one with the HID device.
    ASSERT_TRUE(t.tree->nextSibling(audio, hidInterface));
    ASSERT_TRUE(t.tree->nextSibling(hidInterface, hidInterface));
    // The HID node reuses its interface's instance part under the HID enumerator.
    EXPECT_EQ(t.childIds(hidInterface),
              std::vector<std::string>{"HID\\VID_3F5D&PID_0300&MI_02\\1-1.2:1.2"});
    DeviceNode hid = 0;
    ASSERT_TRUE(t.tree->firstChild(hidInterface, hid));
    EXPECT_EQ(t.parentOf(hid), hidInterface);
    EXPECT_TRUE(t.childIds(hid).empty());

    // The hub: its own interface first, then the devices on its ports.
    const DeviceNode hub = t.parentOf(usb);
    // The 2702 identity's instance part is "0&" plus its port instead of a serial number. The 0100
    // companion on 1-1.4 uses its serial AB12345.
    EXPECT_EQ(t.childIds(hub), (std::vector<std::string>{
                                   "USB\\VID_05E3&PID_0610&MI_00\\1-1:1.0",
                                   "USB\\VID_3F5D&PID_0300\\TV000123",
                                   "USB\\VID_08BB&PID_2702\\0&1-1.3",
                                   "USB\\VID_3F5D&PID_0100\\AB12345",
                               }));
    // The root hub's parent is the host controller, which is no USB node.
    const DeviceNode rootHub = t.parentOf(hub);
    // The root hub's instance part is the host controller's PCI address.
    EXPECT_EQ(t.id(rootHub), "USB\\VID_1D6B&PID_0002\\0000:00:14.0");
    DeviceNode above = 0;
    EXPECT_FALSE(t.tree->parent(rootHub, above));
    EXPECT_FALSE(t.tree->nextSibling(rootHub, above));

    // Nodes that were never handed out are not nodes.
    std::string id;
    // 0 is the initial value of every node variable here and 9999 was never issued, so both must
    // fail rather than read a stale entry.
    EXPECT_FALSE(t.tree->instanceId(0, id));
    EXPECT_FALSE(t.tree->instanceId(9999, id));
    EXPECT_FALSE(t.tree->parent(9999, above));

    // A second scan hands out the same node for the same device.
    auto again = t.tree->presentAudioInterfaces();
    DeviceNode audioAgain = 0;
    ASSERT_TRUE(again->interfaceDetail(0, path, audioAgain));
    // Node numbers persist across scans for as long as the device stays present.
    EXPECT_EQ(audioAgain, audio);
}

TEST(SysfsDeviceTree, AudioInterfacesAreUsbCardsAndAPlaybackPcmMakesTheRenderAlias)
{
    FixtureSysfs sys;
    sys.addPciSoundCard(0);
    sys.plugHidController("1-1.2", 0x0300, "TV000123", 3, 3);
    // A controller whose card has only a capture PCM: no render alias.
    sys.addUsbDevice("1-1.3", 0x3F5D, 0x0300, "TV000555");
    // Card 1 with only a capture PCM. Card numbers order the set: this controller (card 1) is
    // listed before the one on 1-1.2 (card 3), although its port sorts after.
    sys.addSoundCard(sys.addInterface("1-1.3", 0), 1, false, true);
    sys.addHidraw(sys.addInterface("1-1.3", 2), 4);
    Tree t(sys);

    auto set = t.tree->presentAudioInterfaces();
    ASSERT_NE(set, nullptr);
    struct Expected {
        std::string nodeId;
        bool render;
    };
    // In card order; the on-board card 0 is not listed.
    const Expected expected[] = {
        {"USB\\VID_3F5D&PID_0300&MI_00\\1-1.3:1.0", false},
        {"USB\\VID_3F5D&PID_0300&MI_00\\1-1.2:1.0", true},
    };
    for (uint32_t index = 0; index < std::size(expected); ++index) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(set->hasInterface(index));
        std::string path;
        DeviceNode node = 0;
        ASSERT_TRUE(set->interfaceDetail(index, path, node));
        EXPECT_EQ(t.id(node), expected[index].nodeId);
        EXPECT_TRUE(containsIgnoringCase(path, "USB#VID_3F5D&PID_0300")) << path;
        uint32_t flags = 0;
        // The return value tells whether a render alias exists. The flags are checked only when it
        // does, since they carry nothing otherwise.
        EXPECT_EQ(set->renderAliasFlags(index, flags), expected[index].render);
        if (expected[index].render) {
            EXPECT_EQ(flags, kAliasActive);
        }
    }
    // Both calls must fail one past the last interface, which is what ends the loop in scan.
    EXPECT_FALSE(set->hasInterface(std::size(expected)));
    std::string path;
    DeviceNode node = 0;
    EXPECT_FALSE(set->interfaceDetail(std::size(expected), path, node));

    // The capture-only controller is listed as an interface but not identified, so only TV000123
    // comes back.
    const std::vector<ControllerIdentity> found = t.scan();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].serialNumber, "TV000123");
}

TEST(SysfsDeviceTree, SerialNumberIsTheHidDevicesStringAsUtf16Units)
{
    struct Case {
        const char* name;
        std::string serial;    // the device's string, UTF-8 as the kernel gives it
        std::string expected;  // empty: the interface is skipped
    };
    const Case cases[] = {
        {"plain", "TV000123", "TV000123"},
        {"leading spaces stay", "  TV00123", "  TV00123"},
        {"lower case ends it early", "TVa00123", ""},
        // Only the low byte of each unit counts: U+0141 reads as 'A',
        // U+00C9 ends the serial number.
        {"U+0141", "TV0\xC5\x81" "0001", "TV0A0001"},
        {"U+00C9", "TV0\xC3\x89" "0001", ""},
        {"not UTF-8", "TV0\xFF" "0001", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureSysfs sys;
        sys.plugHidController("1-1.2", 0x0300, c.serial, 1, 3);
        Tree t(sys);
        const std::vector<ControllerIdentity> found = t.scan();
        // An empty expectation means the whole controller is dropped, not reported with an empty
        // serial.
        if (c.expected.empty()) {
            EXPECT_TRUE(found.empty());
        } else {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].serialNumber, c.expected);
        }
    }
}

TEST(SysfsDeviceTree, Utf8BecomesAtMost127Utf16UnitsAndANul)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<uint16_t> units;
    };
    const Case cases[] = {
        {"ASCII", "TV01", {'T', 'V', '0', '1'}},
        {"two bytes", "\xC3\xA9", {0x00E9}},
        {"three bytes", "\xE2\x82\xAC", {0x20AC}},
        {"four bytes: a surrogate pair", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        {"cut sequence", "A\xC3", {'A', 0xFFFD}},
        {"overlong", "\xC0\x80", {0xFFFD, 0xFFFD}},
        {"encoded surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"stray continuation", "\x80Z", {0xFFFD, 'Z'}},
        {"too long", std::string(200, 'A'), std::vector<uint16_t>(127, 'A')},
        {"a pair that does not fit", std::string(126, 'B') + "\xF0\x9F\x98\x80",
         std::vector<uint16_t>(126, 'B')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t units[128];
        // The 0x5A5A fill makes a missing NUL or an unwritten unit show, where zeroed memory would
        // hide it.
        std::fill(std::begin(units), std::end(units), uint16_t(0x5A5A));
        utf8ToSerialUnits(c.text, units);
        // Guards the index used for the NUL check below.
        ASSERT_LE(c.units.size(), 127u);
        EXPECT_EQ(std::vector<uint16_t>(units, units + c.units.size()), c.units);
        // For "too long", 200 'A's give 127 units and the NUL at index 127, filling all 128 slots.
        // For the last case, 126 'B's plus a pair would need 128 units before the NUL, so the pair
        // is left out whole and the NUL lands at 126.
        EXPECT_EQ(units[c.units.size()], 0) << "no NUL after the units";
    }
}

TEST(SysfsDeviceTree, UnpluggingBetweenScans)
{
    FixtureSysfs sys;
    sys.plugHidController("1-1.2", 0x0300, "TV000123", 1, 3);
    Tree t(sys);
    const std::vector<ControllerIdentity> before = t.scan();
    ASSERT_EQ(before.size(), 1u);
    const std::string path = before[0].devicePath;
    auto set = t.tree->presentAudioInterfaces();
    std::string audioPath;
    DeviceNode audio = 0;
    ASSERT_TRUE(set->interfaceDetail(0, audioPath, audio));

    // Gone: no interface, the old node leads nowhere, the path to no node. A
    // set listed before the unplug identifies nothing either.
    sys.unplug("1-1.2");
    EXPECT_TRUE(t.scan().empty());
    ControllerIdentity identity;
    // The set taken before the unplug still answers by index, but identification through it must
    // fail.
    EXPECT_FALSE(identifyController(*t.tree, *set, 0, identity));
    DeviceNode node = 0;
    std::string id;
    EXPECT_FALSE(t.tree->parent(audio, node));
    EXPECT_FALSE(t.tree->firstChild(audio, node));
    EXPECT_FALSE(t.tree->nextSibling(audio, node));
    EXPECT_FALSE(t.tree->instanceId(audio, id));
    // The path was built while the device was present, and it no longer resolves.
    EXPECT_EQ(t.tree->hidrawNodeForPath(path.c_str()), "");

    // Back on the same port under another hidraw number: the same path,
    // which now leads to the new node.
    sys.plugHidController("1-1.2", 0x0300, "TV000123", 1, 7);
    const std::vector<ControllerIdentity> after = t.scan();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].devicePath, path);
    EXPECT_EQ(t.tree->hidrawNodeForPath(path.c_str()), sys.hidrawNode(7));

    // Another controller kind on that port: the old path names no device.
    sys.unplug("1-1.2");
    // Same port and interface, but PID_0202, so the old PID_0300 path no longer matches the device
    // found there.
    sys.plugHidController("1-1.2", 0x0202, "TV0202123", 1, 8);
    const std::vector<ControllerIdentity> other = t.scan();
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].kind, DeviceKind::Pid0202);
    EXPECT_EQ(t.tree->hidrawNodeForPath(path.c_str()), "");
    EXPECT_EQ(t.tree->hidrawNodeForPath(other[0].devicePath.c_str()), sys.hidrawNode(8));
}

TEST(SysfsDeviceTree, RefusedPermissionSkipsTheControllerAndSaysWhatToDo)
{
    struct Case {
        const char* name;
        int error;
        bool permission;
    };
    for (const Case c : {Case{"EACCES", EACCES, true}, Case{"EPERM", EPERM, true},
                         Case{"EBUSY", EBUSY, false}, Case{"ENOENT", ENOENT, false}}) {
        SCOPED_TRACE(c.name);
        FixtureSysfs sys;
        sys.plugHidController("1-1.2", 0x0300, "TV000123", 1, 3);
        // Every open fails with this errno.
        Tree t(sys, c.error);
        EXPECT_TRUE(t.scan().empty());
        // Exactly one attempt, on the controller's node: a failed open is not retried, and the
        // tree does not fall back to other nodes.
        EXPECT_EQ(t.probed, std::vector<std::string>{sys.hidrawNode(3)});
        const std::vector<std::string> expected =
            c.permission ? std::vector<std::string>{"permission denied on " + sys.hidrawNode(3)
                                                    + ": install the udev rule 70-tarv.rules (packaging/udev/), or run as root"}
                         : std::vector<std::string>{};
        // Only EACCES and EPERM produce the advice; EBUSY and ENOENT skip the controller silently.
        EXPECT_EQ(t.messages, expected);
    }
}

TEST(SysfsDeviceTree, HidPathsThatNameNoPresentInterfaceLeadToNoNode)
{
    FixtureSysfs sys;
    sys.plugHidController("1-1.2", 0x0300, "TV000123", 1, 3);
    Tree t(sys);
    const std::string good = hidPathFor("1-1.2", "0300");
    // The whole path is lowered, prefix and class part included, so the first two cases show that
    // matching ignores case throughout.
    std::string lower = good;
    for (char& ch : lower)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    struct Case {
        const char* name;
        std::string path;
        bool leadsToNode;
    };
    const Case cases[] = {
        {"the controller's path", good, true},
        {"written in lower case", lower, true},
        {"another product", hidPathFor("1-1.2", "0202"), false},
        {"another vendor", "\\\\?\\HID#VID_3F5E&PID_0300&MI_02#1-1.2:1.2#" + std::string(kHidClass), false},
        {"interface without HID", "\\\\?\\HID#VID_3F5D&PID_0300&MI_02#1-1.2:1.0#" + std::string(kHidClass), false},
        {"a USB device, no interface", "\\\\?\\HID#VID_3F5D&PID_0300&MI_02#1-1.2#" + std::string(kHidClass), false},
        {"no such interface", hidPathFor("1-1.9", "0300"), false},
        {"leaves the folder", "\\\\?\\HID#VID_3F5D&PID_0300&MI_02#..#" + std::string(kHidClass), false},
        {"a slash inside", "\\\\?\\HID#VID_3F5D&PID_0300&MI_02#1-1.2:1.2/..#" + std::string(kHidClass), false},
        {"no class part", "\\\\?\\HID#VID_3F5D&PID_0300&MI_02#1-1.2:1.2", false},
        {"one part too many", good + "#x", false},
        {"no prefix", good.substr(4), false},
        {"no hardware id", "\\\\?\\HID#MI_02#1-1.2:1.2#" + std::string(kHidClass), false},
        {"an instance identifier", "USB\\VID_3F5D&PID_0100\\AB12345", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(t.tree->hidrawNodeForPath(c.path.c_str()), c.leadsToNode ? sys.hidrawNode(3) : "");
        // Opening must agree with the lookup: a path that resolves to no node opens nothing.
        EXPECT_EQ(t.tree->openHidInterface(c.path.c_str()) != nullptr, c.leadsToNode);
    }
    // A null path is accepted and resolves to no node, like the empty string above.
    EXPECT_EQ(t.tree->hidrawNodeForPath(nullptr), "");
}

} // namespace
} // namespace tarv::platform
