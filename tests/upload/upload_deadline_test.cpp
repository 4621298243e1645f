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
#include "result_value.h"

namespace tarv::test {
namespace {

// What crossed an instant link, as the host saw it.
struct LinkCounts {
    size_t requestsWritten = 0;
    size_t statusReportsRead = 0;
    size_t answersRead = 0;      // every other report read
    uint32_t lastWriteTick = 0;  // virtual tick of the last request written
};

// A device over one virtual controller whose transfers complete at once, or
// (a read with no answer queued) never.
class InstantDevice final : public platform::HidDevice {
public:
    InstantDevice(std::shared_ptr<sim::VirtualController> controller,
                  std::shared_ptr<sim::VirtualController::Connection> connection, platform::Sync& sync,
                  LinkCounts& counts)
        : controller_(std::move(controller)), connection_(std::move(connection)), sync_(sync), counts_(counts)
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
        ++(ready[1] == 0x00 && ready[2] == 0x35 ? counts_.statusReportsRead : counts_.answersRead);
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
        ++counts_.requestsWritten;
        counts_.lastWriteTick = sync_.tickCount();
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
    platform::Sync& sync_;
    LinkCounts& counts_;
    uint32_t bytes_ = 0;
};

class InstantPort final : public platform::HidPort {
public:
    InstantPort(std::shared_ptr<sim::VirtualController> controller, platform::Sync& sync)
        : controller_(std::move(controller)), sync_(sync)
    {
    }
    platform::OpenedDevice open(const char*) override
    {
        auto connection = controller_->connect();
        if (!connection)
            return Error(ErrorKind::NotFound, "unplugged");
        return std::make_unique<InstantDevice>(controller_, connection, sync_, counts);
    }
    LinkCounts counts;

private:
    std::shared_ptr<sim::VirtualController> controller_;
    platform::Sync& sync_;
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
    LinkCounts link;
    uint32_t endTick = 0;   // virtual tick when the upload had ended
};

// Each wake moves the clock by 10 ms. An upload that has not ended after
// limit (a hang) is abandoned: the destructor's exit wins over its completions.
TracedRun runTraced(const FirmwareImage& image, const UploadOptions& options,
                    const std::function<void(sim::VirtualController&)>& arrange,
                    const std::string& scenario = "0300:TV000123",
                    std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    TracedRun run;
    std::string error;
    auto simulation = valueOrError(sim::Simulation::create(withEraseModel(scenario)), error);
    EXPECT_TRUE(simulation) << error;
    run.controller = simulation->controllers().front();
    storeInController(*run.controller, image, true);
    if (arrange)
        arrange(*run.controller);
    TracedSync sync(100000, 10, 20);
    InstantPort port(run.controller, sync);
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
        EXPECT_TRUE(recorder.waitForEnd(limit)) << "the upload did not end";
        // The clock moves only when a wait of the worker returns; once the
        // upload has ended the worker waits without a time-out.
        run.endTick = sync.tickCount();
    }
    run.link = port.counts;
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
    // In expert mode one warning tells of it: the first block, at offset 0 of
    // the image, which is STM32 address 0xF800.
    EXPECT_EQ(std::count_if(run.log.begin(), run.log.end(), [](const LogLine& line) { return line.level == 2; }),
              1);
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(),
                         LogLine{2, "No answer to the write at address f800; writing again."}),
              1);
}

