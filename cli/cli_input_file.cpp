#include "cli/cli_input_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace tarv::cli {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

std::string unreadableReason(const std::string& path)
{
    // A directory opens on some systems and fails with "Permission denied" on
    // others: asked first, so that both say the same.
    std::error_code ignored;
    if (std::filesystem::is_directory(std::filesystem::path(path), ignored))
        return path + ": is a directory";
    errno = 0;
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (file)
        return "";
    const int error = errno;
    return path + ": " + (error ? std::strerror(error) : "cannot be opened");
}

} // namespace tarv::cli
