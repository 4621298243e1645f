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

FileIdentity identityOf(const struct stat& status)
{
    return FileIdentity{uint64_t(status.st_dev), uint64_t(status.st_ino)};
}

class PosixWritableFile final : public WritableFile {
public:
    PosixWritableFile(int descriptor, FileIdentity identity) : descriptor_(descriptor), identity_(identity) {}
    ~PosixWritableFile() override { ::close(descriptor_); }
    PosixWritableFile(const PosixWritableFile&) = delete;
    PosixWritableFile& operator=(const PosixWritableFile&) = delete;

    FileIdentity identity() const override { return identity_; }

    bool write(const void* bytes, size_t size, std::string& error) override
    {
        const char* next = static_cast<const char*>(bytes);
        while (size > 0) {
            const ssize_t written = ::write(descriptor_, next, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                error = written < 0 ? std::strerror(errno) : "nothing was written";
                return false;
            }
            next += written;
            size -= size_t(written);
        }
        return true;
    }

    bool truncate(std::string& error) override
    {
        // A device or a pipe holds nothing to empty.
        struct stat status {};
        if (::fstat(descriptor_, &status) == 0 && !S_ISREG(status.st_mode))
            return true;
        if (::ftruncate(descriptor_, 0) == 0)
            return true;
        error = std::strerror(errno);
        return false;
    }

    bool sync(std::string& error) override
    {
        // A device or a pipe has nothing to make durable.
        if (::fsync(descriptor_) == 0 || errno == EINVAL || errno == EROFS)
            return true;
        error = std::strerror(errno);
        return false;
    }

private:
    const int descriptor_;
    const FileIdentity identity_;
};

std::unique_ptr<WritableFile> adopt(int descriptor, std::string& error)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        error = std::strerror(errno);
        ::close(descriptor);
        return nullptr;
    }
    return std::make_unique<PosixWritableFile>(descriptor, identityOf(status));
}

std::string directoryPrefixOf(const std::string& path)
{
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

std::unique_ptr<WritableFile> createUniqueFileBeside(const std::string& beside, std::string& createdPath,
                                                     std::string& error)
{
    const std::string directory = directoryPrefixOf(beside);
    for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
        const std::string candidate = directory + uniqueFileName();
        const int descriptor =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            createdPath = candidate;
            return adopt(descriptor, error);
        }
        if (errno != EEXIST) {
            error = std::strerror(errno);
            return nullptr;
        }
    }
    error = "no free name for a temporary file";
    return nullptr;
}

std::unique_ptr<WritableFile> openForAppending(const std::string& path, std::string& error)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        error = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return nullptr;
    }
    return adopt(descriptor, error);
}

bool replaceFile(const std::string& from, const std::string& to, std::string& error)
{
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    error = std::strerror(errno);
    return false;
}

bool removeFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

} // namespace tarv::platform
