// The backup of tarvfw backup and tarvfw upload --backup: the memories the
// upload operation read, written to a file as a firmware file (through a
// temporary and a rename, so there is a whole file or none).
#pragma once

#include <optional>
#include <string>

#include "cli/cli_upload_flow.h"
#include "cli/file_output.h"
#include "operations/tarv_firmware_upload.h"

namespace tarv::cli {

class BackupWriter final : public TarvFirmwareUpload::BackupIf {
public:
    // Warnings go to events as log lines. The file is never written over one
    // of inputs.
    BackupWriter(std::string path, UploadFlowEvents& events, InputFiles inputs = InputFiles())
        : path_(std::move(path)), events_(events), inputs_(std::move(inputs))
    {
    }

    // Runs on the upload's worker thread; the upload goes on only when the
    // whole file was written.
    const char* backupRead(const TarvFirmwareUpload::ControllerMemories& memories) override;

    const std::string& path() const { return path_; }
    bool written() const { return written_; }
    // The memories were read but the file was refused or could not be
    // written: the upload stopped there, before its first write.
    bool failed() const { return !failure_.empty(); }
    uint64_t fileSize() const { return fileSize_; }
    // Whether the checksum word on the controller matched its firmware; none
    // before the memories were read.
    std::optional<bool> storedChecksumMatched() const { return storedChecksumMatched_; }

private:
    const std::string path_;
    UploadFlowEvents& events_;
    const InputFiles inputs_;
    std::string failure_;
    bool written_ = false;
    uint64_t fileSize_ = 0;
    std::optional<bool> storedChecksumMatched_;
};

} // namespace tarv::cli
