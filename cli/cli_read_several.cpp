/*
 * Runs backup and verify on several controllers at once through runOnNamedControllers. Both keep
 * per-controller state in a map keyed by serial number. The per-controller setup callback fills
 * that state, and SeveralOutput's callback reads it to add fields to that controller's JSON.
 * Backup checks the folder once, then gives each controller its own SERIAL.bin writer after
 * checking the name. Verify attaches a VerifyFindings to each run through its mismatch and
 * flow-ended callbacks.
 */
#include "cli/cli_read_several.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include "cli/cli_backup_writer.h"
#include "cli/cli_prologue.h"
#include "cli/cli_run_output.h"
#include "cli/cli_upload_several.h"
#include "cli/cli_verify_findings.h"
#include "cli/command.h"
#include "cli/file_output.h"

namespace tarv::cli {
namespace {

// A serial number names a file in any file system only when made of these
// (no separator, no device name trick, nothing a shell or Windows reads
// otherwise); a leading dot would hide the file.
bool namesAFile(const std::string& serial)
{
    // At most 64 characters and no leading dot. For example, "AB-12.x" is accepted, but "../x" is
    // refused because of '/'.
    if (serial.empty() || serial.size() > 64 || serial.front() == '.')
        return false;
    return std::all_of(serial.begin(), serial.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

// Whether folder can take the backups: NotFound when there is none, Invalid
// when it is a link or no folder.
Result<void> checkBackupFolder(const std::string& folder)
{
    std::error_code error;
    // symlink_status does not follow links, so a link to a folder is reported as a link and
    // refused.
    const std::filesystem::file_type type = std::filesystem::symlink_status(folder, error).type();
    if (type == std::filesystem::file_type::directory)
        return {};
    const bool missing = type == std::filesystem::file_type::not_found;
    const std::string why = missing                                      ? "there is no such folder"
                            : type == std::filesystem::file_type::symlink ? platform::kSymbolicLinkText
                                                                          : "it is not a folder";
    return Error(missing ? ErrorKind::NotFound : ErrorKind::Invalid,
                 "with several controllers OUT.bin names the folder for their backups (SERIAL.bin each): " + folder +
                     ": " + why);
}

// One controller's backup: its file, its writer and its success text.
struct ControllerBackup {
    std::string path;
    std::string writtenText;
    std::unique_ptr<BackupWriter> writer;
};

} // namespace

int backupOnSeveral(const ParsedArgs& parsed, OutputMode mode, const std::string& folder, Flag overwriteOption)
{
    if (const Result<void> usable = checkBackupFolder(folder); !usable)
        return reportUsageFailure(mode, "tarvfw backup: " + usable.error().text());
    InterruptCatcher catcher;
    InputFiles inputs;
    addScenarioInputs(parsed, inputs);
    const bool overwrite = parsed.has(overwriteOption);
    // Avoids a doubled separator: both "out" and "out/" give "out/SERIAL.bin".
    const std::string separator = folder.back() == '/' || folder.back() == '\\' ? "" : "/";

    std::map<std::string, ControllerBackup> backups;   // by serial number
    std::set<std::string> names;                       // as a file system that ignores case sees them
    SeveralOutput output(mode, false, "", "", true, [&](const ControllerRun& run) {
        // operator[] inserts an empty entry when setup never reached this serial. The writer is
        // null whenever setup returned before creating it, and the JSON then says written false
        // with whatever path was set, which can be empty.
        const ControllerBackup& backup = backups[run.serial()];
        return run.json(run.result(), [&](JsonObject& root) {
            if (backup.writer)
                return backup.writer->addJson(root);
            root.addString("file", backup.path).addBool("written", false).addNull("fileBytes").addNull(
                "storedChecksumMatches");
        });
    }, "saved");
    UploadChoice shared;
    return runOnNamedControllers(
        "backup", parsed, mode, inputs, nullptr, shared, RunOutput::Bar::Read, output,
        [&](ControllerRun& run, UploadChoice& choice) -> Result<void> {
            const std::string notTaken = "No backup taken: ";
            ControllerBackup& backup = backups[run.serial()];
            if (!namesAFile(run.serial()))
                return Error(ErrorKind::Invalid, notTaken + "the serial number cannot name a file (letters, digits, "
                                                            "'-', '_' and '.' only).");
            backup.path = folder + separator + run.serial() + ".bin";
            // Compared in lower case so that serials like "Ab1" and "aB1" cannot share a file on a
            // file system that ignores case. Only names that passed namesAFile are recorded.
            if (!names.insert(lowered(run.serial())).second)
                return Error(ErrorKind::Invalid,
                             notTaken + "another controller's backup has the name " + backup.path + ".");
            std::error_code error;
            // Anything already at the path, a link included, counts as existing unless overwriting
            // was asked for.
            if (std::filesystem::symlink_status(backup.path, error).type() != std::filesystem::file_type::not_found &&
                !overwrite)
                return Error(ErrorKind::Invalid, notTaken + backup.path +
                                                     " exists. Name another folder, or --overwrite-backup "
                                                     "replaces it.");
            if (const Result<void> writable = canWriteWholeFile(backup.path, inputs); !writable)
                return Error(writable.error().kind(), notTaken + writable.error().text() + ".");
            // Stored in the map entry because backupChoice receives only c_str(), and map entries
            // keep their address as the map grows.
            backup.writtenText = kBackupWrittenText + backup.path + ".";
            backup.writer = std::make_unique<BackupWriter>(backup.path, run, inputs);
            choice = backupChoice(*backup.writer, backup.writtenText.c_str(), run.serial());
            return {};
        });
}

int verifyOnSeveral(const ParsedArgs& parsed, OutputMode mode, const FirmwareImage& image, const std::string& path,
                    const UploadChoice& choice)
{
    InterruptCatcher catcher;
    struct Comparison {
        std::unique_ptr<VerifyFindings> findings;
        bool compared = false;   // written by the worker, read once its run is done
    };
    std::map<std::string, Comparison> comparisons;   // by serial number
    SeveralOutput output(mode, false, "", "", true, [&](const ControllerRun& run) {
        const Comparison& comparison = comparisons.at(run.serial());
        return run.json(run.result(), [&](JsonObject& root) {
            comparison.findings->addJson(root, path, image, choice, comparison.compared);
        });
    }, "identical");
    InputFiles inputs;
    return runOnNamedControllers(
        "verify", parsed, mode, inputs, &image, choice, RunOutput::Bar::Read, output,
        [&](ControllerRun& run, UploadChoice& own) -> Result<void> {
            Comparison& comparison = comparisons[run.serial()];
            // Held through unique_ptr so the address captured by the callbacks below stays fixed.
            comparison.findings = std::make_unique<VerifyFindings>(image);
            VerifyFindings& findings = *comparison.findings;
            run.onMismatch = [&findings](Chip chip, uint64_t offset, uint64_t) { findings.byteMismatch(chip, offset); };
            ControllerRun* one = &run;
            // Captures the run's own choice by value and the run by pointer. conclude then records
            // whether a comparison took place, and the output callback reads that result once the
            // run is done.
            run.onFlowEnded = [&comparison, &findings, &path, own, one](UploadFlowResult& result) {
                comparison.compared = findings.conclude(result, own, path, *one);
            };
            return {};
        });
}

} // namespace tarv::cli
