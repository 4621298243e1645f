// The registry's message-only window: its class and title, where it lives,
// and that destroying it takes the window and the class away again.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/message_window.h"

namespace tarv::test {
namespace {

constexpr const char* kClassName = "DeviceManagerWindowClass";

HWND findMessageWindow()
{
    return FindWindowExA(HWND_MESSAGE, nullptr, kClassName, "ZYMConfig");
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

} // namespace
} // namespace tarv::test
