/*
 * Helpers that let a test drive a dialog application running as a separate process. They start the
 * application with a simulation scenario, find its top-level windows by polling, read text and
 * class names, and click buttons with posted mouse messages. They also capture what the screen
 * shows under a window. App holds the child's process and thread handles: findWindow, findDialog
 * and waitForExit rely on the handles that start fills in, and the destructor kills a child that
 * is still running. Waits poll every 50 ms up to a deadline. One capture helper feeds both the
 * in-memory picture and the BMP file.
 */
#include "tests/app/win32/gui_driver.h"

#include <cstdio>
#include <memory>

namespace tarv::testing::gui {

// For example, "/tmp/a/b.exe" becomes "Z:\tmp\a\b.exe". A relative path only has its slashes
// turned into backslashes.
std::string windowsPath(std::string path)
{
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path; // Wine maps the Unix root to Z:
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

bool waitFor(const std::function<bool()>& done, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (done())
            return true;
        // Unsigned subtraction stays correct when the tick counter wraps. The last call to done
        // counts a condition that came true during the final sleep.
        if (GetTickCount() - start >= timeoutMs)
            return done();
        Sleep(50);
    }
}

std::string windowText(HWND window)
{
    DWORD_PTR length = 0;
    // The timeout keeps a hung target from blocking the test. Empty text is returned when the
    // length cannot be read.
    if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
        return {};
    // The extra byte holds the terminator. The buffer starts zeroed, so a failed WM_GETTEXT gives
    // an empty string.
    std::vector<char> text(length + 1, '\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                        5000, &copied);
    return std::string(text.data());
}

std::string className(HWND window)
{
    // A class name longer than 63 characters is cut off.
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

RECT clientRect(HWND dialog, HWND control)
{
    RECT rect{};
    GetWindowRect(control, &rect);
    // Both corners are mapped, which gives the control's position relative to the dialog's client
    // area.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

App::~App()
{
    if (process_.hProcess) {
        // A zero-timeout wait tests whether the child is still running, and only then is it killed
        // with exit code 99.
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(process_.hProcess, 99);
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
    }
}

bool App::start(const std::string& executable, const std::string& directory, const std::string& scenario,
                bool expertMode)
{
    // The child inherits the variable; it is this test process's only use.
    SetEnvironmentVariableA("TARVFW_SIMULATE", scenario.c_str());
    // The quotes keep a path with spaces as a single argument.
    std::string commandLine = "\"" + executable + "\"";
    if (expertMode)
        commandLine += " /expertMode";
    // CreateProcessA may write into its command line, so it gets a writable copy.
    std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // A null environment makes the child inherit this process's variables, including
    // TARVFW_SIMULATE.
    const BOOL started = CreateProcessA(executable.c_str(), mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        directory.c_str(), &startup, &process_);
    // The variable is cleared straight away so that it cannot reach later launches.
    SetEnvironmentVariableA("TARVFW_SIMULATE", nullptr);
    return started != FALSE;
}

HWND App::findWindow(const std::function<bool(HWND)>& match, DWORD timeoutMs) const
{
    // The callback cannot capture anything, so its state travels through the LPARAM.
    struct Search {
        DWORD processId;
        const std::function<bool(HWND)>* match;
        HWND found;
    } search{process_.dwProcessId, &match, nullptr};
    waitFor(
        [&] {
            EnumWindows(
                [](HWND window, LPARAM parameter) -> BOOL {
                    auto* s = reinterpret_cast<Search*>(parameter);
                    DWORD owner = 0;
                    GetWindowThreadProcessId(window, &owner);
                    if (owner == s->processId && (*s->match)(window)) {
                        s->found = window;
                        // Returning FALSE stops the enumeration at the first match. Only top-level
                        // windows are visited.
                        return FALSE;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        },
        timeoutMs);
    return search.found;
}

HWND App::findDialog(const std::function<bool(const std::string&)>& captionMatch, DWORD timeoutMs) const
{
    // "#32770" is the class name of standard dialog boxes.
    return findWindow([&](HWND window) { return className(window) == "#32770" && captionMatch(windowText(window)); },
                      timeoutMs);
}

DWORD App::waitForExit(DWORD timeoutMs)
{
    // A timeout or a failed wait returns STILL_ACTIVE.
    if (WaitForSingleObject(process_.hProcess, timeoutMs) != WAIT_OBJECT_0)
        return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
}

namespace {

// The screen under the window as a bottom-up 24-bit DIB, as BMP files keep it.
bool readScreenUnder(HWND window, BITMAPINFOHEADER& header, std::vector<uint8_t>& pixels)
{
    // The other process paints on its own time: ask for a full repaint and
    // give it a moment before the screen is read.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(1000);
    RECT rect;
    if (!GetWindowRect(window, &rect))
        return false;
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    // The copy comes from the screen, so any window lying on top is captured as well.
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    // The bitmap is deselected first because GetDIBits needs a bitmap that is not selected into a
    // device context.
    SelectObject(memory, previous);

    header = BITMAPINFOHEADER{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height; // bottom-up rows
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    // DIB rows are padded to four bytes; a width of 5 gives 15 bytes, rounded up to 16.
    const DWORD rowBytes = DWORD((width * 3 + 3) & ~3);
    pixels.assign(std::size_t(rowBytes) * std::size_t(height), 0);
    const int rows = GetDIBits(memory, bitmap, 0, UINT(height), pixels.data(),
                               reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    header.biSizeImage = DWORD(pixels.size());
    // The call succeeds only if every row was copied.
    return rows == height;
}

} // namespace

bool takeWindowPicture(HWND window, Picture& picture)
{
    BITMAPINFOHEADER header;
    std::vector<uint8_t> bytes;
    if (!readScreenUnder(window, header, bytes))
        return false;
    picture.width = header.biWidth;
    picture.height = header.biHeight;
    picture.pixels.assign(std::size_t(picture.width) * std::size_t(picture.height), 0);
    const std::size_t rowBytes = std::size_t((picture.width * 3 + 3) & ~3);
    for (int y = 0; y < picture.height; ++y) {
        // Stored rows run bottom-up, so row y from the top is stored row height-1-y.
        const uint8_t* row = bytes.data() + rowBytes * std::size_t(picture.height - 1 - y);
        for (int x = 0; x < picture.width; ++x)
            picture.pixels[std::size_t(y) * std::size_t(picture.width) + std::size_t(x)] =
                RGB(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
    }
    return true;
}

bool saveWindowPicture(HWND window, const std::string& path)
{
    BITMAPINFOHEADER header;
    std::vector<uint8_t> pixels;
    if (!readScreenUnder(window, header, pixels))
        return false;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42; // "BM"
    // With 24-bit pixels there is no palette, so the pixels follow the two headers directly.
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = DWORD(file.bfOffBits + pixels.size());
    // The file is closed on every return.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!out)
        return false;
    return std::fwrite(&file, sizeof file, 1, out.get()) == 1 && std::fwrite(&header, sizeof header, 1, out.get()) == 1 &&
           std::fwrite(pixels.data(), 1, pixels.size(), out.get()) == pixels.size();
}

void clickButton(HWND button)
{
    RECT client;
    GetClientRect(button, &client);
    // Coordinates are in the button's client space; an 80x24 button is clicked at (40,12).
    const LPARAM middle = MAKELPARAM((client.right - client.left) / 2, (client.bottom - client.top) / 2);
    // The messages are posted, so the test neither waits for the target nor moves the real cursor.
    PostMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, middle);
    PostMessageA(button, WM_LBUTTONUP, 0, middle);
}

HWND focusedWindow(HWND window)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    // This asks about the focus of the GUI thread that owns the window, even in another process,
    // and returns null when the query fails.
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info))
        return nullptr;
    return info.hwndFocus;
}

} // namespace tarv::testing::gui
