#include "cli/file_output.h"

#include <filesystem>
#include <system_error>

namespace tarv::cli {

void InputFiles::add(const std::string& path)
{
    if (const std::optional<platform::FileIdentity> identity = platform::fileIdentity(path))
        files_.emplace_back(*identity, path);
}

std::optional<std::string> InputFiles::refusalFor(const std::string& output) const
{
    if (files_.empty())
        return std::nullopt;
    const std::optional<platform::FileIdentity> identity = platform::fileIdentity(output);
    if (!identity)
        return std::nullopt;
    return refusalFor(output, *identity);
}

std::optional<std::string> InputFiles::refusalFor(const std::string& output,
                                                  const platform::FileIdentity& identity) const
{
    for (const auto& [input, name] : files_) {
        if (input == identity)
            return "refusing to write " + output + ": it is the file " + name + " that this run reads";
    }
    return std::nullopt;
}

bool canWriteWholeFile(const std::string& path, const InputFiles& inputs, std::string& error)
{
    if (std::optional<std::string> refusal = inputs.refusalFor(path)) {
        error = *refusal;
        return false;
    }
    std::error_code ignored;
    if (std::filesystem::is_directory(std::filesystem::path(path), ignored)) {
        error = "cannot write " + path + ": is a directory";
        return false;
    }
    std::string probe;
    std::string reason;
    if (!platform::createUniqueFileBeside(path, probe, reason)) {
        error = "cannot write " + path + ": " + reason;
        return false;
    }
    platform::removeFile(probe);
    return true;
}

bool writeWholeFile(const std::string& path, const uint8_t* bytes, size_t size, const InputFiles& inputs,
                    std::string& error)
{
    if (std::optional<std::string> refusal = inputs.refusalFor(path)) {
        error = *refusal;
        return false;
    }
    std::string temporary;
    std::string reason;
    bool written = false;
    {
        std::unique_ptr<platform::WritableFile> file = platform::createUniqueFileBeside(path, temporary, reason);
        if (!file) {
            error = "cannot write " + path + ": " + reason;
            return false;
        }
        written = file->write(bytes, size, reason) && file->sync(reason);
    }
    // The input check once more, right before the name changes hands.
    if (written) {
        if (std::optional<std::string> refusal = inputs.refusalFor(path)) {
            platform::removeFile(temporary);
            error = *refusal;
            return false;
        }
        written = platform::replaceFile(temporary, path, reason);
    }
    if (!written) {
        platform::removeFile(temporary);
        error = "cannot write " + path + ": " + reason;
        return false;
    }
    return true;
}

std::unique_ptr<platform::WritableFile> openLiveOutput(const std::string& path, LiveStart start,
                                                       const InputFiles& inputs, std::string& error,
                                                       bool& refused)
{
    refused = false;
    // Checked before opening, so that an input is not even created or touched,
    // and again on the open file, whose identity no rename can change.
    std::optional<std::string> refusal = inputs.refusalFor(path);
    std::string reason;
    std::unique_ptr<platform::WritableFile> file;
    if (!refusal) {
        file = platform::openForAppending(path, reason);
        if (!file) {
            error = "cannot write " + path + ": " + reason;
            return nullptr;
        }
        refusal = inputs.refusalFor(path, file->identity());
    }
    if (refusal) {
        refused = true;
        error = *refusal;
        return nullptr;
    }
    if (start == LiveStart::Empty && !file->truncate(reason)) {
        error = "cannot write " + path + ": " + reason;
        return nullptr;
    }
    return file;
}

} // namespace tarv::cli
