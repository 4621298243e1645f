// Controller discovery over a fixture sysfs tree: which cards count, the
// identity, version and serial number of each kind, the hidraw node of
// interface 2 handed out as it is, unplugging between scans, refused
// permission (a controller of its own state), and the identification rules
// on top of it.
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/controller_identification.h"
#include "fixture_sysfs.h"
#include "platform/linux/sysfs_controller_discovery.h"

namespace tarv::platform {
namespace {

using test::FixtureSysfs;

// Builds discovery over the fixture roots. Its open hook records every probed node, then fails
// with probeError when that is nonzero, or else opens the node for real.
struct Discovery {
    explicit Discovery(FixtureSysfs& sys, int probeError = 0) : sys_(sys)
    {
        SysfsDiscoveryOptions options;
        options.sysfsRoot = sys.sysfsRoot();
        options.devRoot = sys.devRoot();
        // The hook captures this to append to probed, so the discovery must only be used while
        // this Discovery object lives.
        options.openNode = [this, probeError](const char* node) {
            probed.push_back(node);
            if (probeError != 0) {
                errno = probeError;
                return -1;
            }
            return openHidrawProbe(node);
        };
        discovery = std::make_unique<SysfsControllerDiscovery>(options);
    }

    // found() gives every candidate with its state, including ones the rules reject. scan()
    // applies the identification rules on top.
    std::vector<FoundController> found() { return discovery->presentControllers(soughtControllerIdentities()); }
    std::vector<ControllerIdentity> scan() { return identifyPresentControllers(*discovery); }

    std::string cardFolder(unsigned card) const { return sys_.sysfsRoot() + "/class/sound/card" + std::to_string(card); }
    std::string usbFolder(const std::string& name) const { return sys_.sysfsRoot() + "/bus/usb/devices/" + name; }

