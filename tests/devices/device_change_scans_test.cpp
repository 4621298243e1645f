// Scans after the system's device notifications: one notification or a
// burst of them gives one scan, soon; none runs while scanning is suspended
// or inside another scan, and a change seen meanwhile is scanned for once
// that is over. Time is the loop timer's virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "devices/device_registry.h"
#include "devices/fixture_tree.h"
#include "devices/recording_handler.h"
#include "devices/scan_timer.h"
#include "devices/virtual_clock_timer.h"
#include "platform/device_tree_discovery.h"
#include "sim/memory_settings_store.h"

namespace tarv::test {
namespace {

constexpr uint32_t kSettle = DeviceChangeScans::kSettleMs;
constexpr uint32_t kRetry = DeviceChangeScans::kRetryMs;

struct Fixture {
    VirtualClockTimer clock;
    FixtureTree tree;
    platform::DeviceTreeDiscovery discovery{tree};
    sim::MemorySettingsStore settings;
    DeviceRegistry registry{discovery, settings, clock.timer};
    int scansAtStart = tree.scans(); // the registry's scan at construction
    std::vector<RecordedEvent> log;
    RecordingHandler handler{1, log};

    void advance(uint64_t ms) { clock.advance(ms); }
    int scans() const { return tree.scans() - scansAtStart; }

    // A PID 0300 controller that isn't plugged in yet; the handler listens.
    FixtureController& addAbsentController()
    {
        tree.controllers.push_back(hidController(DeviceKind::Pid0300, u"TV000123", "1A2B3C4D"));
        tree.controllers.back().present = false;
        registry.addEventHandler(&handler);
        return tree.controllers.back();
    }
};

TEST(DeviceChangeScans, OneNotificationGivesOneScanAfterTheSettlingTime)
{
    Fixture f;
    f.registry.onDeviceChange();
    f.advance(kSettle - 1);
    EXPECT_EQ(f.scans(), 0) << "the scan waits for the rest of a burst";
    f.advance(1);
    EXPECT_EQ(f.scans(), 1);
    f.advance(DeviceRegistry::kScanPeriodMs - kSettle - 1);
    EXPECT_EQ(f.scans(), 1) << "nothing more until the periodic scan";
    f.advance(1);
    EXPECT_EQ(f.scans(), 2) << "the periodic scan stays";
}

TEST(DeviceChangeScans, ABurstGivesOneScanAndTheNextBurstAnother)
{
    Fixture f;
    for (int burst = 1; burst <= 3; ++burst) {
        for (uint32_t i = 0; i < 12; ++i) {
            f.registry.onDeviceChange();
            f.advance(kSettle / 12);
        }
        f.advance(kSettle);
        EXPECT_EQ(f.scans(), burst) << "burst " << burst;
    }
}

TEST(DeviceChangeScans, ArrivalAndDepartureAreReportedAtOnce)
{
    Fixture f;
    FixtureController& controller = f.addAbsentController();
    const std::vector<RecordedEvent>& log = f.log;

    controller.present = true;
    f.registry.onDeviceChange();
    f.advance(kSettle);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].flagsDuringCall, DeviceRegistry::Present);

    controller.present = false;
    f.registry.onDeviceChange();
    f.advance(kSettle);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].previousFlags, DeviceRegistry::Present);
    EXPECT_EQ(log[2].flagsDuringCall, 0u);
}

TEST(DeviceChangeScans, NoScanWhileSuspendedAndOneSoonAfterResuming)
{
    Fixture f;
    f.registry.suspendScanning();
    f.registry.onDeviceChange();
    f.advance(10 * kRetry);
    f.registry.onDeviceChange();
    f.advance(10 * kRetry);
    EXPECT_EQ(f.scans(), 0) << "an upload has scanning suspended";

    f.registry.resumeScanning();
    f.advance(kRetry);
    EXPECT_EQ(f.scans(), 1) << "the change seen while suspended is scanned for, once";
    f.advance(kRetry * 4);
    EXPECT_EQ(f.scans(), 1);
}

TEST(DeviceChangeScans, NeverInsideAnotherScan)
{
    Fixture f;
    FixtureController& controller = f.addAbsentController();
    // A handler that runs a modal loop for a while (a message box): the
    // thread's timers tick inside the scan, and notifications arrive.
    int depthSeen = 0;
    bool inModalLoop = false;
    f.handler.onEvent = [&](const DeviceRegistry::DeviceInfo*, uint32_t) {
        if (inModalLoop)
            return;
        inModalLoop = true;
        f.registry.onDeviceChange();
        for (int i = 0; i < 4; ++i) {
            f.advance(kRetry);
            depthSeen = std::max(depthSeen, f.scans());
        }
        inModalLoop = false;
    };

    controller.present = true;
    f.registry.onDeviceChange();
    f.advance(kSettle);
    EXPECT_EQ(depthSeen, 1) << "no scan started inside the first";
    f.advance(kRetry);
    EXPECT_EQ(f.scans(), 2) << "the notification that came during the scan gives one scan after it";
}

TEST(DeviceChangeScans, GoingAwayStopsTheArmedScan)
{
    VirtualClockTimer clock;
    FixtureTree tree;
    sim::MemorySettingsStore settings;
    {
        platform::DeviceTreeDiscovery discovery(tree);
        DeviceRegistry registry(discovery, settings, clock.timer);
        registry.onDeviceChange();
        EXPECT_EQ(clock.timer.activeTimers(), 2u);
    }
    EXPECT_EQ(clock.timer.activeTimers(), 0u);
}

} // namespace
} // namespace tarv::test
