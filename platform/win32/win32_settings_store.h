// Read-only access to HKEY_CURRENT_USER through the registry API.
#pragma once

#include "platform/settings_store.h"

namespace tarv::platform {

// A process-wide instance.
SettingsStore& win32SettingsStore();

} // namespace tarv::platform
