// Uploads against a misbehaving virtual controller: every fault switch of the
// scenario language and the answer and completion faults a test injects.
// Each upload ends with exactly one callback; a success always means that the
// controller holds the image; a failure carries the text the fault calls for.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "upload/upload_test_support.h"

namespace tarv::test {
namespace {

using sim::AnswerFault;
using sim::CompletionFault;

// STM32 image from 0xF000: three streamed pages and the last page, so that
// every request kind takes part and a run stays short. The controller's own
// STM32 image starts at 0x1000, which fault offsets count from.
constexpr uint16_t kImageStm32Address = 0xF000;
constexpr uint32_t kControllerStm32Base = 0x1000;
constexpr uint32_t kStm32FaultBase = kImageStm32Address - kControllerStm32Base;

// Clock scale of runs whose outcome needs a step to time out (3000 ms become 150 ms).
constexpr uint32_t kFastClock = 20;

struct FaultCase {
    const char* name;
    std::string scenario;
    std::function<void(sim::VirtualController&)> inject;   // may be empty
    UploadOptions options;
    std::string failure;                  // "" = the upload must succeed
    std::vector<std::pair<LogLine, size_t>> counted;   // lines that must appear this often
    bool timesOut = false;                // a step times out on the way to success
};

size_t timesLogged(const std::vector<LogLine>& log, const LogLine& line)
{
    return size_t(std::count(log.begin(), log.end(), line));
}

std::string hex4(uint32_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

void runFaultCases(const std::vector<FaultCase>& cases)
{
    FirmwareImagePtr image = makeNewImage(kImageStm32Address);
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A success after a lost answer needs a time-out too; a fast clock
        // elsewhere would only risk a spurious one on a busy machine.
        const bool needsTimeout = c.failure == "I/O operation timed out." ||
                                  c.scenario.find("drop") != std::string::npos || c.timesOut;
        UploadRig rig(c.scenario, needsTimeout ? kFastClock : 1);
        ASSERT_TRUE(rig.controller);
        storeInController(*rig.controller, *image, true);
        const auto tusbBefore = rig.controller->tusbMemory();
        const auto flashBefore = rig.controller->stm32Flash();
        if (c.inject)
            c.inject(*rig.controller);

        auto result = rig.run(*image, c.options);
        const auto log = result->log();
        if (c.failure.empty()) {
            EXPECT_TRUE(result->completed()) << "failed: " << result->failure();
        } else {
            EXPECT_EQ(result->failure(), c.failure);
        }
        // No false success, whatever the fault.
        if (result->completed())
            expectControllerHolds(*rig.controller, *image, c.options.tusb, c.options.stm32);
        for (const auto& [line, times] : c.counted)
            EXPECT_EQ(timesLogged(log, line), times) << line;
        if (c.failure == "Failed to set firmware upload mode.") {
            EXPECT_EQ(rig.controller->tusbMemory(), tusbBefore) << "nothing is written without upload mode";
            EXPECT_EQ(rig.controller->stm32Flash(), flashBefore);
        }
    }
}

TEST(UploadFaults, ScenarioSwitches)
{
    const LogLine retrying{1, "Retrying..."};
    const LogLine tusbTotal1{2, "Total of 1 verify failures in TUSB3200 upload."};
    const LogLine stm32Total1{2, "Total of 1 verify failures in STM32 upload."};
    const LogLine plainTotal1{2, "Total of 1 verify failures."};
    const LogLine invalid{2, "Received invalid response."};
    const LogLine unexpected{2, "Received unexpected response."};
    const std::string base = "0300:TV000123";
    const std::string stm32Fault = "stm32@0x" + hex4(kStm32FaultBase + 0x123);
    const std::vector<FaultCase> cases = {
        {"status reports before every answer are skipped silently", base + ",status=3", {}, {}, "",
         {{invalid, 0}, {unexpected, 0}}},
        {"latency", base + ",latency=1", {}, {.tusb = false}, "", {}},
        {"a byte that fails twice is rewritten", base + ",flaky=tusb@0x100:2", {}, {}, "",
         {{retrying, 2}, {tusbTotal1, 2}, {{0, "Verify failure at address 0100."}, 2}}},
        {"an STM32 byte that fails once", base + ",flaky=" + stm32Fault + ":1", {}, {}, "",
         {{retrying, 1}, {stm32Total1, 1}, {{0, "Verify failure at address 0123."}, 1}}},
        {"a stuck TUSB3200 byte: five passes, then giving up", base + ",stuck=tusb@0x100", {}, {}, "Giving up.",
         {{retrying, 4}, {tusbTotal1, 5}, {{0, "Verify failure at address 0100."}, 5}}},
        {"a stuck STM32 byte, listed as an image offset", base + ",stuck=" + stm32Fault, {}, {}, "Giving up.",
         {{retrying, 4}, {stm32Total1, 5}, {{0, "Verify failure at address 0123."}, 5}}},
        {"a stuck byte, plain log", base + ",stuck=tusb@0x100", {}, {.expert = false}, "Giving up.",
         {{retrying, 4}, {plainTotal1, 5}, {{0, "Verify failure at address 0100."}, 0}}},
        {"refused upload mode", base + ",refuse-mode", {}, {}, "Failed to set firmware upload mode.", {}},
        {"a silent controller", base + ",silent", {}, {}, "I/O operation timed out.", {}},
        {"dropped answers: a read answer goes missing", base + ",drop=5", {}, {}, "I/O operation timed out.", {}},
        {"unplugged in the middle", base + ",unplug-after=40", {}, {}, "Unrecoverable I/O error.", {}},
        {"three transfer starts refused for quota, then it goes on", base + ",quota=3", {}, {}, "", {}},
        {"four refused starts end the upload", base + ",quota=4", {}, {}, "Unrecoverable I/O error.", {}},
    };
    runFaultCases(cases);
}

TEST(UploadFaults, MoreThanTwentyFailuresListTheLowestTwenty)
{
    std::string scenario = "0300:TV000123";
    for (uint32_t i = 0; i < 25; ++i)
        scenario += ",stuck=tusb@0x" + hex4(0x1000 + 3 * (24 - i));   // written out of order
    UploadRig rig(scenario);
    FirmwareImagePtr image = makeNewImage(kImageStm32Address);
    storeInController(*rig.controller, *image, true);
    auto result = rig.run(*image, {.stm32 = false});
    EXPECT_EQ(result->failure(), "Giving up.");
    const auto log = result->log();
    // After each of the five totals: 20 address lines, lowest offsets first.
    std::vector<LogLine> listed;
    for (uint32_t i = 0; i < 20; ++i)
        listed.push_back({0, "Verify failure at address " + hex4(0x1000 + 3 * i) + "."});
    size_t totals = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i] != LogLine{2, "Total of 25 verify failures in TUSB3200 upload."})
            continue;
        ++totals;
        ASSERT_GE(log.size(), i + 21);
        EXPECT_EQ(std::vector<LogLine>(log.begin() + std::ptrdiff_t(i) + 1, log.begin() + std::ptrdiff_t(i) + 21),
                  listed);
        if (i + 21 < log.size()) {
            EXPECT_NE(log[i + 21].level, 0u) << "exactly 20 lines";
        }
    }
    EXPECT_EQ(totals, 5u);
}

