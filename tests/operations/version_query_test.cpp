// The firmware version query: its answer checks, its deadlines, and the
// operation pattern (hand-shakes, cancel, restart, destruction) it shares
// with the other operations. The virtual controller answers; its faults and
// answer hooks stage what a broken controller or link would do.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "operation_test_support.h"
#include "probed_controller.h"

namespace tarv {
namespace {

using sim::AnswerFault;
using sim::CompletionFault;
using sim::InputReport;
using sim::OutputReport;
using sim::VirtualController;
using test::ProbedController;
using test::ScaledSync;
using test::VersionOutcome;
using test::VersionRecorder;

// One query over one virtual controller; members in teardown order.
struct VersionRig {
    explicit VersionRig(const std::string& options = "", uint32_t scale = 1, uint32_t tickOffset = 0)
        : sync(scale, tickOffset), controller(std::string(ProbedController::kDefault) + options)
    {
    }

    // Cancel, start, and wait for the exchange's one outcome.
    VersionOutcome runOnce() { return runOnce(controller.path()); }
    VersionOutcome runOnce(const char* path)
    {
        return recorder.runOnce(query, path, [&] { startTick = sync.tickCount(); });
    }

    ScaledSync sync;
    ProbedController controller;
    test::ProbedHidPort& port = controller.port;
    VersionRecorder recorder{sync};
    TarvFirmwareVersionQuery query{&recorder, sync, port};
    uint32_t startTick = 0;
};

// Rewrites every answer to one command.
void rewriteAnswers(VirtualController& controller, uint8_t command, std::function<void(InputReport&)> rewrite)
{
    controller.setAnswerHook([=](const OutputReport& request, std::vector<InputReport>& answers) {
        if (request[1] == command)
            for (InputReport& answer : answers)
                rewrite(answer);
    });
}

// The length byte of the answer to one command.
std::function<void(VirtualController&)> lengthOf(uint8_t command, uint8_t length)
{
    return [=](VirtualController& c) { rewriteAnswers(c, command, [=](InputReport& a) { a[2] = length; }); };
}

// A text answer of another length than the controller's eight characters
// (its version block holds no more): the answer other firmware may send.
void textAnswer(VirtualController& controller, uint8_t command, const std::string& text)
{
    rewriteAnswers(controller, command, [=](InputReport& a) {
        std::fill(a.begin() + 3, a.end(), 0);
        a[2] = uint8_t(2 + text.size());
        std::copy(text.begin(), text.end(), a.begin() + 3);
    });
}

struct AnswerCase {
    const char* name;
    std::string options; // scenario options after the default controller
    std::function<void(VirtualController&)> arrange;
    std::optional<QueryFailure> failure; // nothing: the version is received
    std::string date = "12/13/26";
    std::string time = "12:00:00";
    bool writesAtOnce = false;
};

const auto none = [](VirtualController&) {};

TEST(VersionQuery, AcceptsOnlyWellFramedAnswers)
{
    const auto fault = [](AnswerFault f, uint8_t command) {
        return [=](VirtualController& c) { c.injectAnswerFault(f, command, 1000); };
    };
    const auto completion = [](CompletionFault f) {
        return [=](VirtualController& c) { c.injectCompletionFault(f, 1000); };
    };
    const AnswerCase cases[] = {
        {"good controller", "", none, std::nullopt},
        {"version length 5", "", lengthOf(0x0A, 5), QueryFailure::Aborted},
        {"version length 3", "", lengthOf(0x0A, 3), QueryFailure::Aborted},
        {"date length 6 (4 characters)", "", lengthOf(0x0B, 6), QueryFailure::Aborted},
        {"date length 19", "", lengthOf(0x0B, 19), QueryFailure::Aborted},
        {"time length 6", "", lengthOf(0x0C, 6), QueryFailure::Aborted},
        {"time length 19", "", lengthOf(0x0C, 19), QueryFailure::Aborted},
        {"date length 7: five characters", "", [](VirtualController& c) { textAnswer(c, 0x0B, "Dec 1"); },
         std::nullopt, "Dec 1"},
        {"date and time of 16 characters", "",
         [](VirtualController& c) {
             c.setAnswerHook([](const OutputReport& request, std::vector<InputReport>& answers) {
                 const std::string text = request[1] == 0x0B ? "Wed Dec 13 2026!" : "12:00:00.000 UTC";
                 if (request[1] == 0x0B || request[1] == 0x0C) {
                     answers.at(0)[2] = 18;
                     std::copy(text.begin(), text.end(), answers.at(0).begin() + 3);
                 }
             });
         },
         std::nullopt, "Wed Dec 13 2026!", "12:00:00.000 UTC"},
        {"build-date answer while the version is awaited", "", fault(AnswerFault::Stray, 0x0A),
         QueryFailure::Aborted},
        {"report id 1", "", fault(AnswerFault::BadReportId, 0), QueryFailure::Aborted},
        {"code 0 with length 0x34", "",
         [](VirtualController& c) {
             rewriteAnswers(c, 0x0C, [](InputReport& a) { a[1] = 0, a[2] = 0x34; });
         },
         QueryFailure::Aborted},
        {"read of 64 bytes", "", completion(CompletionFault::ShortRead), QueryFailure::Aborted},
        {"read fails", "", completion(CompletionFault::ReadIoError), QueryFailure::Aborted},
        {"short write", "", completion(CompletionFault::ShortWrite), QueryFailure::Aborted},
        {"write fails", "", completion(CompletionFault::WriteIoError), QueryFailure::Aborted},
        {"three status reports before each answer", ",status=3", none, std::nullopt},
        // Thirty: the HID driver buffers 32 input reports and drops the oldest.
        {"thirty status reports, transfers complete at once", ",status=30", none, std::nullopt, "12/13/26",
         "12:00:00", true},
        {"three quota failures, then the transfer starts", ",quota=3", none, std::nullopt},
        {"a transfer that cannot be started in four tries", "",
         [](VirtualController& c) { c.failTransferStarts(platform::TransferStart::OtherError, 4); },
         QueryFailure::Aborted},
        {"unplugged after the second request", ",unplug-after=2", none, QueryFailure::Aborted},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        VersionRig rig(c.options);
        rig.port.writesCompleteAtOnce = c.writesAtOnce;
        c.arrange(rig.controller.controller());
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
    VersionRig rig(",quota=3");
    EXPECT_TRUE(rig.runOnce().received);
    EXPECT_EQ(rig.sync.sleeps(), (std::vector<uint32_t>{50, 50, 50}));
}

TEST(VersionQuery, TextsAreClearedAtEachStart)
{
    VersionRig rig;
    textAnswer(rig.controller.controller(), 0x0B, "Wed Dec 13 2026!");
    ASSERT_TRUE(rig.runOnce().received);
    textAnswer(rig.controller.controller(), 0x0B, "Jan 1");
    rig.controller.rebootWith(sim::kVersionBlockAddress, {2});
    const VersionOutcome second = rig.runOnce();
    ASSERT_TRUE(second.received);
    EXPECT_EQ(second.info.major, 2);
    const char expected[16] = {'J', 'a', 'n', ' ', '1'};
    EXPECT_EQ(0, std::memcmp(second.info.buildDate, expected, 16));
}

struct DeadlineCase {
    const char* name;
    std::string options;
    std::function<void(ProbedController&)> arrange;
    uint32_t scale;
    uint32_t tickOffset;
    uint32_t stalledStepBeginsAfter; // ticks of the answered steps before the one that stalls
    bool writesAtOnce = false;
};

// Nothing but silence or status reports: the step ends one step time (1000
// ticks) after it began; status reports do not move the deadline.
TEST(VersionQuery, StepTimesOutOneStepTimeAfterItBegan)
{
    const auto nothing = [](ProbedController&) {};
    // Each report takes 100 ms on the link; the third answer never comes, a
    // status report arrives in its place.
    const auto stallOnBuildTime = [](ProbedController& c) {
        c.controller().setAnswerHook([](const OutputReport& request, std::vector<InputReport>& answers) {
            if (request[1] == 0x0C)
                answers = {VirtualController::statusReport()};
        });
    };
    const DeadlineCase cases[] = {
        {"silent", ",silent", nothing, 1, 0, 0},
        {"status reports every 100 ms", ",silent",
         [](ProbedController& c) { c.sendStatusEvery(std::chrono::milliseconds(100)); }, 1, 0, 0},
        {"status reports completing at once, without end", ",flood=status", nothing, 10, 0, 0, true},
        {"silent across the wrap of the tick", ",silent", nothing, 1, 0xFFFFFFFFu - 300, 0},
        {"third answer missing, across the wrap of the tick", ",latency=100", stallOnBuildTime, 1,
         0xFFFFFFFFu - 100, 400},
    };
    for (const DeadlineCase& c : cases) {
        SCOPED_TRACE(c.name);
        VersionRig rig(c.options, c.scale, c.tickOffset);
        rig.port.writesCompleteAtOnce = c.writesAtOnce;
        c.arrange(rig.controller);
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
    // Each exchange takes 150 ms (75 each way); the query crosses the wrap mid-way.
    VersionRig rig(",latency=75", 1, 0xFFFFFFFFu - 200);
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
    VersionRig rig("", 10);
    rig.query.cancel();
    rig.query.cancel();
    ASSERT_TRUE(rig.runOnce().received); // also: idle again after a result
    rig.query.cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // 1500 ticks: past any deadline
    EXPECT_EQ(rig.recorder.count(), 1u);
}

TEST(VersionQuery, CancelWhileRunningReportsAbortedOnceBeforeReturning)
{
    VersionRig rig(",silent", 10);
    rig.query.cancel();
    rig.query.start(rig.controller.path());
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
    VersionRig rig(",latency=100");
    rig.query.cancel();
    rig.query.start(rig.controller.path());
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
    // completes after that, inside its start, so both are signalled at the
    // next wait.
    rig.port.writesCompleteAtOnce = true;
    rig.port.onWrite = [&] {
        if (canceller.joinable())
            return; // the first write only
        canceller = std::thread([&] { rig.query.cancel(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    };
    rig.query.cancel();
    rig.query.start(rig.controller.path());
    const bool ended = rig.recorder.waitFor(1);
    canceller.join();
    ASSERT_TRUE(ended);
    const auto outcomes = rig.recorder.outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].reason, QueryFailure::Aborted);
    EXPECT_EQ(rig.port.readStarts(), 0) << "the completion was examined";
    EXPECT_EQ(rig.port.requestCodes(), std::vector<uint8_t>{0x0A});
}

TEST(VersionQuery, UnplugMidExchangeAbortsOrTimesOut)
{
    // The pending transfer fails: an abort.
    {
        VersionRig rig(",latency=150");
        rig.query.cancel();
        rig.query.start(rig.controller.path());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rig.controller.controller().unplug();
        ASSERT_TRUE(rig.recorder.waitFor(1));
        EXPECT_EQ(rig.recorder.outcomes()[0].reason, QueryFailure::Aborted);
        EXPECT_EQ(rig.port.openNow(), 0);
    }
    // The request went out and nothing ever completes: a time-out.
    {
        VersionRig rig(",silent", 10);
        EXPECT_EQ(rig.runOnce().reason, QueryFailure::TimedOut);
    }
}

TEST(VersionQuery, DestructionMidExchangeEndsQuietly)
{
    ScaledSync sync;
    ProbedController controller(std::string(ProbedController::kDefault) + ",silent");
    test::ProbedHidPort& port = controller.port;
    VersionRecorder recorder(sync);
    {
        TarvFirmwareVersionQuery query(&recorder, sync, port);
        query.cancel();
        query.start(controller.path());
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