// A controller that floods status reports or bad answers at full speed:
// every read completes at once, so the wait never times out, and each re-read
// must meet the step's deadline itself. Whatever step the flood hits, the
// upload ends with the time-out within that step's 3000 ms (a lost data
// answer first takes its retry: a fresh address, which times out in turn).
TEST(UploadDeadlines, AFloodingControllerEndsTheUploadWithinItsDeadline)
{
    // STM32 only, from 0xF800: the mode (request 1), the invalidation (2),
    // 36 read blocks (3 to 38), then the address (39) and the first data
    // block (40) of the stream page; 40 last-page blocks follow (41 to 80).
    FirmwareImagePtr image = makeNewImage(0xF800);
    struct Case {
        const char* name;
        std::string flood;
        UploadOptions options;
        std::vector<uint8_t> lastRequests;   // the commands of the last requests sent
    };
    const UploadOptions stm32 = {.tusb = false}, tusb = {.stm32 = false};
    const UploadOptions stm32Unverified = {.tusb = false, .skipVerification = true};
    const std::vector<Case> cases = {
        {"upload mode", "status", stm32, {0x64}},
        {"upload mode without verification", "status", stm32Unverified, {0x64}},
        {"TUSB3200 read answer", "status:1", tusb, {0x64, 0x65}},
        {"TUSB3200 read answer, bad answers", "bad:1", tusb, {0x64, 0x65}},
        {"TUSB3200 write answer", "bad:145", tusb, {0x65, 0x66}},
        {"TUSB3200 write answer without verification", "status:1", {.stm32 = false, .skipVerification = true},
         {0x64, 0x66}},
        {"invalidation answer", "bad:1", stm32, {0x64, 0x66}},
        {"STM32 read answer", "status:2", stm32, {0x66, 0x65}},
        {"address answer", "bad:38", stm32, {0x65, 0x6E}},
        {"stream data answer: its retry times out", "status:39", stm32, {0x6E, 0x70, 0x6E}},
        {"stream data answer, bad answers", "bad:39", stm32, {0x6E, 0x70, 0x6E}},
        {"stream data answer without verification", "status:3", stm32Unverified, {0x66, 0x6E, 0x70, 0x6E}},
        {"last-page data answer: retried, then the time-out", "bad:79", stm32, {0x70, 0x66, 0x66, 0x66, 0x66, 0x66}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TracedRun run = runTraced(*image, c.options, nullptr, "0300:TV000123,flood=" + c.flood,
                                  std::chrono::seconds(20));
        EXPECT_EQ(run.end, "I/O operation timed out.");
        // Within the deadline of the last request: 3000 ms, and the wake
        // that took the step (each wake moves the clock by 10 ms).
        EXPECT_LE(run.endTick - run.link.lastWriteTick, 3000u + 10u);
        EXPECT_GE(run.link.statusReportsRead + run.link.answersRead, 100u) << "the flood was read";
        // A flood of bad answers costs a few warnings per request, not a line per report.
        const auto warnings = std::count_if(run.log.begin(), run.log.end(), [](const LogLine& line) {
            return line.text == "Received unexpected response." || line.text == "Received invalid response.";
        });
        EXPECT_LE(size_t(warnings), 4 * run.link.requestsWritten);
        const auto requests = requestsIn(run.controller->transcript());
        ASSERT_GE(requests.size(), c.lastRequests.size());
        std::vector<uint8_t> last;
        for (size_t i = requests.size() - c.lastRequests.size(); i < requests.size(); ++i)
            last.push_back(requests[i].command);
        EXPECT_EQ(last, c.lastRequests);
    }
}

// A status report is no answer with verification or without: the host reads
// past every one and takes exactly one answer per request.
TEST(UploadDeadlines, StatusReportsAreNeverTakenForAnswers)
{
    FirmwareImagePtr image = makeNewImage(0xF000);
    for (bool verify : {true, false}) {
        SCOPED_TRACE(verify ? "verified" : "without verification");
        TracedRun run = runTraced(*image, {.skipVerification = !verify}, nullptr, "0300:TV000123,status=2");
        ASSERT_EQ(run.end, "");
        expectControllerHolds(*run.controller, *image, true, true);
        EXPECT_EQ(run.link.answersRead, run.link.requestsWritten);
        EXPECT_EQ(run.link.statusReportsRead, 2 * run.link.requestsWritten);
    }
}

} // namespace
} // namespace tarv::test
