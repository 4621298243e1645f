// A device tree held in memory: device nodes with instance identifiers,
// audio interfaces with their render aliases, and HID interfaces with
// serial-number strings. The simulator fills it from its controllers; tests
// build odd trees by hand. Use it from one thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_tree.h"

namespace tarv::sim {

class MemoryDeviceTree : public platform::DeviceTree {
public:
    using Node = platform::DeviceNode;
    static constexpr Node kNoNode = 0;

    // Adds a node as the last child of parent (kNoNode: a top-level node).
    Node addNode(Node parent, std::string instanceId);
    // The node's identifier can't be read (instanceId fails).
    void makeIdUnreadable(Node node);

    // Adds an audio interface of node's device. renderAlias: the alias's
    // flags, or none for an interface without a render alias.
    void addAudioInterface(std::string path, Node node, std::optional<uint32_t> renderAlias);
    // The set can't be had (presentAudioInterfaces gives null) while true.
    void setInterfaceSetFails(bool fails) { setFails_ = fails; }

    // A HID interface that opens (paths compare ignoring case). serialUnits:
    // the serial-number string's units, or none when reading it fails.
    void addHidInterface(const std::string& path, std::optional<std::u16string> serialUnits);

    // Forgets every node, interface and HID interface. Node numbers are never
    // reused, so nodes handed out before fail afterwards.
    void clear();

    // Counts what the identification asked for (tests check that a path is
    // passed over without opening anything).
    int hidOpens() const { return hidOpens_; }

    // DeviceTree
    std::unique_ptr<platform::AudioInterfaceSet> presentAudioInterfaces() override;
    bool parent(Node node, Node& result) override;
    bool firstChild(Node node, Node& result) override;
    bool nextSibling(Node node, Node& result) override;
    bool instanceId(Node node, std::string& id) override;
    std::unique_ptr<platform::HidProbe> openHidInterface(const char* path) override;

protected:
    struct AudioInterface {
        std::string path;
        Node node;
        std::optional<uint32_t> renderAlias;
    };
    const std::vector<AudioInterface>& audioInterfaces() const { return interfaces_; }
    void clearHidInterfaces() { hid_.clear(); }

private:
    struct NodeData {
        Node parent = kNoNode;
        std::string instanceId;
        bool idReadable = true;
        std::vector<Node> children;
    };
    const NodeData* find(Node node) const;

    std::map<Node, NodeData> nodes_;
    std::vector<Node> topLevel_;
    std::vector<AudioInterface> interfaces_;
    std::map<std::string, std::optional<std::u16string>> hid_; // by lower-case path
    Node nextNode_ = 1;
    bool setFails_ = false;
    int hidOpens_ = 0;
};

// Lower case of an ASCII text (paths and identifiers compare ignoring case).
std::string asciiLower(std::string text);

} // namespace tarv::sim
