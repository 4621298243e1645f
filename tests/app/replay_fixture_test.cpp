// Recorded sessions replayed through the dialog: each fixture transcript in
// tests/sim/replay stands in for the controller (replay:FILE), the dialog
// runs its Update (or its recovery upload), and the transcript the dialog's
// side records must equal the recording report for report. tarvfw replays
// the same fixtures in tests/sim/replay_cli_test.cmake.
//
// TARV_RECORD_REPLAY_FIXTURES=1 records the fixtures afresh from live
// virtual controllers (after a deliberate change of the host's requests).
#include "tests/app/dialog_fixture.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <sstream>

#include "cli/cli_transcript.h"
#include "sim/transcript_replay.h"

namespace tarv::testing {
namespace {

// The image every fixture uploads: small, so that the fixtures stay small.
FirmwareBuildParameters newImage()
{
    FirmwareBuildParameters parameters;
    parameters.major = 1;
    parameters.minor = 5;
    parameters.stm32Address = 0xF800;
    parameters.stm32Length = 1500;
    parameters.seed = 7;
    return parameters;
}

// What a controller held before: other firmware, every byte different.
FirmwareBuildParameters oldImage()
{
    FirmwareBuildParameters parameters = newImage();
    parameters.minor = 3;
    parameters.seed = 3;
    return parameters;
}

struct ReplayFixture {
    const char* file;
    const char* what;
    // The live controller it was recorded from; OLD and NEW name the images.
    const char* liveController;
    bool recovery;   // the expert dialog's recovery upload (its version query fails), not Update
};

const ReplayFixture kFixtures[] = {
    {"fresh-upload.txt", "a verified upload of both chips onto a controller with other firmware",
     "0300:TV000123,image=OLD", false},
    {"up-to-date.txt", "a verified upload onto a controller that holds the image already",
     "0300:TV000123,image=NEW", false},
    {"verify-failure-recovers.txt", "one byte of each chip fails its first write; the second pass mends it",
     "0300:TV000123,image=NEW,flaky=tusb@0x100:1,flaky=stm32@0x300:1", false},
    {"recovery-upload.txt", "the version answer is malformed; the default firmware goes to the TUSB3200 unverified",
     "0300:TV000123,image=OLD", true},
};

// The reports of a transcript without their time stamps ("> 00 0A ...").
std::vector<std::string> reportsOf(const std::string& text)
{
    std::vector<std::string> reports;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        const size_t direction = line.find_first_of("<>");
        reports.push_back(direction == std::string::npos ? line : line.substr(direction));
    }
    return reports;
}

std::string readText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The dialog's side of the session, recorded into memory.
class TextFile final : public platform::WritableFile {
public:
    explicit TextFile(std::string& text) : text_(text) {}
    platform::FileIdentity identity() const override { return {}; }
    Result<void> write(const void* bytes, size_t size) override
    {
        text_.append(static_cast<const char*>(bytes), size);
        return {};
    }
    Result<void> truncate() override
    {
        text_.clear();
        return {};
    }
    Result<void> sync() override { return {}; }

private:
    std::string& text_;   // written under the transcript's lock
};

bool recording()
{
    const char* value = std::getenv("TARV_RECORD_REPLAY_FIXTURES");
    return value && *value && std::string(value) != "0";
}

class ReplayFixtureTest : public DialogTest {
protected:
    // Runs the fixture's flow on the dialog against the scenario; true when
    // the upload completed.
    bool runFlow(const ReplayFixture& fixture, const std::string& scenario)
    {
        wrapPort = [this](platform::HidPort& inner) {
            recorder_.emplace(inner, *log_);
            return &*recorder_;
        };
        writeFirmware("default.fw", newImage());
        if (!start(scenario, fixture.recovery)) {
            ADD_FAILURE() << "the dialog did not start on " << scenario;
            return false;
        }
        auto controller = simulation->simulation().controllers().front();
        Record& record = recordFor(controller->scenarioSerial());
        if (fixture.recovery) {
            if (recording())
                controller->injectAnswerFault(sim::AnswerFault::WrongLength, 0x0A);
            host->messageBoxAnswers.push_back(kIdOk);
            dialog->onSingleController(&record.info);
        } else {
            if (!connect(record)) {
                ADD_FAILURE() << "no version shown: " << host->caption;
                return false;
            }
            // The configuration answer has arrived.
            host->pumpUntil([] { return false; }, 50);
            openFile(writeFirmware("new.bin", newImage()));
            if (!host->enabled(kUpdateButton)) {
                ADD_FAILURE() << "Update is not enabled: " << host->text(kCurrentVersionText) << " / "
                              << host->text(kNewVersionText);
                return false;
            }
            dialog->onCommand(kUpdateButton);
        }
        return host->pumpUntil(
            [&] {
                // A replay that the host leaves unplugs its controller.
                return logHas("Upload completed successfully.") || logHas("Giving up.") || !controller->isPresent();
            },
            60000) &&
               logHas("Upload completed successfully.");
    }

