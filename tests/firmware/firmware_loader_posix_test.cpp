// Loading on POSIX systems: device, kernel and special files, and a file
// that its mode forbids reading.
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "loader_files.h"

namespace tarv::test {

std::vector<std::string> deviceFiles()
{
    return {"/dev/null", "/dev/zero"};
}

namespace {

// Kernel files whose size says nothing about what a read gives: procfs
// reports 0 bytes, sysfs 4096 and then delivers fewer. Both are refused
// with a loader text rather than read past what the file gives.
TEST_F(LoaderFiles, PseudoFilesGiveALoaderText)
{
    const struct {
        const char* path;
        const char* text;
    } cases[] = {
        {"/proc/self/status", "Not a firmware file"},
        {"/sys/devices/system/cpu/online", "I/O error"},
    };
    for (const auto& c : cases) {
        struct stat status;
        if (stat(c.path, &status) != 0)
            GTEST_SKIP() << c.path << " is missing on this machine";
        std::string text;
        EXPECT_FALSE(load(c.path, text)) << c.path;
        EXPECT_EQ(text, c.text) << c.path;
    }
}

// A FIFO would block a plain open until a writer comes; the loader must
// answer at once.
TEST_F(LoaderFiles, RefusesAFifoWithoutBlocking)
{
    const std::string path = (directory_ / "pipe.bin").string();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::string text;
    EXPECT_FALSE(load(path, text));
    EXPECT_EQ(text, "Not a firmware file");
}

TEST_F(LoaderFiles, UnreadableFileFailsToOpen)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads files regardless of their mode";
    const std::string path = write("secret.bin", buildFile());
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    std::string text;
    EXPECT_FALSE(load(path, text));
    EXPECT_EQ(text, "Failed to open file");
}

} // namespace
} // namespace tarv::test
