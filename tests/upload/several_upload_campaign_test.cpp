// A seeded campaign of runs on eight virtual controllers at once (tarvfw
// upload --all without its terminal): each controller with its own random
// faults, some runs stopped midway, round after round. Every controller that
// is reported updated holds the image with its own serial number and wheel
// sensitivity; every other one is reported failed or stopped; a controller
// without faults is updated whatever its neighbours do (unless the run was
// stopped), and one whose fault no retry gets past fails, however its
// neighbours fare.
//
// TARV_SEVERAL_CAMPAIGN_SEED=N draws from seed N, =random from a fresh seed
// (printed, to repeat a failure); TARV_SEVERAL_CAMPAIGN_ROUNDS=N sets the rounds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

#include "cli/cli_multi_upload.h"
#include "firmware/image_settings.h"
#include "sim/sim_backends.h"
#include "upload/upload_test_support.h"
#include "result_value.h"

namespace tarv::test {
namespace {

using cli::ControllerEnd;
using cli::ControllerRun;

constexpr int kControllers = 8;

uint32_t campaignSeed()
{
    const char* text = std::getenv("TARV_SEVERAL_CAMPAIGN_SEED");
    if (!text)
        return 20261213u;
    if (std::string(text) == "random")
        return std::random_device{}();
    return uint32_t(std::strtoul(text, nullptr, 10));
}

int campaignRounds()
{
    if (const char* text = std::getenv("TARV_SEVERAL_CAMPAIGN_ROUNDS"))
        return std::max(1, std::atoi(text));
    return TARV_SEVERAL_CAMPAIGN_ROUNDS;   // per target, from the build
}

// What one controller of a round is given.
struct Unit {
    std::string serial;
    uint8_t wheel = 0;
    std::string faults;        // scenario keys, "" for none
    bool mustFail = false;     // a fault that no retry gets past
};

Unit drawUnit(std::mt19937& random, int index)
{
    auto chance = [&](int percent) { return int(random() % 100) < percent; };
    auto below = [&](uint32_t n) { return uint32_t(random() % n); };
    Unit unit;
    unit.serial = "TV" + std::to_string(500000 + index * 1000 + int(below(1000)));
    unit.wheel = uint8_t(below(256));
    if (chance(35))
        return unit;   // a clean one
    char text[64];
    const auto faultyByte = [&] {
        const bool tusb = chance(50);
        // The TUSB3200 section, or the STM32 image from 0xF000 (offsets count
        // from the controller's own 0x1000).
        std::snprintf(text, sizeof text, "%s@0x%x", tusb ? "tusb" : "stm32", tusb ? below(0x2000) : 0xE000 + below(0xFC0));
        return std::string(text);
    };
    switch (below(9)) {
    case 0: unit.faults = ",stuck=" + faultyByte(); unit.mustFail = true; break;
    case 1: unit.faults = ",refuse-mode"; unit.mustFail = true; break;
    case 2: unit.faults = ",silent"; unit.mustFail = true; break;
    case 3: unit.faults = ",drop=" + std::to_string(20 + below(200)); break;
    case 4: unit.faults = ",status=" + std::to_string(1 + below(3)); break;
    case 5: unit.faults = ",flaky=" + faultyByte() + ":" + std::to_string(1 + below(6)); break;
    case 6: unit.faults = ",unplug-after=" + std::to_string(1 + below(600)); unit.mustFail = true; break;
    case 7: unit.faults = ",quota=" + std::to_string(1 + below(5)); break;
    default: unit.faults = ",flood=status:" + std::to_string(below(200)); break;
    }
    return unit;
}

class QuietEvents final : public cli::SeveralEvents {
public:
    bool plan(const std::vector<ControllerRun*>& runs, bool asking) override
    {
        planned = runs.size();
        asked = asking;
        return true;
    }
    void ended(const ControllerRun&) override { ++ended_; }
    size_t planned = 0;
    bool asked = false;
    size_t ended_ = 0;
};

TEST(SeveralUploadCampaign, EachControllerEndsByItsOwnFaultsAlone)
{
    const uint32_t seed = campaignSeed();
    std::printf("campaign seed %u (TARV_SEVERAL_CAMPAIGN_SEED=%u repeats it)\n", seed, seed);
    std::mt19937 random(seed);
    const FirmwareImagePtr image = makeNewImage(0xF000);
    ASSERT_TRUE(image);

    for (int round = 0; round < campaignRounds(); ++round) {
        std::vector<Unit> units;
        std::string scenario;
        const std::string erase = random() % 2 ? ",erase=once" : ",erase=address";
        for (int i = 0; i < kControllers; ++i) {
            units.push_back(drawUnit(random, i));
            scenario += (i ? ";" : "") + std::string("0300:") + units.back().serial + ",fw=1.03,wheel=" +
                        std::to_string(units.back().wheel) + erase + units.back().faults;
        }
        // One round in four is stopped after a while, as by Ctrl-C.
        const bool stopping = random() % 4 == 0;
        const uint32_t stopAfterMs = uint32_t(50 + random() % 1500);
        SCOPED_TRACE("round " + std::to_string(round) + ": " + scenario +
                     (stopping ? " stopped after " + std::to_string(stopAfterMs) + " ms" : ""));

        std::string error;
        const std::unique_ptr<sim::SimBackends> sim = valueOrError(sim::SimBackends::create(scenario), error);
        ASSERT_TRUE(sim) << error;
        std::vector<std::string> serials;
        for (const Unit& unit : units)
            serials.push_back(unit.serial);
        cli::UploadChoice choice;
        choice.upload = true;
        std::atomic<bool> stop{false};
        std::thread stopper;
        if (stopping)
            stopper = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
                stop = true;
            });
        QuietEvents events;
        const auto runs = cli::runOnSeveral(sim->backends(), image.get(), choice, serials, cli::RunOutput::Bar::Upload,
                                            events, stop);
        if (stopper.joinable())
            stopper.join();

