// Loading a firmware file from disk: open, size, read, then the checks on
// the bytes; the file's modification time for the "file changed" test.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "firmware/firmware_image.h"
#include "firmware/firmware_image_internal.h"
#include "platform/file_reading.h"

namespace tarv {
namespace {

using platform::FileHandle;
using platform::OpenResult;

// How long a file written to just before the load must then stay unchanged.
constexpr int64_t kQuietNanoseconds = 100000000;

char* copyText(const char* text)
{
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}

// Whether the open file still holds the size bytes of data, read again, and
// its state is before's.
bool readUnchanged(std::FILE* file, const uint8_t* data, size_t size, const std::optional<platform::FileState>& before)
{
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return false;
    uint8_t chunk[4096];
    for (size_t done = 0; done < size;) {
        const size_t n = std::min(sizeof chunk, size - done);
        if (std::fread(chunk, 1, n, file) != n || std::memcmp(chunk, data + done, n) != 0)
            return false;
        done += n;
    }
    uint8_t extra;
    if (std::fread(&extra, 1, 1, file) != 0)
        return false;
    return before == platform::fileState(file);
}

} // namespace

bool readFileModificationTime(const char* path, int64_t* time)
{
    if (path == nullptr || time == nullptr)
        return false;
    const std::optional<int64_t> modified = platform::modificationTime(path);
    if (!modified)
        return false;
    *time = *modified;
    return true;
}

Result<FirmwareImagePtr> loadFirmwareFile(const std::string& path, bool keepFileOpen)
{
    std::unique_ptr<char, FreeDeleter> pathCopy(copyText(path.c_str()));
    if (!pathCopy)
        return firmwareOutOfMemory();
    // The file's contents refuse with Invalid; a file that cannot be read
    // with NotFound or Io, so that a caller can tell the two apart.
    const auto invalid = [](const char* text) { return Error(ErrorKind::Invalid, text); };
    const auto ioError = [] { return Error(ErrorKind::Io, "I/O error"); };

    FileHandle file;
    switch (platform::openRegularFileForReading(path.c_str(), file)) {
    case OpenResult::Opened:
        break;
    case OpenResult::Failed:
        return Error(ErrorKind::NotFound, "Failed to open file");
    case OpenResult::NotRegularFile:
        return invalid(kNotFirmwareText);
    }

    // Taken before the first byte is read and again after the last.
    const std::optional<platform::FileState> before = platform::fileState(file.get());
    const int64_t size = platform::sizeFromEnd(file.get());
    if (size < 0)
        return ioError();
    if (size < kFirmwareHeaderLength || size > kFirmwareFileSizeMax)
        return invalid(kNotFirmwareText);

    DataBuffer data(static_cast<uint8_t*>(std::malloc(size_t(size))));
    if (!data)
        return firmwareOutOfMemory();

    if (std::fseek(file.get(), 0, SEEK_SET) != 0
        || std::fread(data.get(), 1, size_t(size), file.get()) != size_t(size))
        return ioError();
    // A byte past the measured size means the file grew while it was read.
    uint8_t extra;
    if (std::fread(&extra, 1, 1, file.get()) != 0 || std::ferror(file.get()))
        return ioError();
    // A file rewritten while it was read would give a mixture of two files:
    // it is read a second time, and its size and times must not have moved.
    // (The times alone may be too coarse to tell writes apart that follow
    // each other closely; the second read catches those that changed bytes.)
    if (!readUnchanged(file.get(), data.get(), size_t(size), before))
        return Error(ErrorKind::Busy, kChangedWhileReadText);
    // A file written to just now may be in the middle of being written, in
    // a pause between two pieces: it must then stay as read for a while.
    if (before && platform::fileClockNow() - before->modified < kQuietNanoseconds) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(kQuietNanoseconds));
        if (!readUnchanged(file.get(), data.get(), size_t(size), before))
            return Error(ErrorKind::Busy, kChangedWhileReadText);
    }

    Result<FirmwareImagePtr> checked = checkFirmwareBytes(std::move(data), size_t(size));
    if (!checked)
        return checked;
    FirmwareImagePtr image = std::move(*checked);

    std::free(image->path);
    image->path = pathCopy.release();
    // From the open file, which is the file just read even if the path has
    // moved since; the path as a fallback; 0 when neither tells.
    if (const std::optional<int64_t> modified = platform::modificationTime(file.get()))
        image->modificationTime = *modified;
    else if (!readFileModificationTime(path.c_str(), &image->modificationTime))
        image->modificationTime = 0;
    if (keepFileOpen) {
        std::rewind(file.get());
        image->file = file.release();
    }
    return image;
}

FirmwareImage* loadFirmwareImage(const char* path, char* errorText, size_t errorTextSize, bool keepFileOpen)
{
    if (path == nullptr)
        return nullptr;
    Result<FirmwareImagePtr> loaded = loadFirmwareFile(path, keepFileOpen);
    if (!loaded) {
        writeFirmwareErrorText(errorText, errorTextSize, loaded.error().text().c_str());
        return nullptr;
    }
    return loaded->release();
}

} // namespace tarv
