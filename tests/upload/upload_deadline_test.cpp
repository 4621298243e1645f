// The upload's deadlines on a virtual clock: each request and each answer
// after a completed write gets 3000 ms from the tick taken before the wait
// that delivered the step; discarded answers and go signals keep the
// deadline; a passed deadline fails the upload, except while awaiting a data
// answer in the STM32 write pass, where the block is sent again.
//
// The controller is the virtual one, reached through a port that completes
// every transfer inside its start (answers are queued as the request
// arrives), so the only waiting is the worker's own and the clock moves only
// as the traced sync moves it.
#include <gtest/gtest.h>

#include <algorithm>

#include "operations/traced_sync.h"
#include "upload/upload_test_support.h"

namespace tarv::test {
namespace {

// A device over one virtual controller whose transfers complete at once, or
// (a read with no answer queued) never.
class InstantDevice final : public platform::HidDevice {
public:
    InstantDevice(std::shared_ptr<sim::VirtualController> controller,
                  std::shared_ptr<sim::VirtualController::Connection> connection)
        : controller_(std::move(controller)), connection_(std::move(connection))
    {
    }
    ~InstantDevice() override { controller_->disconnect(connection_); }

    platform::TransferStart startRead(uint8_t (&report)[platform::kInputReportSize], platform::Event&) override
    {
        std::lock_guard lock(controller_->mutex());
        sim::InputReport ready;
        if (!controller_->takeInputLocked(*connection_, sim::VirtualController::Clock::now(), ready))
            return platform::TransferStart::Pending;   // nothing will come: the step times out
        std::copy(ready.begin(), ready.end(), report);
        bytes_ = platform::kInputReportSize;
        return platform::TransferStart::CompletedAtOnce;
    }

    platform::TransferStart startWrite(const uint8_t (&report)[platform::kOutputReportSize],
                                       platform::Event&) override
    {
        std::lock_guard lock(controller_->mutex());
        sim::OutputReport request;
        std::copy(std::begin(report), std::end(report), request.begin());
        controller_->receiveLocked(request, sim::VirtualController::Clock::now());
        bytes_ = platform::kOutputReportSize;
        return platform::TransferStart::CompletedAtOnce;
    }

