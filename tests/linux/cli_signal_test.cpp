// tarvfw upload stopped by a real signal at each stage of its run, against a
// virtual controller slow enough to be caught there: Ctrl-C (SIGINT) and
// SIGTERM stop it with "Firmware upload was canceled." and 128 + the signal's
// number, and nothing is written after them; a run killed outright leaves its
// transcript up to its last report. Uploads and restores stopped by any of
// the three at random moments end, run again exactly as the tool advised,
// with the controller's memories holding the file.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "firmware/firmware_image.h"
#include "firmware/image_settings.h"
#include "sim/memory_file.h"
#include "sim/virtual_controller.h"

extern char** environ;

namespace tarv::test {
namespace {

std::string tarvfw()
{
    const char* path = std::getenv("TARVFW");
    return path ? path : "";
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> linesOf(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool isWriteRequest(const std::string& line)
{
    static const std::regex write("^ *[0-9.]+ > 00 (64|66|6E|70) .*");
    return std::regex_match(line, write);
}

struct Process {
    pid_t pid = -1;
    std::string out, err;
};

Process start(const std::vector<std::string>& words, const std::string& outputs)
{
    Process run;
    run.out = outputs + ".out";
    run.err = outputs + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all = {tarvfw()};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : all)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    if (posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        run.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

int waitForExit(pid_t pid, bool& exited)
{
    int status = 0;
    waitpid(pid, &status, 0);
    exited = WIFEXITED(status);
    return exited ? WEXITSTATUS(status) : (WIFSIGNALED(status) ? WTERMSIG(status) : -1);
}

// Waits (up to 20 s) until a line of the transcript at path matches.
bool waitForLine(const std::string& path, const std::regex& pattern)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& line : linesOf(path))
            if (std::regex_match(line, pattern))
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class SignalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (tarvfw().empty())
            GTEST_SKIP() << "TARVFW names no program";
        directory_ = ::testing::TempDir() + "tarv_cli_signal_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        std::filesystem::remove_all(directory_);
        std::filesystem::create_directories(directory_);
        firmware_ = directory_ + "new.bin";
        Process build = start({"build-image", firmware_, "--version", "1.05"}, directory_ + "build");
        ASSERT_GT(build.pid, 0);
        bool exited = false;
        ASSERT_EQ(waitForExit(build.pid, exited), 0);
    }

    std::string directory_;
    std::string firmware_;
};

TEST_F(SignalTest, ASignalAtAnyStageStopsTheRunAndNothingIsWrittenAfterIt)
{
    const struct {
        const char* name;
        const char* awaited; // the report in the controller's transcript that marks the stage
        bool uploadStarted;
    } stages[] = {
        {"version query", "^ *[0-9.]+ > 00 0A .*", false},
        {"configuration query", "^ *[0-9.]+ > 00 1E .*", false},
        {"upload", "^ *[0-9.]+ > 00 65 .*", true},
    };
    for (int signalNumber : {SIGINT, SIGTERM}) {
        for (const auto& stage : stages) {
            SCOPED_TRACE(std::string(stage.name) + (signalNumber == SIGINT ? " SIGINT" : " SIGTERM"));
            const std::string name = directory_ + stage.name + std::to_string(signalNumber);
            const std::string trace = name + ".sim";
            Process run = start({"upload", firmware_, "--simulate=0300:TV000123,fw=1.03,latency=40,transcript=" + trace},
                            name);
            ASSERT_GT(run.pid, 0);
            ASSERT_TRUE(waitForLine(trace, std::regex(stage.awaited)));
            const size_t linesAtSignal = linesOf(trace).size();
            kill(run.pid, signalNumber);
            bool exited = false;
            EXPECT_EQ(waitForExit(run.pid, exited), 128 + signalNumber);
            EXPECT_TRUE(exited);

            const std::string err = readText(run.err);
            EXPECT_NE(err.find("Firmware upload was canceled."), std::string::npos)
                << "stderr:\n" << err << "stdout:\n" << readText(run.out);
            const std::vector<std::string> lines = linesOf(trace);
            size_t writes = 0, writesAfterSignal = 0;
            for (size_t i = 0; i < lines.size(); ++i) {
                writes += isWriteRequest(lines[i]);
                writesAfterSignal += i >= linesAtSignal && isWriteRequest(lines[i]);
            }
            if (!stage.uploadStarted) {
                EXPECT_EQ(writes, 0u) << "upload mode or a write after a signal before the upload";
                EXPECT_NE(err.find("Nothing was written to the controller."), std::string::npos) << err;
            } else {
                // What now: the chips may be half written, and how to finish.
                EXPECT_NE(err.find("[info] The upload was stopped part-way: the chips may be half written"),
                          std::string::npos) << err;
                EXPECT_NE(err.find("[info] Run the same upload again to finish it"), std::string::npos) << err;
                // The signal is seen within a tenth of a second; at 40 ms a report,
                // at most the request under way and the next go out.
                EXPECT_LE(writesAfterSignal, 2u);
            }
        }
    }
}

TEST_F(SignalTest, AKilledRunLeavesItsTranscriptUpToItsLastReport)
{
    const std::string trace = directory_ + "killed.sim";
    const std::string transcript = directory_ + "killed.txt";
    Process run = start({"upload", firmware_, "--simulate=0300:TV000123,fw=1.03,latency=5,transcript=" + trace,
                         "--transcript", transcript, "--no-verify"},
                    directory_ + "killed");
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(waitForLine(trace, std::regex("^ *[0-9.]+ > 00 66 .*")));
    kill(run.pid, SIGKILL);
    bool exited = true;
    waitForExit(run.pid, exited);
    EXPECT_FALSE(exited);

    // Every report the controller saw is in the transcript, but perhaps the
    // last request and its answer, which the controller sees first.
    const std::vector<std::string> seen = linesOf(trace);
    const std::vector<std::string> written = linesOf(transcript);
    ASSERT_GE(written.size() + 2, seen.size());
    ASSERT_GT(written.size(), 6u);
    const std::regex setUploadMode("^ *[0-9.]+ > 00 64 05 42 4C 01( 00)*$");
    bool uploadModeSeen = false;
    for (const std::string& line : written)
        uploadModeSeen = uploadModeSeen || std::regex_match(line, setUploadMode);
    EXPECT_TRUE(uploadModeSeen);
}

// TARV_RESUME_ROUNDS=N runs more rounds.
int resumeRounds()
{
    if (const char* text = std::getenv("TARV_RESUME_ROUNDS"))
        return std::max(1, std::atoi(text));
    return 1;
}

// Where the memories kept in memoryPath differ from file as an upload to the
// controller TV000123 with wheel sensitivity 40 writes it ("" when they hold it).
std::string differenceFromFile(const std::string& memoryPath, const std::string& file)
{
    Result<FirmwareImagePtr> loaded = loadFirmwareFile(file, false);
    if (!loaded)
        return "cannot load " + file;
    FirmwareImage& image = *loaded.value();
    if (!applyImageSettings(image, std::string_view("TV000123"), std::string_view("40")))
        return "cannot patch " + file;
    auto memories = sim::loadMemoryFile(memoryPath, sim::kTusbMemorySize, sim::kStm32FlashSize);
    if (!memories || !*memories)
        return "no memories in " + memoryPath;
    const sim::ControllerMemories& held = **memories;
    if (!std::equal(image.tusbSection(), image.tusbSection() + image.tusbLength, held.tusb.begin()))
        return "the TUSB3200 differs";
    std::vector<uint8_t> stm32(image.stm32ImageSize());
    readStm32Image(&image, stm32.data(), 0, uint32_t(stm32.size()));
    if (!std::equal(stm32.begin(), stm32.end(), held.stm32.begin() + image.stm32Address))
        return "the STM32 differs";
    return "";
}

TEST_F(SignalTest, UploadsAndRestoresStoppedAtRandomMomentsFinishWhenRunAgainAsAdvised)
{
    std::mt19937 random(4711);
    const int signals[] = {SIGINT, SIGTERM, SIGKILL};
    for (int round = 0; round < resumeRounds(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string memory = directory_ + "memory" + std::to_string(round) + ".bin";
        const std::string old = directory_ + "old" + std::to_string(round) + ".bin";
        // 1 ms a report: an upload takes some seconds, and a stop can fall anywhere in it.
        const std::string scenario = "--simulate=0300:TV000123,fw=1.03,wheel=40,latency=1,memory=" + memory;
        Process backup = start({"backup", old, scenario}, directory_ + "backup");
        ASSERT_GT(backup.pid, 0);
        bool exited = false;
        ASSERT_EQ(waitForExit(backup.pid, exited), 0) << readText(backup.err);

        const struct {
            const char* name;
            std::vector<std::string> words;
            std::string file;
        } commands[] = {
            {"upload", {"upload", firmware_}, firmware_},
            {"restore", {"upload", old, "--allow-older"}, old},
        };
        for (const auto& command : commands) {
            SCOPED_TRACE(command.name);
            for (int attempt = 0;; ++attempt) {
                SCOPED_TRACE("attempt " + std::to_string(attempt));
                ASSERT_LT(attempt, 12);
                const std::string name = directory_ + command.name + std::to_string(round) + "_" +
                                         std::to_string(attempt);
                const std::string trace = name + ".sim";
                std::vector<std::string> words = command.words;
                words.push_back(scenario + ",transcript=" + trace);
                Process run = start(words, name);
                ASSERT_GT(run.pid, 0);
                const bool stop = attempt < 6 && random() % 4 != 0;
                const int signalNumber = signals[random() % 3];
                if (stop && waitForLine(trace, std::regex("^ *[0-9.]+ > 00 64 .*"))) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 3000));
                    kill(run.pid, signalNumber);
                }
                const int code = waitForExit(run.pid, exited);
                if (exited && code == 0)
                    break;
                // Stopped by the signal: never refused, never failed.
                if (signalNumber == SIGKILL) {
                    ASSERT_FALSE(exited) << readText(run.err);
                } else {
                    ASSERT_EQ(code, 128 + signalNumber) << readText(run.err);
                    const std::string err = readText(run.err);
                    EXPECT_NE(err.find("Firmware upload was canceled."), std::string::npos) << err;
                }
            }
            EXPECT_EQ(differenceFromFile(memory, command.file), "");
        }
    }
}

} // namespace
} // namespace tarv::test
