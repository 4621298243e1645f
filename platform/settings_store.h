// Settings store seam: read-only access to keys of the current user's part of
// the registry (the audio driver's settings). win32 reads the registry, the
// simulator keeps the entries of its scenario in memory. Nothing here writes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tarv::platform {

// Registry value types the settings use (REG_SZ, REG_DWORD).
inline constexpr uint32_t kValueString = 1;
inline constexpr uint32_t kValueDword = 4;

// An open key; closed when destroyed.
class SettingsKey {
public:
    virtual ~SettingsKey() = default;

    // The name of subkey number index (names are at most 255 characters);
    // false when enumeration reports anything other than success, which
    // includes running past the last subkey.
    virtual bool subkeyName(uint32_t index, std::string& name) = 0;

    // Opens a subkey for querying its values; null when it can't.
    virtual std::unique_ptr<SettingsKey> openSubkey(const char* name) = 0;

    // Reads a value's type and data into buffer. On success size is the
    // number of data bytes. False when the value is missing, can't be read,
    // or its data doesn't fit buffer (nothing usable is in buffer then).
    virtual bool queryValue(const char* name, uint32_t& type, std::span<uint8_t> buffer,
                            uint32_t& size) = 0;
};

class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // Opens a key below HKEY_CURRENT_USER (path with backslashes) for
    // enumerating its subkeys; null when it doesn't exist or can't be opened.
    virtual std::unique_ptr<SettingsKey> openUserKey(const char* path) = 0;
};

} // namespace tarv::platform
