/*
 * Serves a platform::DeviceTree from maps filled by the add methods. Nodes live in nodes_ by
 * number, and each node's children and the top-level nodes are kept in insertion order, which is
 * the order firstChild and nextSibling walk. presentAudioInterfaces hands out a copied set, and
 * openHidInterface finds HID interfaces by lower-cased path.
 */
#include "sim/memory_device_tree.h"

#include <algorithm>
#include <cctype>

namespace tarv::sim {
namespace {

// A snapshot of the interfaces when the set was asked for, as SetupAPI gives.
class MemoryInterfaceSet final : public platform::AudioInterfaceSet {
public:
    struct Entry {
        std::string path;
        platform::DeviceNode node;
        std::optional<uint32_t> renderAlias;
    };
    // The entries are a copy, so interfaces added to the tree afterwards are not in a set handed
    // out before.
    explicit MemoryInterfaceSet(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    bool hasInterface(uint32_t index) override { return index < entries_.size(); }

    bool interfaceDetail(uint32_t index, std::string& path, platform::DeviceNode& node) override
    {
        if (index >= entries_.size())
            return false;
        path = entries_[index].path;
        node = entries_[index].node;
        return true;
    }

    bool renderAliasFlags(uint32_t index, uint32_t& flags) override
    {
        // Both an index past the end and an interface without a render alias give false, leaving
        // flags untouched.
        if (index >= entries_.size() || !entries_[index].renderAlias)
            return false;
        flags = *entries_[index].renderAlias;
        return true;
    }

private:
    std::vector<Entry> entries_;
};

class MemoryHidProbe final : public platform::HidProbe {
public:
    explicit MemoryHidProbe(std::optional<std::u16string> units) : units_(std::move(units)) {}

    bool readSerialNumberString(uint16_t (&units)[128]) override
    {
        if (!units_)
            return false;
        // The string and its NUL must fit the caller's buffer.
        if (units_->size() >= 128)
            return false;
        // With 127 units the NUL lands in units[127], the buffer's last element; 128 units were
        // refused above.
        std::copy(units_->begin(), units_->end(), units);
        units[units_->size()] = 0;
        return true;
    }

private:
    std::optional<std::u16string> units_;
};

} // namespace

std::string asciiLower(std::string text)
{
    // The cast to unsigned char keeps bytes above 0x7F out of the negative range, where
    // std::tolower is undefined.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

MemoryDeviceTree::Node MemoryDeviceTree::addNode(Node parent, std::string instanceId)
{
    // Numbers start at 1 and are never reset, so kNoNode (0) is never handed out and no number is
    // reused after clear.
    const Node node = nextNode_++;
    NodeData data;
    // A parent that is unknown, kNoNode or gone after clear makes the node top-level, both here
    // and in the list it joins below.
    data.parent = find(parent) ? parent : kNoNode;
    data.instanceId = std::move(instanceId);
    nodes_.emplace(node, std::move(data));
    if (auto it = nodes_.find(parent); it != nodes_.end())
        it->second.children.push_back(node);
    else
        topLevel_.push_back(node);
    return node;
}

void MemoryDeviceTree::makeIdUnreadable(Node node)
{
    if (auto it = nodes_.find(node); it != nodes_.end())
        it->second.idReadable = false;
}

void MemoryDeviceTree::addAudioInterface(std::string path, Node node, std::optional<uint32_t> renderAlias)
{
    interfaces_.push_back(AudioInterface{std::move(path), node, renderAlias});
}

void MemoryDeviceTree::addHidInterface(const std::string& path, std::optional<std::u16string> serialUnits)
{
    hid_[asciiLower(path)] = std::move(serialUnits);
}

void MemoryDeviceTree::clear()
{
    nodes_.clear();
    topLevel_.clear();
    interfaces_.clear();
    hid_.clear();
}

const MemoryDeviceTree::NodeData* MemoryDeviceTree::find(Node node) const
{
    auto it = nodes_.find(node);
    return it == nodes_.end() ? nullptr : &it->second;
}

std::unique_ptr<platform::AudioInterfaceSet> MemoryDeviceTree::presentAudioInterfaces()
{
    // While the set fails, no snapshot is taken.
    if (setFails_)
        return nullptr;
    std::vector<MemoryInterfaceSet::Entry> entries;
    for (const AudioInterface& entry : interfaces_)
        entries.push_back({entry.path, entry.node, entry.renderAlias});
    return std::make_unique<MemoryInterfaceSet>(std::move(entries));
}

bool MemoryDeviceTree::parent(Node node, Node& result)
{
    const NodeData* data = find(node);
    if (!data || data->parent == kNoNode)
        return false;
    result = data->parent;
    return true;
}

bool MemoryDeviceTree::firstChild(Node node, Node& result)
{
    const NodeData* data = find(node);
    if (!data || data->children.empty())
        return false;
    result = data->children.front();
    return true;
}

bool MemoryDeviceTree::nextSibling(Node node, Node& result)
{
    const NodeData* data = find(node);
    if (!data)
        return false;
    // A node whose parent is kNoNode looks among the top-level nodes: find(kNoNode) is null, since
    // 0 is never a node.
    const std::vector<Node>* siblings = &topLevel_;
    if (const NodeData* parentData = find(data->parent))
        siblings = &parentData->children;
    auto it = std::find(siblings->begin(), siblings->end(), node);
    // With children {4, 7, 9}, nextSibling(7) gives 9 and nextSibling(9) is false, as the iterator
    // then reaches the end.
    if (it == siblings->end() || ++it == siblings->end())
        return false;
    result = *it;
    return true;
}

bool MemoryDeviceTree::instanceId(Node node, std::string& id)
{
    const NodeData* data = find(node);
    // An unreadable identifier fails even though it is still stored.
    if (!data || !data->idReadable)
        return false;
    id = data->instanceId;
    return true;
}

std::unique_ptr<platform::HidProbe> MemoryDeviceTree::openHidInterface(const char* path)
{
    // Counted before the lookup, so opens of unknown paths count too.
    ++hidOpens_;
    auto it = hid_.find(asciiLower(path));
    if (it == hid_.end())
        return nullptr;
    // A path added with no serial units still opens; only reading its serial string then fails.
    return std::make_unique<MemoryHidProbe>(it->second);
}

} // namespace tarv::sim
