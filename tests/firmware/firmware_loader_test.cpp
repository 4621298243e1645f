// Loading from the file system: what is opened, kept open, timed and
// refused, on both targets.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <thread>
#include <cstring>
#include <filesystem>
#include <sys/types.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "loader_files.h"

namespace tarv::test {
namespace {

TEST_F(LoaderFiles, LoadsTheFileAsParsedWithAnOwnPathCopy)
{
    const std::vector<uint8_t> bytes = buildFile();
    std::string path = write("good.bin", bytes);
    std::string text;
    FirmwareImagePtr image = load(path, text);
    ASSERT_TRUE(image) << text;
    EXPECT_EQ(text, "");
    EXPECT_EQ(imageBytes(*image), bytes);
    const Result<FirmwareImagePtr> owned = loadFirmwareFile(path, false);
    ASSERT_TRUE(owned) << owned.error().text();
    EXPECT_EQ(imageBytes(**owned), bytes);
    EXPECT_EQ(image->file, nullptr);
    EXPECT_STREQ(image->path, path.c_str());
    EXPECT_NE(image->path, path.c_str());
    path.assign(path.size(), 'x'); // the record keeps its own copy
    EXPECT_STRNE(image->path, path.c_str());
}

TEST_F(LoaderFiles, KeepFileOpenLeavesAReadableStream)
{
    const std::vector<uint8_t> bytes = buildFile();
    const std::string path = write("keep.bin", bytes);
    std::string text;
    FirmwareImagePtr image = load(path, text, true);
    ASSERT_TRUE(image) << text;
    ASSERT_NE(image->file, nullptr);
    uint8_t first[9];
    ASSERT_EQ(std::fread(first, 1, sizeof first, image->file), sizeof first);
    EXPECT_TRUE(std::equal(first, first + 9, bytes.begin()));
    image.reset(); // closes the stream (the sanitizer build sees a leak otherwise)
}

TEST_F(LoaderFiles, RecordsTheModificationTime)
{
    const std::string path = write("timed.bin", buildFile());
    const int64_t when = 1700000123;
    struct utimbuf times {};
    times.actime = time_t(when);
    times.modtime = time_t(when);
    ASSERT_EQ(utime(path.c_str(), &times), 0);
    std::string text;
    FirmwareImagePtr image = load(path, text);
    ASSERT_TRUE(image) << text;
    EXPECT_EQ(image->modificationTime, when);

    int64_t now = 0;
    ASSERT_TRUE(readFileModificationTime(path.c_str(), &now));
    EXPECT_EQ(now, when);
    times.modtime = time_t(when + 60);
    ASSERT_EQ(utime(path.c_str(), &times), 0);
    ASSERT_TRUE(readFileModificationTime(path.c_str(), &now));
    EXPECT_EQ(now, when + 60);
    EXPECT_FALSE(readFileModificationTime((directory_ / "gone.bin").string().c_str(), &now));
}

TEST_F(LoaderFiles, RefusesWhatIsNoFirmwareFile)
{
    std::vector<uint8_t> badChecksum = buildFile();
    badChecksum[9 + 40] ^= 1;
    std::vector<uint8_t> badDescriptor = buildFile();
    badDescriptor[9 + 0x1F0D] = 4;
    fixTusbChecksum(badDescriptor);

    fs::create_directories(directory_ / "folder.bin");
    // A backup whose trailer no longer matches its bytes.
    std::vector<uint8_t> damagedBackup = buildFile();
    const std::string trailer = "tarvfw backup 2 crc32 00000000\n";
    damagedBackup.insert(damagedBackup.end(), trailer.begin(), trailer.end());
    struct Case {
        std::string path;
        const char* text;
        ErrorKind kind;
    };
    const Case cases[] = {
        {(directory_ / "missing.bin").string(), "Failed to open file", ErrorKind::NotFound},
        {(directory_ / "folder.bin").string(), "Failed to open file", ErrorKind::NotFound},
        {write("empty.bin", {}), "Not a firmware file", ErrorKind::Invalid},
        {write("short.bin", std::vector<uint8_t>(8, 9)), "Not a firmware file", ErrorKind::Invalid},
        {write("big.bin", std::vector<uint8_t>(131073, 9)), "Not a firmware file", ErrorKind::Invalid},
        {write("header.bin", std::vector<uint8_t>(1000, 9)), "Not a valid firmware file", ErrorKind::Invalid},
        {write("sum.bin", badChecksum), "Checksum error", ErrorKind::Invalid},
        {write("descriptor.bin", badDescriptor), "Invalid serial number descriptor", ErrorKind::Invalid},
        {write("backup.bin", damagedBackup), "Damaged backup file", ErrorKind::Invalid},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_FALSE(load(c.path, text)) << c.path;
        EXPECT_EQ(text, c.text) << c.path;
        // The owning form carries the same text, and a kind to act on.
        const Result<FirmwareImagePtr> owned = loadFirmwareFile(c.path, false);
        ASSERT_FALSE(owned) << c.path;
        EXPECT_EQ(owned.error().text(), c.text) << c.path;
        EXPECT_EQ(owned.error().kind(), c.kind) << c.path;
    }
    const std::vector<std::string> devices = deviceFiles();
    ASSERT_FALSE(devices.empty());
    for (const std::string& device : devices) {
        std::string text;
        EXPECT_FALSE(load(device, text)) << device;
        EXPECT_EQ(text, "Not a firmware file") << device;
        const Result<FirmwareImagePtr> owned = loadFirmwareFile(device, false);
        ASSERT_FALSE(owned) << device;
        EXPECT_EQ(owned.error().kind(), ErrorKind::Invalid) << device;
    }
    // No text buffer: still refused, nothing written anywhere.
    EXPECT_EQ(loadFirmwareImage(cases[0].path.c_str(), nullptr, 0, false), nullptr);
    EXPECT_EQ(loadFirmwareImage(nullptr, nullptr, 0, false), nullptr);
}

TEST_F(LoaderFiles, ErrorTextIsCutToTheBufferAndMayBeOmitted)
{
    std::vector<uint8_t> bytes = buildFile();
    bytes[9 + 100] ^= 1;
    const std::string path = write("sum.bin", bytes);
    char small[6];
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(loadFirmwareImage(path.c_str(), small, 6, false), nullptr);
    EXPECT_STREQ(small, "Check");
    EXPECT_EQ(loadFirmwareImage(path.c_str(), nullptr, 0, false), nullptr);
    char untouched[4] = "abc";
    EXPECT_EQ(loadFirmwareImage(path.c_str(), untouched, 0, false), nullptr);
    EXPECT_STREQ(untouched, "abc");
}

// A file of over 4 GiB (sparse, so it costs no disk) is too large: its end
// lies beyond what 32 bits can hold, and a size cut to 32 bits would be 1000.
TEST_F(LoaderFiles, HugeFileIsNotAFirmwareFile)
{
    const fs::path path = directory_ / "huge.bin";
    std::ofstream(path, std::ios::binary).close();
    std::error_code error;
    fs::resize_file(path, (uintmax_t(1) << 32) + 1000, error);
    if (error)
        GTEST_SKIP() << "cannot make a 4 GiB sparse file here: " << error.message();
    std::string text;
    EXPECT_FALSE(load(path.string(), text));
    EXPECT_EQ(text, "Not a firmware file");
}

// Rewrites path in place, first and second by turns, in pieces of piece
// bytes, until it is destroyed.
class Rewriter {
public:
    Rewriter(std::string path, std::vector<uint8_t> first, std::vector<uint8_t> second, size_t piece)
        : writer_([=, this] {
              for (int round = 0; !stop_; ++round) {
                  std::FILE* file = std::fopen(path.c_str(), "r+b");
                  if (!file)
                      continue;
                  const std::vector<uint8_t>& bytes = round % 2 ? first : second;
                  for (size_t at = 0; at < bytes.size(); at += piece) {
                      std::fwrite(bytes.data() + at, 1, std::min(piece, bytes.size() - at), file);
                      std::fflush(file);
                  }
                  std::fclose(file);
              }
          })
    {
    }
    ~Rewriter()
    {
        stop_ = true;
        writer_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread writer_;
};

// A file rewritten in place while it is loaded, piece by piece: every load
// either refuses it or gives exactly one of the two files, never a mixture
// of both. The two differ in the STM32 section only, which no checksum of
// the format covers, so that a mixture would pass every other check.
TEST_F(LoaderFiles, AFileRewrittenWhileReadIsNeverTakenAsAMixture)
{
    const std::vector<uint8_t> first = buildFile();
    std::vector<uint8_t> second = first;
    const size_t stm32 = kFirmwareHeaderLength + 8192;
    for (size_t i = stm32; i < second.size(); ++i)
        second[i] = uint8_t(~second[i]);
    const std::string path = write("rewritten.bin", first);
    int mixtures = 0, refused = 0;
    std::set<std::string> texts;
    std::set<ErrorKind> kinds;
    {
        const Rewriter rewriter(path, first, second, 4096);
        for (int load = 0; load < 100; ++load) {
            std::string text;
            FirmwareImagePtr image;
            // Every other load through the owning form, which tells the kind.
            if (load % 2 == 0) {
                image = this->load(path, text);
            } else if (Result<FirmwareImagePtr> owned = loadFirmwareFile(path, false)) {
                image = std::move(owned).value();
            } else {
                text = owned.error().text();
                kinds.insert(owned.error().kind());
            }
            if (!image) {
                ++refused;
                texts.insert(text);
                continue;
            }
            const std::vector<uint8_t> loaded(image->data, image->data + image->dataSize);
            if (loaded != first && loaded != second)
                ++mixtures;
        }
    }
    EXPECT_EQ(mixtures, 0) << refused << " of 100 loads were refused";
    // Refused with its own text: the change is told, not taken for damage.
    for (const std::string& text : texts)
        EXPECT_EQ(text, "File changed while being read");
    // Someone else holds the file: a reason to try again, not a bad file.
    for (const ErrorKind kind : kinds)
        EXPECT_EQ(kind, ErrorKind::Busy);
}

} // namespace
} // namespace tarv::test
