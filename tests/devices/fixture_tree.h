// A device tree of hand-made controllers for the discovery tests: each
// controller is laid out as the system shows it (composite USB device with
// audio function and HID interface 2, or the boot identity with its PID 0100
// companion) and can be plugged, unplugged or changed between two scans. The
// tree is rebuilt from the list whenever the audio interfaces are asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/device_kind.h"
#include "platform/device_tree.h"
#include "sim/memory_device_tree.h"

namespace tarv::test {

inline constexpr uint32_t kActiveDefaultAlias = platform::kAliasActive | platform::kAliasDefault;

struct FixtureController {
    DeviceKind kind = DeviceKind::Pid0300;
    // Kinds Pid0300 and Pid0202: the HID serial-number string (none: reading it fails).
    std::optional<std::u16string> serialString;
    // Kind Pid2702: what follows the last backslash of the PID 0100 companion's identifier.
    std::string companionInstance;
    // Distinguishes the instance parts the system invents (8 hex digits).
    std::string tag = "1A2B3C4D";
    bool present = true;
    // One audio interface of the audio function per entry: its render alias
    // flags, or none for an interface without a render alias.
    std::vector<std::optional<uint32_t>> renderAliases{kActiveDefaultAlias};
    bool hidOpens = true;
    // Write the audio interface paths in upper case (the system writes lower case).
    bool upperCasePaths = false;
};

// A present PID 0300 / 0202 controller with this serial-number string, and a
// PID 2702 one whose companion identifier ends in companionInstance.
FixtureController hidController(DeviceKind kind, const std::u16string& serial, const std::string& tag);
FixtureController bootController(const std::string& companionInstance, const std::string& tag);

class FixtureTree : public sim::MemoryDeviceTree {
public:
    std::vector<FixtureController> controllers;

    // Counts how often the audio interfaces were asked for.
    int scans() const { return scans_; }

    std::unique_ptr<platform::AudioInterfaceSet> presentAudioInterfaces() override;

private:
    void rebuild();
    int scans_ = 0;
};

// What the identification derives for a HID controller of this kind and tag.
std::string expectedHidPath(DeviceKind kind, const std::string& tag);
// The path of audio interface number n of the controller, as the tree reports it.
std::string audioInterfacePath(const FixtureController& controller, std::size_t n);
// The companion's whole identifier for kind Pid2702.
std::string companionId(const FixtureController& controller);

} // namespace tarv::test
