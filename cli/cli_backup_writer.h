// The backup of tarvfw backup and tarvfw upload --backup: the memories the
// upload operation read, written to a file as a firmware file (through a
// temporary and a rename, so there is a whole file or none). A file that
// exists is never written over by a controller that holds no whole firmware
// (a stopped upload's half-written chips would replace the only good copy),
// and by upload --backup only when asked.
#pragma once

#include <optional>
#include <string>

#include "cli/cli_output.h"
#include "cli/cli_upload_flow.h"
#include "cli/file_output.h"
#include "firmware/controller_contents.h"
#include "operations/controller_memories.h"
#include "operations/tarv_firmware_upload.h"

namespace tarv::cli {

class BackupWriter final : public TarvFirmwareUpload::BackupIf {
public:
    struct Options {
        // A file that exists at path may be written over (upload
        // --overwrite-backup; tarvfw backup always may). Never by a
        // controller that holds no whole firmware.
        bool replaceExisting = false;
        // An upload follows the backup: when a file that exists is kept,
        // the upload goes on without a backup instead of failing.
        bool uploadFollows = false;
    };

    // Warnings go to events as log lines. The file is never written over one
    // of inputs. Whether a file exists at path is noted here, before the
    // controller is touched.
    BackupWriter(std::string path, UploadFlowEvents& events, InputFiles inputs, Options options);
    BackupWriter(std::string path, UploadFlowEvents& events, InputFiles inputs = InputFiles())
        : BackupWriter(std::move(path), events, std::move(inputs), Options{true, false})
    {
    }

    // Runs on the upload's worker thread; the upload goes on only when the
    // whole file was written, or a file that existed was kept for an upload
    // that follows.
    Result<void> backupRead(const TarvFirmwareUpload::ControllerMemories& memories) override;

    // Before upload mode, for a file that exists, from a look at the chips
    // (contents: none when they could not be read): whether the backup is
    // taken (false: the upload goes on without it, the file kept and the
    // reason logged), or the refusal that ends the run with nothing written
    // (Invalid: the file is written over only when allowed).
    Result<bool> takeBeforeUpload(const Result<ControllerMemoriesRead>& look,
                                  const std::optional<ControllerContents>& contents);

    const std::string& path() const { return path_; }
    // tarvfw backup's JSON fields: file, written, fileBytes, storedChecksumMatches.
    void addJson(JsonObject& root) const;
    bool fileExisted() const { return existed_; }
    bool written() const { return written_; }
    // The memories were read but the file was refused or could not be
    // written: the upload stopped there, before its first write.
    bool failed() const { return failed_; }
    uint64_t fileSize() const { return fileSize_; }
    // Whether the checksum word on the controller matched its firmware; none
    // before the memories were read.
    std::optional<bool> storedChecksumMatched() const { return storedChecksumMatched_; }

private:
    // The existing file is kept and no backup is taken; says so.
    void keepExisting(const std::string& why);
    // The memories were read but no file written: noted for failed().
    Error failWith(Error error);

    const std::string path_;
    UploadFlowEvents& events_;
    const InputFiles inputs_;
    const Options options_;
    const bool existed_;
    bool failed_ = false;
    bool written_ = false;
    uint64_t fileSize_ = 0;
    std::optional<bool> storedChecksumMatched_;
};

// The start of a backup's success line; the file's path and "." follow.
inline constexpr const char* kBackupWrittenText = "Backup written to ";

// tarvfw backup's run: no chip written, both read whole into writer;
// completedText (kept by the caller) is its success.
UploadChoice backupChoice(BackupWriter& writer, const char* completedText, std::optional<std::string> device);

} // namespace tarv::cli
