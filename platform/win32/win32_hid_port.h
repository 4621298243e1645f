// HID report port on Windows: the HID interface path opened for overlapped
// file I/O. Each device owns one OVERLAPPED block; a transfer completes on the
// kernel handle of the caller's event, so the event must come from the win32
// sync backend (win32Sync()).
//
// The HID class driver already puts the report ID in byte 0 of both report
// kinds, so reports pass through unchanged.
//
// A port is one user of its devices. The device is opened with shared read
// and write access, as the dialog has always opened it (two of its own
// operations hold it at once), so the sharing cannot keep a second program
// out: a named lock per device path does. The port's first open (or claim)
// of a path takes it, every later one of the same port shares it, and it goes
// with the last of them; another port or program is refused (Busy) before
// it opens the device.
#pragma once

#include <windows.h>

#include "platform/device_claims.h"
#include "platform/hid_port.h"

namespace tarv::platform {

class Win32HidPort final : public HidPort {
public:
    // CreateFileA(path, read and write, share read and write, OPEN_EXISTING,
    // FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL). A failure carries the
    // last error's number and its kind (see win32OpenError).
    OpenedDevice open(const char* path) override;
    Result<DeviceClaim> claim(const char* path) override;

private:
    Result<DeviceClaim> hold(const char* path);
    DeviceClaims claims_;
};

// What a failed CreateFileA of path means to the port's callers: not found,
// access denied (NoPermission), in use (Busy), or Io.
Error win32OpenError(const char* path, DWORD error);

// How the last error of a ReadFile or WriteFile that did not complete at once
// maps onto the seam's start results (ERROR_IO_PENDING: under way).
TransferStart transferStartForError(DWORD error);

} // namespace tarv::platform