// A hook that rewrites the answers to the first request that matches.
std::function<void(sim::VirtualController&)> onceOnRequest(
    std::function<bool(const sim::OutputReport&)> matches,
    std::function<void(std::vector<sim::InputReport>&)> rewrite)
{
    return [=](sim::VirtualController& controller) {
        auto done = std::make_shared<bool>(false);
        controller.setAnswerHook([=](const sim::OutputReport& request, std::vector<sim::InputReport>& answers) {
            if (!*done && matches(request)) {
                *done = true;
                rewrite(answers);
            }
        });
    };
}

// A hook that loses the answers to every request that matches.
std::function<void(sim::VirtualController&)> neverAnswer(std::function<bool(const sim::OutputReport&)> matches)
{
    return [=](sim::VirtualController& controller) {
        controller.setAnswerHook([=](const sim::OutputReport& request, std::vector<sim::InputReport>& answers) {
            if (matches(request))
                answers.clear();
        });
    };
}

std::function<void(sim::VirtualController&)> answerFault(AnswerFault fault, uint8_t command)
{
    return [=](sim::VirtualController& controller) { controller.injectAnswerFault(fault, command); };
}

std::function<void(sim::VirtualController&)> completionFault(CompletionFault fault)
{
    return [=](sim::VirtualController& controller) { controller.injectCompletionFault(fault); };
}