    FixtureSysfs& sys_;
    std::vector<std::string> probed;
    std::unique_ptr<SysfsControllerDiscovery> discovery;
};

// Devices that are no controllers: on-board audio and a USB headset with a
// HID interface of its own.
void plugBystanders(FixtureSysfs& sys)
{
    // A PCI card, and a USB headset with card 2 on interface 0 and hidraw 0 on interface 3. The
    // tests expect none of these to be found or probed.
    sys.addPciSoundCard(0);
    sys.addUsbDevice("1-1.1", 0x046D, 0x0A44, "HS1234567");
    // Judging by the case names below, the two flags say whether the card plays and whether it
    // records.
    sys.addSoundCard(sys.addInterface("1-1.1", 0), 2, true, true);
    sys.addHidraw(sys.addInterface("1-1.1", 3), 0);
}

TEST(SysfsControllerDiscovery, IdentifiesEachKindAndHandsOutItsHidrawNode)
{
    struct Case {
        const char* name;
        std::function<void(FixtureSysfs&)> plug;
        DeviceKind kind;
        std::string serial;
        unsigned card;
        unsigned hidraw;           // 0: the kind opens no HID device
        const char* companion;     // the boot identity's companion port
    };
    const Case cases[] = {
        {"0300", [](FixtureSysfs& s) { s.plugHidController("1-1.2", 0x0300, "TV000123", 1, 3); },
         DeviceKind::Pid0300, "TV000123", 1, 3, nullptr},
        {"0202 keeps nine characters",
         [](FixtureSysfs& s) { s.plugHidController("1-1.3", 0x0202, "TV0202123456", 4, 5); },
         DeviceKind::Pid0202, "TV0202123", 4, 5, nullptr},
        {"2702 with its 0100 companion",
         [](FixtureSysfs& s) { s.plugBootController("1-1.3", "1-1.4", "AB12345", 3); },
         DeviceKind::Pid2702, "AB12345", 3, 0, "1-1.4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureSysfs sys;
        plugBystanders(sys);
        c.plug(sys);
        Discovery t(sys);

        const std::vector<ControllerIdentity> found = t.scan();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].kind, c.kind);
        EXPECT_EQ(found[0].serialNumber, c.serial);
        EXPECT_EQ(found[0].audioInterfacePath, t.cardFolder(c.card));
        if (c.hidraw != 0) {
            EXPECT_EQ(found[0].devicePath, sys.hidrawNode(c.hidraw));
            // For a node the last scan handed out, both lookups give back the same path.
            EXPECT_EQ(t.discovery->currentNode(found[0].devicePath.c_str()), sys.hidrawNode(c.hidraw));
            EXPECT_EQ(t.discovery->systemNodeName(found[0].devicePath.c_str()), sys.hidrawNode(c.hidraw));
            // Only the controller's HID device was opened, for its serial number.
            EXPECT_EQ(t.probed, std::vector<std::string>{sys.hidrawNode(c.hidraw)});
        } else {
            EXPECT_EQ(found[0].devicePath, t.usbFolder(c.companion));
            // A USB folder path is not a node, so currentNode gives an empty string.
            EXPECT_EQ(t.discovery->currentNode(found[0].devicePath.c_str()), "");
            EXPECT_TRUE(t.probed.empty()) << "the boot identity opens no device";
        }
        // Every kind comes out Ready with no refusal text.
        const std::vector<FoundController> reached = t.found();
        ASSERT_EQ(reached.size(), 1u);
        EXPECT_EQ(reached[0].state, ControllerState::Ready);
        EXPECT_EQ(reached[0].refusal, "");
    }
}

TEST(SysfsControllerDiscovery, TellsTheIdentityVersionAndStateOfWhatItFinds)
{
    FixtureSysfs sys;
    plugBystanders(sys);
    // Plugged by hand, rather than with plugHidController, so the device version 0x0103 can be set
    // and checked.
    sys.addUsbDevice("1-1.2", 0x3F5D, 0x0300, "TV000123", 0x0103);
    sys.addSoundCard(sys.addInterface("1-1.2", 0), 1, true, true);
    sys.addInterface("1-1.2", 1);
    sys.addHidraw(sys.addInterface("1-1.2", 2), 3);
    sys.plugHidController("1-1.3", 0x0202, "", 4, 5);  // no serial: the string cannot be read
    Discovery t(sys);

    const std::vector<FoundController> found = t.found();
    // The assertions fix the order: the controller at 1-1.2 is first, the one at 1-1.3 second.
    ASSERT_EQ(found.size(), 2u);
    const auto sought = soughtControllerIdentities();
    // sought is an index into soughtControllerIdentities().
    EXPECT_EQ(sought[found[0].sought].audio, (UsbId{0x3F5D, 0x0300}));
    EXPECT_EQ(found[0].version, uint16_t(0x0103));
    EXPECT_EQ(found[0].state, ControllerState::Ready);
    EXPECT_EQ(found[0].serialNumberString, u"TV000123");
    EXPECT_EQ(sought[found[1].sought].audio, (UsbId{0x3F5D, 0x0202}));
    // A controller without a readable serial is still listed, with its hid node, in a state of its
    // own.
    EXPECT_EQ(found[1].state, ControllerState::SerialUnreadable);
    EXPECT_EQ(found[1].hidDevice, sys.hidrawNode(5));

    // The rules name the second as passed over for its serial number.
    EXPECT_EQ(t.scan().size(), 1u);
    const std::vector<UnidentifiedController> passedOver = findUnidentifiedControllers(*t.discovery);
    ASSERT_EQ(passedOver.size(), 1u);
    EXPECT_EQ(passedOver[0].kind, DeviceKind::Pid0202);
    EXPECT_EQ(passedOver[0].devicePath, sys.hidrawNode(5));
    EXPECT_EQ(passedOver[0].reason, PassedOverReason::StringUnreadable);
    EXPECT_EQ(passedOver[0].refusal, "");
}

// In each rejected case nothing is probed, so the rejection comes from the sysfs tree alone,
// before any node is opened.
TEST(SysfsControllerDiscovery, OnlyCardsThatPlayAndTheHidDeviceOfInterface2Count)
{
    struct Case {
        const char* name;
        std::function<void(FixtureSysfs&)> plug;
        int hidraw;  // the node handed out; -1: no controller
    };
    const Case cases[] = {
        {"a card that only records", [](FixtureSysfs& s) {
             s.addUsbDevice("1-1.3", 0x3F5D, 0x0300, "TV000555");
             s.addSoundCard(s.addInterface("1-1.3", 0), 1, false, true);
             s.addHidraw(s.addInterface("1-1.3", 2), 4);
         }, -1},
        {"no audio interface", [](FixtureSysfs& s) {
             s.addUsbDevice("1-1.3", 0x3F5D, 0x0300, "TV000555");
             s.addInterface("1-1.3", 0);
             s.addHidraw(s.addInterface("1-1.3", 2), 4);
         }, -1},
        {"HID only on interface 3", [](FixtureSysfs& s) {
             s.addUsbDevice("1-1.3", 0x3F5D, 0x0300, "TV000555");
             s.addSoundCard(s.addInterface("1-1.3", 0), 1, true, false);
             s.addInterface("1-1.3", 2);
             s.addHidraw(s.addInterface("1-1.3", 3), 4);
         }, -1},
        {"HID on interfaces 1 and 2", [](FixtureSysfs& s) {
             s.addUsbDevice("1-1.3", 0x3F5D, 0x0300, "TV000555");
             s.addSoundCard(s.addInterface("1-1.3", 0), 1, true, false);
             s.addHidraw(s.addInterface("1-1.3", 1), 2);
             s.addHidraw(s.addInterface("1-1.3", 2), 4);
         }, 4},
        {"another vendor's product number", [](FixtureSysfs& s) {
             s.addUsbDevice("1-1.3", 0x3F5E, 0x0300, "TV000555");
             s.addSoundCard(s.addInterface("1-1.3", 0), 1, true, false);
             s.addHidraw(s.addInterface("1-1.3", 2), 4);
         }, -1},
        {"a companion without its boot device", [](FixtureSysfs& s) {
             s.addUsbDevice("1-1.4", 0x3F5D, 0x0100, "AB12345");
             s.addSoundCard(s.addInterface("1-1.4", 0), 1, true, false);
         }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureSysfs sys;
        plugBystanders(sys);
        c.plug(sys);
        Discovery t(sys);
        const std::vector<FoundController> found = t.found();
        if (c.hidraw < 0) {
            EXPECT_TRUE(found.empty());
            EXPECT_TRUE(t.probed.empty()) << "nothing was opened";
        } else {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].hidDevice, sys.hidrawNode(unsigned(c.hidraw)));
            EXPECT_EQ(t.probed, std::vector<std::string>{sys.hidrawNode(unsigned(c.hidraw))});
        }
    }
}

