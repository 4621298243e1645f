// Why a file the run reads cannot be opened, in the system's words, so that
// an error can say what and where before the loader's own text.
#pragma once

#include <string>

namespace tarv::cli {

// "PATH: No such file or directory", "PATH: is a directory", "PATH:
// Permission denied", "PATH: is not a regular file" (a FIFO or a device,
// told without waiting on it), ...; empty when the file opens for reading.
std::string unreadableReason(const std::string& path);

} // namespace tarv::cli
