/*
 * Decides whether a backup file is written and writes it from the memories the upload read. The
 * constructor notes whether a file already exists at the path. For such a file, takeBeforeUpload
 * decides before upload mode whether a backup is taken. backupRead builds the firmware file, logs
 * a checksum mismatch and writes the file with writeWholeFile, never over one of the inputs.
 * written_, failed_, fileSize_ and storedChecksumMatched_ then feed addJson and the getters.
 * backupChoice sets up an upload that only reads, into the writer.
 */
#include "cli/cli_backup_writer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/log_model.h"
#include "cli/file_output.h"
#include "firmware/backup_file.h"
#include "update/update_plan.h"

namespace tarv::cli {

namespace {

bool fileExists(const std::string& path)
{
    std::error_code ignored;
    // symlink_status counts a dangling link as an existing file. An error leaves the type none or
    // not_found, and both count as no file.
    const std::filesystem::file_type type = std::filesystem::symlink_status(path, ignored).type();
    return type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
}

// Whether the file at path holds exactly bytes.
bool fileHolds(const std::string& path, const std::vector<uint8_t>& bytes)
{
    Result<FirmwareImagePtr> loaded = loadFirmwareFile(path, false);
    // A file that cannot be loaded is treated as holding other data.
    if (!loaded)
        return false;
    const FirmwareImage& image = *loaded.value();
    // The sizes are compared first, so std::equal never reads past image.data.
    return image.dataSize == bytes.size() && std::equal(bytes.begin(), bytes.end(), image.data);
}

} // namespace

BackupWriter::BackupWriter(std::string path, UploadFlowEvents& events, InputFiles inputs, Options options)
    : path_(std::move(path)), events_(events), inputs_(std::move(inputs)), options_(options),
      existed_(fileExists(path_))
{
}

void BackupWriter::keepExisting(const std::string& why)
{
    events_.logLine(LogLevel::Warning, why + ": no backup taken, " + path_ + " is kept as it was.");
}

Error BackupWriter::failWith(Error error)
{
    failed_ = true;
    return error;
}

Result<bool> BackupWriter::takeBeforeUpload(const Result<ControllerMemoriesRead>& look,
                                            const std::optional<ControllerContents>& contents)
{
    // With no file at the path, nothing can be lost, so the backup is always taken.
    if (!existed_)
        return true;
    const std::string another = " Name another file, or --overwrite-backup replaces it.";
    if (!contents) {
        // Without contents the file cannot be compared; the run goes on only when replacing is
        // allowed.
        if (!options_.replaceExisting)
            return Error(ErrorKind::Invalid,
                         path_ + " exists, and the controller's chips could not be read to compare it (" +
                             look.error().text() + "): nothing was written." + another);
        return true;
    }
    // Keeps the file even when replacing is allowed, because a controller without whole firmware
    // must not replace a good copy.
    if (!contents->whole) {
        keepExisting(update::notWholeText(contents->reason));
        return false;
    }
    const Result<BackupFile> backup = buildBackupFile(look->tusbSection, look->stm32);
    // When the backup cannot be built, the file counts as other data and falls through to the
    // replace check.
    if (backup && fileHolds(path_, backup->bytes)) {
        events_.logLine(LogLevel::Success, path_ + " already holds the controller's firmware: kept.");
        return false;
    }
    if (!options_.replaceExisting)
        return Error(ErrorKind::Invalid,
                     path_ + " exists and holds other data than the controller's firmware: nothing was written." +
                         another);
    return true;
}

Result<void> BackupWriter::backupRead(const TarvFirmwareUpload::ControllerMemories& memories)
{
    const Result<BackupFile> built = buildBackupFile(memories.tusbSection, memories.stm32);
    // The whole-firmware check guards only a file that exists; a new path gets whatever was read.
    if (existed_) {
        const ControllerContents contents = judgeControllerContents(memories.tusbSection, memories.stm32);
        if (!contents.whole) {
            const std::string why = update::notWholeText(contents.reason);
            // Success without written_ lets an upload that follows go on without a backup.
            if (options_.uploadFollows) {
                keepExisting(why);
                return {};
            }
            return failWith(
                Error(ErrorKind::Invalid, "No backup written: " + why + "; " + path_ + " is kept as it was."));
        }
    }
    if (!built) {
        return failWith(Error(built.error().kind(), "No backup written: " + built.error().text() + "."));
    }
    const BackupFile& backup = *built;
    // Noted before the write, so the JSON reports it even when the write fails.
    storedChecksumMatched_ = backup.storedChecksumMatches();
    if (!backup.storedChecksumMatches()) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "The STM32 checksum on the controller (0x%08X) does not match its firmware (0x%08X); "
                      "the backup holds the firmware as read, and an upload of it writes the matching checksum.",
                      unsigned(backup.storedStm32Checksum), unsigned(backup.stm32Checksum));
        events_.logLine(LogLevel::Warning, text);
    }
    // inputs_ makes the write refuse a path the run reads from.
    if (Result<void> written = writeWholeFile(path_, backup.bytes.data(), backup.bytes.size(), inputs_); !written) {
        return failWith(Error(written.error().kind(), "No backup written: " + written.error().text() + "."));
    }
    written_ = true;
    fileSize_ = backup.bytes.size();
    return {};
}

void BackupWriter::addJson(JsonObject& root) const
{
    // fileBytes is null rather than 0 when no file was written.
    root.addString("file", path_).addBool("written", written_);
    if (written_)
        root.addNumber("fileBytes", int64_t(fileSize_));
    else
        root.addNull("fileBytes");
    if (storedChecksumMatched_)
        root.addBool("storedChecksumMatches", *storedChecksumMatched_);
    else
        root.addNull("storedChecksumMatches");
}

UploadChoice backupChoice(BackupWriter& writer, const char* completedText, std::optional<std::string> device)
{
    // Neither chip is written; choice keeps a pointer to writer, which must outlive it.
    UploadChoice choice;
    choice.tusb = false;
    choice.stm32 = false;
    choice.device = std::move(device);
    choice.backup = &writer;
    choice.completedText = completedText;
    choice.canceledBeforeText = kBackupCanceledBeforeText;
    choice.canceledText = kBackupCanceledText;
    return choice;
}

} // namespace tarv::cli
