#include "platform/message_window.h"

#include <windows.h>

#include <dbt.h>

#include <utility>

namespace tarv::platform {
namespace {

constexpr const char* kClassName = "DeviceManagerWindowClass";
constexpr const char* kTitle = "ZYMConfig";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS; // 0x04CF0000
constexpr UINT kSendTimeoutMs = 2000;

// The interface classes whose arrival and removal can change a scan's
// result: the controller's HID interface and its audio interfaces.
// {4D1E55B2-F16F-11CF-88CB-001111000030}
constexpr GUID kHidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// {6994AD04-93EF-11D0-A3CC-00A0C9223196}
constexpr GUID kAudioInterfaceClass = {0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// One registration for a class's device-interface notifications.
class DeviceNotification {
public:
    DeviceNotification(HWND window, const GUID& interfaceClass)
    {
        DEV_BROADCAST_DEVICEINTERFACE_A filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = interfaceClass;
        handle_ = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    ~DeviceNotification()
    {
        if (handle_)
            UnregisterDeviceNotification(handle_);
    }
    DeviceNotification(const DeviceNotification&) = delete;
    DeviceNotification& operator=(const DeviceNotification&) = delete;

private:
    HDEVNOTIFY handle_ = nullptr;
};

// An interface arrived or went. Other WM_DEVICECHANGE events (queries,
// configuration changes) don't change which devices are present.
bool isInterfaceChange(WPARAM event, LPARAM data)
{
    if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE)
        return false;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    return !header || header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE;
}

class DeviceManagerWindow final : public MessageWindow {
public:
    DeviceManagerWindow(HINSTANCE instance, HWND window, std::function<void()> onDeviceChange)
        : instance_(instance), window_(window), onDeviceChange_(std::move(onDeviceChange))
    {
        if (!window_ || !onDeviceChange_)
            return;
        // The class keeps DefWindowProcA; this window alone gets a procedure
        // that hears the notifications.
        SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DeviceManagerWindow::procedure));
        hidNotification_ = std::make_unique<DeviceNotification>(window_, kHidInterfaceClass);
        audioNotification_ = std::make_unique<DeviceNotification>(window_, kAudioInterfaceClass);
    }
    ~DeviceManagerWindow() override
    {
        // No notification may reach a window, or an owner, that is going.
        hidNotification_.reset();
        audioNotification_.reset();
        if (window_) {
            SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcA));
            DestroyWindow(window_);
        }
        UnregisterClassA(kClassName, instance_);
    }
    DeviceManagerWindow(const DeviceManagerWindow&) = delete;
    DeviceManagerWindow& operator=(const DeviceManagerWindow&) = delete;

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_DEVICECHANGE && isInterfaceChange(wParam, lParam)) {
            auto* self = reinterpret_cast<DeviceManagerWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
            if (self)
                self->onDeviceChange_();
            return TRUE;
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }

    HINSTANCE instance_;
    HWND window_;
    std::function<void()> onDeviceChange_;
    std::unique_ptr<DeviceNotification> hidNotification_;
    std::unique_ptr<DeviceNotification> audioNotification_;
};

} // namespace

std::unique_ptr<MessageWindow> createDeviceManagerWindow(std::function<void()> onDeviceChange)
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
    // A message-only window: never shown; only the system's device
    // notifications are sent to it.
    HWND window = CreateWindowExA(0, kClassName, kTitle, kStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, HWND_MESSAGE, nullptr, instance, nullptr);
    return std::make_unique<DeviceManagerWindow>(instance, window, std::move(onDeviceChange));
}

bool sendInterfaceChangeToDeviceManagerWindow(bool arrival)
{
    // This process's window only (others may run their own registries).
    for (HWND window = FindWindowExA(HWND_MESSAGE, nullptr, kClassName, kTitle); window;
         window = FindWindowExA(HWND_MESSAGE, window, kClassName, kTitle)) {
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        if (processId != GetCurrentProcessId())
            continue;
        DEV_BROADCAST_DEVICEINTERFACE_A data{};
        data.dbcc_size = sizeof data;
        data.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        data.dbcc_classguid = kHidInterfaceClass;
        // Bounded: the window's thread may be waiting for the sender to end.
        DWORD_PTR ignored = 0;
        return SendMessageTimeoutA(window, WM_DEVICECHANGE, arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                                   reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, kSendTimeoutMs, &ignored) != 0;
    }
    return false;
}

} // namespace tarv::platform
