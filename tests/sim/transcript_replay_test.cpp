// A controller that answers from a recorded transcript: reading the
// recording, answering in order, and naming the line where a host leaves it.
#include <gtest/gtest.h>

#include <fstream>

#include "sim/scenario.h"
#include "sim/transcript_replay.h"
#include "sim_link.h"
#include "result_value.h"

namespace tarv::sim {
namespace {

// Formats one transcript line through the controller's own formatter, so the tests write what a
// recording holds; '>' marks a report sent to the controller.
std::string line(double seconds, char direction, const uint8_t* bytes, size_t size)
{
    TranscriptEntry entry;
    entry.seconds = seconds;
    entry.toController = direction == '>';
    entry.bytes.assign(bytes, bytes + size);
    return VirtualController::formatTranscriptLine(entry) + "\n";
}

// Every line gets 0.5 s as its time.
std::string requestLine(const OutputReport& report) { return line(0.5, '>', report.data(), report.size()); }
std::string answerLine(const InputReport& report) { return line(0.5, '<', report.data(), report.size()); }

// A version answer: byte 1 the command 0x0A, byte 2 a length of 4, bytes 3 and 4 the major and
// minor.
InputReport versionAnswer(uint8_t major, uint8_t minor)
{
    InputReport answer{};
    answer[1] = 0x0A;
    answer[2] = 4;
    answer[3] = major;
    answer[4] = minor;
    return answer;
}

TEST(ScenarioParser, ReplayIsOneRecordedControllerOrAnOptionOfOne)
{
    // Spaces around the text are dropped but the one inside the path is kept; a recording defaults
    // to kind 0300 with no serial.
    Result<Scenario> recorded = parseScenario(" replay:/tmp/a b.txt ");
    ASSERT_TRUE(recorded) << recorded.error().text();
    ASSERT_EQ(recorded->controllers.size(), 1u);
    EXPECT_EQ(recorded->controllers[0].kind, ControllerKind::Pid0300);
    EXPECT_EQ(recorded->controllers[0].serial, "");   // the recording tells
    EXPECT_EQ(recorded->controllers[0].replayPath, "/tmp/a b.txt");

    // As an option, replay= keeps the serial the scenario gives.
    Result<Scenario> option = parseScenario("0202:AB12345,replay=/tmp/t.txt");
    ASSERT_TRUE(option) << option.error().text();
    EXPECT_EQ(option->controllers[0].serial, "AB12345");
    EXPECT_EQ(option->controllers[0].replayPath, "/tmp/t.txt");

    // A missing path, with or without '=', is refused with an error that mentions replay.
    for (const char* bad : {"replay:", "0300:TV000123,replay", "0300:TV000123,replay="}) {
        Result<Scenario> refused = parseScenario(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_NE(refused.error().text().find("replay"), std::string::npos) << refused.error().text();
    }
}

TEST(TranscriptReplay, AnswersEachRecordedRequestWithWhatFollowedItInOrder)
{
    const OutputReport version = test::request(0x0A), date = test::request(0x0B);
    InputReport dateAnswer{};
    dateAnswer[1] = 0x0B;
    dateAnswer[2] = 10;
    // Lines: 1 comment, 2 blank, 3 version request, 4 status, 5 version answer, 6 and 7 date
    // requests, 8 date answer.
    const std::string text = "# a session\n\n" + requestLine(version) + answerLine(VirtualController::statusReport()) +
                             answerLine(versionAnswer(1, 3)) + requestLine(date) + requestLine(date) +
                             answerLine(dateAnswer);
    std::string error;
    auto replay = valueOrError(TranscriptReplay::parse(text, "t.txt"), error);
    ASSERT_TRUE(replay) << error;

    std::vector<InputReport> answers;
    // Both answers that follow the version request come back, in recorded order.
    ASSERT_TRUE(replay->answer(version, answers));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], VirtualController::statusReport());
    EXPECT_EQ(answers[1], versionAnswer(1, 3));
    // A request the recording left unanswered gets nothing.
    answers.clear();
    ASSERT_TRUE(replay->answer(date, answers));
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(replay->verdict().rfind("t.txt line 7: the host stopped, but the recording goes on with \"> 00 0B 02 00", 0),
              0u)
        << replay->verdict();
    answers.clear();
    ASSERT_TRUE(replay->answer(date, answers));
    EXPECT_EQ(answers, std::vector<InputReport>{dateAnswer});
    EXPECT_EQ(replay->verdict(), "");
}

TEST(TranscriptReplay, TheFirstDifferentRequestEndsTheReplayNamingItsLineAndBothRequests)
{
    const std::string text = requestLine(test::request(0x0A)) + answerLine(versionAnswer(1, 4)) +
                             requestLine(test::readMemory(0, 0x0100, 57));
    std::string error;
    auto replay = valueOrError(TranscriptReplay::parse(text, "t.txt"), error);
    ASSERT_TRUE(replay) << error;
    std::vector<InputReport> answers;
    ASSERT_TRUE(replay->answer(test::request(0x0A), answers));
    EXPECT_FALSE(replay->answer(test::readMemory(0, 0x0101, 57), answers));
    const std::string verdict = replay->verdict();
    EXPECT_EQ(verdict.rfind("t.txt line 3: the recording has \"> 00 65 06 00 01 00 39 00", 0), 0u) << verdict;
    EXPECT_NE(verdict.find("\", but the host sent \"> 00 65 06 00 01 01 39 00"), std::string::npos) << verdict;
    // Over for good: the recorded request does not bring it back.
    EXPECT_FALSE(replay->answer(test::readMemory(0, 0x0100, 57), answers));
    EXPECT_EQ(replay->verdict(), verdict);

    // Past the end of the recording.
    auto ended = valueOrError(TranscriptReplay::parse(requestLine(test::request(0x0A)), "e.txt"), error);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->answer(test::request(0x0A), answers));
    EXPECT_EQ(ended->verdict(), "");
    EXPECT_FALSE(ended->answer(test::request(0x0A), answers));
    EXPECT_EQ(ended->verdict().rfind("e.txt: the recording has no more requests, but the host sent \"> 00 0A 02", 0),
              0u);
}

