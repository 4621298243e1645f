// Controller identification: text tests, serial-number conversion, the HID
// interface path, and identifyController over fixture trees.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "devices/controller_identification.h"
#include "devices/fixture_tree.h"
#include "devices/tree_identification.h"

namespace tarv::test {
namespace {

using sim::MemoryDeviceTree;
using Node = MemoryDeviceTree::Node;

// Appended to every HID interface path that findHidInterfacePath builds; it is 39 characters,
// which the 255-character limit test counts.
constexpr const char* kHidGuidSuffix = "#{4D1E55B2-F16F-11CF-88CB-001111000030}";

// Cases cover a lower-case text against an upper-case pattern and the reverse, a backslash where
// the pattern has '#', a text one character short of the pattern, an empty text and a pattern
// longer than the text.
TEST(ContainsIgnoringCase, ComparesLowerCasedCharacters)
{
    struct Case {
        const char* text;
        const char* pattern;
        bool contained;
    } cases[] = {
        {"\\\\?\\usb#vid_3f5d&pid_0300&mi_00#6&1#{x}", "USB#VID_3F5D&PID_0300", true},
        {"\\\\?\\USB#VID_3F5D&PID_0300&MI_00", "usb#vid_3f5d&pid_0300", true},
        {"USB#VID_3F5D&PID_0300", "USB#VID_3F5D&PID_0300", true},
        {"xUSB#VID_3F5D&PID_030", "USB#VID_3F5D&PID_0300", false},
        {"USB\\VID_3F5D&PID_0300", "USB#VID_3F5D&PID_0300", false},
        {"", "USB", false},
        {"ab", "abc", false},
        {"aaab", "aab", true}, // a partial match is retried one character on
    };
    for (const Case& c : cases)
        EXPECT_EQ(containsIgnoringCase(c.text, c.pattern), c.contained) << c.text << " / " << c.pattern;
}

// Copies at most 128 UTF-16 units into a zero-filled buffer, so a shorter string ends in a zero
// unit while a 128-unit string fills the buffer with no terminator.
std::string convert(const std::u16string& text)
{
    uint16_t units[128] = {};
    for (std::size_t i = 0; i < text.size() && i < 128; ++i)
        units[i] = text[i];
    return convertSerialNumberString(units);
}

// Copying goes on through digits, capital letters and spaces and stops at the first other
// character; trailing spaces are then dropped back to the last letter or digit copied.
TEST(SerialNumberConversion, KeepsDigitsCapitalsAndInnerSpaces)
{
    struct Case {
        std::u16string units;
        std::string serial;
    } cases[] = {
        {u"TV000123", "TV000123"},
        {u"TV000123   ", "TV000123"},            // trailing spaces dropped
        {u"  TV 0123 ", "  TV 0123"},            // leading and inner spaces stay
        {u"TV0a123", "TV0"},                     // a lower-case letter ends it
        {u"TV0-123", "TV0"},                     // so does punctuation
        {u"TV0\u00C9123", "TV0"},                // and a byte from 0x80 up
        {u"   ", "   "},                         // no letter or digit: ends after the last copied
        {u"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(convert(c.units), c.serial) << std::string(c.units.begin(), c.units.end());
}

// Only each unit's low byte is looked at: 0x0154, 0x0256 and 0x0331 have low bytes 'T', 'V' and
// '1'. A buffer of 128 '7' units gives only 127 characters, so the walk never reads the last unit.
TEST(SerialNumberConversion, LowByteDecidesAndWalkStopsAfter127Units)
{
    EXPECT_EQ(convert(u"\u0154\u0256\u0331"), "TV1");
    EXPECT_EQ(convert(u"TV\u0100" u"1"), "TV") << "a unit whose low byte is 0 ends the walk";
    std::u16string full(128, u'7'); // no NUL within the buffer
    EXPECT_EQ(convert(full), std::string(127, '7'));
}

// The path is "\\?\" plus a name fixed by the variant (HID#VID_3F5D&PID_xxxx&MI_02, 27
// characters), '#', the text after the grandchild identifier's last backslash, and the suffix; the
// second case shows that the middle segments of the HID identifier play no part, and that the
// child's lower-case identifier still matches.
TEST(FindHidInterfacePath, FormatsTheInterfacePathFromTheGrandchild)
{
    struct Case {
        platform::UsbId variant;
        const char* usbId;
        const char* hidId;
        const char* path;
    } cases[] = {
        {kPid0300Id, "USB\\VID_3F5D&PID_0300&MI_02\\6&1&0&0002", "HID\\VID_3F5D&PID_0300&MI_02\\8&1A2B3C4D&0&0000",
         "\\\\?\\HID#VID_3F5D&PID_0300&MI_02#8&1A2B3C4D&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}"},
        {kPid0202Id, "usb\\vid_3f5d&pid_0202&mi_02\\6&1&0&0002", "HID\\X\\Y\\inst",
         "\\\\?\\HID#VID_3F5D&PID_0202&MI_02#inst#{4D1E55B2-F16F-11CF-88CB-001111000030}"},
        // An identifier that ends in its backslash leaves an empty instance part.
        {kPid0300Id, "USB\\VID_3F5D&PID_0300&MI_02\\6", "HID\\VID_3F5D&PID_0300&MI_02\\",
         "\\\\?\\HID#VID_3F5D&PID_0300&MI_02##{4D1E55B2-F16F-11CF-88CB-001111000030}"},
    };
    for (const Case& c : cases) {
        MemoryDeviceTree tree;
        // The parent's identifier names PID 0300 even for the PID 0202 case; only the child has to
        // match the variant.
        const Node parent = tree.addNode(MemoryDeviceTree::kNoNode, "USB\\VID_3F5D&PID_0300\\TAG");
        const Node function = tree.addNode(parent, c.usbId);
        tree.addNode(function, c.hidId);
        std::string path;
        ASSERT_TRUE(findHidInterfacePath(tree, parent, c.variant, path)) << c.hidId;
        EXPECT_EQ(path, c.path);
    }
}

// Among the children passed over are one matching the pattern but with no child, one for another
// PID, one whose identifier cannot be read, one whose 268-character identifier is too long, and
// one whose own child cannot be read; the search goes on to the matching child added last.
TEST(FindHidInterfacePath, PassesOverChildrenThatDoNotLead)
{
    MemoryDeviceTree tree;
    const Node parent = tree.addNode(MemoryDeviceTree::kNoNode, "USB\\VID_3F5D&PID_0300\\TAG");
    tree.addNode(parent, "USB\\VID_3F5D&PID_0300&MI_00\\audio");               // pattern, no child
    const Node other = tree.addNode(parent, "USB\\VID_3F5D&PID_0202&MI_02\\x"); // other PID
    tree.addNode(other, "HID\\wrong\\0202");
    const Node unreadable = tree.addNode(parent, "USB\\VID_3F5D&PID_0300&MI_01\\y");
    tree.addNode(unreadable, "HID\\wrong\\unreadable");
    tree.makeIdUnreadable(unreadable);
    const Node longId = tree.addNode(parent, "USB\\VID_3F5D&PID_0300&MI_03\\" + std::string(240, 'L'));
    tree.addNode(longId, "HID\\wrong\\long");
    const Node badChild = tree.addNode(parent, "USB\\VID_3F5D&PID_0300&MI_04\\z");
    tree.makeIdUnreadable(tree.addNode(badChild, "HID\\wrong\\badchild"));
    const Node right = tree.addNode(parent, "USB\\VID_3F5D&PID_0300&MI_02\\w");
    tree.addNode(right, "HID\\VID_3F5D&PID_0300&MI_02\\7&RIGHT&0&0000");

    std::string path;
    ASSERT_TRUE(findHidInterfacePath(tree, parent, kPid0300Id, path));
    EXPECT_EQ(path, std::string("\\\\?\\HID#VID_3F5D&PID_0300&MI_02#7&RIGHT&0&0000") + kHidGuidSuffix);
}

// When no grandchild is found, or its identifier has no backslash, the call returns false and
// leaves the output string as it was.
TEST(FindHidInterfacePath, FailsWhereTheStepsEnd)
{
    struct Case {
        const char* what;
        bool withChildren;
        const char* grandchildId;
    } cases[] = {
        {"no child at all", false, ""},
        {"grandchild without backslash", true, "HIDNOBACKSLASH"},
    };
    for (const Case& c : cases) {
        MemoryDeviceTree tree;
        const Node parent = tree.addNode(MemoryDeviceTree::kNoNode, "USB\\VID_3F5D&PID_0300\\TAG");
        if (c.withChildren) {
            const Node function = tree.addNode(parent, "USB\\VID_3F5D&PID_0300&MI_02\\6");
            tree.addNode(function, c.grandchildId);
        }
        std::string path = "untouched";
        EXPECT_FALSE(findHidInterfacePath(tree, parent, kPid0300Id, path)) << c.what;
        EXPECT_EQ(path, "untouched") << c.what;
    }
}

TEST(FindHidInterfacePath, AcceptsAPathOfExactly255Characters)
{
    // "\\?\" (4) + name (27) + '#' + instance + suffix (39) = 255.
    const std::size_t instanceLength = 255 - 4 - 27 - 1 - std::string(kHidGuidSuffix).size();
    // Because the name part is fixed by the variant, only the instance after "H\", 184 characters
    // here, sets the path's length.
    MemoryDeviceTree tree;
    const Node parent = tree.addNode(MemoryDeviceTree::kNoNode, "USB\\VID_3F5D&PID_0300\\TAG");
    const Node function = tree.addNode(parent, "USB\\VID_3F5D&PID_0300&MI_02\\6");
    tree.addNode(function, "H\\" + std::string(instanceLength, 'I'));
    std::string path;
    ASSERT_TRUE(findHidInterfacePath(tree, parent, kPid0300Id, path));
    EXPECT_EQ(path.size(), 255u);

    // One more character and the path is skipped.
    MemoryDeviceTree longer;
    const Node parent2 = longer.addNode(MemoryDeviceTree::kNoNode, "USB\\VID_3F5D&PID_0300\\TAG");
    const Node function2 = longer.addNode(parent2, "USB\\VID_3F5D&PID_0300&MI_02\\6");
    longer.addNode(function2, "H\\" + std::string(instanceLength + 1, 'I'));
    EXPECT_FALSE(findHidInterfacePath(longer, parent2, kPid0300Id, path));
}

// Identifies the first audio interface the tree reports.
bool identifyFirst(platform::DeviceTree& tree, ControllerIdentity& identity)
{
    auto set = tree.presentAudioInterfaces();
    return set && set->hasInterface(0) && identifyController(tree, *set, 0, identity);
}

// For PID 0300 the converted string is taken when it has from 5 to 15 characters here; "TV1 "
// shrinks to 3 and "TV0a1234" stops at "TV0", both too short. For PID 0202 the string is cut to 9
// characters before the checks, so a 19-character string is still taken as its first 9.
TEST(IdentifyController, HidIdentities)
{
    struct Case {
        DeviceKind kind;
        std::u16string serialString;
        std::string serial; // empty: skipped
    } cases[] = {
        {DeviceKind::Pid0300, u"TV000123", "TV000123"},
        {DeviceKind::Pid0300, u"TV000123  ", "TV000123"},
        {DeviceKind::Pid0300, u" TV12", " TV12"},                // 5 characters with the leading space
        {DeviceKind::Pid0300, u"TV1 ", ""},                      // 3 after dropping the space
        {DeviceKind::Pid0300, u"TV0a1234", ""},                  // fourth character lower case
        {DeviceKind::Pid0300, u"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"}, // 15 fit a record
        {DeviceKind::Pid0300, u"ABCDEFGHIJKLMNOP", ""},          // 16 don't: skipped
        {DeviceKind::Pid0202, u"AB1234567890", "AB1234567"},     // cut to 9
        {DeviceKind::Pid0202, u"AB12345", "AB12345"},
        {DeviceKind::Pid0202, u"AB1234567890ABCDEFG", "AB1234567"}, // cut before the record limit applies
        {DeviceKind::Pid0202, u"AB1", ""},
    };
    for (const Case& c : cases) {
        FixtureTree tree;
        // The tag "0C4A21F7" ends up in the expected HID device path built by expectedHidPath.
        tree.controllers.push_back(hidController(c.kind, c.serialString, "0C4A21F7"));
        ControllerIdentity identity;
        const bool identified = identifyFirst(tree, identity);
        const std::string label(c.serialString.begin(), c.serialString.end());
        ASSERT_EQ(identified, !c.serial.empty()) << label;
        if (!identified)
            continue;
        EXPECT_EQ(identity.kind, c.kind) << label;
        EXPECT_EQ(identity.serialNumber, c.serial) << label;
        EXPECT_EQ(identity.devicePath, expectedHidPath(c.kind, "0C4A21F7")) << label;
        EXPECT_EQ(identity.audioInterfacePath, audioInterfacePath(tree.controllers[0], 0)) << label;
    }
}

// The alias must carry the active or default flag and not the removed flag; a missing alias or 0
// fails. hidOpens shows that a refused alias stops the walk before any HID device is opened, while
// an accepted one opens it once.
TEST(IdentifyController, RenderAliasMustBeActiveOrDefaultAndNotRemoved)
{
    struct Case {
        std::optional<uint32_t> alias;
        bool identified;
    } cases[] = {
        {std::nullopt, false},
        {0u, false},
        {platform::kAliasActive, true},
        {platform::kAliasDefault, true},
        {kActiveDefaultAlias, true},
        {kActiveDefaultAlias | platform::kAliasRemoved, false},
        {platform::kAliasRemoved, false},
    };
    for (const Case& c : cases) {
        FixtureTree tree;
        FixtureController controller = hidController(DeviceKind::Pid0300, u"TV000123", "0C4A21F7");
        controller.renderAliases = {c.alias};
        tree.controllers.push_back(controller);
        ControllerIdentity identity;
        EXPECT_EQ(identifyFirst(tree, identity), c.identified) << (c.alias ? int(*c.alias) : -1);
        // Interfaces without a usable alias are skipped before the device is opened.
        EXPECT_EQ(tree.hidOpens(), c.identified ? 1 : 0);
    }
}

// With the fixture's paths all in capitals, the lower-case patterns still match and the kind is
// still found.
TEST(IdentifyController, PatternsMatchIgnoringCase)
{
    FixtureTree tree;
    FixtureController controller = hidController(DeviceKind::Pid0300, u"TV000123", "0C4A21F7");
    controller.upperCasePaths = true;
    tree.controllers.push_back(controller);
    ControllerIdentity identity;
    ASSERT_TRUE(identifyFirst(tree, identity));
    EXPECT_EQ(identity.kind, DeviceKind::Pid0300);
    EXPECT_EQ(identity.audioInterfacePath, audioInterfacePath(controller, 0));
    EXPECT_NE(identity.audioInterfacePath.find("USB#VID_3F5D"), std::string::npos);
}

// In both cases one open is attempted; an open that fails and a serial string that cannot be read
// both end in the interface being skipped.
TEST(IdentifyController, HidStepFailuresSkip)
{
    struct Case {
        const char* what;
        bool hidOpens;
        std::optional<std::u16string> serialString;
    } cases[] = {
        {"HID interface does not open", false, u"TV000123"},
        {"serial-number string cannot be read", true, std::nullopt},
    };
    for (const Case& c : cases) {
        FixtureTree tree;
        FixtureController controller = hidController(DeviceKind::Pid0300, u"", "0C4A21F7");
        controller.serialString = c.serialString;
        controller.hidOpens = c.hidOpens;
        tree.controllers.push_back(controller);
        ControllerIdentity identity;
        EXPECT_FALSE(identifyFirst(tree, identity)) << c.what;
        EXPECT_EQ(tree.hidOpens(), 1) << c.what;
    }
}

// The controllers that identification passes over for their serial number
// are named, and only they: one that is identified, one whose HID interface
// does not open, one without a usable render alias, a boot identity are not.
TEST(FindUnidentifiedControllers, NamesTheControllersPassedOverForTheirSerialNumber)
{
    struct Case {
        FixtureController controller;
        bool named;
        PassedOverReason reason;
    };
    // Only the named cases carry a meaningful reason; the others' reasons are never compared.
    // Named controllers must appear in the order they were added, which the running index next
    // checks.
    std::vector<Case> cases = {
        {hidController(DeviceKind::Pid0300, u"TV000123", "0000000A"), false, PassedOverReason::StringUnreadable},
        {hidController(DeviceKind::Pid0300, u"", "0000000B"), true, PassedOverReason::StringUnreadable},      // the string cannot be read
        {hidController(DeviceKind::Pid0300, u"tv00012", "0000000C"), true, PassedOverReason::StringUnusable}, // no capital letters
        {hidController(DeviceKind::Pid0202, u"AB1", "0000000D"), true, PassedOverReason::StringUnusable},     // too short
        {hidController(DeviceKind::Pid0300, u"ABCDEFGHIJKLMNOP", "0000000E"), true, PassedOverReason::StringUnusable}, // longer than a record
        {hidController(DeviceKind::Pid0300, u"", "0000000F"), false, PassedOverReason::StringUnreadable},     // HID interface does not open
        {hidController(DeviceKind::Pid0300, u"", "00000010"), false, PassedOverReason::StringUnreadable},     // render alias removed
        {bootController("ZX99999", "00000011"), false, PassedOverReason::StringUnreadable},
    };
    // The serial string and the other fields are changed after the call because hidController
    // always sets a string; a nullopt string is one that cannot be read.
    cases[1].controller.serialString = std::nullopt;
    cases[5].controller.hidOpens = false;
    cases[6].controller.serialString = std::nullopt;
    cases[6].controller.renderAliases = {kActiveDefaultAlias | platform::kAliasRemoved};
    FixtureTree tree;
    for (const Case& c : cases)
        tree.controllers.push_back(c.controller);

    const std::vector<UnidentifiedController> found = findUnidentifiedControllers(tree);
    std::size_t next = 0;
    for (const Case& c : cases) {
        if (!c.named)
            continue;
        ASSERT_LT(next, found.size()) << c.controller.tag;
        EXPECT_EQ(found[next].kind, c.controller.kind) << c.controller.tag;
        EXPECT_EQ(found[next].devicePath, expectedHidPath(c.controller.kind, c.controller.tag));
        EXPECT_EQ(found[next].reason, c.reason) << c.controller.tag;
        EXPECT_EQ(found[next].refusal, "") << c.controller.tag;
        ++next;
    }
    // No extra controllers may be named beyond those marked.
    EXPECT_EQ(found.size(), next);

    // Identification itself is as before: only the first is a controller.
    auto set = tree.presentAudioInterfaces();
    int identified = 0;
    for (uint32_t i = 0; set && set->hasInterface(i); ++i) {
        ControllerIdentity identity;
        identified += identifyController(tree, *set, i, identity) ? 1 : 0;
    }
    // The unreadable-string, unusable-string and refused-alias controllers are left out of the
    // identified count along with the one whose HID interface does not open.
    EXPECT_EQ(identified, 2); // TV000123 and the boot identity ZX99999
}

// A discovery that answers what it was given, as any backend may.
class GivenDiscovery final : public platform::ControllerDiscovery {
public:
    // Returns the same list whatever identities are sought.
    explicit GivenDiscovery(std::vector<platform::FoundController> found) : found_(std::move(found)) {}
    std::vector<platform::FoundController> presentControllers(std::span<const platform::SoughtIdentity>) override
    {
        return found_;
    }

private:
    std::vector<platform::FoundController> found_;
};

platform::FoundController foundHid(DeviceKind kind, platform::ControllerState state, std::u16string serial,
                                   std::string device, std::string refusal = {})
{
    platform::FoundController found;
    // PID 0202 controllers are marked as sought entry 1 and all others as entry 2; every result
    // reports the same audio device.
    found.sought = kind == DeviceKind::Pid0202 ? 1 : 2;
    found.state = state;
    found.serialNumberString = std::move(serial);
    found.hidDevice = std::move(device);
    found.audioDevice = "card";
    found.refusal = std::move(refusal);
    return found;
}

// Each reason a controller is passed over comes from its state and the
// rules, and a refused device keeps the system's words: never identified,
// whatever serial number it might carry.
TEST(FindUnidentifiedControllers, TellsTheReasonsApartAndKeepsTheRefusal)
{
    using platform::ControllerState;
    const std::string refusal = "permission denied on /dev/hidraw4: install the udev rule";
    GivenDiscovery discovery({
        foundHid(DeviceKind::Pid0300, ControllerState::Ready, u"TV000123", "/dev/hidraw1"),
        foundHid(DeviceKind::Pid0300, ControllerState::SerialUnreadable, u"", "/dev/hidraw2"),
        foundHid(DeviceKind::Pid0202, ControllerState::Ready, u"ab", "/dev/hidraw3"),
        foundHid(DeviceKind::Pid0300, ControllerState::AccessDenied, u"TV000124", "/dev/hidraw4", refusal),
    });

    // Only the Ready controller with a usable serial number is identified; the AccessDenied one is
    // not, although TV000124 would pass the serial rules.
    const std::vector<ControllerIdentity> identified = tarv::identifyPresentControllers(discovery);
    ASSERT_EQ(identified.size(), 1u);
    EXPECT_EQ(identified[0].serialNumber, "TV000123");

    struct Expected {
        DeviceKind kind;
        const char* device;
        PassedOverReason reason;
        std::string refusal;
    };
    const Expected expected[] = {
        {DeviceKind::Pid0300, "/dev/hidraw2", PassedOverReason::StringUnreadable, ""},
        {DeviceKind::Pid0202, "/dev/hidraw3", PassedOverReason::StringUnusable, ""},
        {DeviceKind::Pid0300, "/dev/hidraw4", PassedOverReason::AccessRefused, refusal},
    };
    // Passed-over controllers come back in discovery order: an unreadable string, a Ready
    // controller whose "ab" is unusable, and the refused device with its refusal text kept word
    // for word.
    const std::vector<UnidentifiedController> passedOver = tarv::findUnidentifiedControllers(discovery);
    ASSERT_EQ(passedOver.size(), std::size(expected));
    for (std::size_t i = 0; i < passedOver.size(); ++i) {
        SCOPED_TRACE(expected[i].device);
        EXPECT_EQ(passedOver[i].kind, expected[i].kind);
        EXPECT_EQ(passedOver[i].devicePath, expected[i].device);
        EXPECT_EQ(passedOver[i].reason, expected[i].reason);
        EXPECT_EQ(passedOver[i].refusal, expected[i].refusal);
    }

    // Identifying the refused controller directly gives a NoPermission error whose text is exactly
    // the system's refusal.
    const Result<ControllerIdentity> refused = identifyFoundController(
        foundHid(DeviceKind::Pid0300, ControllerState::AccessDenied, u"TV000124", "/dev/hidraw4", refusal));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::NoPermission);
    EXPECT_EQ(refused.error().text(), refusal);
}

// For the boot identity the serial number is the companion's instance up to its first underscore,
// or all of it when there is none; an empty result or one of 16 or more characters skips the
// interface, and no HID device is ever opened.
TEST(IdentifyController, BootIdentityTakesTheSerialFromTheCompanion)
{
    struct Case {
        std::string companionInstance;
        std::string serial; // empty: skipped
    } cases[] = {
        {"AB12345_1", "AB12345"},
        {"AB12345", "AB12345"},
        {"AB12_345_1", "AB12"},                 // up to the first underscore
        {"_1", ""},                             // backslash followed directly by an underscore
        {"", ""},                               // nothing after the backslash
        {"ABCDEFGHIJKLMNO_1", "ABCDEFGHIJKLMNO"},
        {"ABCDEFGHIJKLMNOP_1", ""},             // 16 characters: skipped
        {std::string(128, 'S') + "_1", ""},     // over 127 characters
    };
    for (const Case& c : cases) {
        FixtureTree tree;
        tree.controllers.push_back(bootController(c.companionInstance, "5B6C7D8E"));
        ControllerIdentity identity;
        const bool identified = identifyFirst(tree, identity);
        ASSERT_EQ(identified, !c.serial.empty()) << c.companionInstance;
        EXPECT_EQ(tree.hidOpens(), 0) << "the boot identity opens no device";
        if (!identified)
            continue;
        EXPECT_EQ(identity.kind, DeviceKind::Pid2702);
        EXPECT_EQ(identity.serialNumber, c.serial);
        EXPECT_EQ(identity.devicePath, companionId(tree.controllers[0]));
        EXPECT_EQ(identity.audioInterfacePath, audioInterfacePath(tree.controllers[0], 0));
    }
}

// A boot-identity audio interface below hub -> usb -> audio, with the hub's
// other children given in order.
struct BootTree {
    MemoryDeviceTree tree;
    Node hub = 0;
    Node audio = 0;
    BootTree()
    {
        const Node root = tree.addNode(MemoryDeviceTree::kNoNode, "USB\\ROOT_HUB30\\4&1&0&0");
        hub = tree.addNode(root, "USB\\VID_0451&PID_2046\\5&1&0&3");
        const Node usb = tree.addNode(hub, "USB\\VID_08BB&PID_2702\\5&1&0&1");
        audio = tree.addNode(usb, "USB\\VID_08BB&PID_2702&MI_00\\6&1&0&0000");
        // The interface path names pid_2702, which marks this interface as the boot identity; its
        // alias is active and default.
        tree.addAudioInterface("\\\\?\\usb#vid_08bb&pid_2702&mi_00#6&1&0&0000#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global",
                               audio, kActiveDefaultAlias);
    }
};

// The hub's children are tried in order: the unreadable identifier and the over-long one are
// passed over, FIRST_1 matches in lower case and is taken, so SECOND_1 is never reached; the
// device path keeps the child's identifier exactly as written.
TEST(IdentifyController, BootIdentityWalksTheHubsChildren)
{
    BootTree boot;
    boot.tree.makeIdUnreadable(boot.tree.addNode(boot.hub, "USB\\VID_3F5D&PID_0100\\UNREAD_1"));
    boot.tree.addNode(boot.hub, "USB\\VID_3F5D&PID_0100\\" + std::string(240, 'L'));   // over 255
    boot.tree.addNode(boot.hub, "usb\\vid_3f5d&pid_0100\\FIRST_1");                   // taken, ignoring case
    boot.tree.addNode(boot.hub, "USB\\VID_3F5D&PID_0100\\SECOND_1");
    ControllerIdentity identity;
    ASSERT_TRUE(identifyFirst(boot.tree, identity));
    EXPECT_EQ(identity.serialNumber, "FIRST");
    EXPECT_EQ(identity.devicePath, "usb\\vid_3f5d&pid_0100\\FIRST_1");
}

TEST(IdentifyController, BootIdentityIsNeverTriedAsAnotherKind)
{
    // The path names the boot identity and also PID 0300; the boot steps fail
    // (no companion), and the interface is skipped although a PID 0300 HID
    // interface would be found.
    MemoryDeviceTree tree;
    const Node usb = tree.addNode(MemoryDeviceTree::kNoNode, "USB\\VID_3F5D&PID_0300\\TAG");
    const Node audio = tree.addNode(usb, "USB\\VID_3F5D&PID_0300&MI_00\\6&1&0&0000");
    const Node function = tree.addNode(usb, "USB\\VID_3F5D&PID_0300&MI_02\\6&1&0&0002");
    tree.addNode(function, "HID\\VID_3F5D&PID_0300&MI_02\\7&1&0&0000");
    const std::string hidPath = std::string("\\\\?\\HID#VID_3F5D&PID_0300&MI_02#7&1&0&0000") + kHidGuidSuffix;
    tree.addHidInterface(hidPath, u"TV000123");
    tree.addAudioInterface("\\\\?\\usb#vid_08bb&pid_2702#usb#vid_3f5d&pid_0300&mi_00#x", audio, kActiveDefaultAlias);
    tree.addAudioInterface("\\\\?\\usb#vid_3f5d&pid_0300&mi_00#x", audio, kActiveDefaultAlias);

    auto set = tree.presentAudioInterfaces();
    ASSERT_TRUE(set);
    ControllerIdentity identity;
    // hidOpens stays 0 below, so no HID device is opened once the path has been taken as the boot
    // identity.
    EXPECT_FALSE(identifyController(tree, *set, 0, identity));
    EXPECT_EQ(tree.hidOpens(), 0);
    // The same tree through a path with only the PID 0300 identity is found.
    ASSERT_TRUE(identifyController(tree, *set, 1, identity));
    EXPECT_EQ(identity.devicePath, hidPath);
}

// A path naming no known identity is skipped, and an index past the last interface also gives
// false rather than reading beyond the set.
TEST(IdentifyController, PathWithoutAnIdentityOrDetailIsSkipped)
{
    MemoryDeviceTree tree;
    const Node node = tree.addNode(MemoryDeviceTree::kNoNode, "HDAUDIO\\FUNC_01&VEN_10EC\\4&1");
    tree.addAudioInterface("\\\\?\\hdaudio#func_01&ven_10ec#4&1#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\speaker",
                           node, kActiveDefaultAlias);
    auto set = tree.presentAudioInterfaces();
    ASSERT_TRUE(set);
    ControllerIdentity identity;
    EXPECT_FALSE(identifyController(tree, *set, 0, identity));
    EXPECT_FALSE(identifyController(tree, *set, 1, identity)) << "past the last interface";
}

} // namespace
} // namespace tarv::test