        ASSERT_EQ(runs.size(), size_t(kControllers));
        EXPECT_EQ(events.planned, size_t(kControllers));
        EXPECT_EQ(events.ended_, size_t(kControllers));
        for (size_t i = 0; i < runs.size(); ++i) {
            const ControllerRun& run = *runs[i];
            const Unit& unit = units[i];
            SCOPED_TRACE(unit.serial + unit.faults + ": " + cli::controllerEndName(run.end()) + ", " +
                         run.result().message);
            ASSERT_EQ(run.serial(), unit.serial);
            ASSERT_TRUE(run.end() == ControllerEnd::Updated || run.end() == ControllerEnd::Failed ||
                        run.end() == ControllerEnd::Stopped);
            if (run.end() == ControllerEnd::Stopped) {
                EXPECT_TRUE(stopping) << "stopped, though nobody asked";
            }
            if (unit.mustFail) {
                EXPECT_NE(run.end(), ControllerEnd::Updated);
                if (!stopping) {
                    EXPECT_EQ(run.end(), ControllerEnd::Failed);
                }
            }
            if (unit.faults.empty() && !stopping) {
                EXPECT_EQ(run.end(), ControllerEnd::Updated);
            }
            if (run.end() != ControllerEnd::Updated)
                continue;
            // Updated: its memories hold the image as written for it.
            const std::shared_ptr<sim::VirtualController> controller = sim->simulation().controller(unit.serial);
            ASSERT_TRUE(controller);
            // Its own serial number, and its own wheel sensitivity unless its
            // firmware could not be read (a recovery writes the default).
            const cli::UploadFlowResult& result = run.result();
            EXPECT_EQ(result.serialWritten, unit.serial);
            ASSERT_TRUE(result.wheelWritten);
            if (!result.recovery) {
                EXPECT_EQ(*result.wheelWritten, unit.wheel);
            }
            FirmwareImagePtr expected = cli::copyImage(*image);
            ASSERT_TRUE(applyImageSettings(*expected, unit.serial, std::to_string(*result.wheelWritten)));
            EXPECT_EQ(differenceFromImage(*controller, *expected, true, true), "");
        }
        if (::testing::Test::HasFailure())
            return;
    }
}

} // namespace
} // namespace tarv::test