    bool transferResult(uint32_t& bytes) override
    {
        bytes = bytes_;
        return true;
    }
    void cancelIo() override {}

private:
    std::shared_ptr<sim::VirtualController> controller_;
    std::shared_ptr<sim::VirtualController::Connection> connection_;
    uint32_t bytes_ = 0;
};

class InstantPort final : public platform::HidPort {
public:
    explicit InstantPort(std::shared_ptr<sim::VirtualController> controller) : controller_(std::move(controller)) {}
    std::unique_ptr<platform::HidDevice> open(const char*) override
    {
        auto connection = controller_->connect();
        return connection ? std::make_unique<InstantDevice>(controller_, connection) : nullptr;
    }

private:
    std::shared_ptr<sim::VirtualController> controller_;
};

// The time-out each worker wait got and what ended it ("3", "timeout"), in order.
std::vector<std::pair<std::string, std::string>> waitsOf(const std::vector<std::string>& trace)
{
    std::vector<std::pair<std::string, std::string>> waits;
    for (const std::string& line : trace) {
        if (line.rfind("wait ", 0) != 0)
            continue;
        const size_t arrow = line.rfind(" -> ");
        const size_t space = line.rfind(' ', arrow - 1);
        waits.push_back({line.substr(space + 1, arrow - space - 1), line.substr(arrow + 4)});
    }
    return waits;
}

using Waits = std::vector<std::pair<std::string, std::string>>;

struct TracedRun {
    std::string end;
    Waits waits;
    std::vector<LogLine> log;
    std::shared_ptr<sim::VirtualController> controller;
};

// Each wake moves the clock by 10 ms.
TracedRun runTraced(const FirmwareImage& image, const UploadOptions& options,
                    const std::function<void(sim::VirtualController&)>& arrange)
{
    TracedRun run;
    std::string error;
    auto simulation = sim::Simulation::create(withEraseModel("0300:TV000123"), error);
    EXPECT_TRUE(simulation) << error;
    run.controller = simulation->controllers().front();
    storeInController(*run.controller, image, true);
    if (arrange)
        arrange(*run.controller);
    InstantPort port(run.controller);
    TracedSync sync(100000, 10, 20);
    UploadRecorder recorder;
    {
        TarvFirmwareUpload upload(&recorder, sync, port, options.expert);
        upload.cancel();
        upload.devicePath = "instant";
        upload.uploadTusb = options.tusb;
        upload.uploadStm32 = options.stm32;
        upload.image = &image;
        upload.skipVerification = options.skipVerification;
        upload.start();
        EXPECT_TRUE(recorder.waitForEnd());
    }
    run.end = recorder.ends().empty() ? "none" : recorder.ends()[0];
    run.waits = waitsOf(sync.workerTrace(0));
    // The destructor's exit ends the last wait.
    if (!run.waits.empty() && run.waits.back() == std::make_pair(std::string("INF"), std::string("1")))
        run.waits.pop_back();
    run.log = recorder.log();
    return run;
}

// The answers to the requests that match are replaced by what make() gives.
std::function<void(sim::VirtualController&)> replaceAnswers(
    std::function<bool(const sim::OutputReport&)> matches, std::function<std::vector<sim::InputReport>()> make)
{
    return [=](sim::VirtualController& controller) {
        controller.setAnswerHook([=](const sim::OutputReport& request, std::vector<sim::InputReport>& answers) {
            if (matches(request))
                answers = make();
        });
    };
}

auto isCommand(uint8_t command)
{
    return [=](const sim::OutputReport& r) { return r[1] == command; };
}

TEST(UploadDeadlines, AStepWithoutAnAcceptedAnswerTimesOutAfter3000Ms)
{
    FirmwareImagePtr image = makeNewImage(0xFC00);
    const auto nothing = [] { return std::vector<sim::InputReport>(); };
    const auto statusOnly = [] { return std::vector<sim::InputReport>(3, sim::VirtualController::statusReport()); };
    const auto otherAddress = [] {
        sim::InputReport answer{};
        answer[1] = 0x65, answer[2] = 57 + 7, answer[3] = 1, answer[4] = 0x12, answer[5] = 0x34, answer[6] = 57;
        return std::vector<sim::InputReport>(2, answer);
    };
    struct Case {
        const char* name;
        std::function<void(sim::VirtualController&)> arrange;
        Waits tail;   // the last waits before the end
        size_t discarded;
    };
    const std::vector<Case> cases = {
        // Each wait gets what is left of its step: 3000 ms from the tick read
        // before the wait that delivered the step's start, less the 10 ms
        // that wake took. The mode request is written (index 3), its answer
        // never comes.
        {"no mode answer", replaceAnswers(isCommand(0x64), nothing),
         {{"INF", "2"}, {"2990", "3"}, {"2990", "timeout"}}, 0},
        // Status reports are read at once, each a wake later; the deadline stays.
        {"status reports only", replaceAnswers(isCommand(0x64), statusOnly),
         {{"2990", "3"}, {"2990", "4"}, {"2980", "4"}, {"2970", "4"}, {"2960", "timeout"}}, 0},
        // A read answer for another address is logged and waited past, deadline unchanged.
        {"read answers for another address", replaceAnswers(isCommand(0x65), otherAddress),
         {{"2990", "13"}, {"2990", "14"}, {"2980", "14"}, {"2970", "timeout"}}, 2},
        {"a lost read answer", replaceAnswers(isCommand(0x65), nothing), {{"2990", "13"}, {"2990", "timeout"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TracedRun run = runTraced(*image, {.tusb = false}, c.arrange);
        EXPECT_EQ(run.end, "I/O operation timed out.");
        ASSERT_GE(run.waits.size(), c.tail.size());
        EXPECT_EQ(Waits(run.waits.end() - std::ptrdiff_t(c.tail.size()), run.waits.end()), c.tail);
        EXPECT_EQ(size_t(std::count(run.log.begin(), run.log.end(), LogLine{2, "Received invalid response."})),
                  c.discarded);
    }
}

TEST(UploadDeadlines, EveryRequestAndAnswerGetsAFreshDeadline)
{
    FirmwareImagePtr image = makeNewImage(0xFC00);
    TracedRun run = runTraced(*image, {.tusb = false}, nullptr);
    ASSERT_EQ(run.end, "");
    expectControllerHolds(*run.controller, *image, false, true);
    // Completions of writes and reads each end a wait that had the whole
    // step time (less the 10 ms of the wake that started it); go signals
    // (entering a stage or pass) come with what is left of the step before.
    size_t fresh = 0, timedOut = 0;
    for (const auto& [timeout, result] : run.waits) {
        timedOut += result == "timeout";
        fresh += timeout == "2990";
    }
    EXPECT_EQ(timedOut, 0u);
    // One per request written (the mode, the invalidation, 18 + 40 + 18
    // blocks) and one per answer read after it.
    EXPECT_EQ(fresh, 2u * (1 + 1 + 18 + 40 + 18));
}

TEST(UploadDeadlines, ALostDataAnswerSendsTheBlockAgainAfterAFreshAddress)
{
    FirmwareImagePtr image = makeNewImage(0xF800);
    auto lost = std::make_shared<bool>(false);
    TracedRun run = runTraced(*image, {.tusb = false}, [lost](sim::VirtualController& controller) {
        controller.setAnswerHook([lost](const sim::OutputReport& request, std::vector<sim::InputReport>& answers) {
            if (request[1] == 0x70 && !*lost) {
                *lost = true;
                answers.clear();
            }
        });
    });
    ASSERT_EQ(run.end, "") << "the lost answer is no failure";
    expectControllerHolds(*run.controller, *image, false, true);
    // The WriteNext was written (11), its answer awaited its 3000 ms,
    // then the pass goes on at once (the go of index 12, deadline already
    // passed) with a SetWriteAddress that has a fresh deadline.
    const auto timedOut = std::find_if(run.waits.begin(), run.waits.end(),
                                       [](const auto& wait) { return wait.second == "timeout"; });
    ASSERT_NE(timedOut, run.waits.end());
    ASSERT_GE(run.waits.end() - timedOut, 4);
    EXPECT_EQ(*(timedOut - 1), std::make_pair(std::string("2990"), std::string("11")));
    EXPECT_EQ(*timedOut, std::make_pair(std::string("2990"), std::string("timeout")));
    EXPECT_EQ(*(timedOut + 1), std::make_pair(std::string("0"), std::string("12")));
    EXPECT_EQ(*(timedOut + 2), std::make_pair(std::string("2990"), std::string("11")));
    EXPECT_EQ(std::count_if(run.waits.begin(), run.waits.end(), [](const auto& w) { return w.second == "timeout"; }),
              1);
    // Nothing is reported about it.
    EXPECT_EQ(std::count_if(run.log.begin(), run.log.end(), [](const LogLine& line) { return line.level == 2; }),
              0);
}

} // namespace
} // namespace tarv::test
