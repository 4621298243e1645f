/*
 * Keeps a tree of keys in memory: each KeyNode holds its subkeys and typed values, names compare
 * ignoring ASCII case, and paths are split at backslashes. The setters create every key on a path
 * before writing. openUserKey and openSubkey only walk existing keys and refuse one marked by
 * denyOpen. An opened MemorySettingsKey shares its node with the store, so values set later are
 * seen through keys opened before.
 */
#include "sim/memory_settings_store.h"

#include <algorithm>
#include <cstring>

#include "sim/memory_device_tree.h"

namespace tarv::sim {

struct MemorySettingsStore::KeyNode {
    std::string name;
    bool openDenied = false;
    std::vector<std::shared_ptr<KeyNode>> subkeys;
    struct Value {
        std::string name;
        uint32_t type;
        std::vector<uint8_t> data;
    };
    std::vector<Value> values;

    // Linear search; a key keeps the spelling it was created with, as createKey reuses a key whose
    // name differs only in case.
    std::shared_ptr<KeyNode> subkey(const std::string& subkeyName) const
    {
        for (const auto& key : subkeys)
            if (asciiLower(key->name) == asciiLower(subkeyName))
                return key;
        return nullptr;
    }
};

namespace {

using KeyNode = MemorySettingsStore::KeyNode;

std::vector<std::string> splitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    // Empty parts are dropped, so a leading, trailing or doubled backslash changes nothing, and an
    // empty path gives no parts, which walk answers with the key it started at.
    for (char c : path) {
        if (c == '\\') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

std::shared_ptr<KeyNode> walk(const std::shared_ptr<KeyNode>& root, const std::string& path)
{
    std::shared_ptr<KeyNode> key = root;
    for (const std::string& part : splitPath(path)) {
        key = key->subkey(part);
        if (!key)
            return nullptr;
    }
    return key;
}

class MemorySettingsKey final : public platform::SettingsKey {
public:
    explicit MemorySettingsKey(std::shared_ptr<KeyNode> key) : key_(std::move(key)) {}

    // Subkeys are listed in the order they were created; an index past the end ends the
    // enumeration.
    bool subkeyName(uint32_t index, std::string& name) override
    {
        if (index >= key_->subkeys.size())
            return false;
        name = key_->subkeys[index]->name;
        return true;
    }

    std::unique_ptr<platform::SettingsKey> openSubkey(const char* name) override
    {
        // name may hold several backslash-separated parts, walked from this key.
        std::shared_ptr<KeyNode> subkey = walk(key_, name);
        if (!subkey || subkey->openDenied)
            return nullptr;
        return std::make_unique<MemorySettingsKey>(std::move(subkey));
    }

    bool queryValue(const char* name, uint32_t& type, std::span<uint8_t> buffer, uint32_t& size) override
    {
        for (const KeyNode::Value& value : key_->values) {
            // Value names are unique ignoring case, since setValue replaces a match, so the first
            // match is the only one.
            if (asciiLower(value.name) != asciiLower(name))
                continue;
            if (value.data.size() > buffer.size())
                return false; // ERROR_MORE_DATA
            std::copy(value.data.begin(), value.data.end(), buffer.begin());
            type = value.type;
            size = static_cast<uint32_t>(value.data.size());
            return true;
        }
        return false;
    }

private:
    std::shared_ptr<KeyNode> key_;
};

} // namespace

MemorySettingsStore::MemorySettingsStore() : root_(std::make_shared<KeyNode>()) {}
MemorySettingsStore::~MemorySettingsStore() = default;

void MemorySettingsStore::createKey(const std::string& path)
{
    std::shared_ptr<KeyNode> key = root_;
    for (const std::string& part : splitPath(path)) {
        std::shared_ptr<KeyNode> next = key->subkey(part);
        if (!next) {
            next = std::make_shared<KeyNode>();
            next->name = part;
            key->subkeys.push_back(next);
        }
        key = next;
    }
}

void MemorySettingsStore::setValue(const std::string& keyPath, const std::string& name, uint32_t type,
                                   std::vector<uint8_t> data)
{
    createKey(keyPath);
    // Never null here, as createKey has just made every key on the path.
    std::shared_ptr<KeyNode> key = walk(root_, keyPath);
    for (KeyNode::Value& value : key->values) {
        if (asciiLower(value.name) == asciiLower(name)) {
            value.type = type;
            value.data = std::move(data);
            return;
        }
    }
    // A new value keeps the spelling of name as given.
    key->values.push_back(KeyNode::Value{name, type, std::move(data)});
}

void MemorySettingsStore::setString(const std::string& keyPath, const std::string& name, const std::string& text)
{
    std::vector<uint8_t> data(text.begin(), text.end());
    // The stored string ends in a NUL, so "ab" is stored as 3 bytes.
    data.push_back(0);
    setValue(keyPath, name, platform::kValueString, std::move(data));
}

void MemorySettingsStore::setDword(const std::string& keyPath, const std::string& name, uint32_t value)
{
    std::vector<uint8_t> data(4);
    // The four bytes are in the machine's own byte order.
    std::memcpy(data.data(), &value, 4);
    setValue(keyPath, name, platform::kValueDword, std::move(data));
}

void MemorySettingsStore::denyOpen(const std::string& path)
{
    createKey(path);
    // The key is made if missing, so the denial holds for a path that had no key yet.
    walk(root_, path)->openDenied = true;
}

std::unique_ptr<platform::SettingsKey> MemorySettingsStore::openUserKey(const char* path)
{
    std::shared_ptr<KeyNode> key = walk(root_, path);
    if (!key || key->openDenied)
        return nullptr;
    return std::make_unique<MemorySettingsKey>(std::move(key));
}

} // namespace tarv::sim
