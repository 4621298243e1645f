// TarvFirmwareUpload: the device operation that writes a firmware image into
// the controller's TUSB3200, its STM32, or both, one chip after the other.
//
// With verification every selected chip is read first, only what differs is
// written, and it is read again; up to five write passes per chip. Without
// verification each selected chip is written once and the controller's
// answers are not examined.
//
// Caller side, as for every device operation: cancel(); set devicePath,
// uploadTusb, uploadStm32, image and skipVerification (and backup and
// verifyOnly, which the dialog leaves as they are); start(). Exactly one of
// uploadFailed and uploadCompleted ends every started upload. The image must
// stay loaded and unchanged until then. All observer calls run on the
// operation's worker thread; none of them may call cancel() or start() of this
// operation (the worker would wait for itself).
#pragma once

#include <cstdint>
#include <span>

#include "core/result.h"
#include "operations/async_communication.h"
#include "operations/worker_shell.h"

namespace tarv {

struct FirmwareImage;

class TarvFirmwareUpload final : public AsyncCommunication {
public:
    class ObserverIf {
    public:
        virtual ~ObserverIf() = default;
        // The upload ended without success; message is one of the failure texts.
        virtual void uploadFailed(const char* message) = 0;
        // The upload ended with success.
        virtual void uploadCompleted() = 0;
        // A log line: format holds at most one conversion (%u or %04x) for
        // argument (0 when there is none). Levels: 0 detail, 1 progress and
        // success, 2 warning.
        virtual void logMessage(uint32_t level, const char* format, uint32_t argument) = 0;
        // count bytes at image offset offset are about to be transferred.
        // stage 0 TUSB3200 write, 1 TUSB3200 read, 2 STM32 write, 3 STM32 read;
        // total is that chip's image size. Each pass ends with (stage, total, 0, total).
        // A backup's reads are stages 4 (TUSB3200) and 5 (STM32), offsets
        // from the start of what it reads; the TUSB3200 total is 8192 until
        // the section's header has told its length.
        virtual void progress(uint32_t stage, uint64_t offset, uint64_t count, uint64_t total) = 0;
        // chip 0 TUSB3200, 1 STM32; offset is an image offset.
        virtual void byteVerified(uint32_t chip, uint64_t offset) = 0;
        virtual void byteMismatch(uint32_t chip, uint64_t offset, uint64_t pass) = 0;
    };

    // The controller's memories as a backup has read them.
    struct ControllerMemories {
        std::span<const uint8_t> tusbSection;   // from address 0, as long as the section's header says
        std::span<const uint8_t> stm32;         // from kBackupStm32Address to 0xFFFF
    };

    // Takes a backup before anything is written.
    class BackupIf {
    public:
        virtual ~BackupIf() = default;
        // Both chips were read whole, in upload mode, before any write; the
        // memories are valid during the call, which runs on the worker
        // thread. Success when the backup is kept and the upload may go on;
        // else the upload fails with the error's text, nothing written.
        virtual Result<void> backupRead(const ControllerMemories& memories) = 0;
        // The TUSB3200 section's header, read first, gives no length a
        // section can have: the reads end there, and the upload fails with
        // its text. Tells a chip without a whole firmware from a failed read.
        virtual void sectionHeaderInvalid() {}
    };

    // Starts the worker, which waits idle. expertMode selects the detailed,
    // chip-by-chip log lines.
    TarvFirmwareUpload(ObserverIf* observer, platform::Sync& sync, platform::HidPort& hidPort, bool expertMode);
    // Ends the worker; a running upload is abandoned without a callback.
    ~TarvFirmwareUpload() override = default;

    // Aborts a running upload (reported as uploadFailed) and returns once the
    // worker is idle.
    void cancel() { workerShell.cancel(); }
    // After cancel() and setting the parameters: returns once the worker has
    // tried to open devicePath.
    void start() { workerShell.start(devicePath); }

    ObserverIf* observer;
    const bool expertMode;
    // Start parameters, written only between cancel() and start().
    const char* devicePath = nullptr;   // borrowed
    bool uploadTusb = false;
    bool uploadStm32 = false;
    const FirmwareImage* image = nullptr; // borrowed, read-only
    // Writes each chip once without reading it back. The upload-mode answer
    // and each answer's command and length are still checked: a controller
    // that refuses upload mode or answers something else is not written to.
    bool skipVerification = false;
    // Start parameters beyond the dialog's. backup: when set, both chips are
    // read whole right after upload mode is set and handed to it; nothing
    // is written unless it keeps them (with no chip selected that is all the
    // run does). verifyOnly: each selected chip is read once and compared
    // with the image (byteVerified, byteMismatch), nothing is written, and
    // the run completes whatever the comparison found.
    BackupIf* backup = nullptr;
    bool verifyOnly = false;
    // With backup and no chip selected: the chips are read without setting
    // upload mode first, a look that leaves the controller as it was (a
    // controller that answers reads only in upload mode lets the look time out).
    bool withoutUploadMode = false;

    // The step time of every request and answer.
    static constexpr uint32_t kStepTimeMs = 3000;

private:
    // Last: destroyed first, so the worker ends before the observer and the
    // parameters it reads go.
    WorkerShell workerShell;
};

} // namespace tarv
