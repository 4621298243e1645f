/*
 * Opens files for reading only when they are regular files, and reports their size, times and the
 * wall clock in forms the readers compare. Times from fileState and fileClockNow are nanoseconds
 * since the epoch. The modificationTime overloads give whole seconds.
 */
#include "platform/file_reading.h"

#include <fcntl.h>
#include <time.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace tarv::platform {

OpenResult openRegularFileForReading(const char* path, FileHandle& file)
{
    // Non-blocking open: a FIFO or a terminal must not stall the reader
    // before it can tell that this is no regular file.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return OpenResult::Failed;
    struct stat status;
    // A directory, or a descriptor that cannot be examined, is a plain failure; NotRegularFile is
    // kept for FIFOs, devices, sockets and the like.
    if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        close(fd);
        return OpenResult::Failed;
    }
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        return OpenResult::NotRegularFile;
    }
    // Clears the non-blocking flag so that reads through the stream behave as ordinary blocking
    // reads.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.reset(fdopen(fd, "rb"));
    // The stream did not take ownership of the descriptor, so it is closed here.
    if (!file) {
        close(fd);
        return OpenResult::Failed;
    }
    return OpenResult::Opened;
}

int64_t sizeFromEnd(std::FILE* file)
{
    // Leaves the stream positioned at the end; the caller must seek back before reading.
    if (fseeko(file, 0, SEEK_END) != 0)
        return -1;
    return int64_t(ftello(file));
}

std::optional<FileState> fileState(std::FILE* file)
{
    struct stat status;
    if (fstat(fileno(file), &status) != 0)
        return std::nullopt;
    // Seconds and nanoseconds become one nanosecond count, e.g. 2 s and 5 ns give 2000000005.
    return FileState{int64_t(status.st_size),
                     int64_t(status.st_mtim.tv_sec) * 1000000000 + int64_t(status.st_mtim.tv_nsec),
                     int64_t(status.st_ctim.tv_sec) * 1000000000 + int64_t(status.st_ctim.tv_nsec)};
}

int64_t fileClockNow()
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000000 + int64_t(now.tv_nsec);
}

std::optional<int64_t> modificationTime(std::FILE* file)
{
    struct stat status;
    if (fstat(fileno(file), &status) != 0)
        return std::nullopt;
    // Whole seconds only, unlike the nanoseconds of fileState.
    return int64_t(status.st_mtime);
}

std::optional<int64_t> modificationTime(const char* path)
{
    struct stat status;
    if (stat(path, &status) != 0)
        return std::nullopt;
    return int64_t(status.st_mtime);
}

} // namespace tarv::platform
