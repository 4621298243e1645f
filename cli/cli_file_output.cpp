#include "cli/file_output.h"

#include <filesystem>
#include <system_error>

namespace tarv::cli {

void InputFiles::add(const std::string& path)
{
    if (const std::optional<platform::FileIdentity> identity = platform::fileIdentity(path))
        files_.emplace_back(*identity, path);
}

Result<void> InputFiles::checkNotInput(const std::string& output) const
{
    if (files_.empty())
        return {};
    const std::optional<platform::FileIdentity> identity = platform::fileIdentity(output);
    if (!identity)
        return {};
    return checkNotInput(output, *identity);
}

Result<void> InputFiles::checkNotInput(const std::string& output, const platform::FileIdentity& identity) const
{
    for (const auto& [input, name] : files_) {
        if (input == identity)
            return Error(ErrorKind::Invalid,
                         "refusing to write " + output + ": it is the file " + name + " that this run reads");
    }
    return {};
}

namespace {

// A whole file only ever replaces a file (or a link, itself): renaming over a
// device node, a pipe or a socket would remove it from the file system.
Result<void> refuseAllButFiles(const std::string& path, const std::string& context)
{
    std::error_code ignored;
    const std::filesystem::path target(path);
    if (std::filesystem::is_directory(target, ignored))
        return Error(ErrorKind::Invalid, context + "is a directory");
    const std::filesystem::file_type type = std::filesystem::symlink_status(target, ignored).type();
    if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none &&
        type != std::filesystem::file_type::regular && type != std::filesystem::file_type::symlink)
        return Error(ErrorKind::Invalid, context + kNotRegularFileWords);
    return {};
}

} // namespace

Result<void> canWriteWholeFile(const std::string& path, const InputFiles& inputs)
{
    if (Result<void> notInput = inputs.checkNotInput(path); !notInput)
        return notInput;
    const std::string context = "cannot write " + path + ": ";
    if (Result<void> kind = refuseAllButFiles(path, context); !kind)
        return kind;
    if (Result<void> folder = platform::probeFolderOf(path); !folder)
        return std::move(folder).withContext(context);
    // The temporary's name is short; the final one may be more than the
    // file system takes (a name too long, a character it refuses).
    if (Result<void> named = platform::probeFileName(path); !named)
        return std::move(named).withContext(context);
    return {};
}

Result<void> writeWholeFile(const std::string& path, const uint8_t* bytes, size_t size, const InputFiles& inputs)
{
    if (Result<void> notInput = inputs.checkNotInput(path); !notInput)
        return notInput;
    const std::string context = "cannot write " + path + ": ";
    if (Result<void> kind = refuseAllButFiles(path, context); !kind)
        return kind;
    // The input check once more, right before the name changes hands.
    return platform::replaceWithWholeFile(path, bytes, size, context,
                                          [&]() -> Result<void> { return inputs.checkNotInput(path); });
}

Result<std::unique_ptr<platform::WritableFile>> openLiveOutput(const std::string& path, LiveStart start,
                                                               const InputFiles& inputs)
{
    // Checked before opening, so that an input is not even created or touched,
    // and again on the open file, whose identity no rename can change.
    if (Result<void> notInput = inputs.checkNotInput(path); !notInput)
        return std::move(notInput).error();
    const std::string context = "cannot write " + path + ": ";
    Result<std::unique_ptr<platform::WritableFile>> file = platform::openForAppending(path);
    if (!file)
        return std::move(file).withContext(context);
    if (Result<void> notInput = inputs.checkNotInput(path, (*file)->identity()); !notInput)
        return std::move(notInput).error();
    if (start == LiveStart::Empty) {
        if (Result<void> emptied = (*file)->truncate(); !emptied)
            return std::move(emptied).error().withContext(context);
    }
    return file;
}

} // namespace tarv::cli