    std::string logText() const
    {
        std::string text;
        if (host) {
            for (const std::string& line : host->logTexts())
                text += line + "\n";
            for (const auto& box : host->messageBoxes)
                text += "box: " + box.caption + ": " + box.text + "\n";
            text += "caption: " + host->caption + "\n";
        }
        return text;
    }

    std::string liveScenario(const ReplayFixture& fixture)
    {
        std::string scenario = fixture.liveController;
        const auto replace = [&](const std::string& word, const std::string& path) {
            const size_t at = scenario.find(word);
            if (at != std::string::npos)
                scenario.replace(at, word.size(), path);
        };
        replace("OLD", writeFirmware("old-image.bin", oldImage()));
        replace("NEW", writeFirmware("new-image.bin", newImage()));
        return scenario;
    }

    std::unique_ptr<cli::TranscriptLog> newLog()
    {
        recorded_.clear();
        return std::make_unique<cli::TranscriptLog>(std::make_unique<TextFile>(recorded_), "the dialog's transcript");
    }

    std::string recorded_;
    std::unique_ptr<cli::TranscriptLog> log_ = newLog();
    std::optional<cli::TranscriptHidPort> recorder_;
};

TEST_F(ReplayFixtureTest, EachRecordingReplaysThroughTheDialogReportForReport)
{
    for (const ReplayFixture& fixture : kFixtures) {
        SCOPED_TRACE(std::string(fixture.file) + ": " + fixture.what);
        const std::string path = std::string(TARV_REPLAY_FIXTURE_DIR) + "/" + fixture.file;
        if (recording()) {
            ASSERT_TRUE(runFlow(fixture, liveScenario(fixture))) << "the live upload failed:\n" << logText();
            std::ofstream(path, std::ios::binary) << "# " << fixture.what << "\n" << recorded_;
        } else {
            ASSERT_TRUE(runFlow(fixture, "replay:" + path))
                << "the replayed upload failed: " << simulation->simulation().replayVerdict() << "\n" << logText();
            EXPECT_EQ(simulation->simulation().replayVerdict(), "");
            const std::vector<std::string> recorded = reportsOf(readText(path));
            const std::vector<std::string> replayed = reportsOf(recorded_);
            EXPECT_GT(recorded.size(), 20u);
            EXPECT_TRUE(recorded == replayed) << recorded.size() << " reports recorded, " << replayed.size()
                                              << " in the replay";
        }
        TearDown();
        recorder_.reset();
        log_ = newLog();
        SetUp();
    }
}

// A host that leaves the recording finds the controller gone; the replay
// names the transcript line and both requests.
TEST_F(ReplayFixtureTest, AHostThatSendsSomethingElseIsToldWhereAndWhat)
{
    // The up-to-date session, but the host uploads another image: the reads
    // agree with the recording; its first write meets the recording's
    // checksum invalidation instead.
    const std::string path = std::string(TARV_REPLAY_FIXTURE_DIR) + "/up-to-date.txt";
    size_t firstWriteLine = 0;
    {
        std::istringstream lines(readText(path));
        std::string line;
        for (size_t number = 1; std::getline(lines, line) && firstWriteLine == 0; ++number)
            if (line.find("> 00 66") != std::string::npos)
                firstWriteLine = number;
    }
    ASSERT_NE(firstWriteLine, 0u);

    writeFirmware("default.fw", newImage());
    ASSERT_TRUE(start("replay:" + path, false));
    auto controller = simulation->simulation().controllers().front();
    Record& record = recordFor(controller->scenarioSerial());
    ASSERT_TRUE(connect(record));
    host->pumpUntil([] { return false; }, 50);
    FirmwareBuildParameters other = newImage();
    other.seed = 99;
    openFile(writeFirmware("other.bin", other));
    dialog->onCommand(kUpdateButton);
    ASSERT_TRUE(host->pumpUntil([&] { return logHas("Unrecoverable I/O error."); }, 60000))
        << simulation->simulation().replayVerdict();
    const std::string verdict = simulation->simulation().replayVerdict();
    EXPECT_THAT(verdict, ::testing::HasSubstr("up-to-date.txt line " + std::to_string(firstWriteLine) +
                                              ": the recording has \"> 00 66 0A 01 FF FC 04 00"));
    EXPECT_THAT(verdict, ::testing::HasSubstr("\", but the host sent \"> 00 66 "));
    EXPECT_FALSE(logHas("Upload completed successfully."));
    // The controller has gone with the end of its recording.
    EXPECT_FALSE(controller->isPresent());
}

} // namespace
} // namespace tarv::testing
