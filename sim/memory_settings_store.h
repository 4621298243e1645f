// Registry keys held in memory, below a stand-in for HKEY_CURRENT_USER. Key
// names compare ignoring case; subkeys enumerate in the order they were
// created (the tests choose the enumeration order). Use from one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/settings_store.h"

namespace tarv::sim {

class MemorySettingsStore : public platform::SettingsStore {
public:
    MemorySettingsStore();
    ~MemorySettingsStore() override;

    // Paths are backslash-separated, relative to the user's root; missing
    // keys on the way are created.
    void createKey(const std::string& path);
    void setValue(const std::string& keyPath, const std::string& name, uint32_t type,
                  std::vector<uint8_t> data);
    // A REG_SZ with its terminating NUL, and a REG_DWORD.
    void setString(const std::string& keyPath, const std::string& name, const std::string& text);
    void setDword(const std::string& keyPath, const std::string& name, uint32_t value);
    // The key exists but can't be opened.
    void denyOpen(const std::string& path);

    std::unique_ptr<platform::SettingsKey> openUserKey(const char* path) override;

    struct KeyNode;

private:
    std::shared_ptr<KeyNode> root_;
};

} // namespace tarv::sim
