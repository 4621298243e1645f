// The station (tarvfw station without its terminal) against virtual
// controllers that are plugged in and out while it runs: each arrival is
// updated once while it stays, one already there is left alone unless asked,
// controllers that arrive together are updated side by side, one unplugged
// mid-update is reported failed while the others go on, and it is updated
// when it comes back; one that no scan can identify is told once while it
// stays and never updated. Success is proven by the controllers' memories.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cli/cli_station.h"
#include "firmware/image_settings.h"
#include "sim/sim_backends.h"
#include "upload/upload_test_support.h"
#include "result_value.h"

namespace tarv::test {
namespace {

using namespace std::chrono_literals;

// Generous: an upload over link=usb takes seconds, more under Wine.
constexpr auto kHangTimeout = 180s;

struct Ended {
    std::string serial;
    std::string result;
    std::string message;
};

// What the station told, for the test thread to wait on.
class StationLog final : public cli::StationEvents {
public:
    void leftAlone(const std::string& serial) override
    {
        std::lock_guard lock(mutex_);
        alone.push_back(serial);
        changed_.notify_all();
    }
    void passedOver(const UnidentifiedController& controller) override
    {
        std::lock_guard lock(mutex_);
        passedOver_.push_back(controller.devicePath);
        changed_.notify_all();
    }
    void started(const cli::ControllerRun& run) override
    {
        std::lock_guard lock(mutex_);
        startedSerials.push_back(run.serial());
        running_[run.serial()] = const_cast<cli::ControllerRun*>(&run);
        changed_.notify_all();
    }
    void ended(const cli::ControllerRun& run, const cli::StationUnitRecord& unit) override
    {
        std::lock_guard lock(mutex_);
        running_.erase(run.serial());
        ended_.push_back({unit.serialNumber, unit.result, unit.message});
        changed_.notify_all();
    }
    void tick(const std::vector<cli::ControllerRun*>& runs) override
    {
        // The bytes each running update has written so far.
        std::lock_guard lock(mutex_);
        ++ticks_;
        for (cli::ControllerRun* run : runs) {
            cli::UploadCounts counts;
            int64_t milliseconds = 0;
            if (run->counts(counts, milliseconds))
                written_[run->serial()] = counts.bytesWritten;
        }
        changed_.notify_all();
    }

