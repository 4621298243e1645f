// The firmware version query: its answer checks, its deadlines, and the
// operation pattern (hand-shakes, cancel, restart, destruction) it shares
// with the other operations.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "fake_hid_port.h"
#include "operation_test_support.h"

namespace tarv {
namespace {

using test::FakeBehaviour;
using test::FakeHidPort;
using test::FakeReply;
using test::ScaledSync;
using test::VersionOutcome;
using test::VersionRecorder;

// One query over one fake controller; members in teardown order.
struct VersionRig {
    explicit VersionRig(uint32_t scale = 1, uint32_t tickOffset = 0) : sync(scale, tickOffset) {}

    // Cancel, start, and wait for the exchange's one outcome.
    VersionOutcome runOnce(const char* path = FakeHidPort::kPath)
    {
        query.cancel(); // ends a running exchange with its own callback
        const std::size_t before = recorder.count();
        startTick = sync.tickCount();
        query.start(path);
        EXPECT_TRUE(recorder.waitFor(before + 1)) << "no outcome";
        auto outcomes = recorder.outcomes();
        return outcomes.size() > before ? outcomes[before] : VersionOutcome{};
    }

    ScaledSync sync;
    FakeHidPort port;
    VersionRecorder recorder{sync};
    TarvFirmwareVersionQuery query{&recorder, sync, port};
    uint32_t startTick = 0;
};

// Sets the length byte of the answer to one command.
std::function<void(uint8_t, FakeReply&)> lengthOf(uint8_t command, uint8_t length)
{
    return [=](uint8_t code, FakeReply& answer) {
        if (code == command)
            answer.report[2] = length;
    };
}

struct AnswerCase {
    const char* name;
    std::function<void(FakeBehaviour&)> arrange;
    std::optional<QueryFailure> failure; // nothing: the version is received
    std::string date = "Dec 13 26";
    std::string time = "12:00:00";
};

TEST(VersionQuery, AcceptsOnlyWellFramedAnswers)
{
    const AnswerCase cases[] = {
        {"good controller", [](FakeBehaviour&) {}, std::nullopt},
        {"version length 5", [](FakeBehaviour& b) { b.corrupt = lengthOf(0x0A, 5); }, QueryFailure::Aborted},
        {"version length 3", [](FakeBehaviour& b) { b.corrupt = lengthOf(0x0A, 3); }, QueryFailure::Aborted},
        {"date length 6 (4 characters)", [](FakeBehaviour& b) { b.corrupt = lengthOf(0x0B, 6); },
         QueryFailure::Aborted},
        {"date length 19", [](FakeBehaviour& b) { b.corrupt = lengthOf(0x0B, 19); }, QueryFailure::Aborted},
        {"time length 6", [](FakeBehaviour& b) { b.corrupt = lengthOf(0x0C, 6); }, QueryFailure::Aborted},
        {"time length 19", [](FakeBehaviour& b) { b.corrupt = lengthOf(0x0C, 19); }, QueryFailure::Aborted},
        {"date length 7: five characters", [](FakeBehaviour& b) { b.buildDate = "Dec 1"; }, std::nullopt, "Dec 1"},
        {"date and time of 16 characters",
         [](FakeBehaviour& b) {
             b.buildDate = "Wed Dec 13 2026!";
             b.buildTime = "12:00:00.000 UTC";
         },
         std::nullopt, "Wed Dec 13 2026!", "12:00:00.000 UTC"},
        {"build-date answer while the version is awaited",
         [](FakeBehaviour& b) {
             b.corrupt = [](uint8_t code, FakeReply& answer) {
                 if (code == 0x0A)
                     answer.report[1] = 0x0B;
             };
         },
         QueryFailure::Aborted},
        {"report id 1", [](FakeBehaviour& b) { b.corrupt = [](uint8_t, FakeReply& a) { a.report[0] = 1; }; },
         QueryFailure::Aborted},
        {"code 0 with length 0x34",
         [](FakeBehaviour& b) {
             b.corrupt = [](uint8_t code, FakeReply& a) {
                 if (code == 0x0C)
                     a.report[1] = 0, a.report[2] = 0x34;
             };
         },
         QueryFailure::Aborted},
        {"read of 64 bytes", [](FakeBehaviour& b) { b.corrupt = [](uint8_t, FakeReply& a) { a.bytes = 64; }; },
         QueryFailure::Aborted},
        {"read fails", [](FakeBehaviour& b) { b.corrupt = [](uint8_t, FakeReply& a) { a.fails = true; }; },
         QueryFailure::Aborted},
        {"short write", [](FakeBehaviour& b) { b.writeBytes = 32; }, QueryFailure::Aborted},
        {"write fails", [](FakeBehaviour& b) { b.writeFails = true; }, QueryFailure::Aborted},
        {"three status reports before each answer", [](FakeBehaviour& b) { b.statusBefore = 3; }, std::nullopt},
        {"forty status reports, transfers complete at once",
         [](FakeBehaviour& b) {
             b.statusBefore = 40;
             b.completeAtOnce = true;
         },
         std::nullopt},
        {"three quota failures, then the transfer starts",
         [](FakeBehaviour& b) { b.startResults.assign(3, platform::TransferStart::NotEnoughQuota); }, std::nullopt},
        {"a transfer that cannot be started in four tries",
         [](FakeBehaviour& b) { b.startResults.assign(4, platform::TransferStart::OtherError); },
         QueryFailure::Aborted},
        {"unplugged after the second request", [](FakeBehaviour& b) { b.unplugAfterRequests = 2; },
         QueryFailure::Aborted},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        VersionRig rig;
        c.arrange(rig.port.behaviour);
        const VersionOutcome outcome = rig.runOnce();
        EXPECT_EQ(outcome.received, !c.failure.has_value());
        if (c.failure) {
            EXPECT_EQ(outcome.reason, *c.failure);
        } else {
            EXPECT_EQ(outcome.info.major, 1);
            EXPECT_EQ(outcome.info.minor, 4);
            EXPECT_EQ(test::text16(outcome.info.buildDate), c.date);
            EXPECT_EQ(test::text16(outcome.info.buildTime), c.time);
            EXPECT_EQ(rig.port.requestCodes(), (std::vector<uint8_t>{0x0A, 0x0B, 0x0C}));
        }
        // Exactly one outcome, and the device closed either way.
        EXPECT_EQ(rig.recorder.count(), 1u);
        rig.query.cancel(); // the worker closes the device just after the result
        EXPECT_EQ(rig.port.openNow(), 0);
    }
}

TEST(VersionQuery, TransferStartBackOffsAreFiftyMilliseconds)
{
    VersionRig rig;
    rig.port.behaviour.startResults.assign(3, platform::TransferStart::NotEnoughQuota);
    EXPECT_TRUE(rig.runOnce().received);
    EXPECT_EQ(rig.sync.sleeps(), (std::vector<uint32_t>{50, 50, 50}));
}

TEST(VersionQuery, TextsAreClearedAtEachStart)
{
    VersionRig rig;
    rig.port.behaviour.buildDate = "Wed Dec 13 2026!";
    ASSERT_TRUE(rig.runOnce().received);
    rig.port.behaviour.buildDate = "Jan 1";
    rig.port.behaviour.major = 2;
    const VersionOutcome second = rig.runOnce();
    ASSERT_TRUE(second.received);
    EXPECT_EQ(second.info.major, 2);
    const char expected[16] = {'J', 'a', 'n', ' ', '1'};
    EXPECT_EQ(0, std::memcmp(second.info.buildDate, expected, 16));
}

struct DeadlineCase {
    const char* name;
    std::function<void(FakeBehaviour&)> arrange;
    uint32_t scale;
    uint32_t tickOffset;
    uint32_t stalledStepBeginsAfter; // ticks of the answered steps before the one that stalls
};

// The third answer never comes; a status report arrives in its place.
void stallOnBuildTime(FakeBehaviour& b)
{
    b.replyDelayMs = 200;
    b.corrupt = [](uint8_t code, FakeReply& answer) {
        if (code == 0x0C)
            answer = FakeReply{{0x00, 0x00, 0x35}};
    };
}

// Nothing but silence or status reports: the step ends one step time (1000
// ticks) after it began; status reports do not move the deadline.
TEST(VersionQuery, StepTimesOutOneStepTimeAfterItBegan)
{
    const DeadlineCase cases[] = {
        {"silent", [](FakeBehaviour& b) { b.silent = true; }, 1, 0, 0},
        {"status reports every 100 ms",
         [](FakeBehaviour& b) {
             b.silent = true;
             b.statusStreamMs = 100;
         },
         1, 0, 0},
        {"status reports completing at once, without end",
         [](FakeBehaviour& b) {
             b.silent = true;
             b.statusFlood = true;
             b.completeAtOnce = true;
         },
         10, 0, 0},
        {"silent across the wrap of the tick", [](FakeBehaviour& b) { b.silent = true; }, 1, 0xFFFFFFFFu - 300, 0},
        {"third answer missing, across the wrap of the tick", stallOnBuildTime, 1, 0xFFFFFFFFu - 100, 400},
    };
    for (const DeadlineCase& c : cases) {
        SCOPED_TRACE(c.name);
        VersionRig rig(c.scale, c.tickOffset);
        c.arrange(rig.port.behaviour);
        const VersionOutcome outcome = rig.runOnce();
        EXPECT_FALSE(outcome.received);
        EXPECT_EQ(outcome.reason, QueryFailure::TimedOut);
        const uint32_t elapsed = outcome.tick - rig.startTick;
        // Never before the deadline. That the deadline does not move is
        // checked on a virtual clock (operation_protocol_test), where a loaded
        // machine cannot blur it.
        EXPECT_GE(elapsed, 1000u + c.stalledStepBeginsAfter);
        EXPECT_EQ(rig.port.openNow(), 0);
        EXPECT_GE(rig.port.cancels(), 1);
    }
}

TEST(VersionQuery, DeadlinesHoldAcrossTheWrapOfTheTick)
{
    // Each answer takes 150 ms; the exchange crosses the wrap mid-way.
    VersionRig rig(1, 0xFFFFFFFFu - 200);
    rig.port.behaviour.replyDelayMs = 150;
    EXPECT_TRUE(rig.runOnce().received);
    EXPECT_LT(rig.sync.tickCount(), 10000u) << "the exchange did not cross the wrap";
}

TEST(VersionQuery, OpenFailureIsReportedAndALaterStartWorks)
{
    VersionRig rig;
    const VersionOutcome failed = rig.runOnce("\\\\?\\hid#nothing#here");
    EXPECT_FALSE(failed.received);
    EXPECT_EQ(failed.reason, QueryFailure::OpenFailed);
    const VersionOutcome nullPath = rig.runOnce(nullptr);
    EXPECT_EQ(nullPath.reason, QueryFailure::OpenFailed);
    EXPECT_TRUE(rig.runOnce().received);
    EXPECT_EQ(rig.port.opens(), 1);
    EXPECT_EQ(rig.recorder.count(), 3u);
}

TEST(VersionQuery, CancelWhileIdleReportsNothing)
{
    VersionRig rig(10);
    rig.query.cancel();
    rig.query.cancel();
    ASSERT_TRUE(rig.runOnce().received); // also: idle again after a result
    rig.query.cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // 1500 ticks: past any deadline
    EXPECT_EQ(rig.recorder.count(), 1u);
}

TEST(VersionQuery, CancelWhileRunningReportsAbortedOnceBeforeReturning)
{
    VersionRig rig(10);
    rig.port.behaviour.silent = true;
    rig.query.cancel();
    rig.query.start(FakeHidPort::kPath);
    rig.query.cancel();
    // The abort was reported before cancel returned.
    auto outcomes = rig.recorder.outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].received);
    EXPECT_EQ(outcomes[0].reason, QueryFailure::Aborted);
    EXPECT_EQ(rig.port.openNow(), 0);
    rig.query.cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // no late time-out either
    EXPECT_EQ(rig.recorder.count(), 1u);
}

