// The controller entries of the audio driver's settings: subkeys
// "Device<number>" of HKEY_CURRENT_USER\Software\ZYM\DIREVUZ with a
// "SerialNumber" string and an optional "Type".
#pragma once

#include <cstddef>

#include "core/vector.h"
#include "devices/device_kind.h"

namespace tarv::platform {
class SettingsStore;
}

namespace tarv {

inline constexpr const char* kDriverSettingsKey = "Software\\ZYM\\DIREVUZ";

struct DriverSettingsEntry {
    std::size_t index;      // after loading: the position, 0, 1, 2, ...
    DeviceKind kind;        // "Type" 0 to 3, else Unspecified
    char serialNumber[16];  // NUL-terminated
};

// Appends the entries of the driver settings to entries (which should be
// empty), ordered by the number in their subkey names and renumbered
// 0, 1, 2, ... A missing key gives no entries; a subkey without a usable
// serial number is passed over; when entries can't grow, loading stops with
// what was read so far.
void loadDriverSettings(platform::SettingsStore& store, Vector<DriverSettingsEntry>& entries);

} // namespace tarv
