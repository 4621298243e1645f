#include "platform/message_window.h"

#include <windows.h>

namespace tarv::platform {
namespace {

constexpr const char* kClassName = "DeviceManagerWindowClass";
constexpr const char* kTitle = "ZYMConfig";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS; // 0x04CF0000

class DeviceManagerWindow final : public MessageWindow {
public:
    DeviceManagerWindow(HINSTANCE instance, HWND window) : instance_(instance), window_(window) {}
    ~DeviceManagerWindow() override
    {
        if (window_)
            DestroyWindow(window_);
        UnregisterClassA(kClassName, instance_);
    }
    DeviceManagerWindow(const DeviceManagerWindow&) = delete;
    DeviceManagerWindow& operator=(const DeviceManagerWindow&) = delete;

private:
    HINSTANCE instance_;
    HWND window_;
};

} // namespace

std::unique_ptr<MessageWindow> createDeviceManagerWindow()
{
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass{};
    windowClass.style = 0;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(nullptr, MAKEINTRESOURCEA(32513));   // IDI_HAND
    windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)); // IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kClassName;
    if (!RegisterClassA(&windowClass))
        return nullptr;
    // A message-only window: never shown, and nothing sends it anything.
    HWND window = CreateWindowExA(0, kClassName, kTitle, kStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, HWND_MESSAGE, nullptr, instance, nullptr);
    return std::make_unique<DeviceManagerWindow>(instance, window);
}

} // namespace tarv::platform