TEST(SysfsControllerDiscovery, BootIdentityNeedsItsCompanionsSerialNumber)
{
    struct Case {
        const char* name;
        std::function<void(FixtureSysfs&)> plug;
        std::string serial;  // empty: not identified
    };
    const Case cases[] = {
        {"companion on the same hub", [](FixtureSysfs& s) { s.plugBootController("1-1.3", "1-1.4", "AB12345", 3); },
         "AB12345"},
        {"companion without a serial number",
         [](FixtureSysfs& s) { s.plugBootController("1-1.3", "1-1.4", "", 3); }, ""},
        {"serial number longer than a record",
         [](FixtureSysfs& s) { s.plugBootController("1-1.3", "1-1.4", "AB1234567890ABCD", 3); }, ""},
        {"companion on another hub", [](FixtureSysfs& s) {
             s.addUsbDevice("1-1.5", 0x05E3, 0x0610, "");
             s.plugBootController("1-1.3", "1-1.5.1", "AB12345", 3);
         }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureSysfs sys;
        c.plug(sys);
        Discovery t(sys);
        const std::vector<ControllerIdentity> found = t.scan();
        if (c.serial.empty()) {
            EXPECT_TRUE(found.empty());
        } else {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].serialNumber, c.serial);
        }
        // Whether identified or not, a boot device never appears among the passed-over
        // controllers.
        EXPECT_TRUE(findUnidentifiedControllers(*t.discovery).empty()) << "a boot device is never named";
    }
}