TEST(TranscriptReplay, LinesThatAreNoReportsAreRefusedByNumber)
{
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"0.1 > 00 0A\n", "t.txt line 1: a request has 33 bytes, this one 2"},
        {"\n" + requestLine(test::request(0x0A)) + "0.2 < 00 0A 04\n", "t.txt line 3: an input report has 65 bytes, this one 3"},
        {"0.1 = 00\n", "t.txt line 1: not a report"},
        {"0.1 > 00 0G\n", "t.txt line 1: not a report"},
        {"> 00 0A\n", "t.txt line 1: not a report"},
    };
    // Another direction sign, bad hex and a missing time are all refused as not a report; only the
    // start of each error is compared.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(valueOrError(TranscriptReplay::parse(c.text, "t.txt"), error)) << c.text;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    std::string error;
    // A recording file that cannot be loaded is refused with its path in the error.
    EXPECT_FALSE(valueOrError(TranscriptReplay::load("/nonexistent/recording.txt"), error));
    EXPECT_NE(error.find("/nonexistent/recording.txt"), std::string::npos);
}

TEST(TranscriptReplay, AReplayingControllerShowsTheRecordedSerialAndGoesWhenTheHostLeaves)
{
    // The recording reads the serial-number descriptor "TVREC01".
    auto source = test::makeController("0300:TVREC01");
    const std::vector<uint8_t> memory = source->tusbMemory();
    // The read starts 4 bytes before the serial descriptor and takes 57 bytes from the source
    // controller's TUSB memory.
    const uint16_t address = kSerialDescriptorAddress - 4;
    InputReport answer{};
    // Memory answer layout: command 0x65 at byte 1, 57 + 7 at byte 2, address high then low at
    // bytes 4 and 5, length at byte 6, data from byte 8.
    answer[1] = 0x65;
    answer[2] = 57 + 7;
    answer[4] = uint8_t(address >> 8);
    answer[5] = uint8_t(address);
    answer[6] = 57;
    std::copy(memory.begin() + address, memory.begin() + address + 57, answer.begin() + 8);
    const std::string path = ::testing::TempDir() + "replay_serial.txt";
    // The recording holds the memory read and its answer, then a version request and its answer.
    std::ofstream(path) << requestLine(test::readMemory(0, address, 57)) << answerLine(answer)
                        << requestLine(test::request(0x0A)) << answerLine(versionAnswer(1, 2));

    std::string error;
    auto simulation = valueOrError(Simulation::create("replay:" + path), error);
    ASSERT_TRUE(simulation) << error;
    auto controller = simulation->controllers().front();
    // With no serial in the scenario, the serial comes from the recorded descriptor bytes.
    EXPECT_EQ(controller->scenarioSerial(), "TVREC01");
    EXPECT_EQ(controller->serialNumber(), "TVREC01");

    // Goes over this build's target link, so the Windows build also passes through the pipe
    // bridge.
    test::Link link(test::openTargetDevice(controller));
    ASSERT_TRUE(link.isOpen());
    auto read = link.ask(test::readMemory(0, address, 57));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, answer);
    // Another request than the recorded version query: the controller goes.
    EXPECT_FALSE(link.ask(test::request(0x0B), 2000));
    EXPECT_FALSE(controller->isPresent());
    EXPECT_NE(simulation->replayVerdict().find("replay_serial.txt line 3: the recording has \"> 00 0A 02"),
              std::string::npos)
        << simulation->replayVerdict();
}

} // namespace
} // namespace tarv::sim
