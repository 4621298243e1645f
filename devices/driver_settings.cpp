/*
 * Reads the driver settings' "Device<number>" subkeys into DriverSettingsEntry records, then sorts
 * them by the number taken from each name and renumbers them by position. hasDevicePrefix filters
 * names ignoring case, strtoul reads the number after the prefix, and readKind adds the optional
 * "Type". Each subkey is closed as soon as it has been read, and the top key before sorting.
 */
#include "devices/driver_settings.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/settings_store.h"

namespace tarv {
namespace {

constexpr std::size_t kPrefixLength = 6; // "Device"

bool hasDevicePrefix(const std::string& name)
{
    // Each name character is lowercased before it is compared with this, so "DEVICE3" and
    // "device3" both pass.
    static constexpr char prefix[] = "device";
    if (name.size() < kPrefixLength)
        return false;
    for (std::size_t i = 0; i < kPrefixLength; ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != prefix[i])
            return false;
    return true;
}

DeviceKind readKind(platform::SettingsKey& subkey)
{
    // Zero-filled, so the copy into value below reads defined bytes even when the stored value is
    // shorter.
    uint8_t data[4] = {};
    uint32_t type = 0;
    uint32_t size = 0;
    if (!subkey.queryValue("Type", type, data, size) || type != platform::kValueDword)
        return DeviceKind::Unspecified;
    uint32_t value = 0;
    std::memcpy(&value, data, sizeof value);
    // Only 0 to 3 are cast to a kind; a stored 5, for example, gives Unspecified.
    return value <= 3 ? static_cast<DeviceKind>(value) : DeviceKind::Unspecified;
}

} // namespace

void loadDriverSettings(platform::SettingsStore& store, Vector<DriverSettingsEntry>& entries)
{
    std::unique_ptr<platform::SettingsKey> key = store.openUserKey(kDriverSettingsKey);
    if (!key)
        return;

    std::string name;
    for (uint32_t subkeyIndex = 0; key->subkeyName(subkeyIndex, name); ++subkeyIndex) {
        if (!hasDevicePrefix(name))
            continue;
        // Leading white space and a sign are accepted; "Device12x" is 12.
        const char* digits = name.c_str() + kPrefixLength;
        char* end = nullptr;
        const unsigned long number = std::strtoul(digits, &end, 10);
        // No digits after the prefix, as in "Device" or "DeviceX": the subkey is skipped.
        if (end == digits)
            continue;

        std::unique_ptr<platform::SettingsKey> subkey = key->openSubkey(name.c_str());
        if (!subkey)
            continue;
        DriverSettingsEntry entry{};
        uint32_t type = 0;
        uint32_t size = 0;
        static_assert(sizeof entry.serialNumber == 16);
        auto* serial = reinterpret_cast<uint8_t*>(entry.serialNumber);
        if (!subkey->queryValue("SerialNumber", type, std::span<uint8_t>(serial, 16), size) ||
            type != platform::kValueString)
            continue;
        // Terminates the serial even when the stored string fills all 16 bytes.
        entry.serialNumber[15] = '\0';
        entry.kind = readKind(*subkey);
        // Holds the raw subkey number until the sort below replaces it with a position.
        entry.index = number;
        subkey.reset();
        // When the list can't grow, loading stops and keeps the entries read so far.
        if (!entries.pushBack(entry))
            break;
    }
    key.reset();

    // Exchange sort by number, then numbered by position. Not stable: equal
    // numbers may change their enumeration order.
    DriverSettingsEntry* data = entries.data;
    const std::size_t count = entries.size;
    // After the inner loop, data[i] holds the smallest remaining number and is never compared
    // again, so it can be renumbered at once: numbers 7, 2, 5 become 2, 5, 7 with indexes 0, 1, 2.
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = i + 1; j < count; ++j) {
            if (data[i].index > data[j].index) {
                const DriverSettingsEntry swapped = data[i];
                data[i] = data[j];
                data[j] = swapped;
            }
        }
        data[i].index = i;
    }
}

} // namespace tarv