TEST(SysfsControllerDiscovery, SerialNumberIsTheHidDevicesStringAsUtf16Units)
{
    struct Case {
        const char* name;
        std::string serial;    // the device's string, UTF-8 as the kernel gives it
        std::string expected;  // empty: the interface is skipped
    };
    // An early end leaves the interface skipped rather than identified with a shortened serial.
    // For the invalid byte, the conversion test below shows that it becomes U+FFFD, and the
    // expected empty result shows that its low byte 0xFD is not accepted either.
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
        Discovery t(sys);
        const std::vector<ControllerIdentity> found = t.scan();
        if (c.expected.empty()) {
            EXPECT_TRUE(found.empty());
        } else {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].serialNumber, c.expected);
        }
    }
}

TEST(SysfsControllerDiscovery, Utf8BecomesAtMost127Utf16UnitsAndANul)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<uint16_t> units;
    };
    // Each invalid input byte becomes one U+FFFD: the overlong C0 80 gives two, the encoded
    // surrogate three, past U+10FFFF four, and a cut sequence at the end one. Output stops at 127
    // units, and a surrogate pair that would need units 127 and 128 is left out whole, leaving
    // 126.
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
        // 128 units hold the 127-unit limit plus the NUL. Filling them with 0x5A5A first means the
        // check below only passes if the NUL was actually written.
        uint16_t units[128];
        std::fill(std::begin(units), std::end(units), uint16_t(0x5A5A));
        utf8ToSerialUnits(c.text, units);
        ASSERT_LE(c.units.size(), 127u);
        EXPECT_EQ(std::vector<uint16_t>(units, units + c.units.size()), c.units);
        EXPECT_EQ(units[c.units.size()], 0) << "no NUL after the units";
    }
}

TEST(SysfsControllerDiscovery, UnpluggingBetweenScans)
{
    FixtureSysfs sys;
    sys.plugHidController("1-1.2", 0x0300, "TV000123", 1, 3);
    Discovery t(sys);
    const std::vector<ControllerIdentity> before = t.scan();
    ASSERT_EQ(before.size(), 1u);
    const std::string node = before[0].devicePath;
    EXPECT_EQ(node, sys.hidrawNode(3));

    // Gone: nothing found, the node handed out leads nowhere.
    sys.unplug("1-1.2");
    EXPECT_TRUE(t.scan().empty());
    EXPECT_EQ(t.discovery->currentNode(node.c_str()), "");

    // Back under another hidraw number, and a headset took the old number:
    // the new node is handed out, the old one no longer opens.
    sys.addUsbDevice("1-1.1", 0x046D, 0x0A44, "HS1234567");
    sys.addHidraw(sys.addInterface("1-1.1", 3), 3);
    sys.plugHidController("1-1.2", 0x0300, "TV000123", 1, 7);
    const std::vector<ControllerIdentity> after = t.scan();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].devicePath, sys.hidrawNode(7));
    EXPECT_EQ(t.discovery->currentNode(after[0].devicePath.c_str()), sys.hidrawNode(7));
    EXPECT_EQ(t.discovery->currentNode(node.c_str()), "") << "hidraw3 is the headset's now";

    // Another controller kind on that port gets its own node.
    sys.unplug("1-1.2");
    sys.plugHidController("1-1.2", 0x0202, "TV0202123", 1, 8);
    const std::vector<ControllerIdentity> other = t.scan();
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].kind, DeviceKind::Pid0202);
    EXPECT_EQ(t.discovery->currentNode(after[0].devicePath.c_str()), "");
    EXPECT_EQ(t.discovery->currentNode(other[0].devicePath.c_str()), sys.hidrawNode(8));
}

