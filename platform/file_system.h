// The few file operations that must not go by name: which file a path is
// (two names, one file), creating a file that did not exist under a name
// nobody else uses, appending to a file without following a link, and
// putting a finished file in place of another in one step.
// Backends: posix/posix_file_system.cpp and win32/win32_file_system.cpp; the build
// picks the target's (platform/CMakeLists.txt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tarv::platform {

// What makes two names one file: device and inode number (POSIX), volume
// serial number and file index (Windows).
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The file that path names, links followed; none when there is no such file
// (or it cannot be asked about).
std::optional<FileIdentity> fileIdentity(const std::string& path);

// The reasons both backends give in their own words' place (after the
// caller's "cannot write PATH: ").
inline constexpr const char* kSymbolicLinkText = "it is a symbolic link";
inline constexpr const char* kNotRegularFileText = "it is not a regular file";
inline constexpr const char* kNoTemporaryNameText = "no free name for a temporary file";

// A file opened for writing by this process; closed when destroyed.
class WritableFile {
public:
    virtual ~WritableFile() = default;
    virtual FileIdentity identity() const = 0;
    // Writes every byte, in one call where the system allows; otherwise an
    // error whose text is the system's reason.
    virtual Result<void> write(const void* bytes, size_t size) = 0;
    // Empties the file (before the first write).
    virtual Result<void> truncate() = 0;
    // Makes what was written durable on the disk.
    virtual Result<void> sync() = 0;
};

// A file createUniqueFileBeside made, and its name.
struct CreatedFile {
    std::unique_ptr<WritableFile> file;
    std::string path;
};

// Creates a new, empty file with a name of its own (at most some 30 bytes,
// whatever the length of beside's name) in the directory of beside. Never
// opens an existing file nor a link. The errors of this seam carry the
// system's reason as their text and its kind (NotFound, NoPermission, Busy,
// Io; NoPermission also for a link, which is never followed).
Result<CreatedFile> createUniqueFileBeside(const std::string& beside);

// Whether the file system takes path as the name of a file: true at once
// when something has that name; otherwise a file of that name is created
// (exclusively, never over anything) and removed again. The system's
// reason when it is refused (a name too long, a character it does not
// allow, a folder that is not there). For checking an output's final name
// before work whose result would then have nowhere to go.
Result<void> probeFileName(const std::string& path);

// Opens path for appending, creating it when missing. A symbolic link (or
// other reparse point) is refused rather than followed; anything but a
// regular file (a FIFO, a device, a console) is refused without waiting for
// it (an Invalid error).
Result<std::unique_ptr<WritableFile>> openForAppending(const std::string& path);

// Puts the file from in place of to in one step: to, when it exists, is
// replaced (a link named to is replaced itself, not followed).
Result<void> replaceFile(const std::string& from, const std::string& to);

// Removes a file this process created; false when it could not.
bool removeFile(const std::string& path);

// Whether a file can be made in the folder of beside: one is made with
// createUniqueFileBeside and removed again; its error otherwise.
inline Result<void> probeFolderOf(const std::string& beside)
{
    Result<CreatedFile> probe = createUniqueFileBeside(beside);
    if (!probe)
        return std::move(probe).error();
    const std::string made = probe->path;
    probe->file.reset();
    removeFile(made);
    return {};
}

// Writes bytes to a file of its own beside path, makes them durable and puts
// that file in path's place, so that path holds either what it held or all
// of bytes, never a part. beforeReplace, when given, has the last word right
// before the rename; its error is returned as it is, the system's errors
// with context in front. The file made is removed on every failure.
inline Result<void> replaceWithWholeFile(const std::string& path, const void* bytes, size_t size,
                                         std::string_view context,
                                         const std::function<Result<void>()>& beforeReplace = {})
{
    Result<CreatedFile> created = createUniqueFileBeside(path);
    if (!created)
        return std::move(created).error().withContext(context);
    const std::string temporary = created->path;
    Result<void> written = created->file->write(bytes, size);
    if (written)
        written = created->file->sync();
    created->file.reset();
    if (written && beforeReplace) {
        if (Result<void> allowed = beforeReplace(); !allowed) {
            removeFile(temporary);
            return allowed;
        }
    }
    if (written)
        written = replaceFile(temporary, path);
    if (!written) {
        removeFile(temporary);
        return std::move(written).withContext(context);
    }
    return {};
}

} // namespace tarv::platform
