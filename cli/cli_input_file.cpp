#include "cli/cli_input_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/file_output.h"
#include "platform/file_reading.h"
#include "update/update_texts.h"

namespace tarv::cli {

Result<void> checkInputReadable(const std::string& path)
{
    // A directory opens on some systems and fails with "Permission denied" on
    // others: asked first, so that both say the same.
    std::error_code ignored;
    if (std::filesystem::is_directory(std::filesystem::path(path), ignored))
        return Error(ErrorKind::Invalid, path + ": is a directory");
    // The loader's own open: a FIFO or a device is told at once, never
    // waited on.
    errno = 0;
    platform::FileHandle file;
    switch (platform::openRegularFileForReading(path.c_str(), file)) {
    case platform::OpenResult::Opened:
        return {};
    case platform::OpenResult::NotRegularFile:
        return Error(ErrorKind::Invalid, path + ": " + kNotRegularFileWords);
    case platform::OpenResult::Failed:
        break;
    }
    const int error = errno;
    const ErrorKind kind = error == ENOENT || error == ENOTDIR ? ErrorKind::NotFound
                           : error == EACCES || error == EPERM ? ErrorKind::NoPermission
                                                               : ErrorKind::Io;
    return Error(kind, path + ": " + (error ? std::strerror(error) : "cannot be opened"));
}

Result<FirmwareImagePtr> loadFirmwareInput(const std::string& path)
{
    if (Result<void> readable = checkInputReadable(path); !readable)
        return std::move(readable).error().withContext(update::kLoadFailedText);
    Result<FirmwareImagePtr> loaded = loadFirmwareFile(path, false);
    if (!loaded)
        return Error(loaded.error().kind(), update::kLoadFailedText + loaded.error().text());
    return loaded;
}

} // namespace tarv::cli