// A node this user may not open leaves the controller in the answer, in a
// state of its own with the text that says what to do; identification passes
// it over for that reason. Other open failures leave it out.
TEST(SysfsControllerDiscovery, RefusedPermissionGivesTheControllerWithTheRefusal)
{
    struct Case {
        const char* name;
        int error;
        bool permission;
    };
    // EACCES and EPERM count as refused permission. EBUSY and ENOENT leave the controller out of
    // both lists.
    for (const Case c : {Case{"EACCES", EACCES, true}, Case{"EPERM", EPERM, true},
                         Case{"EBUSY", EBUSY, false}, Case{"ENOENT", ENOENT, false}}) {
        SCOPED_TRACE(c.name);
        FixtureSysfs sys;
        plugBystanders(sys);
        sys.plugHidController("1-1.2", 0x0300, "TV000123", 1, 3);
        Discovery t(sys, c.error);
        const std::vector<FoundController> found = t.found();
        // Checked after the single found() call: the one probe targets the controller's node.
        EXPECT_EQ(t.probed, std::vector<std::string>{sys.hidrawNode(3)});
        EXPECT_TRUE(t.scan().empty()) << "never identified";
        const std::vector<UnidentifiedController> passedOver = findUnidentifiedControllers(*t.discovery);
        if (!c.permission) {
            EXPECT_TRUE(found.empty());
            EXPECT_TRUE(passedOver.empty());
            continue;
        }
        // The refusal text names the node that could not be opened.
        const std::string refusal = "permission denied on " + sys.hidrawNode(3) +
                                    ": install the udev rule 70-tarv.rules (packaging/udev/), or run as root";
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(soughtControllerIdentities()[found[0].sought].audio, (UsbId{0x3F5D, 0x0300}));
        EXPECT_EQ(found[0].state, ControllerState::AccessDenied);
        EXPECT_EQ(found[0].refusal, refusal);
        EXPECT_EQ(found[0].hidDevice, sys.hidrawNode(3));
        EXPECT_EQ(found[0].audioDevice, t.cardFolder(1));
        // The node was never opened, so no serial was read.
        EXPECT_TRUE(found[0].serialNumberString.empty());
        EXPECT_EQ(t.discovery->systemNodeName(sys.hidrawNode(3).c_str()), sys.hidrawNode(3));

        // Identification turns the AccessDenied state into a NoPermission error carrying the same
        // text.
        const Result<ControllerIdentity> identity = identifyFoundController(found[0]);
        ASSERT_FALSE(identity);
        EXPECT_EQ(identity.error().kind(), ErrorKind::NoPermission);
        EXPECT_EQ(identity.error().text(), refusal);
        ASSERT_EQ(passedOver.size(), 1u);
        EXPECT_EQ(passedOver[0].kind, DeviceKind::Pid0300);
        EXPECT_EQ(passedOver[0].devicePath, sys.hidrawNode(3));
        EXPECT_EQ(passedOver[0].reason, PassedOverReason::AccessRefused);
        EXPECT_EQ(passedOver[0].refusal, refusal);
    }
}

TEST(SysfsControllerDiscovery, OnlyNodesAScanHandedOutOpen)
{
    FixtureSysfs sys;
    plugBystanders(sys);
    sys.plugHidController("1-1.2", 0x0300, "TV000123", 1, 3);
    Discovery t(sys);
    // Before any scan, no path is handed out, so even the real node is refused.
    EXPECT_EQ(t.discovery->currentNode(sys.hidrawNode(3).c_str()), "") << "before any scan";
    ASSERT_EQ(t.scan().size(), 1u);
    // Refused: a node the scan did not hand out (the headset's), a path containing .., the bare
    // name, a trailing slash and an empty string. Among these, only the exact path the scan
    // returned is accepted.
    for (const std::string& other : {sys.hidrawNode(0), sys.devRoot() + "/../dev/hidraw3", std::string("hidraw3"),
                                     sys.hidrawNode(3) + "/", std::string()})
        EXPECT_EQ(t.discovery->currentNode(other.c_str()), "") << other;
    // A null path gives an empty string.
    EXPECT_EQ(t.discovery->currentNode(nullptr), "");
    EXPECT_EQ(t.discovery->currentNode(sys.hidrawNode(3).c_str()), sys.hidrawNode(3));
}

} // namespace
} // namespace tarv::platform
