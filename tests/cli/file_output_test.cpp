// tarvfw's file writing: whole files through a temporary of their own, live
// records, and the refusal of every output that is a file the run reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cli/file_output.h"
#include "scratch_files.h"

namespace tarv::cli::test {
namespace {

using tarv::test::freshDirectory;
using tarv::test::readText;
using tarv::test::writeText;

namespace fs = std::filesystem;

// Hands the text to writeWholeFile as a byte pointer and length, and turns its Result into a bool
// plus the error's text, so that each test can stream the message after a failed assertion.
bool writeWhole(const fs::path& path, const std::string& text, const InputFiles& inputs, std::string& error)
{
    Result<void> written =
        writeWholeFile(path.string(), reinterpret_cast<const uint8_t*>(text.data()), text.size(), inputs);
    // On success the error string is cleared, so a string reused across calls, as each writer
    // thread does, holds only what the last call reported.
    error = written ? std::string() : written.error().text();
    return written.ok();
}

// Sorted so that comparisons with literal lists do not depend on the directory's iteration order;
// the exact list shows that no temporary or stray file was left behind and that nothing was
// removed.
std::vector<std::string> namesIn(const fs::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WholeFile, ANameBesideTheOutputIsNeverOpenedNorRemoved)
{
    const fs::path directory = freshDirectory("tarv_file_output_beside");
    // The input is OUT.part: the name a temporary of OUT might have had.
    writeText(directory / "out.bin.part", "input");
    InputFiles inputs;
    inputs.add((directory / "out.bin.part").string());
    std::string error;
    ASSERT_TRUE(writeWhole(directory / "out.bin", "patched", inputs, error)) << error;
    EXPECT_EQ(readText(directory / "out.bin.part"), "input");
    EXPECT_EQ(readText(directory / "out.bin"), "patched");
    // Exactly these two names: the writer chose a temporary that collided with neither file and
    // left none behind.
    EXPECT_EQ(namesIn(directory), (std::vector<std::string>{"out.bin", "out.bin.part"}));
}

// The symbolic link sits at out.bin.part and points to victim.txt; a writer that opened that name
// and followed the link would overwrite victim.txt instead of making a file of its own.
TEST(WholeFile, ALinkBesideTheOutputIsNotFollowed)
{
    const fs::path directory = freshDirectory("tarv_file_output_link");
    writeText(directory / "victim.txt", "someone else's");
    std::error_code linkError;
    fs::create_symlink(directory / "victim.txt", directory / "out.bin.part", linkError);
    // Skipped where the account or file system cannot create symbolic links.
    if (linkError)
        GTEST_SKIP() << "no symbolic links here: " << linkError.message();
    std::string error;
    ASSERT_TRUE(writeWhole(directory / "out.bin", "patched", InputFiles(), error)) << error;
    EXPECT_EQ(readText(directory / "victim.txt"), "someone else's");
    EXPECT_EQ(readText(directory / "out.bin"), "patched");
}

TEST(WholeFile, LongNamesAreWritten)
{
    const fs::path directory = freshDirectory("tarv_file_output_long");
    // 255 is the longest single name that common file systems allow, so the temporary cannot be
    // this name plus a suffix; 251 leaves room for only four more characters.
    for (size_t length : {251u, 255u}) {
        const fs::path out = directory / std::string(length, 'o');
        std::string error;
        ASSERT_TRUE(writeWhole(out, "long", InputFiles(), error)) << length << ": " << error;
        EXPECT_EQ(readText(out), "long");
    }
    EXPECT_EQ(namesIn(directory).size(), 2u);
}

// Each of the four threads writes 4096 copies of its own letter ('a' to 'd') 25 times. An
// interleaved or torn file would match none of the four contents.
TEST(WholeFile, ConcurrentWritersToOneOutputAllSucceed)
{
    const fs::path directory = freshDirectory("tarv_file_output_concurrent");
    const fs::path out = directory / "out.bin";
    constexpr int kWriters = 4, kWrites = 25;
    std::vector<std::string> contents;
    for (int writer = 0; writer < kWriters; ++writer)
        contents.push_back(std::string(4096, char('a' + writer)));
    std::vector<int> failures(kWriters, 0);
    std::vector<std::string> errors(kWriters);
    std::vector<std::thread> threads;
    for (int writer = 0; writer < kWriters; ++writer) {
        // The writer index is captured by value so that each thread keeps its own. The vectors are
        // shared by reference, but each thread touches only its own slot, so they need no lock.
        threads.emplace_back([&, writer] {
            for (int i = 0; i < kWrites; ++i) {
                if (!writeWhole(out, contents[size_t(writer)], InputFiles(), errors[size_t(writer)]))
                    ++failures[size_t(writer)];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(kWriters, 0)) << errors[0] << errors[1] << errors[2] << errors[3];
    // Whole, from one writer; no temporary left behind.
    EXPECT_NE(std::find(contents.begin(), contents.end(), readText(out)), contents.end());
    // Only out.bin remains: none of the 100 writes left a temporary, even while other writes raced
    // with it.
    EXPECT_EQ(namesIn(directory), std::vector<std::string>{"out.bin"});
}

TEST(WholeFile, AnInputUnderAnotherNameIsRefusedAndKept)
{
    const fs::path directory = freshDirectory("tarv_file_output_input");
    writeText(directory / "firmware.bin", "firmware");
    // The hard link is the same file under another name, so the refusal has to compare the file
    // itself, not the path text; "./firmware.bin" checks that the spelling of the path does not
    // matter either.
    fs::create_hard_link(directory / "firmware.bin", directory / "other-name.bin");
    InputFiles inputs;
    inputs.add((directory / "firmware.bin").string());
    for (const fs::path& out : {directory / "firmware.bin", directory / "other-name.bin", directory / "." / "firmware.bin"}) {
        std::string error;
        EXPECT_FALSE(writeWhole(out, "transcript", inputs, error)) << out;
        EXPECT_NE(error.find("refusing to write"), std::string::npos) << error;
    }
    EXPECT_EQ(readText(directory / "firmware.bin"), "firmware");
    // The refused writes left no temporary and did not touch the link.
    EXPECT_EQ(namesIn(directory), (std::vector<std::string>{"firmware.bin", "other-name.bin"}));
}

TEST(WholeFile, AFailedWriteLeavesNothingBehind)
{
    const fs::path directory = freshDirectory("tarv_file_output_failed");
    // An existing directory is a target that a file cannot replace.
    fs::create_directories(directory / "a-directory");
    std::string error;
    // The parent directory does not exist, so nothing can be created beside the output.
    EXPECT_FALSE(writeWhole(directory / "missing" / "out.bin", "x", InputFiles(), error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    // The output is a directory: the rename fails, and the temporary goes.
    EXPECT_FALSE(writeWhole(directory / "a-directory", "x", InputFiles(), error));
    EXPECT_EQ(namesIn(directory), std::vector<std::string>{"a-directory"});
    // The failed rename did not leave the temporary inside the directory either.
    EXPECT_TRUE(fs::is_empty(directory / "a-directory"));
}

TEST(LiveOutput, StartsEmptyOrAppendsAndRefusesInputs)
{
    const fs::path directory = freshDirectory("tarv_file_output_live");
    writeText(directory / "firmware.bin", "firmware");
    fs::create_hard_link(directory / "firmware.bin", directory / "linked.txt");
    writeText(directory / "trace.txt", "old\n");
    InputFiles inputs;
    inputs.add((directory / "firmware.bin").string());

    // Both start modes must refuse the input; with Empty, opening the file before refusing would
    // already truncate it, which the check after the loop would catch.
    for (LiveStart start : {LiveStart::Empty, LiveStart::Append}) {
        const auto refused = openLiveOutput((directory / "linked.txt").string(), start, inputs);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), ErrorKind::Invalid);   // a usage error
        EXPECT_NE(refused.error().text().find("refusing to write"), std::string::npos) << refused.error().text();
    }
    EXPECT_EQ(readText(directory / "firmware.bin"), "firmware");

    {
        auto file = openLiveOutput((directory / "trace.txt").string(), LiveStart::Append, inputs);
        ASSERT_TRUE(file) << file.error().text();
        ASSERT_TRUE((*file)->write("new\n", 4));
    }
    // Append keeps the existing "old\n" and adds the new line after it.
    EXPECT_EQ(readText(directory / "trace.txt"), "old\nnew\n");
    {
        auto file = openLiveOutput((directory / "trace.txt").string(), LiveStart::Empty, inputs);
        ASSERT_TRUE(file) << file.error().text();
        ASSERT_TRUE((*file)->write("fresh\n", 6));
    }
    // Empty discards what the file held.
    EXPECT_EQ(readText(directory / "trace.txt"), "fresh\n");
    const auto missing = openLiveOutput((directory / "missing" / "t.txt").string(), LiveStart::Empty, inputs);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().kind(), ErrorKind::Invalid);   // a failure, not a usage error
    // rfind with position 0 is a starts-with test: the text must begin with "cannot write ".
    EXPECT_EQ(missing.error().text().rfind("cannot write ", 0), 0u) << missing.error().text();
}

} // namespace
} // namespace tarv::cli::test
