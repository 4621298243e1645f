#include "cli/cli_backup_writer.h"

#include <cstdio>

#include "app/log_model.h"
#include "cli/file_output.h"
#include "firmware/backup_file.h"

namespace tarv::cli {

const char* BackupWriter::backupRead(const TarvFirmwareUpload::ControllerMemories& memories)
{
    const BackupFile backup = buildBackupFile(memories.tusbSection, memories.stm32);
    if (backup.bytes.empty()) {
        failure_ = "No backup written: " + backup.refusal + ".";
        return failure_.c_str();
    }
    storedChecksumMatched_ = backup.storedChecksumMatches();
    if (!backup.storedChecksumMatches()) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "The STM32 checksum on the controller (0x%08X) does not match its firmware (0x%08X); "
                      "the backup holds the firmware as read, and an upload of it writes the matching checksum.",
                      unsigned(backup.storedStm32Checksum), unsigned(backup.stm32Checksum));
        events_.logLine(uint32_t(LogLevel::Warning), text);
    }
    if (Result<void> written = writeWholeFile(path_, backup.bytes.data(), backup.bytes.size(), inputs_); !written) {
        failure_ = "No backup written: " + written.error().text() + ".";
        return failure_.c_str();
    }
    written_ = true;
    fileSize_ = backup.bytes.size();
    return nullptr;
}

} // namespace tarv::cli
