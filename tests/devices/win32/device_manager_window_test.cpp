// The registry's message-only window: its class and title, where it lives,
// that destroying it takes the window and the class away again, and that a
// device interface arriving or going (a WM_DEVICECHANGE as the system sends
// it) leads to one scan soon after, however many come in a burst.
#include <gtest/gtest.h>

#include <windows.h>

#include <dbt.h>

#include "devices/device_change_relay.h"
#include "devices/device_registry.h"
#include "devices/scan_timer.h"
#include "platform/message_window.h"
#include "devices/fixture_tree.h"
#include "devices/virtual_clock_timer.h"
#include "platform/device_tree_discovery.h"
#include "sim/memory_device_tree.h"
#include "sim/memory_settings_store.h"
#include "sim/sim_backends.h"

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
        platform::DeviceTreeDiscovery discovery(tree);
        DeviceRegistry registry(discovery, settings, timer);
        EXPECT_NE(findMessageWindow(), nullptr);
    }
    EXPECT_EQ(findMessageWindow(), nullptr);
    WNDCLASSA windowClass{};
    EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), kClassName, &windowClass));
}

// Sends the window what the system sends when an interface of this class
// arrives or goes (event DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE).
LRESULT sendInterfaceChange(HWND window, WPARAM event, const GUID& interfaceClass)
{
    DEV_BROADCAST_DEVICEINTERFACE_A data{};
    data.dbcc_size = sizeof data;
    data.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    data.dbcc_classguid = interfaceClass;
    return SendMessageA(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&data));
}

constexpr GUID kHidClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
constexpr GUID kAudioClass = {0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

TEST(DeviceManagerWindow, AnInterfaceArrivingOrGoingGivesOneScanPerBurst)
{
    VirtualClockTimer clock;
    FixtureTree tree;
    sim::MemorySettingsStore settings;
    platform::DeviceTreeDiscovery discovery(tree);
    DeviceRegistry registry(discovery, settings, clock.timer);
    const int atStart = tree.scans();
    HWND window = findMessageWindow();
    ASSERT_NE(window, nullptr);

    struct Case {
        const char* what;
        WPARAM event;
        int notifications;
        int scans;
    } cases[] = {
        {"one interface arrives", DBT_DEVICEARRIVAL, 1, 1},
        {"a controller's interfaces arrive", DBT_DEVICEARRIVAL, 5, 1},
        {"a controller's interfaces go", DBT_DEVICEREMOVECOMPLETE, 5, 1},
        {"a removal is only asked for", DBT_DEVICEQUERYREMOVE, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = tree.scans();
        for (int i = 0; i < c.notifications; ++i)
            sendInterfaceChange(window, c.event, i % 2 ? kAudioClass : kHidClass);
        EXPECT_EQ(tree.scans(), before) << "no scan inside the notification";
        clock.advance(DeviceChangeScans::kSettleMs);
        EXPECT_EQ(tree.scans() - before, c.scans);
    }
    // Far from the periodic scan: every scan so far came from a notification.
    EXPECT_LT(clock.now, DeviceRegistry::kScanPeriodMs);
    EXPECT_EQ(tree.scans() - atStart, 3);
}

// The dialog on virtual controllers: each plug and unplug of the simulation
// reaches the registry's window as the system's WM_DEVICECHANGE, sent from
// the relay's thread and taken while this thread dispatches messages (as the
// dialog's modal loop does); a scan follows the settling time, with the
// periodic scan still far off.
TEST(DeviceManagerWindow, VirtualControllersRaiseTheSystemsNotification)
{
    auto simulated = sim::SimBackends::create("0300:TV000123,fw=1.03,plug=9999");
    ASSERT_TRUE(simulated) << simulated.error().text();
    std::unique_ptr<sim::SimBackends> sim = std::move(simulated).value();
    VirtualClockTimer clock;
    DeviceRegistry registry(sim->discovery(), sim->settings(), clock.timer);
    ASSERT_EQ(registry.recordCount(), 0u);
    const std::size_t periodicOnly = clock.timer.activeTimers();
    DeviceChangeRelay relay(sim->notifications(), [] { platform::sendInterfaceChangeToDeviceManagerWindow(true); });

    for (const bool plug : {true, false, true}) {
        SCOPED_TRACE(plug ? "plugged in" : "unplugged");
        if (plug)
            sim->simulation().plug("TV000123");
        else
            sim->simulation().unplug("TV000123");
        // Dispatch until the window has told the registry (its scan is armed).
        const DWORD start = GetTickCount();
        while (clock.timer.activeTimers() == periodicOnly && GetTickCount() - start < 20000) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&message);
        }
        ASSERT_GT(clock.timer.activeTimers(), periodicOnly) << "no WM_DEVICECHANGE reached the registry";
        clock.advance(DeviceChangeScans::kSettleMs);
        ASSERT_EQ(registry.recordCount(), 1u);
        EXPECT_EQ((registry.record(0)->flags & DeviceRegistry::Present) != 0, plug);
    }
    EXPECT_LT(clock.now, DeviceRegistry::kScanPeriodMs);
}

} // namespace
} // namespace tarv::test
