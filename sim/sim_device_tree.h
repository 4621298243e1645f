// The device tree of a simulation: every present virtual controller shows up
// as the system would show it. Kinds 0300 and 0202: a composite USB device
// USB\VID_3F5D&PID_xxxx\<serial> below the root hub, with the audio function
// (MI_00; audio interfaces "\global" with an active, default render alias and
// "\topology" without one) and interface 2 (MI_02) with its HID child. Kind
// 2702: the controller's hub with the TUSB3200 boot device
// USB\VID_08BB&PID_2702 (audio function, render alias) and its sibling
// USB\VID_3F5D&PID_0100\<serial>_1. The tree is rebuilt from the controllers
// present whenever the audio interfaces are asked for, so plugging and
// unplugging shows at the next scan; serial numbers are read from the
// controller's memory when its HID interface is probed.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/memory_device_tree.h"

namespace tarv::sim {

class Simulation;
class VirtualController;

// The instance identifier of a controller's audio function (its MEDIA device
// node), e.g. USB\VID_3F5D&PID_0300&MI_00\6&0C4A21F7&0&0000.
std::string audioFunctionInstanceId(const VirtualController& controller);

class SimDeviceTree : public MemoryDeviceTree {
public:
    explicit SimDeviceTree(Simulation& simulation);

    // Scans may run on several threads at once, as the system's allow (one
    // worker per controller): since every scan rebuilds the tree, a scan
    // holds it from presentAudioInterfaces until its set is destroyed, and
    // every other question waits for that.
    std::unique_ptr<platform::AudioInterfaceSet> presentAudioInterfaces() override;
    std::unique_ptr<platform::HidProbe> openHidInterface(const char* path) override;
    bool parent(Node node, Node& result) override;
    bool firstChild(Node node, Node& result) override;
    bool nextSibling(Node node, Node& result) override;
    bool instanceId(Node node, std::string& id) override;

    // The audio function nodes of the present controllers (MEDIA class),
    // without those removed since their controller was last plugged in.
    std::vector<std::string> mediaDevices();
    // Removes the audio function node with this identifier (ignoring case):
    // its interfaces are gone until its controller is unplugged and plugged
    // in again. False when there is no such present node. Any thread.
    bool removeMediaDevice(const std::string& instanceId);

private:
    void rebuild();

    Simulation& simulation_;
    std::recursive_mutex scanMutex_;   // held by the scan under way (see presentAudioInterfaces)
    std::mutex mutex_;             // guards removed_ (removal runs on worker threads)
    // Scenario serials whose audio node was removed, with the controller's
    // connectionsEnded() then: a reconnect since brings the node back, also
    // when no scan saw the controller away.
    std::map<std::string, uint64_t> removed_;
    bool audioRemovedLocked(const VirtualController& controller) const;
};

} // namespace tarv::sim
