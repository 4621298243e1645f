// Loading a firmware file from disk: open, size, read, then the checks on
// the bytes; the file's modification time for the "file changed" test.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

#include "firmware/firmware_image.h"
#include "firmware/firmware_image_internal.h"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tarv {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

enum class OpenResult { Opened, Failed, NotRegularFile };

#ifdef _WIN32
using FileStatus = struct _stat64;
int statusOfOpenFile(std::FILE* file, FileStatus* status) { return _fstat64(_fileno(file), status); }
int statusOfPath(const char* path, FileStatus* status) { return _stat64(path, status); }
bool isDirectory(const FileStatus& status) { return (status.st_mode & _S_IFMT) == _S_IFDIR; }
bool isRegularFile(const FileStatus& status) { return (status.st_mode & _S_IFMT) == _S_IFREG; }

OpenResult openForReading(const char* path, FileHandle& file)
{
    file.reset(std::fopen(path, "rb"));
    if (!file)
        return OpenResult::Failed;
    FileStatus status;
    if (statusOfOpenFile(file.get(), &status) != 0 || isDirectory(status))
        return OpenResult::Failed;
    return isRegularFile(status) ? OpenResult::Opened : OpenResult::NotRegularFile;
}
#else
using FileStatus = struct stat;
int statusOfOpenFile(std::FILE* file, FileStatus* status) { return fstat(fileno(file), status); }
int statusOfPath(const char* path, FileStatus* status) { return stat(path, status); }

OpenResult openForReading(const char* path, FileHandle& file)
{
    // Non-blocking open: a FIFO or a terminal must not stall the loader
    // before it can tell that this is no firmware file.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return OpenResult::Failed;
    struct stat status;
    if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        close(fd);
        return OpenResult::Failed;
    }
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        return OpenResult::NotRegularFile;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.reset(fdopen(fd, "rb"));
    if (!file) {
        close(fd);
        return OpenResult::Failed;
    }
    return OpenResult::Opened;
}
#endif

// Seeks to the end and returns the position: the file's size, or -1. 64-bit
// on both targets, so that a file of several GiB is reported as too large
// rather than as a size that cannot be told.
int64_t sizeFromEnd(std::FILE* file)
{
#ifdef _WIN32
    if (_fseeki64(file, 0, SEEK_END) != 0)
        return -1;
    return _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0)
        return -1;
    return int64_t(ftello(file));
#endif
}

char* copyText(const char* text)
{
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}

} // namespace

bool readFileModificationTime(const char* path, int64_t* time)
{
    FileStatus status;
    if (path == nullptr || time == nullptr || statusOfPath(path, &status) != 0)
        return false;
    *time = int64_t(status.st_mtime);
    return true;
}

FirmwareImage* loadFirmwareImage(const char* path, char* errorText, size_t errorTextSize, bool keepFileOpen)
{
    if (path == nullptr)
        return nullptr;
    std::unique_ptr<char, FreeDeleter> pathCopy(copyText(path));
    if (!pathCopy)
        return nullptr;
    const auto fail = [&](const char* text) -> FirmwareImage* {
        writeFirmwareErrorText(errorText, errorTextSize, text);
        return nullptr;
    };

    FileHandle file;
    switch (openForReading(path, file)) {
    case OpenResult::Opened:
        break;
    case OpenResult::Failed:
        return fail("Failed to open file");
    case OpenResult::NotRegularFile:
        return fail("Not a firmware file");
    }

    const int64_t size = sizeFromEnd(file.get());
    if (size < 0)
        return fail("I/O error");
    if (size < kFirmwareHeaderLength || size > kFirmwareFileSizeMax)
        return fail("Not a firmware file");

    DataBuffer data(static_cast<uint8_t*>(std::malloc(size_t(size))));
    if (!data)
        return fail("Out of memory");

    if (std::fseek(file.get(), 0, SEEK_SET) != 0
        || std::fread(data.get(), 1, size_t(size), file.get()) != size_t(size))
        return fail("I/O error");
    // A byte past the measured size means the file grew while it was read.
    uint8_t extra;
    if (std::fread(&extra, 1, 1, file.get()) != 0 || std::ferror(file.get()))
        return fail("I/O error");

    FirmwareImagePtr image = checkFirmwareBytes(std::move(data), size_t(size), errorText, errorTextSize);
    if (!image)
        return nullptr;

    std::free(image->path);
    image->path = pathCopy.release();
    // From the open file, which is the file just read even if the path has
    // moved since; the path as a fallback; 0 when neither tells.
    FileStatus status;
    if (statusOfOpenFile(file.get(), &status) == 0)
        image->modificationTime = int64_t(status.st_mtime);
    else if (!readFileModificationTime(path, &image->modificationTime))
        image->modificationTime = 0;
    if (keepFileOpen) {
        std::rewind(file.get());
        image->file = file.release();
    }
    return image.release();
}

} // namespace tarv