    // Waits until count units have ended; false at the hang time-out.
    bool waitForEnded(size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHangTimeout, [&] { return ended_.size() >= count; });
    }
    // Waits until the serial's running update has written bytes.
    bool waitForWriting(const std::string& serial)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHangTimeout, [&] {
            auto found = written_.find(serial);
            return running_.count(serial) && found != written_.end() && found->second > 0;
        });
    }
    // The station has made its first scan and waits for controllers.
    bool waitForStation()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHangTimeout, [&] { return ticks_ > 0; });
    }
    bool waitForPassedOver(size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHangTimeout, [&] { return passedOver_.size() >= count; });
    }
    std::vector<std::string> passedOverOf()
    {
        std::lock_guard lock(mutex_);
        return passedOver_;
    }
    bool waitForStarted(size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kHangTimeout, [&] { return startedSerials.size() >= count; });
    }
    std::vector<Ended> ended()
    {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    std::vector<std::string> startedOf()
    {
        std::lock_guard lock(mutex_);
        return startedSerials;
    }
    std::vector<std::string> aloneOf()
    {
        std::lock_guard lock(mutex_);
        return alone;
    }
    void forgetWriting(const std::string& serial)
    {
        std::lock_guard lock(mutex_);
        written_.erase(serial);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> alone;
    std::vector<std::string> passedOver_;   // device paths, as told
    std::vector<std::string> startedSerials;
    std::vector<Ended> ended_;
    std::map<std::string, cli::ControllerRun*> running_;
    std::map<std::string, uint64_t> written_;
    uint64_t ticks_ = 0;
};

// A station running on its own thread over a simulation, stopped at the end.
class StationRig {
public:
    explicit StationRig(const std::string& scenario, bool alsoPresent = false)
    {
        std::string error;
        sim = valueOrError(sim::SimBackends::create(scenario), error);
        EXPECT_TRUE(sim) << error;
        image = makeNewImage(0xF000);
        choice.upload.upload = true;
        choice.alsoPresent = alsoPresent;
        if (sim && image) {
            thread = std::thread([this] { summary = cli::runStation(sim->backends(), *image, choice, log, stop); });
            // What is plugged in before the first scan is there at the start.
            EXPECT_TRUE(log.waitForStation());
        }
    }
    ~StationRig() { finish(); }

    void finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
    bool plug(const std::string& serial) { return sim->simulation().plug(serial); }
    bool unplug(const std::string& serial) { return sim->simulation().unplug(serial); }
    // The controller holds the image as the station writes it for it.
    std::string difference(const std::string& serial, uint8_t wheel = 40)
    {
        FirmwareImagePtr expected = cli::copyImage(*image);
        EXPECT_TRUE(applyImageSettings(*expected, serial, std::to_string(wheel)));
        return differenceFromImage(*sim->simulation().controller(serial), *expected, true, true);
    }
    std::string resultOf(const std::string& serial, size_t nth = 0)
    {
        for (const Ended& unit : log.ended())
            if (unit.serial == serial && nth-- == 0)
                return unit.result;
        return "(none)";
    }

    std::unique_ptr<sim::SimBackends> sim;
    FirmwareImagePtr image;
    cli::StationChoice choice;
    StationLog log;
    std::atomic<bool> stop{false};
    cli::StationSummary summary;
    std::thread thread;
};

// Away at the start until the test plugs it in.
std::string away(const std::string& serial, const std::string& more = "")
{
    return "0300:" + serial + ",fw=1.03,wheel=40,plug=36000" + more;
}

TEST(Station, UpdatesEachArrivalOnceWhileItStaysAndLeavesThePresentOnesAlone)
{
    StationRig rig("0300:TV100001,fw=1.03,wheel=40;" + away("TV100002") + ";" + away("TV100003") +
                   ";0300:TV100004,fw=1.05,wheel=40,plug=36000");
    ASSERT_TRUE(rig.sim);
    ASSERT_TRUE(rig.plug("TV100002"));
    ASSERT_TRUE(rig.log.waitForEnded(1));
    EXPECT_EQ(rig.resultOf("TV100002"), "updated");
    EXPECT_EQ(rig.difference("TV100002"), "");
    // The one that already runs the file's firmware is left as it was.
    const std::vector<uint8_t> before = rig.sim->simulation().controller("TV100004")->tusbMemory();
    ASSERT_TRUE(rig.plug("TV100004"));
    ASSERT_TRUE(rig.log.waitForEnded(2));
    EXPECT_EQ(rig.resultOf("TV100004"), "current");
    EXPECT_EQ(rig.sim->simulation().controller("TV100004")->tusbMemory(), before);

    // Scans go on (device notifications from other arrivals among them):
    // what stays plugged in is not taken again.
    ASSERT_TRUE(rig.plug("TV100003"));
    ASSERT_TRUE(rig.log.waitForEnded(3));
    std::this_thread::sleep_for(600ms);
    rig.sim->simulation().raiseDeviceChange();
    std::this_thread::sleep_for(600ms);
    const std::vector<std::string> started = rig.log.startedOf();
    EXPECT_EQ(std::count(started.begin(), started.end(), "TV100002"), 1);
    EXPECT_EQ(std::count(started.begin(), started.end(), "TV100003"), 1);

    // Plugged in again: a new unit, and now it is current.
    ASSERT_TRUE(rig.unplug("TV100002"));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(rig.plug("TV100002"));
    ASSERT_TRUE(rig.log.waitForEnded(4));
    EXPECT_EQ(rig.resultOf("TV100002", 1), "current");

    rig.finish();
    EXPECT_EQ(rig.log.aloneOf(), std::vector<std::string>{"TV100001"});
    // The one present at the start was never touched.
    const std::vector<std::string> all = rig.log.startedOf();
    EXPECT_EQ(std::count(all.begin(), all.end(), "TV100001"), 0);
    EXPECT_NE(rig.difference("TV100001"), "");
    EXPECT_EQ(rig.summary.units.size(), 4u);
    EXPECT_TRUE(rig.summary.interrupted);
}

TEST(Station, WithPresentAlsoUpdatesTheControllersThereAtTheStart)
{
    StationRig rig("0300:TV100011,fw=1.03,wheel=40;0300:TV100012,fw=1.03,wheel=40", true);
    ASSERT_TRUE(rig.sim);
    ASSERT_TRUE(rig.log.waitForEnded(2));
    EXPECT_EQ(rig.resultOf("TV100011"), "updated");
    EXPECT_EQ(rig.resultOf("TV100012"), "updated");
    EXPECT_EQ(rig.difference("TV100011"), "");
    EXPECT_EQ(rig.difference("TV100012"), "");
    EXPECT_TRUE(rig.log.aloneOf().empty());
}

// Its serial number cannot be read: told at the start (also with
// alsoPresent), not again at the scans while it stays, again after it was
// unplugged and plugged in again; never started, its memories untouched.
TEST(Station, TellsAControllerItCannotIdentifyOnceWhileItStaysAndNeverUpdatesIt)
{
    StationRig rig("0300:TV100021,fw=1.03,no-serial-string;" + away("TV100022"), true);
    ASSERT_TRUE(rig.sim);
    ASSERT_TRUE(rig.log.waitForPassedOver(1));
    const auto passedOver = rig.sim->simulation().controller("TV100021");
    const std::string path = passedOver->devicePath();
    EXPECT_EQ(rig.log.passedOverOf(), std::vector<std::string>{path});
    const std::vector<uint8_t> tusb = passedOver->tusbMemory();
    const std::vector<uint8_t> stm32 = passedOver->stm32Flash();

    // Another arrival scans again, and so do the scans after it.
    ASSERT_TRUE(rig.plug("TV100022"));
    ASSERT_TRUE(rig.log.waitForEnded(1));
    EXPECT_EQ(rig.resultOf("TV100022"), "updated");
    std::this_thread::sleep_for(300ms);
    rig.sim->simulation().raiseDeviceChange();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(rig.log.passedOverOf().size(), 1u);

    ASSERT_TRUE(rig.unplug("TV100021"));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(rig.plug("TV100021"));
    ASSERT_TRUE(rig.log.waitForPassedOver(2));
    EXPECT_EQ(rig.log.passedOverOf(), (std::vector<std::string>{path, path}));

    rig.finish();
    EXPECT_EQ(rig.log.startedOf(), std::vector<std::string>{"TV100022"});
    EXPECT_TRUE(passedOver->tusbMemory() == tusb);
    EXPECT_TRUE(passedOver->stm32Flash() == stm32);
    EXPECT_NE(rig.difference("TV100021"), "");
}

TEST(Station, ControllersArrivingTogetherAreUpdatedSideBySide)
{
    const std::vector<std::string> serials = {"TV100021", "TV100022", "TV100023", "TV100024", "TV100025"};
    std::string scenario;
    for (const std::string& serial : serials) {
        if (!scenario.empty())
            scenario += ';';
        scenario += away(serial, ",link=usb");
    }
    StationRig rig(scenario);
    ASSERT_TRUE(rig.sim);
    for (const std::string& serial : serials)
        ASSERT_TRUE(rig.plug(serial));
    // All of them run at once before the first has ended.
    ASSERT_TRUE(rig.log.waitForStarted(serials.size()));
    EXPECT_TRUE(rig.log.ended().empty()) << "one update waited for another";
    ASSERT_TRUE(rig.log.waitForEnded(serials.size()));
    for (const std::string& serial : serials) {
        EXPECT_EQ(rig.resultOf(serial), "updated") << serial;
        EXPECT_EQ(rig.difference(serial), "") << serial;
    }
}

TEST(Station, OneUnpluggedMidUpdateFailsTheOthersGoOnAndItIsUpdatedWhenBack)
{
    StationRig rig(away("TV100031", ",link=usb") + ";" + away("TV100032", ",link=usb"));
    ASSERT_TRUE(rig.sim);
    ASSERT_TRUE(rig.plug("TV100031"));
    ASSERT_TRUE(rig.plug("TV100032"));
    ASSERT_TRUE(rig.log.waitForWriting("TV100031"));
    ASSERT_TRUE(rig.unplug("TV100031"));
    ASSERT_TRUE(rig.log.waitForEnded(2));
    EXPECT_EQ(rig.resultOf("TV100031"), "failed");
    EXPECT_EQ(rig.resultOf("TV100032"), "updated");
    EXPECT_EQ(rig.difference("TV100032"), "");
    std::vector<Ended> ended = rig.log.ended();
    for (const Ended& unit : ended)
        if (unit.serial == "TV100031") {
            EXPECT_NE(unit.message.find("unplugged"), std::string::npos) << unit.message;
        }

    // Back, half written: updated in full.
    rig.log.forgetWriting("TV100031");
    ASSERT_TRUE(rig.plug("TV100031"));
    ASSERT_TRUE(rig.log.waitForEnded(3));
    EXPECT_EQ(rig.resultOf("TV100031", 1), "updated");
    EXPECT_EQ(rig.difference("TV100031"), "");
}

TEST(Station, AStopEndsTheRunningUpdatesAsStopped)
{
    StationRig rig(away("TV100041", ",link=usb"));
    ASSERT_TRUE(rig.sim);
    ASSERT_TRUE(rig.plug("TV100041"));
    ASSERT_TRUE(rig.log.waitForWriting("TV100041"));
    rig.finish();
    ASSERT_EQ(rig.summary.units.size(), 1u);
    EXPECT_EQ(rig.summary.units[0].result, "stopped");
    EXPECT_FALSE(rig.summary.units[0].after.has_value());
    EXPECT_TRUE(rig.summary.interrupted);
}

} // namespace
} // namespace tarv::test
