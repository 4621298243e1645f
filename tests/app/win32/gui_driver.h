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

// The window's area of the screen, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels; // width * height
    COLORREF at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};
// False when the window has no area or the screen cannot be read.
bool takeWindowPicture(HWND window, Picture& picture);

// Writes the window's area of the screen as a 24-bit BMP file.
bool saveWindowPicture(HWND window, const std::string& path);

// A click of the left mouse button in the middle of a button of another
// process: the button takes the focus as it does for the mouse, and reports
// the click to its dialog.
void clickButton(HWND button);

// The window that holds the keyboard focus in the thread of window (null:
// none does).
HWND focusedWindow(HWND window);

} // namespace tarv::testing::gui
