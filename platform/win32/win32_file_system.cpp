// The file seam on Windows: identities from the volume serial number and file
// index of an open handle, exclusive creation with CREATE_NEW, links refused
// by opening the reparse point itself, MoveFileEx for the replacement.
#include "platform/file_system.h"

#include <windows.h>

#include "platform/unique_file_name.h"

namespace tarv::platform {
namespace {

std::string systemMessage(DWORD code)
{
    char text[256] = "";
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "system error " + std::to_string(code) : message;
}

// The system's reason for code, with a kind the caller can act on.
Error systemError(DWORD code)
{
    const ErrorKind kind = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ErrorKind::NotFound
                           : code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT ? ErrorKind::NoPermission
                           : code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ? ErrorKind::Busy
                                                                                             : ErrorKind::Io;
    return Error(kind, systemMessage(code));
}

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info)
{
    return FileIdentity{uint64_t(info.dwVolumeSerialNumber),
                        (uint64_t(info.nFileIndexHigh) << 32) | uint64_t(info.nFileIndexLow)};
}

class Win32WritableFile final : public WritableFile {
public:
    Win32WritableFile(HANDLE handle, FileIdentity identity) : handle_(handle), identity_(identity) {}
    ~Win32WritableFile() override { CloseHandle(handle_); }
    Win32WritableFile(const Win32WritableFile&) = delete;
    Win32WritableFile& operator=(const Win32WritableFile&) = delete;

    FileIdentity identity() const override { return identity_; }

    Result<void> write(const void* bytes, size_t size) override
    {
        const char* next = static_cast<const char*>(bytes);
        while (size > 0) {
            const DWORD chunk = size > 0x40000000u ? 0x40000000u : DWORD(size);
            DWORD written = 0;
            // Always at the end, as other writers may have added lines.
            OVERLAPPED atEnd{};
            atEnd.Offset = 0xFFFFFFFFu;
            atEnd.OffsetHigh = 0xFFFFFFFFu;
            if (!WriteFile(handle_, next, chunk, &written, &atEnd))
                return systemError(GetLastError());
            if (written == 0)
                return Error(ErrorKind::Io, "nothing was written");
            next += written;
            size -= written;
        }
        return {};
    }

    Result<void> truncate() override
    {
        // A device or a pipe holds nothing to empty.
        if (GetFileType(handle_) != FILE_TYPE_DISK)
            return {};
        LARGE_INTEGER start{};
        if (SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN) && SetEndOfFile(handle_))
            return {};
        return systemError(GetLastError());
    }

    Result<void> sync() override
    {
        if (FlushFileBuffers(handle_) || GetFileType(handle_) != FILE_TYPE_DISK)
            return {};
        return systemError(GetLastError());
    }

private:
    const HANDLE handle_;
    const FileIdentity identity_;
};

// Takes the handle; a reparse point (a link) is refused and closed.
Result<std::unique_ptr<WritableFile>> adopt(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
        // Devices (NUL, CON) have no file information: there is no file to confuse them with.
        if (GetFileType(handle) != FILE_TYPE_DISK)
            return std::unique_ptr<WritableFile>(std::make_unique<Win32WritableFile>(handle, FileIdentity{}));
        const DWORD code = GetLastError();
        CloseHandle(handle);
        return systemError(code);
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        CloseHandle(handle);
        return Error(ErrorKind::NoPermission, kSymbolicLinkText);
    }
    return std::unique_ptr<WritableFile>(std::make_unique<Win32WritableFile>(handle, identityOf(info)));
}

std::string directoryPrefixOf(const std::string& path)
{
    const size_t separator = path.find_last_of("/\\:");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

} // namespace

std::optional<FileIdentity> fileIdentity(const std::string& path)
{
    const HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!known)
        return std::nullopt;
    return identityOf(info);
}

Result<CreatedFile> createUniqueFileBeside(const std::string& beside)
{
    const std::string directory = directoryPrefixOf(beside);
    for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
        const std::string candidate = directory + uniqueFileName();
        const HANDLE handle = CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            Result<std::unique_ptr<WritableFile>> file = adopt(handle);
            if (!file)
                return std::move(file).error();
            return CreatedFile{std::move(file).value(), candidate};
        }
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
            return systemError(code);
    }
    return Error(ErrorKind::Busy, kNoTemporaryNameText);
}

Result<void> probeFileName(const std::string& path)
{
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return {};
    // Removed by the system when closed, even if this process ends first.
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return systemError(GetLastError());
    CloseHandle(handle);
    return {};
}

Result<std::unique_ptr<WritableFile>> openForAppending(const std::string& path)
{
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return systemError(GetLastError());
    // A pipe, a console or another device is no file to append a record to.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return Error(ErrorKind::Invalid, kNotRegularFileText);
    }
    return adopt(handle);
}

Result<void> replaceFile(const std::string& from, const std::string& to)
{
    // A file that is open elsewhere for a moment (another writer replacing
    // it, a virus scanner, the indexer) cannot be replaced until it is closed.
    constexpr int kTries = 50;
    constexpr DWORD kPauseMs = 20;
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        const DWORD code = GetLastError();
        if (attempt == kTries || (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION))
            return systemError(code);
        Sleep(kPauseMs);
    }
}

bool removeFile(const std::string& path)
{
    return DeleteFileA(path.c_str()) != 0;
}

} // namespace tarv::platform
