// The registry's message-only window: its class and title, where it lives,
// and that destroying it takes the window and the class away again.
#include <gtest/gtest.h>

#include <windows.h>

#include "devices/device_registry.h"
#include "devices/scan_timer.h"
#include "platform/message_window.h"
#include "sim/memory_device_tree.h"
#include "sim/memory_settings_store.h"

namespace tarv::test {
namespace {

constexpr const char* kClassName = "DeviceManagerWindowClass";

// This process's window only: other test programs running at the same time
// have registries, and windows, of their own.
HWND findMessageWindow()
{
    for (HWND window = FindWindowExA(HWND_MESSAGE, nullptr, kClassName, "ZYMConfig"); window;
         window = FindWindowExA(HWND_MESSAGE, window, kClassName, "ZYMConfig")) {
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        if (processId == GetCurrentProcessId())
            return window;
    }
    return nullptr;
}

TEST(DeviceManagerWindow, IsAMessageOnlyWindowThatGoesWithItsOwner)
{
    ASSERT_EQ(findMessageWindow(), nullptr);
    {
        auto window = platform::createDeviceManagerWindow();
        ASSERT_NE(window, nullptr);
        HWND handle = findMessageWindow();
        ASSERT_NE(handle, nullptr);
        EXPECT_FALSE(IsWindowVisible(handle));

        WNDCLASSA windowClass{};
        ASSERT_TRUE(GetClassInfoA(GetModuleHandleA(nullptr), kClassName, &windowClass));
        EXPECT_EQ(windowClass.style, 0u);
        EXPECT_EQ(windowClass.hbrBackground, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
        EXPECT_EQ(windowClass.hCursor, LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)));
        EXPECT_EQ(windowClass.hIcon, LoadIconA(nullptr, MAKEINTRESOURCEA(32513)));

        // While the class is registered a second one can't be made.
        EXPECT_EQ(platform::createDeviceManagerWindow(), nullptr);
        EXPECT_EQ(findMessageWindow(), handle);
    }
    EXPECT_EQ(findMessageWindow(), nullptr);
    WNDCLASSA windowClass{};
    EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), kClassName, &windowClass)) << "class unregistered";

    // And it can be made again afterwards.
    auto again = platform::createDeviceManagerWindow();
    EXPECT_NE(again, nullptr);
}

class IdleTimer : public ScanTimer {
public:
    Id start(uint32_t, std::function<void()>) override { return 1; }
    void stop(Id) override {}
};

TEST(DeviceManagerWindow, LivesAsLongAsTheRegistry)
{
    sim::MemoryDeviceTree tree;
    sim::MemorySettingsStore settings;
    IdleTimer timer;
    {
        DeviceRegistry registry(tree, settings, timer);
        EXPECT_NE(findMessageWindow(), nullptr);
    }
    EXPECT_EQ(findMessageWindow(), nullptr);
    WNDCLASSA windowClass{};
    EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), kClassName, &windowClass));
}

} // namespace
} // namespace tarv::test