auto requestFor(uint8_t command, int address = -1)
{
    return [=](const sim::OutputReport& r) {
        return r[1] == command && (address < 0 || (r[4] << 8 | r[5]) == address);
    };
}

TEST(UploadFaults, AnswersThatDoNotFitAreLoggedAndWaitedPast)
{
    const LogLine invalid{2, "Received invalid response."};
    const LogLine unexpected{2, "Received unexpected response."};
    const std::string base = "0300:TV000123";
    const auto modeAnswerBecomes = [](std::vector<uint8_t> head) {
        return onceOnRequest(requestFor(0x64), [head](std::vector<sim::InputReport>& answers) {
            sim::InputReport answer{};
            std::copy(head.begin(), head.end(), answer.begin());
            answers = {answer};
        });
    };
    const std::vector<FaultCase> cases = {
        {"a stray answer before a read answer", base, answerFault(AnswerFault::Stray, 0x65), {}, "",
         {{unexpected, 1}, {invalid, 0}}},
        {"a read answer for another address, and no other", base, answerFault(AnswerFault::WrongAddress, 0x65), {},
         "I/O operation timed out.", {{invalid, 1}}},
        {"a read answer with report ID 1", base, answerFault(AnswerFault::BadReportId, 0x65), {},
         "I/O operation timed out.", {{unexpected, 1}}},
        {"a lost read answer", base, answerFault(AnswerFault::Drop, 0x65), {}, "I/O operation timed out.", {}},
        {"a lost TUSB3200 write answer", base, answerFault(AnswerFault::Drop, 0x66), {.tusb = true},
         "I/O operation timed out.", {}},
        {"a WriteNext answer of length 8 is unexpected; the block goes again", base,
         answerFault(AnswerFault::WrongLength, 0x70), {.tusb = false}, "", {{unexpected, 1}}, true},
        {"a lost WriteNext answer: the block goes again", base, answerFault(AnswerFault::Drop, 0x70),
         {.tusb = false}, "", {{unexpected, 0}}, true},
        {"a lost last-page answer: the block goes again", base,
         onceOnRequest(requestFor(0x66, 0xFC00), [](auto& answers) { answers.clear(); }), {.tusb = false}, "", {},
         true},
        {"a WriteNext answer of length 6 is accepted", base,
         onceOnRequest(requestFor(0x70), [](auto& answers) { answers.at(0)[2] = 6; }), {.tusb = false}, "",
         {{unexpected, 0}, {invalid, 0}}},
        {"only status reports in place of a read answer", base,
         onceOnRequest(requestFor(0x65),
                       [](auto& answers) { answers.assign(5, sim::VirtualController::statusReport()); }),
         {}, "I/O operation timed out.", {{unexpected, 0}, {invalid, 0}}},
        {"upload mode refused", base, modeAnswerBecomes({0, 0x64, 3, 0}), {}, "Failed to set firmware upload mode.",
         {}},
        {"a read answer in the mode step is fatal, not logged", base, modeAnswerBecomes({0, 0x65, 3, 1}), {},
         "Received unexpected response.", {{unexpected, 0}}},
        {"without verification a mode answer of another command is fatal too", base,
         modeAnswerBecomes({0, 0x65, 3, 0}), {.skipVerification = true}, "Received unexpected response.",
         {{unexpected, 0}}},
        {"without verification a refused upload mode is refused", base, modeAnswerBecomes({0, 0x64, 3, 0}),
         {.skipVerification = true}, "Failed to set firmware upload mode.", {}},
        {"without verification a write answer of another length is no answer", base,
         answerFault(AnswerFault::WrongLength, 0x66), {.tusb = true, .skipVerification = true},
         "I/O operation timed out.", {{unexpected, 1}}},
        {"without verification a write answer for another address is taken", base,
         answerFault(AnswerFault::WrongAddress, 0x66), {.stm32 = false, .skipVerification = true}, "",
         {{invalid, 0}}},
        {"a write that moves 32 bytes", base, completionFault(CompletionFault::ShortWrite), {},
         "Unrecoverable I/O error.", {}},
        {"a write that fails", base, completionFault(CompletionFault::WriteIoError), {}, "Unrecoverable I/O error.",
         {}},
        {"a read that fails", base, completionFault(CompletionFault::ReadIoError), {}, "Unrecoverable I/O error.",
         {}},
        {"a read of 64 bytes in the mode step is fatal", base, completionFault(CompletionFault::ShortRead), {},
         "Received unexpected response.", {{unexpected, 0}}},
        {"three failed starts are retried at once", base,
         [](sim::VirtualController& c) { c.failTransferStarts(platform::TransferStart::OtherError, 3); }, {}, "",
         {}},
        {"four failed starts are fatal", base,
         [](sim::VirtualController& c) { c.failTransferStarts(platform::TransferStart::OtherError, 4); }, {},
         "Unrecoverable I/O error.", {}},
    };
    runFaultCases(cases);
}

