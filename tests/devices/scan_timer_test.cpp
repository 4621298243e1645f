// The loop timer that drives scans in a plain loop: due times on the
// owner's clock, stopping, and callbacks that stop timers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/scan_timer.h"

namespace tarv::test {
namespace {

TEST(LoopScanTimer, TicksEveryPeriodOnTheOwnersClock)
{
    uint64_t now = 1000;
    LoopScanTimer timer([&] { return now; });
    std::string ticks;
    EXPECT_EQ(timer.msUntilNextDue(), -1);
    const ScanTimer::Id fast = timer.start(100, [&] { ticks += 'f'; });
    const ScanTimer::Id slow = timer.start(250, [&] { ticks += 's'; });
    EXPECT_NE(fast, 0u);
    EXPECT_NE(slow, fast);
    EXPECT_EQ(timer.start(0, [] {}), 0u) << "a zero period starts nothing";
    EXPECT_EQ(timer.msUntilNextDue(), 100);

    struct Step {
        uint64_t at;
        const char* ticksSoFar;
    } steps[] = {{1099, ""}, {1100, "f"}, {1200, "ff"}, {1250, "ffs"}, {1299, "ffs"}, {1300, "ffsf"}};
    for (const Step& step : steps) {
        now = step.at;
        timer.runDue();
        EXPECT_EQ(ticks, step.ticksSoFar) << step.at;
    }

    // A loop that was busy for a while doesn't make up the missed ticks.
    now = 2000;
    timer.runDue();
    EXPECT_EQ(ticks, "ffsffs");
    EXPECT_EQ(timer.msUntilNextDue(), 1);

    timer.stop(fast);
    now = 5000;
    timer.runDue();
    EXPECT_EQ(ticks, "ffsffss");
    EXPECT_EQ(timer.activeTimers(), 1u);
}

TEST(LoopScanTimer, CallbackMayStopAnotherDueTimer)
{
    uint64_t now = 0;
    LoopScanTimer timer([&] { return now; });
    std::vector<int> ticks;
    ScanTimer::Id second = 0;
    timer.start(10, [&] {
        ticks.push_back(1);
        timer.stop(second);
    });
    second = timer.start(10, [&] { ticks.push_back(2); });
    now = 10;
    timer.runDue();
    EXPECT_EQ(ticks, std::vector<int>{1});
    EXPECT_EQ(timer.activeTimers(), 1u);
}

} // namespace
} // namespace tarv::test
