// The discovery watch and station scan through: it hands on every scan as
// the system's discovery found it, and tells each controller passed over
// once while the scans find it, again after a scan missed it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/cli_passed_over.h"

namespace tarv::test {
namespace {

using platform::ControllerState;
using platform::FoundController;

// Answers each scan with the next of the scans it was given.
class ScriptedDiscovery final : public platform::ControllerDiscovery {
public:
    explicit ScriptedDiscovery(std::vector<std::vector<FoundController>> scans) : scans_(std::move(scans)) {}
    std::vector<FoundController> presentControllers(std::span<const platform::SoughtIdentity>) override
    {
        return next_ < scans_.size() ? scans_[next_++] : std::vector<FoundController>{};
    }
    std::string systemNodeName(const char* hidDevice) override { return std::string("node of ") + hidDevice; }

private:
    std::vector<std::vector<FoundController>> scans_;
    std::size_t next_ = 0;
};

// A PID 0300 controller at device in state (Ready with its serial string).
FoundController at(const std::string& device, ControllerState state, std::u16string serial = u"")
{
    FoundController found;
    found.sought = 2;  // 3F5D:0300 in the identification's table
    found.state = state;
    found.serialNumberString = std::move(serial);
    found.hidDevice = device;
    found.audioDevice = "card of " + device;
    if (state == ControllerState::AccessDenied)
        found.refusal = "permission denied on " + device;
    return found;
}

std::vector<std::string> devicesOf(const std::vector<UnidentifiedController>& controllers)
{
    std::vector<std::string> devices;
    for (const UnidentifiedController& controller : controllers)
        devices.push_back(controller.devicePath);
    return devices;
}

TEST(PassedOverDiscovery, TellsEachOnceWhileItStaysAndAgainAfterAScanMissedIt)
{
    const FoundController identified = at("/dev/hidraw1", ControllerState::Ready, u"TV000123");
    const FoundController unreadable = at("/dev/hidraw2", ControllerState::SerialUnreadable);
    const FoundController unusable = at("/dev/hidraw3", ControllerState::Ready, u"ab");
    const FoundController refused = at("/dev/hidraw4", ControllerState::AccessDenied);
    struct Scan {
        std::vector<FoundController> found;
        std::vector<std::string> told;  // newly passed over after it
    };
    const std::vector<Scan> scans = {
        // Reached through two audio devices: there twice, told once.
        {{identified, unreadable, unreadable}, {"/dev/hidraw2"}},
        {{identified, unreadable}, {}},
        {{unreadable, unusable, refused}, {"/dev/hidraw3", "/dev/hidraw4"}},
        {{refused}, {}},
        {{unreadable, refused, unusable}, {"/dev/hidraw2", "/dev/hidraw3"}},
        {{}, {}},
        {{refused}, {"/dev/hidraw4"}},
    };
    std::vector<std::vector<FoundController>> script;
    for (const Scan& scan : scans)
        script.push_back(scan.found);
    ScriptedDiscovery system(script);
    cli::PassedOverDiscovery discovery(system);
    const std::span<const platform::SoughtIdentity> sought = soughtControllerIdentities();
    for (std::size_t i = 0; i < scans.size(); ++i) {
        SCOPED_TRACE("scan " + std::to_string(i));
        // What the registry scans is what the system found, unchanged.
        EXPECT_EQ(discovery.presentControllers(sought).size(), scans[i].found.size());
        EXPECT_EQ(devicesOf(discovery.takeNewlyPassedOver()), scans[i].told);
        EXPECT_TRUE(discovery.takeNewlyPassedOver().empty()) << "told twice";
    }
    EXPECT_EQ(discovery.systemNodeName("/dev/hidraw4"), "node of /dev/hidraw4");
}

// Scans between two takes: a controller seen by any of them is told, also
// when it left again before the take; the reason and the system's words
// come along.
TEST(PassedOverDiscovery, KeepsWhatScansFoundUntilItIsTaken)
{
    ScriptedDiscovery system({{at("/dev/hidraw4", ControllerState::AccessDenied)}, {}, {}});
    cli::PassedOverDiscovery discovery(system);
    discovery.presentControllers(soughtControllerIdentities());
    discovery.presentControllers(soughtControllerIdentities());
    const std::vector<UnidentifiedController> told = discovery.takeNewlyPassedOver();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].reason, PassedOverReason::AccessRefused);
    EXPECT_EQ(told[0].refusal, "permission denied on /dev/hidraw4");
    EXPECT_EQ(told[0].kind, DeviceKind::Pid0300);
}

// A scan for other identities than identification's table is handed on,
// but its places in that table mean other kinds: nothing is told of it.
TEST(PassedOverDiscovery, TellsNothingOfAScanForOtherIdentities)
{
    ScriptedDiscovery system({{at("/dev/hidraw2", ControllerState::SerialUnreadable)}});
    cli::PassedOverDiscovery discovery(system);
    const std::vector<platform::SoughtIdentity> other(soughtControllerIdentities().begin(),
                                                      soughtControllerIdentities().end());
    EXPECT_EQ(discovery.presentControllers(other).size(), 1u);
    EXPECT_TRUE(discovery.takeNewlyPassedOver().empty());
}

} // namespace
} // namespace tarv::test
