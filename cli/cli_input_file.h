// Why a file the run reads cannot be opened, in the system's words, so that
// an error can say what and where before the loader's own text.
#pragma once

#include <string>

#include "core/result.h"
#include "firmware/firmware_image.h"

namespace tarv::cli {

// Whether the file at path opens for reading; when not, an error whose text
// is "PATH: No such file or directory" (NotFound), "PATH: Permission denied"
// (NoPermission), "PATH: is a directory" or "PATH: is not a regular file"
// (Invalid: a FIFO or a device, told without waiting on it), or the
// system's reason for another failure (Io).
Result<void> checkInputReadable(const std::string& path);

// The firmware file at path, as the loader takes it (a backup file too); the
// failure's text is the one the user reads ("Failed to load firmware file:
// " and why), its kind the loader's.
Result<FirmwareImagePtr> loadFirmwareInput(const std::string& path);

} // namespace tarv::cli
