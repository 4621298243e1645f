// Reading a file that a user named: open it only when it is a regular file
// (a FIFO or a device must neither block nor be read as data), tell its size
// in 64 bits, and read its modification time. The firmware loader is written
// against this seam; posix/ and win32/ each hold one backend.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

namespace tarv::platform {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

enum class OpenResult { Opened, Failed, NotRegularFile };

// Opens path for reading in binary mode. A directory or a file that cannot be
// opened is Failed; anything else that is no regular file is NotRegularFile
// and is never read from. file is set only when Opened.
OpenResult openRegularFileForReading(const char* path, FileHandle& file);

// Seeks to the end and returns the position: the file's size, or -1. 64-bit
// on every target, so that a file of several GiB is reported as too large
// rather than as a size that cannot be told.
int64_t sizeFromEnd(std::FILE* file);

// What changes when a file is written to: its size and the finest times
// the system keeps of its last write and its last change. Two equal states
// taken before and after a read, with the same bytes read twice, mean that
// nothing wrote to the file while it was read.
struct FileState {
    int64_t size = 0;
    int64_t modified = 0;   // nanoseconds since 1970, as fine as the system keeps them
    int64_t changed = 0;
    friend bool operator==(const FileState&, const FileState&) = default;
};
std::optional<FileState> fileState(std::FILE* file);

// Now, on the clock of the times of FileState.
int64_t fileClockNow();

// Seconds since 1970 of the last change of the open file, or of the file
// that path names; none when the system cannot tell.
std::optional<int64_t> modificationTime(std::FILE* file);
std::optional<int64_t> modificationTime(const char* path);

} // namespace tarv::platform
