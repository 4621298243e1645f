// `tarvfw upload` without its terminal: an update of the one connected
// controller. Find it, read its firmware version and (1.2 and later) its
// configuration, have the update lifecycle (update/) plan the update and
// write the serial number and the wheel touch sensitivity into the image (the
// controller's own unless given), upload the selected chips and wait for the
// end, cancelling when asked.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/cli_controller_choice.h"
#include "cli/command.h"
#include "core/joined_text.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_version_info.h"
#include "operations/tarv_firmware_upload.h"
#include "operations/upload_names.h"
#include "operations/upload_texts.h"
#include "platform/backends.h"
#include "update/update_plan.h"
#include "update/update_texts.h"

namespace tarv::cli {

class BackupWriter;

inline constexpr const char* kUploadCompletedText = update::kCompletedText;
// A stop on request before upload mode: the upload's own words for a stop,
// and what that means.
inline constexpr JoinedText kCanceledBeforeUpload{upload::kCanceledText, " Nothing was written to the controller."};
inline constexpr const char* kCanceledBeforeUploadText = kCanceledBeforeUpload.c_str();
// A backup's and a verification's own words for a stop on request, while
// it ran and before.
inline constexpr char kBackupCanceledText[] = "Backup was canceled.";
inline constexpr JoinedText kBackupCanceledBefore{kBackupCanceledText, " No file was written."};
inline constexpr const char* kBackupCanceledBeforeText = kBackupCanceledBefore.c_str();
inline constexpr char kVerifyCanceledText[] = "Verification was canceled.";
inline constexpr JoinedText kVerifyCanceledBefore{kVerifyCanceledText, " Nothing was compared."};
inline constexpr const char* kVerifyCanceledBeforeText = kVerifyCanceledBefore.c_str();

struct UploadChoice {
    bool tusb = true;
    bool stm32 = true;
    bool verify = true;
    bool expert = false;
    std::optional<std::string> serial = std::nullopt;   // --set-serial; the controller's own when not given
    std::optional<std::string> wheel = std::nullopt;    // --set-wheel; the controller's own, else 128, when not given
    std::optional<std::string> device = std::nullopt;   // --device: the controller's serial number
    // Beyond an upload: backup takes both chips whole in the same upload-mode
    // session before the first write and keeps them (with no chip selected
    // and no image that is the whole run); verifyOnly reads the selected
    // chips, compares them with the image as the upload would write it and
    // writes nothing.
    TarvFirmwareUpload::BackupIf* backup = nullptr;
    bool verifyOnly = false;
    // upload --backup: the writer behind backup, asked before upload mode
    // whether a file that exists may be written over.
    BackupWriter* backupFile = nullptr;
    // A backup file puts back the serial number and wheel sensitivity it
    // holds; by default the controller keeps its own, as with any file.
    bool restoreIdentity = false;
    // An upload proper (tarvfw upload): the image's version is held against
    // the controller's (an older or the same one only when allowed), a
    // controller whose version cannot be read gets a recovery upload, and
    // the plan is confirmed before upload mode (or, dryRun, only shown).
    bool upload = false;
    bool allowOlder = false;
    bool allowReinstall = false;
    bool dryRun = false;
    // The last line of a run that succeeded; none when null.
    const char* completedText = kUploadCompletedText;
    // The last line of a run stopped on request: before upload mode, and
    // while the operation ran (the operation's own "Firmware upload was
    // canceled." when null).
    const char* canceledBeforeText = kCanceledBeforeUploadText;
    const char* canceledText = nullptr;

