#include "cli/cli_input_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file_reading.h"
#include "update/update_texts.h"

namespace tarv::cli {

std::string unreadableReason(const std::string& path)
{
    // A directory opens on some systems and fails with "Permission denied" on
    // others: asked first, so that both say the same.
    std::error_code ignored;
    if (std::filesystem::is_directory(std::filesystem::path(path), ignored))
        return path + ": is a directory";
    // The loader's own open: a FIFO or a device is told at once, never
    // waited on.
    errno = 0;
    platform::FileHandle file;
    switch (platform::openRegularFileForReading(path.c_str(), file)) {
    case platform::OpenResult::Opened:
        return "";
    case platform::OpenResult::NotRegularFile:
        return path + ": is not a regular file";
    case platform::OpenResult::Failed:
        break;
    }
    const int error = errno;
    return path + ": " + (error ? std::strerror(error) : "cannot be opened");
}

Result<FirmwareImagePtr> loadFirmwareInput(const std::string& path)
{
    if (const std::string why = unreadableReason(path); !why.empty())
        return Error(ErrorKind::Io, update::kLoadFailedText + why);
    Result<FirmwareImagePtr> loaded = loadFirmwareFile(path, false);
    if (!loaded)
        return Error(loaded.error().kind(), update::kLoadFailedText + loaded.error().text());
    return loaded;
}

} // namespace tarv::cli
