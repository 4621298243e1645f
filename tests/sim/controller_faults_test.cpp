// The fault switches of the scenario language and those tests set in code.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "sim/sim_hid_port.h"
#include "sim/simulation.h"
#include "sim_link.h"

namespace tarv::sim::test {
namespace {

using platform::TransferStart;

struct Connected {
    std::shared_ptr<VirtualController> controller;
    std::unique_ptr<Link> link;
};

// Through this target's port, or (sim = true) always through the sim port:
// transfer-level faults exist only there.
Connected connect(const std::string& entry, bool sim = false)
{
    Connected c;
    c.controller = makeController(entry);
    if (c.controller)
        c.link = std::make_unique<Link>(sim ? openSimDevice(c.controller) : openTargetDevice(c.controller));
    if (!c.link || !c.link->isOpen())
        ADD_FAILURE() << "cannot open " << entry;
    return c;
}

size_t countReports(const std::vector<TranscriptEntry>& entries, bool toController)
{
    size_t n = 0;
    for (const TranscriptEntry& entry : entries)
        n += entry.toController == toController;
    return n;
}

TEST(ScenarioFaults, DropLosesEveryNthAnswer)
{
    Connected s = connect("0300:TV000123,drop=3");
    ASSERT_TRUE(s.link);
    const uint8_t commands[] = {0x0A, 0x0B, 0x0C, 0x0A, 0x0B, 0x0C, 0x0A};
    for (uint8_t command : commands)
        ASSERT_TRUE(s.link->write(request(command)));
    // The 3rd and 6th answers are lost; the others arrive in order.
    for (uint8_t expected : {0x0A, 0x0B, 0x0A, 0x0B, 0x0A}) {
        auto answer = s.link->readAnswer();
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)[1], expected);
    }
    auto transcript = s.controller->transcript();
    EXPECT_EQ(countReports(transcript, true), 7u);
    EXPECT_EQ(countReports(transcript, false), 5u);
}

TEST(ScenarioFaults, StatusReportsComeBeforeEachAnswer)
{
    for (uint32_t n : {1u, 3u}) {
        Connected s = connect("0300:TV000123,status=" + std::to_string(n));
        ASSERT_TRUE(s.link);
        for (uint8_t command : {0x0A, 0x1E}) {
            ASSERT_TRUE(s.link->write(request(command)));
            for (uint32_t i = 0; i < n; ++i) {
                auto report = s.link->read();
                ASSERT_TRUE(report);
                EXPECT_TRUE(isStatusReport(*report)) << "report " << i << " of " << n;
                EXPECT_EQ((*report)[0], 0x00);
            }
            auto answer = s.link->read();
            ASSERT_TRUE(answer);
            EXPECT_EQ((*answer)[1], command);
        }
    }
}

