// The file seam on this platform's backend: identities by file, not by name;
// exclusive creation under short unique names; appending that never follows
// a link; replacement in one step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/file_system.h"
#include "scratch_files.h"

namespace tarv::platform::test {
namespace {

using tarv::test::freshDirectory;
using tarv::test::readText;
using tarv::test::writeText;

namespace fs = std::filesystem;

TEST(FileSystem, OneFileHasOneIdentityUnderEveryName)
{
    const fs::path directory = freshDirectory("tarv_file_system_identity");
    writeText(directory / "a.bin", "a");
    writeText(directory / "b.bin", "b");
    // A hard link gives the file behind a.bin a second name, so that name must report a's
    // identity.
    fs::create_hard_link(directory / "a.bin", directory / "second-name.bin");

    const auto a = fileIdentity((directory / "a.bin").string());
    const auto b = fileIdentity((directory / "b.bin").string());
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(fileIdentity((directory / "second-name.bin").string()), a);
    // A path with a "." component names the same file, so identities do not compare path text.
    EXPECT_EQ(fileIdentity((directory / "." / "a.bin").string()), a);
    // A missing file yields an empty result rather than an identity.
    EXPECT_FALSE(fileIdentity((directory / "missing.bin").string()));
}

TEST(FileSystem, UniqueFilesAreNewShortNamesBesideTheTarget)
{
    const fs::path directory = freshDirectory("tarv_file_system_unique");
    // 251 bytes: a name derived from it by adding a suffix would exceed the
    // 255 bytes most file systems allow.
    const fs::path target = directory / std::string(251, 'n');
    // Collects every created path; a false second from insert means a name came back twice across
    // the 50 calls.
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        Result<CreatedFile> created = createUniqueFileBeside(target.string());
        ASSERT_TRUE(created) << created.error().text();
        EXPECT_EQ(fs::path(created->path).parent_path(), directory);
        // The name stays under 32 bytes although the target's own name is 251, so it is not built
        // by adding to the target's name.
        EXPECT_LT(fs::path(created->path).filename().string().size(), 32u);
        EXPECT_TRUE(names.insert(created->path).second) << created->path;
        const Result<void> written = created->file->write("x", 1);
        ASSERT_TRUE(written) << written.error().text();
        // The open handle and a fresh lookup by path must agree, tying the returned path to the
        // file actually created.
        EXPECT_EQ(created->file->identity(), fileIdentity(created->path));
    }
    // Exactly 50 entries means each call made a file of its own and the target itself was never
    // created.
    EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 50);

    // The parent directory does not exist, so creation must fail with NotFound and a message that
    // is not empty.
    const Result<CreatedFile> nowhere = createUniqueFileBeside((directory / "missing" / "out.bin").string());
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().kind(), ErrorKind::NotFound) << nowhere.error().text();
    EXPECT_FALSE(nowhere.error().text().empty());
}

TEST(FileSystem, AppendingKeepsWhatIsThereAndTruncatingEmpties)
{
    const fs::path directory = freshDirectory("tarv_file_system_append");
    const fs::path path = directory / "trace.txt";
    writeText(path, "first\n");
    {
        auto file = openForAppending(path.string());
        ASSERT_TRUE(file) << file.error().text();
        EXPECT_EQ((*file)->identity(), fileIdentity(path.string()));
        // Both lines are read back only after the handle has gone out of scope.
        ASSERT_TRUE((*file)->write("second\n", 7));
    }
    EXPECT_EQ(readText(path), "first\nsecond\n");
    {
        auto file = openForAppending(path.string());
        ASSERT_TRUE(file) << file.error().text();
        // Truncating through an append handle empties the file, so the next write starts at offset
        // 0 and the two earlier lines are gone.
        ASSERT_TRUE((*file)->truncate());
        ASSERT_TRUE((*file)->write("third\n", 6));
        ASSERT_TRUE((*file)->sync());
    }
    EXPECT_EQ(readText(path), "third\n");
    // Created when missing.
    auto fresh = openForAppending((directory / "new.txt").string());
    EXPECT_TRUE(fresh) << fresh.error().text();
}

TEST(FileSystem, AppendingRefusesASymbolicLink)
{
    const fs::path directory = freshDirectory("tarv_file_system_link");
    writeText(directory / "victim.bin", "victim");
    std::error_code linkError;
    fs::create_symlink(directory / "victim.bin", directory / "trace.txt", linkError);
    // Creating a symbolic link can fail where the system or account does not allow it, so the test
    // is skipped rather than failed.
    if (linkError)
        GTEST_SKIP() << "no symbolic links here: " << linkError.message();
    const auto refused = openForAppending((directory / "trace.txt").string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::NoPermission);
    EXPECT_EQ(refused.error().text(), "it is a symbolic link");
    // The file the link points at is left untouched.
    EXPECT_EQ(readText(directory / "victim.bin"), "victim");
}

TEST(FileSystem, ReplacingPutsTheNewFileInPlaceOfTheOld)
{
    const fs::path directory = freshDirectory("tarv_file_system_replace");
    writeText(directory / "new.tmp", "new");
    writeText(directory / "out.bin", "old");
    const Result<void> replaced = replaceFile((directory / "new.tmp").string(), (directory / "out.bin").string());
    ASSERT_TRUE(replaced) << replaced.error().text();
    EXPECT_EQ(readText(directory / "out.bin"), "new");
    // The new file is moved rather than copied, so its old name is gone.
    EXPECT_FALSE(fs::exists(directory / "new.tmp"));
    EXPECT_TRUE(removeFile((directory / "out.bin").string()));
    // A second removal of the same path fails because the file is already gone.
    EXPECT_FALSE(removeFile((directory / "out.bin").string()));
}

} // namespace
} // namespace tarv::platform::test