TEST(VersionQuery, SecondStartAbortsTheFirstThenRuns)
{
    VersionRig rig;
    rig.port.behaviour.replyDelayMs = 200;
    rig.query.cancel();
    rig.query.start(FakeHidPort::kPath);
    const VersionOutcome second = rig.runOnce();
    auto outcomes = rig.recorder.outcomes();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_FALSE(outcomes[0].received);
    EXPECT_EQ(outcomes[0].reason, QueryFailure::Aborted);
    EXPECT_TRUE(second.received);
    EXPECT_EQ(rig.port.opens(), 2);
    rig.query.cancel(); // the worker closes the device just after the result
    EXPECT_EQ(rig.port.openNow(), 0);
}

TEST(VersionQuery, CancelWinsOverACompletionSignalledWithIt)
{
    VersionRig rig;
    std::thread canceller;
    // The worker is inside the first write when the cancel arrives; the write
    // completes after that, so both are signalled at the next wait.
    rig.port.behaviour.onRequest = [&] {
        canceller = std::thread([&] { rig.query.cancel(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    };
    rig.query.cancel();
    rig.query.start(FakeHidPort::kPath);
    ASSERT_TRUE(rig.recorder.waitFor(1));
    canceller.join();
    const auto outcomes = rig.recorder.outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].reason, QueryFailure::Aborted);
    EXPECT_EQ(rig.port.readStarts(), 0) << "the completion was examined";
    EXPECT_EQ(rig.port.requestCodes(), std::vector<uint8_t>{0x0A});
}

TEST(VersionQuery, UnplugMidExchangeAbortsOrTimesOut)
{
    // The pending read fails: an abort.
    {
        VersionRig rig;
        rig.port.behaviour.replyDelayMs = 300;
        rig.query.cancel();
        rig.query.start(FakeHidPort::kPath);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rig.port.unplug();
        ASSERT_TRUE(rig.recorder.waitFor(1));
        EXPECT_EQ(rig.recorder.outcomes()[0].reason, QueryFailure::Aborted);
        EXPECT_EQ(rig.port.openNow(), 0);
    }
    // The request went out and nothing ever completes: a time-out.
    {
        VersionRig rig(10);
        rig.port.behaviour.silent = true;
        EXPECT_EQ(rig.runOnce().reason, QueryFailure::TimedOut);
    }
}

TEST(VersionQuery, DestructionMidExchangeEndsQuietly)
{
    ScaledSync sync;
    FakeHidPort port;
    VersionRecorder recorder(sync);
    port.behaviour.silent = true;
    {
        TarvFirmwareVersionQuery query(&recorder, sync, port);
        query.cancel();
        query.start(FakeHidPort::kPath);
        EXPECT_EQ(port.openNow(), 1);
    } // joins the worker
    EXPECT_EQ(recorder.count(), 0u);
    EXPECT_EQ(port.openNow(), 0);
    EXPECT_GE(port.cancels(), 1);
    // A query destroyed while idle, or never started, ends as quietly.
    { TarvFirmwareVersionQuery idle(&recorder, sync, port); }
    EXPECT_EQ(recorder.count(), 0u);
}

} // namespace
} // namespace tarv
