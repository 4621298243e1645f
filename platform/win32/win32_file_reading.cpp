/*
 * Opens files for binary reading through the C runtime and reports their sizes and times. Only a
 * path that names a regular file hands back an open stream. fileState and fileClockNow give
 * nanoseconds since 1970, converted from the system's file times, while both modificationTime
 * overloads give whole seconds from the runtime's stat.
 */
#include "platform/file_reading.h"

#include <io.h>
#include <windows.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <utility>

namespace tarv::platform {
namespace {

using FileStatus = struct _stat64;

bool isDirectory(const FileStatus& status) { return (status.st_mode & _S_IFMT) == _S_IFDIR; }
bool isRegularFile(const FileStatus& status) { return (status.st_mode & _S_IFMT) == _S_IFREG; }

// A file time (100 ns steps since 1601) as nanoseconds since 1970.
int64_t nanosecondsSince1970(int64_t fileTime)
{
    constexpr int64_t kStepsFrom1601To1970 = 116444736000000000;
    // E.g. a file time 10,000,000 steps past kStepsFrom1601To1970 gives 1,000,000,000 ns, one
    // second after the start of 1970.
    return (fileTime - kStepsFrom1601To1970) * 100;
}

} // namespace

OpenResult openRegularFileForReading(const char* path, FileHandle& file)
{
    FileHandle opened(std::fopen(path, "rb"));
    if (!opened)
        return OpenResult::Failed;
    FileStatus status;
    // A directory, or a stream whose status cannot be read, counts as Failed; other files that are
    // not regular, such as devices, give NotRegularFile below.
    if (_fstat64(_fileno(opened.get()), &status) != 0 || isDirectory(status))
        return OpenResult::Failed;
    if (!isRegularFile(status))
        return OpenResult::NotRegularFile;
    // file is written only when the stream is kept, on success.
    file = std::move(opened);
    return OpenResult::Opened;
}

// Leaves the position at the end of the file; -1 when seeking fails.
int64_t sizeFromEnd(std::FILE* file)
{
    if (_fseeki64(file, 0, SEEK_END) != 0)
        return -1;
    return _ftelli64(file);
}

std::optional<FileState> fileState(std::FILE* file)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    FILE_BASIC_INFO times{};
    LARGE_INTEGER size{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times) ||
        !GetFileSizeEx(handle, &size))
        return std::nullopt;
    // Size, last write time and last change time, the two times in nanoseconds since 1970.
    return FileState{int64_t(size.QuadPart), nanosecondsSince1970(times.LastWriteTime.QuadPart),
                     nanosecondsSince1970(times.ChangeTime.QuadPart)};
}

int64_t fileClockNow()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return nanosecondsSince1970(int64_t(uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime));
}

std::optional<int64_t> modificationTime(std::FILE* file)
{
    FileStatus status;
    if (_fstat64(_fileno(file), &status) != 0)
        return std::nullopt;
    return int64_t(status.st_mtime);
}

std::optional<int64_t> modificationTime(const char* path)
{
    FileStatus status;
    if (_stat64(path, &status) != 0)
        return std::nullopt;
    return int64_t(status.st_mtime);
}

} // namespace tarv::platform
