/*
 * Gives read-only registry lookups under HKEY_CURRENT_USER. win32SettingsStore hands out one
 * static store, and its openUserKey opens a path for enumeration. Each key it returns owns its
 * HKEY and closes it when destroyed. subkeyName lists a key's children by index, openSubkey opens
 * one of them for value queries only, and queryValue reads a value into the caller's buffer and
 * reports its type and length.
 */
#include "platform/win32/win32_settings_store.h"

#include <windows.h>

namespace tarv::platform {
namespace {

// RegEnumKeyExA's name buffer: key names have at most 255 characters.
constexpr DWORD kNameBufferSize = 256;

class Win32SettingsKey final : public SettingsKey {
public:
    explicit Win32SettingsKey(HKEY key) : key_(key) {}
    ~Win32SettingsKey() override { RegCloseKey(key_); }
    Win32SettingsKey(const Win32SettingsKey&) = delete;
    Win32SettingsKey& operator=(const Win32SettingsKey&) = delete;

    bool subkeyName(uint32_t index, std::string& name) override
    {
        // The buffer holds the longest key name plus its null; length comes back without the null,
        // so assign copies just the name.
        char buffer[kNameBufferSize];
        DWORD length = kNameBufferSize;
        // Fails past the last index (ERROR_NO_MORE_ITEMS), so callers count up from zero until
        // false.
        if (RegEnumKeyExA(key_, index, buffer, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return false;
        name.assign(buffer, length);
        return true;
    }

    std::unique_ptr<SettingsKey> openSubkey(const char* name) override
    {
        HKEY subkey = nullptr;
        // Opened with KEY_QUERY_VALUE only, so a subkey from here can be queried but not
        // enumerated.
        if (RegOpenKeyExA(key_, name, 0, KEY_QUERY_VALUE, &subkey) != ERROR_SUCCESS)
            return nullptr;
        return std::make_unique<Win32SettingsKey>(subkey);
    }

    bool queryValue(const char* name, uint32_t& type, std::span<uint8_t> buffer, uint32_t& size) override
    {
        DWORD valueType = 0;
        DWORD length = static_cast<DWORD>(buffer.size());
        // Data longer than the buffer fails with ERROR_MORE_DATA.
        if (RegQueryValueExA(key_, name, nullptr, &valueType, buffer.data(), &length) != ERROR_SUCCESS)
            return false;
        type = valueType;
        size = length;
        return true;
    }

private:
    HKEY key_;
};

class Win32SettingsStore final : public SettingsStore {
public:
    std::unique_ptr<SettingsKey> openUserKey(const char* path) override
    {
        HKEY key = nullptr;
        // The top key gets KEY_ENUMERATE_SUB_KEYS only: it is walked for subkeys, not queried for
        // values.
        if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS)
            return nullptr;
        return std::make_unique<Win32SettingsKey>(key);
    }
};

} // namespace

SettingsStore& win32SettingsStore()
{
    static Win32SettingsStore store;
    return store;
}

} // namespace tarv::platform
