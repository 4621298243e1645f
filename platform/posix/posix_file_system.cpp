// The file seam on POSIX: identities from stat, exclusive creation and
// appending with O_EXCL and O_NOFOLLOW, rename for the replacement.
#include "platform/file_system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_file_name.h"

namespace tarv::platform {
namespace {

// The system's reason for errno code, with a kind the caller can act on.
Error systemError(int code)
{
    // Maps errno to a kind the caller can act on: a missing file or a missing directory on the
    // path is NotFound, e.g. ENOTDIR for "a/b" where a is a file; codes not listed here fall to
    // Io.
    const ErrorKind kind = code == ENOENT || code == ENOTDIR                 ? ErrorKind::NotFound
                           : code == EACCES || code == EPERM || code == EROFS ? ErrorKind::NoPermission
                           : code == EBUSY || code == ETXTBSY                 ? ErrorKind::Busy
                                                                              : ErrorKind::Io;
    return Error(kind, std::strerror(code));
}

FileIdentity identityOf(const struct stat& status)
{
    return FileIdentity{uint64_t(status.st_dev), uint64_t(status.st_ino)};
}

// Owns an open descriptor for writing and closes it when destroyed; its identity is taken once,
// when the file is adopted.
class PosixWritableFile final : public WritableFile {
public:
    PosixWritableFile(int descriptor, FileIdentity identity) : descriptor_(descriptor), identity_(identity) {}
    ~PosixWritableFile() override { ::close(descriptor_); }
    PosixWritableFile(const PosixWritableFile&) = delete;
    PosixWritableFile& operator=(const PosixWritableFile&) = delete;

    FileIdentity identity() const override { return identity_; }

    // Loops because write may take fewer bytes than asked; each pass advances past what was taken.
    Result<void> write(const void* bytes, size_t size) override
    {
        const char* next = static_cast<const char*>(bytes);
        while (size > 0) {
            const ssize_t written = ::write(descriptor_, next, size);
            // Interrupted before anything was written, so the same bytes are tried again.
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return systemError(errno);
            // A write that takes nothing would keep this loop from ever ending, so it is reported
            // as an error.
            if (written == 0)
                return Error(ErrorKind::Io, "nothing was written");
            next += written;
            size -= size_t(written);
        }
        return {};
    }

    Result<void> truncate() override
    {
        // A device or a pipe holds nothing to empty.
        struct stat status {};
        // When fstat fails, ftruncate is still tried and its error is reported.
        if (::fstat(descriptor_, &status) == 0 && !S_ISREG(status.st_mode))
            return {};
        if (::ftruncate(descriptor_, 0) == 0)
            return {};
        return systemError(errno);
    }

    Result<void> sync() override
    {
        // A device or a pipe has nothing to make durable.
        if (::fsync(descriptor_) == 0 || errno == EINVAL || errno == EROFS)
            return {};
        return systemError(errno);
    }

private:
    const int descriptor_;
    const FileIdentity identity_;
};

// Takes ownership of the descriptor: on failure it is closed here and the caller must not close it
// again.
Result<std::unique_ptr<WritableFile>> adopt(int descriptor)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        // errno is saved first because close may change it.
        const int code = errno;
        ::close(descriptor);
        return systemError(code);
    }
    return std::unique_ptr<WritableFile>(std::make_unique<PosixWritableFile>(descriptor, identityOf(status)));
}

std::string directoryPrefixOf(const std::string& path)
{
    // Keeps the text up to and including the last slash, e.g. "logs/run.txt" gives "logs/"; a name
    // without a slash gives "", so the temporary file goes in the current directory.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

std::optional<FileIdentity> fileIdentity(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return identityOf(status);
}

Result<CreatedFile> createUniqueFileBeside(const std::string& beside)
{
    const std::string directory = directoryPrefixOf(beside);
    // Only a name that is already taken (EEXIST) leads to another try; any other failure ends the
    // search at once. After kUniqueNameAttempts collisions the result is Busy.
    for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
        const std::string candidate = directory + uniqueFileName();
        const int descriptor =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            Result<std::unique_ptr<WritableFile>> file = adopt(descriptor);
            if (!file)
                return std::move(file).error();
            return CreatedFile{std::move(file).value(), candidate};
        }
        if (errno != EEXIST)
            return systemError(errno);
    }
    return Error(ErrorKind::Busy, kNoTemporaryNameText);
}

Result<void> probeFileName(const std::string& path)
{
    struct stat status {};
    // Anything already under the name, even a symbolic link, means the name is usable as a path,
    // so nothing is created.
    if (::lstat(path.c_str(), &status) == 0)
        return {};
    // Otherwise checks whether a file could be created there by creating one exclusively and
    // removing it again.
    const int descriptor =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (descriptor < 0)
        return systemError(errno);
    ::close(descriptor);
    ::unlink(path.c_str());
    return {};
}

Result<std::unique_ptr<WritableFile>> openForAppending(const std::string& path)
{
    // Non-blocking, so that a FIFO cannot hold the open until a reader
    // comes (without one it fails with ENXIO at once); anything but a
    // regular file is then refused.
    const int descriptor =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    // O_NOFOLLOW gives ELOOP when the last part of the path is a symbolic link.
    if (descriptor < 0 && errno == ELOOP)
        return Error(ErrorKind::NoPermission, kSymbolicLinkText);
    if (descriptor < 0 && errno == ENXIO)
        return Error(ErrorKind::Invalid, kNotRegularFileText);
    if (descriptor < 0)
        return systemError(errno);
    struct stat status {};
    // When fstat fails, the file is kept here and adopt reports the fstat error.
    if (::fstat(descriptor, &status) == 0 && !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return Error(ErrorKind::Invalid, kNotRegularFileText);
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    // The non-blocking flag was cleared just above, so later writes block as for any regular file.
    return adopt(descriptor);
}

Result<void> replaceFile(const std::string& from, const std::string& to)
{
    // Replaces any file already at the destination; on one file system, rename does this in a
    // single step.
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return {};
    return systemError(errno);
}

bool removeFile(const std::string& path)
{
    // The reason for a failure is dropped; only success is reported.
    return ::unlink(path.c_str()) == 0;
}

} // namespace tarv::platform
