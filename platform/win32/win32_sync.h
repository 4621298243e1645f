// The win32 sync backend's objects are kernel handles; other win32 backends
// (the HID port's overlapped I/O) need the handle of an event.
#pragma once

#include <windows.h>

#include "platform/sync.h"

namespace tarv::platform {

// The kernel's own objects; a process-wide instance.
Sync& win32Sync();

// The kernel handle of a win32 backend object; null for objects of other backends.
HANDLE nativeHandle(Waitable& waitable);

} // namespace tarv::platform
