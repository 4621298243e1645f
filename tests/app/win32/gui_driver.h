// Drives TarvFirmwareUpload.exe from another process: starts it with
// simulated controllers in a directory of its own, finds its windows, reads
// their texts and states, presses its buttons, and saves pictures of them.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace tarv::testing::gui {

// A path as Windows (or Wine, through its Z: drive) takes it.
std::string windowsPath(std::string path);

// Calls done every 50 ms until it returns true or timeoutMs passed; returns
// the last result. For waiting on another process, never for judging speed.
bool waitFor(const std::function<bool()>& done, DWORD timeoutMs);

// The text of a window of any process (WM_GETTEXT, so edit and rich edit
// controls give their contents).
std::string windowText(HWND window);
std::string className(HWND window);

// A control's rectangle in its dialog's client coordinates.
RECT clientRect(HWND dialog, HWND control);

class App {
public:
    App() = default;
    ~App(); // ends the process if it still runs
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Starts the executable in directory with TARVFW_SIMULATE = scenario.
    bool start(const std::string& executable, const std::string& directory, const std::string& scenario,
               bool expertMode);

    // The first top-level window of the process for which match is true, or
    // null when none appeared within timeoutMs.
    HWND findWindow(const std::function<bool(HWND)>& match, DWORD timeoutMs) const;
    // Its dialog box (class "#32770") whose caption satisfies match.
    HWND findDialog(const std::function<bool(const std::string&)>& captionMatch, DWORD timeoutMs) const;

    // The process's exit code, or STILL_ACTIVE when it did not end in time.
    DWORD waitForExit(DWORD timeoutMs);

private:
    PROCESS_INFORMATION process_{};
};

// Writes the window's area of the screen as a 24-bit BMP file.
bool saveWindowPicture(HWND window, const std::string& path);

} // namespace tarv::testing::gui
