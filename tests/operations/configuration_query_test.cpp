// The configuration query, and the two hand-shake hazards: a caller waiting
// in cancel while the worker reports, and a query started from inside the
// version query's result callback while that query still holds the device.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <thread>

#include "operation_test_support.h"
#include "probed_controller.h"

namespace tarv {
namespace {

using sim::InputReport;
using sim::OutputReport;
using sim::VirtualController;
using test::ConfigurationOutcome;
using test::ConfigurationRecorder;
using test::ProbedController;
using test::ScaledSync;
using test::VersionRecorder;

struct ConfigurationRig {
    explicit ConfigurationRig(const std::string& options = "", uint32_t scale = 1)
        : sync(scale), controller(std::string(ProbedController::kDefault) + options)
    {
    }

    ConfigurationOutcome runOnce() { return runOnce(controller.path()); }
    ConfigurationOutcome runOnce(const char* path) { return recorder.runOnce(query, path); }

    ScaledSync sync;
    ProbedController controller;
    test::ProbedHidPort& port = controller.port;
    ConfigurationRecorder recorder;
    TarvConfigurationQuery query{&recorder, sync, port};
};

std::vector<uint8_t> block(uint8_t first, uint8_t wheel, uint8_t fill)
{
    std::vector<uint8_t> bytes(kConfigurationBlockSize, fill);
    bytes[0] = first;
    bytes[1] = wheel;
    return bytes;
}

// The controller boots with this configuration block.
void bootWithBlock(ProbedController& controller, const std::vector<uint8_t>& bytes)
{
    controller.rebootWith(sim::kConfigurationBlockAddress, bytes);
}

TEST(ConfigurationQuery, HandsOverTheBlockOfAWellFramedAnswerOnly)
{
    struct Case {
        const char* name;
        std::string options;
        std::function<void(ProbedController&)> arrange;
        bool received;
        std::vector<uint8_t> expected = block(0, 128, 0);
    };
    const auto none = [](ProbedController&) {};
    const auto setLength = [](uint8_t length) {
        return [=](ProbedController& c) {
            c.controller().setAnswerHook([=](const OutputReport&, std::vector<InputReport>& answers) {
                for (InputReport& answer : answers)
                    answer[2] = length;
            });
        };
    };
    const Case cases[] = {
        {"wheel 0", ",wheel=0", none, true, block(0, 0, 0)},
        {"wheel 255, other bytes passed as they are", "",
         [](ProbedController& c) { bootWithBlock(c, block(0x5A, 255, 0xEE)); }, true, block(0x5A, 255, 0xEE)},
        {"five status reports first", ",wheel=40,status=5", none, true, block(0, 40, 0)},
        {"length 0x11", "", setLength(0x11), false},
        {"length 0x13", "", setLength(0x13), false},
        {"a stray version answer", "",
         [](ProbedController& c) { c.controller().injectAnswerFault(sim::AnswerFault::Stray, 0x1E); }, false},
        {"report id 1", "",
         [](ProbedController& c) { c.controller().injectAnswerFault(sim::AnswerFault::BadReportId, 0x1E); },
         false},
        {"short write", "",
         [](ProbedController& c) { c.controller().injectCompletionFault(sim::CompletionFault::ShortWrite); },
         false},
        {"silent (time-out)", ",silent", none, false},
        {"only status reports (time-out)", ",silent",
         [](ProbedController& c) { c.sendStatusEvery(std::chrono::milliseconds(5)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigurationRig rig(c.options, 10);
        c.arrange(rig.controller);
        const ConfigurationOutcome outcome = rig.runOnce();
        EXPECT_EQ(outcome.received, c.received);
        if (c.received) {
            EXPECT_EQ(outcome.block, c.expected);
        }
        EXPECT_EQ(rig.port.requestCodes(), std::vector<uint8_t>{0x1E});
        EXPECT_EQ(rig.recorder.count(), 1u);
        rig.query.cancel(); // the worker closes the device just after the result
        EXPECT_EQ(rig.port.openNow(), 0);
    }
}

TEST(ConfigurationQuery, OpenFailureCancelAndRestartEachReportOnce)
{
    ConfigurationRig rig(",latency=100");
    EXPECT_FALSE(rig.runOnce("no such device").received);
    rig.query.cancel(); // idle: nothing
    rig.query.cancel();
    rig.query.start(rig.controller.path());
    EXPECT_TRUE(rig.runOnce().received); // its cancel ends the first exchange
    const auto outcomes = rig.recorder.outcomes();
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_FALSE(outcomes[0].received);
    EXPECT_FALSE(outcomes[1].received);
    EXPECT_TRUE(outcomes[2].received);
}

// The version query's result callback starts the configuration query on the
// version query's worker thread while that query still has the device open.
TEST(ChainedQueries, ConfigurationStartsFromInsideTheVersionResult)
{
    ScaledSync sync;
    ProbedController controller(std::string(ProbedController::kDefault) + ",wheel=77");
    test::ProbedHidPort& port = controller.port;
    ConfigurationRecorder configurationRecorder;
    VersionRecorder versionRecorder(sync);
    TarvConfigurationQuery configuration(&configurationRecorder, sync, port);
    TarvFirmwareVersionQuery version(&versionRecorder, sync, port);
    versionRecorder.afterReceived = [&](const FirmwareVersionInfo& info) {
        if (!isVersionAtLeast(info, 1, 2))
            return;
        configuration.cancel();
        configuration.start(controller.path());
    };

    for (int round = 0; round < 3; ++round) {
        version.cancel();
        version.start(controller.path());
        ASSERT_TRUE(configurationRecorder.waitFor(round + 1));
    }
    EXPECT_EQ(port.maxOpenAtOnce(), 2); // both queries held the device at once
    EXPECT_EQ(versionRecorder.count(), 3u);
    for (const ConfigurationOutcome& outcome : configurationRecorder.outcomes()) {
        ASSERT_TRUE(outcome.received);
        EXPECT_EQ(outcome.block[1], 77);
    }
}

// A thread that runs queued calls, the way the dialog's thread does, and a
// hand-shake waiter that keeps running them while it waits.
class UiThreadQueue final : public HandshakeWaiter {
public:
    explicit UiThreadQueue(platform::Sync& sync) : sync_(sync), queued_(sync.createEvent()) {}

    // From a worker: runs call on the UI thread and waits until it has run.
    void runOnUi(std::function<void()> call)
    {
        std::unique_lock lock(mutex_);
        bool done = false;
        calls_.push_back([&] {
            call();
            std::lock_guard doneLock(mutex_);
            done = true;
            ran_.notify_all();
        });
        queued_->set();
        ran_.wait(lock, [&] { return done; });
    }

    void signalAndWait(platform::Sync& sync, platform::Event& toSignal, platform::Waitable& toWaitFor) override
    {
        toSignal.set();
        platform::Waitable* const objects[] = {&toWaitFor, queued_.get()};
        while (sync.waitForAny(objects, platform::kInfinite) != 0)
            runQueued();
    }

    // The UI thread's own loop, until done() or 5 s.
    bool runUntil(const std::function<bool()>& done)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        platform::Waitable* const objects[] = {queued_.get()};
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            if (sync_.waitForAny(objects, 20) == 0)
                runQueued();
        }
        return true;
    }

private:
    void runQueued()
    {
        std::deque<std::function<void()>> calls;
        {
            std::lock_guard lock(mutex_);
            calls.swap(calls_);
            queued_->reset();
        }
        for (auto& call : calls)
            call();
    }

    platform::Sync& sync_;
    std::unique_ptr<platform::Event> queued_;
    std::mutex mutex_;
    std::condition_variable ran_;
    std::deque<std::function<void()>> calls_;
};

// The observers of the dialog: every callback runs on the UI thread, its
// worker waiting for it.
class UiObserver final : public TarvFirmwareVersionQuery::ObserverIf, public TarvConfigurationQuery::ObserverIf {
public:
    explicit UiObserver(UiThreadQueue& ui) : ui_(ui), uiThread_(std::this_thread::get_id()) {}

    void onVersionQueryFailed(QueryFailure reason) override
    {
        ui_.runOnUi([&] { note("version failed " + std::to_string(uint32_t(reason))); });
    }
    void onVersionReceived(const FirmwareVersionInfo*) override
    {
        ui_.runOnUi([&] {
            note("version received");
            if (onVersion)
                onVersion();
        });
    }
    void onConfigurationQueryFailed() override { ui_.runOnUi([&] { note("configuration failed"); }); }
    void onConfigurationReceived(const uint8_t* block) override
    {
        ui_.runOnUi([&] { note("configuration " + std::to_string(block[1])); });
    }

    // Touched on the UI thread only.
    std::vector<std::string> log;
    bool offUiThread = false;
    std::function<void()> onVersion;

private:
    void note(std::string line)
    {
        offUiThread |= std::this_thread::get_id() != uiThread_;
        log.push_back(std::move(line));
    }
    UiThreadQueue& ui_;
    std::thread::id uiThread_;
};

TEST(HandshakeWaiter, UiThreadRunsCallbacksWhileItWaitsInAHandshake)
{
    ScaledSync sync(10);
    ProbedController controller(std::string(ProbedController::kDefault) + ",wheel=33");
    test::ProbedHidPort& port = controller.port;
    UiThreadQueue ui(sync);
    ScopedHandshakeWaiter waiterOfThisThread(ui);
    UiObserver observer(ui);
    TarvConfigurationQuery configuration(&observer, sync, port);
    TarvFirmwareVersionQuery version(&observer, sync, port);

    // A cancel while the worker reports the abort: the report runs inside the wait.
    controller.setSilent(true);
    version.cancel();
    version.start(controller.path());
    version.cancel();
    EXPECT_EQ(observer.log, std::vector<std::string>{"version failed 2"});

    // An open failure reported while the UI thread still waits in start.
    version.cancel();
    version.start("missing");
    ASSERT_TRUE(ui.runUntil([&] { return observer.log.size() == 2; }));

    // The version result, on the UI thread, chains the configuration query
    // with both hand-shakes there.
    controller.setSilent(false);
    observer.onVersion = [&] {
        configuration.cancel();
        configuration.start(controller.path());
    };
    version.cancel();
    version.start(controller.path());
    ASSERT_TRUE(ui.runUntil([&] { return observer.log.size() == 4; }));
    EXPECT_EQ(observer.log, (std::vector<std::string>{"version failed 2", "version failed 0", "version received",
                                                       "configuration 33"}));
    EXPECT_FALSE(observer.offUiThread);
    EXPECT_EQ(port.maxOpenAtOnce(), 2);

    // Destruction waits for the workers through the waiter too.
    controller.setSilent(true);
    configuration.cancel();
    configuration.start(controller.path());
}

} // namespace
} // namespace tarv