// A HID handle buffers input reports: a read started while one waits
// completes at once, and only a read with nothing waiting is pending. (The
// pause lets the pipe bridge move the waiting reports to its client.)
TEST(ScenarioFaults, AReadCompletesAtOnceWhileAReportWaits)
{
    Connected s = connect("0300:TV000123,status=3");
    ASSERT_TRUE(s.link);
    ASSERT_TRUE(s.link->write(request(0x0A)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 4; ++i) {
        auto report = s.link->read();
        ASSERT_TRUE(report) << i;
        EXPECT_EQ(s.link->lastStart, TransferStart::CompletedAtOnce) << "report " << i;
        EXPECT_EQ((*report)[1], i < 3 ? 0x00 : 0x0A) << i;
    }
    EXPECT_FALSE(s.link->read(100));
    EXPECT_EQ(s.link->lastStart, TransferStart::Pending);
}

// flood=KIND:N: the first N requests are answered; from then on the
// controller carries out no request and every read finds a flood report
// waiting: status reports, or answers no step accepts (the last request's
// command with length 0xFF).
TEST(ScenarioFaults, FloodSendsReportsWithoutEndAndCarriesOutNothing)
{
    const struct {
        const char* entry;
        uint8_t command, length;
    } cases[] = {
        {"0300:TV000123,flood=status:1", 0x00, 0x35},
        {"0300:TV000123,flood=bad:1", 0x66, 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        Connected s = connect(c.entry);
        ASSERT_TRUE(s.link);
        auto mode = s.link->ask(setUploadMode());
        ASSERT_TRUE(mode);
        EXPECT_EQ((*mode)[1], 0x64);
        const uint8_t before = s.controller->tusbMemory()[0x100];
        ASSERT_TRUE(s.link->write(writeMemory(0, 0x100, {uint8_t(~before)})));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        constexpr int kReads = 300;
        int atOnce = 0;
        for (int i = 0; i < kReads; ++i) {
            auto report = s.link->read();
            ASSERT_TRUE(report) << i;
            ASSERT_EQ((*report)[1], c.command) << i;
            ASSERT_EQ((*report)[2], c.length) << i;
            atOnce += s.link->lastStart == TransferStart::CompletedAtOnce;
        }
        // At least the reports the link buffered meanwhile were waiting.
        EXPECT_GE(atOnce, 32);
        EXPECT_EQ(s.controller->tusbMemory()[0x100], before) << "the write was carried out";
        EXPECT_GE(countReports(s.controller->transcript(), false), size_t(1 + kReads));
    }
}

// A faulty byte starts out different from the built image and loses writes:
// for ever (stuck) or its first K (flaky); a stuck STM32 byte survives the
// erase of its page too.
TEST(ScenarioFaults, StuckAndFlakyBytesLoseWrites)
{
    struct Case {
        const char* entry;
        uint8_t target;
        uint16_t address;
        bool streamed;
        int writesLost;   // -1: all
    } cases[] = {
        {"0300:TV000123,stuck=tusb@0x0100", 0, 0x0100, false, -1},
        {"0300:TV000123,flaky=tusb@0x0100:2", 0, 0x0100, false, 2},
        {"0300:TV000123,flaky=tusb@0x0100:0", 0, 0x0100, false, 0},
        {"0300:TV000123,stuck=stm32@0x0010", 1, 0x1010, true, -1},      // image offset 0x10 at base 0x1000
        {"0300:TV000123,flaky=stm32@0xEFFC:1", 1, 0xFFFC, false, 1},    // the checksum word
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        Connected s = connect(c.entry);
        ASSERT_TRUE(s.link);
        ASSERT_TRUE(s.link->ask(setUploadMode()));
        auto original = s.link->ask(readMemory(c.target, c.address, 1));
        ASSERT_TRUE(original);
        for (int attempt = 0; attempt < 4; ++attempt) {
            const uint8_t value = uint8_t(0x40 + attempt);
            if (c.streamed) {
                ASSERT_TRUE(s.link->ask(setWriteAddress(uint16_t(c.address & ~0x3FF))));
                std::vector<uint8_t> block(26, value);
                for (uint32_t a = c.address & ~0x3FFu; a < c.address + 1u; a += 26)
                    ASSERT_TRUE(s.link->ask(writeNext(block)));
            } else {
                auto answer = s.link->ask(writeMemory(c.target, c.address, {value}));
                ASSERT_TRUE(answer);
                EXPECT_EQ((*answer)[1], 0x66);   // answered as if it had worked
            }
            auto back = s.link->ask(readMemory(c.target, c.address, 1));
            ASSERT_TRUE(back);
            bool lost = c.writesLost < 0 || attempt < c.writesLost;
            EXPECT_EQ((*back)[8], lost ? (*original)[8] : value) << "attempt " << attempt;
        }
    }
    // The faulty byte is wrong from the start: the complement of the image's byte.
    auto good = makeController("0300:TV000123");
    auto stuck = makeController("0300:TV000123,stuck=tusb@0x0100");
    ASSERT_TRUE(good && stuck);
    EXPECT_EQ(stuck->tusbMemory()[0x100], uint8_t(~good->tusbMemory()[0x100]));
    auto tusb = stuck->tusbMemory(), expected = good->tusbMemory();
    expected[0x100] = tusb[0x100];
    EXPECT_EQ(tusb, expected);
}

TEST(ScenarioFaults, SilentControllerTakesRequestsButNeverAnswers)
{
    Connected s = connect("0300:TV000123,silent");
    ASSERT_TRUE(s.link);
    EXPECT_TRUE(s.link->write(request(0x0A)));
    EXPECT_FALSE(s.link->read(300));
    EXPECT_TRUE(s.link->lastTimedOut);
    auto transcript = s.controller->transcript();
    EXPECT_EQ(countReports(transcript, true), 1u);
    EXPECT_EQ(countReports(transcript, false), 0u);
}

TEST(ScenarioFaults, UnplugAfterNRequestsFailsTheOutstandingReadAndLaterTransfers)
{
    Connected s = connect("0300:TV000123,unplug-after=2");
    ASSERT_TRUE(s.link);
    ASSERT_TRUE(s.link->ask(request(0x0A)));
    EXPECT_TRUE(s.link->write(request(0x0B)));   // the 2nd request is taken, then it goes
    EXPECT_FALSE(s.link->read());
    EXPECT_FALSE(s.link->lastTimedOut);           // an error, not silence
    EXPECT_FALSE(s.controller->isPresent());
    EXPECT_FALSE(s.link->write(request(0x0A)));
    EXPECT_FALSE(openSimDevice(s.controller));
    // Plugged in again it answers on a new handle.
    s.controller->plug();
    Link again(openTargetDevice(s.controller));
    ASSERT_TRUE(again.isOpen());
    EXPECT_TRUE(again.ask(request(0x0A)));
}

TEST(ScenarioFaults, QuotaFailsTheFirstTransferStarts)
{
    Connected s = connect("0300:TV000123,quota=3", true);
    ASSERT_TRUE(s.link);
    uint8_t report[33] = {0, 0x0A, 2};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s.link->device().startWrite(report, s.link->event()), TransferStart::NotEnoughQuota) << i;
    EXPECT_TRUE(s.link->ask(request(0x0A)));
}

// The link model: the request takes the latency to arrive, and the input
// reports cross one after another, each taking the latency. Only lower
// bounds are checked: the simulated link is never faster than its model.
TEST(ScenarioFaults, LatencyDelaysEveryReport)
{
    struct Case {
        const char* entry;
        uint32_t reportsAfterRequest;   // status reports and the answer
        uint32_t latencyMs;
    } cases[] = {
        {"0300:TV000123,latency=60", 1, 60},
        {"0300:TV000123,latency=40,status=3", 4, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        Connected s = connect(c.entry);
        ASSERT_TRUE(s.link);
        auto begin = std::chrono::steady_clock::now();
        ASSERT_TRUE(s.link->ask(request(0x0A)));
        auto roundTrip = std::chrono::steady_clock::now() - begin;
        EXPECT_GE(roundTrip, std::chrono::milliseconds(c.latencyMs * (1 + c.reportsAfterRequest)));
        auto transcript = s.controller->transcript();
        ASSERT_EQ(transcript.size(), 1u + c.reportsAfterRequest);
        EXPECT_GE(transcript[0].seconds, c.latencyMs / 1000.0);
    }
}

// link=usb: reports cross on 1 ms frame boundaries counted from the
// controller's start, one per direction per frame, an answer in the frame
// after its request's at the earliest. The transcript stamps a request with
// its frame's boundary. Only lower bounds are checked: a loaded machine makes
// the host late, never the frames early.
TEST(ScenarioFaults, UsbLinkMovesReportsOnFrames)
{
    const auto frameOf = [](const TranscriptEntry& entry) {
        const double ms = entry.seconds * 1000;
        EXPECT_NEAR(ms, std::round(ms), 1e-6) << "not on a frame boundary";
        return long(std::lround(ms));
    };
    const auto requestFrames = [&](const std::vector<TranscriptEntry>& transcript) {
        std::vector<long> frames;
        for (const TranscriptEntry& entry : transcript)
            if (entry.toController)
                frames.push_back(frameOf(entry));
        return frames;
    };
    const struct {
        const char* entry;
        long framesPerExchange;   // the request, each status report and the answer
    } cases[] = {
        {"0300:TV000123,link=usb", 2},
        {"0300:TV000123,link=usb,status=2", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        Connected s = connect(c.entry);
        ASSERT_TRUE(s.link);
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(s.link->ask(request(0x0A))) << i;
        const std::vector<long> frames = requestFrames(s.controller->transcript());
        ASSERT_EQ(frames.size(), 5u);
        for (size_t i = 1; i < frames.size(); ++i)
            EXPECT_GE(frames[i] - frames[i - 1], c.framesPerExchange) << i;
    }

    // Two handles that write at once share the OUT direction: two frames.
    Connected s = connect("0300:TV000123,link=usb");
    ASSERT_TRUE(s.link);
    Link other(openTargetDevice(s.controller));
    ASSERT_TRUE(other.isOpen());
    uint8_t first[platform::kOutputReportSize] = {0, 0x0A, 2}, second[platform::kOutputReportSize] = {0, 0x0B, 2};
    const TransferStart a = s.link->device().startWrite(first, s.link->event());
    const TransferStart b = other.device().startWrite(second, other.event());
    ASSERT_TRUE(a == TransferStart::Pending || a == TransferStart::CompletedAtOnce);
    ASSERT_TRUE(b == TransferStart::Pending || b == TransferStart::CompletedAtOnce);
    for (Link* link : {s.link.get(), &other}) {
        platform::Waitable* written[] = {&link->event()};
        ASSERT_EQ(platform::defaultSync().waitForAny(written, 5000), 0u);
    }
    ASSERT_TRUE(s.link->readAnswer() && other.readAnswer());
    const std::vector<long> frames = requestFrames(s.controller->transcript());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NE(frames[0], frames[1]);

    // A flood sends one report per frame: twenty reads span more than 18
    // frames after the first.
    Connected flooding = connect("0300:TV000123,link=usb,flood=status");
    ASSERT_TRUE(flooding.link);
    ASSERT_TRUE(flooding.link->write(request(0x0A)));
    ASSERT_TRUE(flooding.link->read());
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(flooding.link->read()) << i;
    EXPECT_GT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(18));
}

TEST(CodeFaults, MalformedAnswers)
{
    struct Case {
        const char* name;
        AnswerFault fault;
        uint8_t faultCommand;
        OutputReport report;
        std::vector<std::vector<uint8_t>> answers;   // bytes 0..6 of each answer, in order
    } cases[] = {
        {"stray answer first", AnswerFault::Stray, 0x0A, request(0x0A),
         {{0x00, 0x0B, 10}, {0x00, 0x0A, 4}}},
        {"stray version answer before a read", AnswerFault::Stray, 0, readMemory(0, 0x10, 4),
         {{0x00, 0x0A, 4}, {0x00, 0x65, 11, 0, 0x00, 0x10, 4}}},
        {"wrong length", AnswerFault::WrongLength, 0x0A, request(0x0A), {{0x00, 0x0A, 5}}},
        {"wrong address", AnswerFault::WrongAddress, 0x65, readMemory(1, 0x2000, 8),
         {{0x00, 0x65, 15, 1, 0x20, 0x01, 8}}},
        {"bad report id", AnswerFault::BadReportId, 0, request(0x1E), {{0x01, 0x1E, 0x12}}},
        {"fault for another command leaves this one alone", AnswerFault::WrongLength, 0x0B, request(0x0A),
         {{0x00, 0x0A, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connected s = connect("0300:TV000123");
        ASSERT_TRUE(s.link);
        s.controller->injectAnswerFault(c.fault, c.faultCommand);
        ASSERT_TRUE(s.link->write(c.report));
        for (const auto& expected : c.answers) {
            auto answer = s.link->read();
            ASSERT_TRUE(answer);
            EXPECT_EQ(std::vector<uint8_t>(answer->begin(), answer->begin() + expected.size()), expected);
        }
        // The fault was used up: the same request now gets a plain answer.
        auto plain = s.link->ask(c.report);
        ASSERT_TRUE(plain);
        EXPECT_EQ((*plain)[0], 0x00);
        EXPECT_EQ((*plain)[1], c.report[1]);
    }
}

TEST(CodeFaults, DroppedAnswerAndHookAndUnsolicitedReports)
{
    Connected s = connect("0300:TV000123");
    ASSERT_TRUE(s.link);
    s.controller->injectAnswerFault(AnswerFault::Drop, 0x0A);
    ASSERT_TRUE(s.link->write(request(0x0A)));
    s.controller->setAnswerHook([](const OutputReport& request, std::vector<InputReport>& answers) {
        if (request[1] == 0x0B)
            answers.at(0)[2] = 18;
    });
    ASSERT_TRUE(s.link->write(request(0x0B)));
    auto date = s.link->read();
    ASSERT_TRUE(date);
    EXPECT_EQ((*date)[1], 0x0B);   // the version answer was lost
    EXPECT_EQ((*date)[2], 18);     // rewritten by the hook

    InputReport odd{};
    odd[1] = 0x99;
    s.controller->sendUnsolicited(VirtualController::statusReport());
    s.controller->sendUnsolicited(odd);
    auto first = s.link->read(), second = s.link->read();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(isStatusReport(*first));
    EXPECT_EQ((*second)[1], 0x99);
}

TEST(CodeFaults, TransferCompletions)
{
    // Short write: completes with 32 bytes and the controller gets nothing.
    {
        Connected s = connect("0300:TV000123", true);
        ASSERT_TRUE(s.link);
        s.controller->injectCompletionFault(CompletionFault::ShortWrite);
        EXPECT_FALSE(s.link->write(request(0x0A)));
        EXPECT_TRUE(s.link->lastOk);
        EXPECT_EQ(s.link->lastBytes, 32u);
        EXPECT_TRUE(s.controller->transcript().empty());
    }
    // Write error: fails and the controller gets nothing.
    {
        Connected s = connect("0300:TV000123", true);
        ASSERT_TRUE(s.link);
        s.controller->injectCompletionFault(CompletionFault::WriteIoError);
        EXPECT_FALSE(s.link->write(request(0x0A)));
        EXPECT_FALSE(s.link->lastOk);
        EXPECT_FALSE(s.link->lastTimedOut);
        EXPECT_TRUE(s.controller->transcript().empty());
        EXPECT_TRUE(s.link->ask(request(0x0A)));
    }
    // Short read: 64 bytes; read error: fails, the report stays for the next read.
    {
        Connected s = connect("0300:TV000123", true);
        ASSERT_TRUE(s.link);
        s.controller->injectCompletionFault(CompletionFault::ShortRead);
        s.controller->injectCompletionFault(CompletionFault::ReadIoError);
        ASSERT_TRUE(s.link->write(request(0x0A)));
        ASSERT_TRUE(s.link->write(request(0x0B)));
        EXPECT_FALSE(s.link->read());
        EXPECT_FALSE(s.link->lastOk);
        EXPECT_FALSE(s.link->lastTimedOut);
        auto version = s.link->read();
        ASSERT_TRUE(version);
        EXPECT_EQ(s.link->lastBytes, 64u);
        EXPECT_EQ((*version)[1], 0x0A);
        auto date = s.link->read();
        ASSERT_TRUE(date);
        EXPECT_EQ(s.link->lastBytes, 65u);
        EXPECT_EQ((*date)[1], 0x0B);
    }
    // Start errors of each class, then a normal start.
    for (TransferStart code : {TransferStart::NotEnoughMemory, TransferStart::InvalidUserBuffer,
                               TransferStart::NotEnoughQuota, TransferStart::OtherError}) {
        Connected s = connect("0300:TV000123", true);
        ASSERT_TRUE(s.link);
        s.controller->failTransferStarts(code, 2);
        uint8_t buffer[65];
        EXPECT_EQ(s.link->device().startRead(buffer, s.link->event()), code);
        EXPECT_EQ(s.link->device().startRead(buffer, s.link->event()), code);
        EXPECT_TRUE(s.link->ask(request(0x0A)));
    }
}

TEST(SimPort, CancelEndsTheOutstandingReadAndOneTransferAtATime)
{
    Connected s = connect("0300:TV000123", true);
    ASSERT_TRUE(s.link);
    platform::Sync& sync = platform::defaultSync();
    auto other = sync.createEvent();
    uint8_t buffer[65] = {};
    ASSERT_EQ(s.link->device().startRead(buffer, s.link->event()), TransferStart::Pending);
    EXPECT_EQ(s.link->device().startRead(buffer, *other), TransferStart::OtherError);
    s.link->device().cancelIo();
    platform::Waitable* objects[] = {&s.link->event()};
    ASSERT_EQ(sync.waitForAny(objects, 5000), 0u);
    uint32_t bytes = 0;
    EXPECT_FALSE(s.link->device().transferResult(bytes));
    // An answer that arrives after the cancel is there for the next read.
    auto answer = s.link->ask(request(0x0A));
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[1], 0x0A);
}

TEST(SimPort, EveryOpenHandleReceivesEachAnswer)
{
    auto controller = makeController("0300:TV000123");
    ASSERT_TRUE(controller);
    Link first(openSimDevice(controller)), second(openSimDevice(controller));
    ASSERT_TRUE(first.isOpen() && second.isOpen());
    ASSERT_TRUE(first.write(request(0x0A)));
    auto a = first.read(), b = second.read();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
}

TEST(Transcript, RecordsEveryReportInBothDirections)
{
    std::string path = ::testing::TempDir() + "sim_transcript_live.txt";
    std::remove(path.c_str());
    Connected s = connect("0300:TV000123,status=1,transcript=" + path);
    ASSERT_TRUE(s.link);
    ASSERT_TRUE(s.link->ask(request(0x0A)));
    auto entries = s.controller->transcript();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0].toController);
    EXPECT_EQ(entries[0].bytes.size(), 33u);
    EXPECT_FALSE(entries[1].toController);
    EXPECT_EQ(entries[1].bytes.size(), 65u);
    EXPECT_EQ(entries[2].bytes[1], 0x0A);
    EXPECT_LE(entries[0].seconds, entries[2].seconds);

    std::regex request("^ *[0-9]+\\.[0-9]{6} > 00 0A 02( 00){30}$");
    std::regex answer("^ *[0-9]+\\.[0-9]{6} < 00 0A 04 01 04( 00){60}$");
    EXPECT_TRUE(std::regex_match(VirtualController::formatTranscriptLine(entries[0]), request))
        << VirtualController::formatTranscriptLine(entries[0]);
    EXPECT_TRUE(std::regex_match(VirtualController::formatTranscriptLine(entries[2]), answer))
        << VirtualController::formatTranscriptLine(entries[2]);

    // Written on request and live (transcript=PATH): the same lines.
    std::string written = ::testing::TempDir() + "sim_transcript_written.txt";
    ASSERT_TRUE(s.controller->writeTranscript(written));
    for (const std::string& file : {written, path}) {
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), entries.size()) << file;
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i], VirtualController::formatTranscriptLine(entries[i])) << file;
    }
    s.controller->clearTranscript();
    EXPECT_TRUE(s.controller->transcript().empty());
    std::remove(written.c_str());
}

} // namespace
} // namespace tarv::sim::test