// A lost data answer is sent again, but a link that answers nothing for the
// same block five times in a row is dead: the upload ends rather than
// retrying for ever.
TEST(UploadFaults, DataThatIsNeverAnsweredEndsTheUpload)
{
    struct Case {
        const char* name;
        std::function<bool(const sim::OutputReport&)> lost;
        uint8_t dataCommand;
        size_t addressRequests;
    };
    const std::vector<Case> cases = {
        {"the stream: addresses answered, data not", requestFor(0x70), 0x70, 5},
        {"the last page", [](const sim::OutputReport& r) { return r[1] == 0x66 && r[4] >= 0xFC && r[4] != 0xFF; },
         0x66, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadRig rig("0300:TV000123", kFastClock);
        FirmwareImagePtr image = makeNewImage(c.dataCommand == 0x66 ? 0xFC00 : kImageStm32Address);
        storeInController(*rig.controller, *image, true);
        neverAnswer(c.lost)(*rig.controller);
        rig.controller->clearTranscript();
        auto result = rig.run(*image, {.tusb = false});
        EXPECT_EQ(result->failure(), "I/O operation timed out.");
        const auto requests = rig.requests();
        const auto sent = select(requests, [&](const Request& r) {
            return r.command == c.dataCommand && (c.dataCommand == 0x70 || r.address != 0xFFFC);
        });
        ASSERT_EQ(sent.size(), 5u) << "the first try and four more";
        for (const Request& r : sent)
            EXPECT_EQ(r.data, sent[0].data) << "always the same block";
        EXPECT_EQ(select(requests, [](const Request& r) { return r.command == 0x6E; }).size(), c.addressRequests);
    }
}

// A lost WriteNext answer restarts the stream at the start of the block's
// page: a fresh SetWriteAddress may make the controller erase the page on the
// next write into it, so the page is written whole again. Without
// verification nothing else would repair what such an erase took.
TEST(UploadFaults, ALostWriteNextAnswerRestartsItsPage)
{
    for (bool verify : {true, false}) {
        SCOPED_TRACE(verify ? "verified" : "without verification");
        UploadRig rig("0300:TV000123", kFastClock);
        FirmwareImagePtr image = makeNewImage(kImageStm32Address);
        storeInController(*rig.controller, *image, true);
        // Lose the answer to the 45th WriteNext: the fifth block of the
        // second page of the first write pass.
        auto seen = std::make_shared<int>(0);
        rig.controller->setAnswerHook(
            [seen](const sim::OutputReport& request, std::vector<sim::InputReport>& answers) {
                if (request[1] == 0x70 && ++*seen == 45)
                    answers.clear();
            });
        rig.controller->clearTranscript();
        auto result = rig.run(*image, {.tusb = false, .skipVerification = !verify});
        ASSERT_TRUE(result->completed()) << result->failure();
        expectControllerHolds(*rig.controller, *image, false, true);
        const auto log = result->log();
        // The STM32 address (image offset 0x468 from 0xF000), as the chip knows it.
        EXPECT_EQ(std::count(log.begin(), log.end(),
                             LogLine{2, "No answer to the write at address f468; writing again."}),
                  1);

        // Right after the lost answer: a fresh address for the start of the
        // second page, then the page's blocks from its first one again.
        const auto requests = rig.requests();
        int writeNexts = 0;
        size_t lost = 0;
        for (size_t i = 0; i < requests.size() && !lost; ++i)
            if (requests[i].command == 0x70 && ++writeNexts == 45)
                lost = i;
        ASSERT_NE(lost, 0u);
        ASSERT_GT(requests.size(), lost + 6);
        EXPECT_EQ(requests[lost + 1].command, 0x6E);
        EXPECT_EQ(requests[lost + 1].address, uint32_t(kImageStm32Address) + 1024);
        for (size_t i = 0; i <= 4; ++i) {
            EXPECT_EQ(requests[lost + 2 + i].command, 0x70);
            EXPECT_EQ(requests[lost + 2 + i].data, requests[lost - 4 + i].data) << "block " << i << " of the page";
        }
        // Only the first address request before it in write pass 1.
        EXPECT_EQ(requests[lost - 44 - 1].command, 0x6E);
    }
}

// The system's sync, except that no thread can be started.
class NoThreadSync final : public platform::Sync {
public:
    std::unique_ptr<platform::Event> createEvent() override { return inner_.createEvent(); }
    uint32_t waitForAny(std::span<platform::Waitable* const> objects, uint32_t timeoutMs) override
    {
        return inner_.waitForAny(objects, timeoutMs);
    }
    void signalAndWait(platform::Event& toSignal, platform::Waitable& toWaitFor) override
    {
        inner_.signalAndWait(toSignal, toWaitFor);
    }
    std::unique_ptr<platform::Thread> startThread(platform::ThreadProc, void*) override { return nullptr; }
    uint32_t tickCount() override { return inner_.tickCount(); }
    void sleep(uint32_t milliseconds) override { inner_.sleep(milliseconds); }

private:
    platform::Sync& inner_ = platform::defaultSync();
};

// Without a worker thread nothing can open the device: each start still ends
// with one uploadFailed, as an open that failed does, and nothing is written.
TEST(UploadFaults, AWorkerThatCannotBeStartedFailsEveryStart)
{
    UploadRig rig;
    FirmwareImagePtr image = makeNewImage(kImageStm32Address);
    NoThreadSync sync;
    UploadRecorder recorder;
    {
        TarvFirmwareUpload upload(&recorder, sync, *rig.port, true);
        for (int start = 1; start <= 2; ++start) {
            startUpload(upload, rig.path.c_str(), image.get(), {});
            ASSERT_EQ(recorder.ends().size(), size_t(start)) << "the end comes before start returns";
            EXPECT_EQ(recorder.ends().back(),
                      "Failed to open the device.\r\nPlease close all applications that may be using the controller.");
        }
    }
    EXPECT_TRUE(rig.controller->transcript().empty());
}

} // namespace
} // namespace tarv::test