    // Whether chip is among those selected.
    bool selects(Chip chip) const { return chip == Chip::Tusb ? tusb : stm32; }
};

struct UploadFlowResult {
    int exitCode = kExitFailed;
    std::string message;                        // the last line: success or the failure text
    bool uploadStarted = false;
    bool canceled = false;                      // stopped on request (exit code kExitInterrupted)
    std::string controllerSerial;               // the controller's serial-number string
    std::string controllerPath;                 // the HID device path the operations open
    std::optional<FirmwareVersionInfo> controllerFirmware;
    std::optional<uint8_t> controllerWheel;     // from its configuration block
    std::string serialWritten;                  // what went into the image
    std::optional<uint8_t> wheelWritten;        // none for firmware before 1.2
    bool recovery = false;                      // the controller's version could not be read
    // Why the controller's chips hold no whole firmware (a stopped upload):
    // the upload repairs it, whatever versions it reports. Empty otherwise.
    std::string repair;
};

// What the flow tells as it goes. Every call but tick() may come from a
// worker thread; tick() runs on the thread that called runUploadFlow, about
// ten times a second while the upload runs.
class UploadFlowEvents {
public:
    virtual ~UploadFlowEvents() = default;
    // The controller was read (so far holds what was learnt) and the image
    // prepared; the upload of tusbBytes + stm32Bytes starts.
    virtual void uploadStarting(const UploadFlowResult& soFar, uint64_t tusbBytes, uint64_t stm32Bytes) = 0;
    // Of an upload, after uploadStarting (which showed the plan) and before
    // upload mode: false stops the run there, nothing written.
    virtual bool confirmUpload(const UploadFlowResult&) { return true; }
    // The upload has ended; its last line follows.
    virtual void uploadEnded() {}
    // The upload's reports, their numbers turned into names (a report whose
    // stage or chip names nothing is not passed on).
    virtual void logLine(LogLevel level, const std::string& text) = 0;
    virtual void progress(UploadStage stage, uint64_t offset, uint64_t count, uint64_t total) = 0;
    virtual void byteVerified(Chip chip, uint64_t offset) = 0;
    // pass 0 is the read before the first write: its differences are written next.
    virtual void byteMismatch(Chip chip, uint64_t offset, uint64_t pass) = 0;
    virtual void tick() {}
};

// The image is patched in place; null only for a backup alone. The serial
// number and wheel sensitivity not given are the controller's own (a backup
// file's own with restoreIdentity, and its own wheel sensitivity when the
// controller's cannot be read).
// An upload that its versions would refuse first looks at the chips without
// upload mode: a controller that holds no whole firmware is repaired (its
// reason logged), one that holds the image exactly as the upload would
// write it needs nothing (success, nothing written), any other is refused;
// both are left as they were found.
// Setting cancelRequested stops the flow at whatever step it is: a query is
// cancelled and no further step starts (kCanceledBeforeUploadText), or the
// running upload is cancelled ("Firmware upload was canceled."); either ends
// with kExitInterrupted.
using update::repairText;

// The serial number and wheel sensitivity the user gave (choice.serial,
// choice.wheel), checked on the image on their own (update::checkSettings).
Result<void> checkGivenSettings(const FirmwareImage& image, const UploadChoice& choice);
// The exit code of such a refusal: a value refused (Invalid) is a usage
// error; an image without room for the wheel sensitivity (Unsupported) is
// the file's fault, which no other words mend.
int settingsExitCode(const Error& refusal);

UploadFlowResult runUploadFlow(const platform::Backends& backends, FirmwareImage* image, const UploadChoice& choice,
                               UploadFlowEvents& events, const std::atomic<bool>& cancelRequested);

// The failure texts of the steps before the upload (update/update_texts.h).
using update::kConfigurationUnknownText;
using update::kOpenFailedText;
using update::kVersionUnknownText;
// What to do after an upload: after a success, after a failure, after a stop
// part-way.
inline constexpr const char* kUploadAppliedText = update::kAppliedText;
using update::kRetryAfterReconnectText;
using update::kRetryFirstText;
inline constexpr const char* kStoppedPartWayText =
    "The upload was stopped part-way: the chips may be half written, and the controller may not work "
    "until an upload completes.";
inline constexpr const char* kFinishAfterStopText =
    "Run the same upload again to finish it; if the controller is no longer found or its firmware cannot be "
    "read, reconnect it and run the upload again.";
inline constexpr const char* kBackupNotWrittenText =
    "Nothing was written to the controller: the backup file could not be written.";
// After an upload that needs a fresh audio driver, where no audio device
// can be removed (Linux): what happens instead.
inline constexpr const char* kNoDeviceToRemoveText =
    "The new firmware needs its audio driver started afresh: on this system that happens when the controller "
    "is reconnected; there is no audio device to remove.";
inline constexpr const char* kDryRunText = "Dry run: nothing was written to the controller.";
inline constexpr const char* kDeclinedText = "Upload not confirmed: nothing was written to the controller.";
using update::kAlreadyHoldsText;
using update::kRecoveryText;

} // namespace tarv::cli
