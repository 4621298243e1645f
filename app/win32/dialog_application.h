// What the two builds of the dialog application share: the shipped
// TarvFirmwareUpload.exe, which talks to this machine's controllers only, and
// TarvFirmwareUpload-demo.exe, the same dialog on virtual controllers for
// demonstrations and tests. Each has its own WinMain that chooses the
// backends; everything after that is here.
#pragma once

#include <windows.h>

#include <string>

#include "platform/backends.h"

namespace tarv::win32 {

struct DialogApplicationOptions {
    // Appended to every caption the dialog sets (the demo says there that
    // its controllers are virtual); empty: none.
    std::string captionNote;
    // Device notifications that no system window receives (the simulator's):
    // relayed to the device registry's window as the system sends them.
    // Null: the system's own notifications reach that window by themselves.
    platform::DeviceNotifications* relayedNotifications = nullptr;
};

// A message box without owner, caption "Error", exclamation icon.
void showStartError(const char* text);

// The platform check: true on a 64-bit x86 Windows (the native architecture,
// also for a process that the system emulates).
bool runsOnX64();

// runsOnX64, telling the user with a start error when it is false.
bool startsOnThisPlatform();

// Sets up the device registry with its scan timer, reads the "/expertMode"
// switch, loads the rich edit library and runs the main dialog until it
// closes; then tears it all down in reverse order. Returns the exit code.
int runDialogApplication(HINSTANCE instance, const char* commandLine, const platform::Backends& backends,
                         const DialogApplicationOptions& options);

} // namespace tarv::win32
