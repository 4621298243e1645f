// memory=PATH: a virtual controller's memories survive the simulation that
// held them, take precedence over fw= and image=, and a file that is not
// such a memory is refused without being touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim/sim_hid_port.h"
#include "sim/simulation.h"
#include "result_value.h"

namespace tarv::sim {
namespace {

// A path in a directory of its own, emptied first.
std::string freshPath(const char* name)
{
    const std::filesystem::path directory = std::filesystem::path(::testing::TempDir()) / (std::string(name) + ".d");
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    return (directory / name).string();
}

size_t filesBeside(const std::string& path)
{
    const std::filesystem::directory_iterator files(std::filesystem::path(path).parent_path());
    return size_t(std::distance(std::filesystem::begin(files), std::filesystem::end(files)));
}

std::vector<char> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::unique_ptr<Simulation> simulate(const std::string& scenario)
{
    std::string error;
    auto simulation = valueOrError(Simulation::create(scenario), error);
    EXPECT_TRUE(simulation) << error;
    return simulation;
}

TEST(MemoryFile, KeepsBothMemoriesBetweenSimulations)
{
    const std::string path = freshPath("sim_memory_kept.bin");
    std::vector<uint8_t> tusb, flash;
    {
        auto simulation = simulate("0300:TV000123,fw=1.03,wheel=40,memory=" + path);
        ASSERT_TRUE(simulation);
        auto controller = simulation->controllers().front();
        controller->writeTusbMemory(0x100, {1, 2, 3});
        controller->writeStm32Flash(0x0800, {4, 5});   // below the application too
        controller->writeStm32Flash(0xFFFC, {6, 7, 8, 9});
        tusb = controller->tusbMemory();
        flash = controller->stm32Flash();
        EXPECT_FALSE(std::filesystem::exists(path)) << "written only when the controller goes";
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(filesBeside(path), 1u) << "no temporary left behind";
    // Another version in the scenario: the kept memories win, and with them
    // the identity they hold.
    auto simulation = simulate("0300:TV000123,fw=1.05,wheel=7,memory=" + path);
    ASSERT_TRUE(simulation);
    auto controller = simulation->controllers().front();
    EXPECT_TRUE(controller->tusbMemory() == tusb);
    EXPECT_TRUE(controller->stm32Flash() == flash);
    EXPECT_EQ(controller->tusbMemory()[kVersionBlockAddress + 1], 0x03);
}

// A faulty byte starts out wrong in memories built from a firmware; kept
// memories are as the last run left them.
TEST(MemoryFile, FaultyBytesDoNotChangeKeptMemories)
{
    const std::string path = freshPath("sim_memory_faulty.bin");
    std::vector<uint8_t> built;
    {
        auto simulation = simulate("0300:TV000123,memory=" + path);
        ASSERT_TRUE(simulation);
        built = simulation->controllers().front()->tusbMemory();
    }
    auto simulation = simulate("0300:TV000123,stuck=tusb@0x40,memory=" + path);
    ASSERT_TRUE(simulation);
    EXPECT_TRUE(simulation->controllers().front()->tusbMemory() == built);
}

// A memory file is one controller with one user: a second simulation made
// from it while the first lives (another process, as far as the file is
// concerned) shows the controller, refuses to open it as in use, and writes
// nothing back, so the first one's memories are what the file keeps.
TEST(MemoryFile, ASecondUserIsRefusedAndWritesNothingBack)
{
    const std::string path = freshPath("sim_memory_in_use.bin");
    std::vector<uint8_t> written;
    {
        auto first = simulate("0300:TV000123,memory=" + path);
        ASSERT_TRUE(first);
        SimHidPort firstPort(*first);
        auto firstController = first->controllers().front();
        const std::string devicePath = firstController->devicePath();
        {
            auto second = simulate("0300:TV000123,memory=" + path);
            ASSERT_TRUE(second);
            auto controller = second->controllers().front();
            EXPECT_TRUE(controller->isPresent()) << "still listed";
            EXPECT_TRUE(controller->memoryUsedElsewhere());
            SimHidPort port(*second);
            const platform::OpenedDevice refused = port.open(devicePath.c_str());
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().kind(), ErrorKind::Busy);
            EXPECT_EQ(refused.error().text(), "the virtual controller TV000123 (memory file '" + path +
                                                  "') is in use by another program");
            EXPECT_FALSE(port.claim(devicePath.c_str()));
            controller->writeTusbMemory(0x100, {0xEE});   // goes nowhere
            EXPECT_TRUE(firstPort.open(devicePath.c_str())) << "the first user is not disturbed";
        }
        firstController->writeTusbMemory(0x100, {0x11, 0x22});
        written = firstController->tusbMemory();
    }
    auto after = simulate("0300:TV000123,memory=" + path);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->controllers().front()->tusbMemory() == written);
    EXPECT_FALSE(after->controllers().front()->memoryUsedElsewhere()) << "free once the first user has gone";
}

TEST(MemoryFile, RefusesWhatIsNoMemoryFileAndLeavesItAlone)
{
    struct Case {
        const char* name;
        std::string contents;
    };
    const Case cases[] = {
        {"text", "not a memory file\n"},
        {"empty", ""},
        {"short", std::string("TARV sim memory\n") + std::string(100, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = freshPath("sim_memory_refused.bin");
        {
            std::ofstream out(path, std::ios::binary);
            out << c.contents;
        }
        std::string error;
        EXPECT_FALSE(valueOrError(Simulation::create("0300:TV000123,memory=" + path), error));
        EXPECT_NE(error.find(path), std::string::npos) << error;
        const std::vector<char> left = fileBytes(path);
        EXPECT_EQ(std::string(left.begin(), left.end()), c.contents);
    }
    std::string error;
    EXPECT_FALSE(valueOrError(Simulation::create("0300:TV000123,memory="), error));
    EXPECT_FALSE(valueOrError(Simulation::create("0300:TV000123,memory"), error));
}

// Whether the memories can be kept is found out before the run: a folder
// that is not there, a symbolic link (never followed, never replaced) or a
// directory is refused when the simulation is made.
TEST(MemoryFile, APathThatCannotBeWrittenIsRefusedBeforeTheRun)
{
    const std::filesystem::path directory = std::filesystem::path(freshPath("sim_memory_unwritable.bin")).parent_path();
    std::vector<std::string> paths = {(directory / "missing" / "m.bin").string(), directory.string()};
    const std::filesystem::path target = directory / "target.bin";
    std::ofstream(target, std::ios::binary) << "not mine";
    std::error_code linkError;
    std::filesystem::create_symlink(target, directory / "link.bin", linkError);
    const bool linked = !linkError && std::filesystem::is_symlink(directory / "link.bin");
    if (linked)
        paths.push_back((directory / "link.bin").string());
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::string error;
        EXPECT_FALSE(valueOrError(Simulation::create("0300:TV000123,memory=" + path), error));
        EXPECT_NE(error.find("cannot write the memory file '" + path + "'"), std::string::npos) << error;
    }
    const std::vector<char> left = fileBytes(target.string());
    EXPECT_EQ(std::string(left.begin(), left.end()), "not mine");
    if (linked) {
        EXPECT_TRUE(std::filesystem::is_symlink(directory / "link.bin"));
    }
}

// Memories that cannot be written at the end are told to the caller, who
// fails the run; they are written once, not again when the controller goes.
TEST(MemoryFile, KeepMemoriesTellsWhenTheyCannotBeWritten)
{
    const std::string path = freshPath("sim_memory_lost.bin");
    auto simulation = simulate("0300:TV000123,memory=" + path);
    ASSERT_TRUE(simulation);
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
    const Result<void> kept = simulation->keepMemories();
    ASSERT_FALSE(kept);
    EXPECT_NE(kept.error().text().find("cannot write the memory file '" + path + "'"), std::string::npos)
        << kept.error().text();
    EXPECT_TRUE(simulation->keepMemories());
    simulation.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(MemoryFile, KeepMemoriesWritesThemNow)
{
    const std::string path = freshPath("sim_memory_now.bin");
    auto simulation = simulate("0300:TV000123,memory=" + path);
    ASSERT_TRUE(simulation);
    simulation->controllers().front()->writeTusbMemory(0x100, {7});
    ASSERT_TRUE(simulation->keepMemories());
    ASSERT_TRUE(std::filesystem::exists(path));
    const std::vector<uint8_t> kept = simulate("0300:TV000123,memory=" + path)->controllers().front()->tusbMemory();
    EXPECT_EQ(kept[0x100], 7);
}

} // namespace
} // namespace tarv::sim
