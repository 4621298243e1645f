/*
 * Reads the controller's memories by running a TarvFirmwareUpload with withoutUploadMode set and a
 * backup sink, then waits on the calling thread. MemoriesObserver is both the operation's observer
 * and its backup: the worker thread stores the read memories and the outcome in it, then sets
 * done. readControllerMemories waits for done, polling for a cancel request, and reads the stored
 * outcome only after the operation is destroyed and its worker has ended.
 */
#include "operations/controller_memories.h"

#include <memory>
#include <optional>

#include "operations/tarv_firmware_upload.h"
#include "operations/upload_texts.h"

namespace tarv {
namespace {

// Poll period for *cancelRequested; this bounds how long a cancel takes.
constexpr uint32_t kCancelPollMs = 100;

// Keeps the memories the reads hand over and the end of the run.
class MemoriesObserver final : public TarvFirmwareUpload::ObserverIf, public TarvFirmwareUpload::BackupIf {
public:
    explicit MemoriesObserver(platform::Sync& sync) : done(sync.createEvent()) {}

    void uploadFailed(const char* message) override
    {
        // A failure after sectionHeaderInvalid is Invalid, any other is Io; a null message becomes
        // empty text.
        failure = Error(headerInvalid ? ErrorKind::Invalid : ErrorKind::Io, message ? message : "");
        done->set();
    }
    void uploadCompleted() override
    {
        read = true;
        done->set();
    }
    void logMessage(uint32_t, const char*, uint32_t) override {}
    void progress(uint32_t, uint64_t, uint64_t, uint64_t) override {}
    void byteVerified(uint32_t, uint64_t) override {}
    void byteMismatch(uint32_t, uint64_t, uint64_t) override {}

    Result<void> backupRead(const TarvFirmwareUpload::ControllerMemories& memories) override
    {
        // Copied into vectors owned here, which the caller receives once the worker has ended.
        memoriesRead.tusbSection.assign(memories.tusbSection.begin(), memories.tusbSection.end());
        memoriesRead.stm32.assign(memories.stm32.begin(), memories.stm32.end());
        return {};
    }
    void sectionHeaderInvalid() override { headerInvalid = true; }

    std::unique_ptr<platform::Event> done;
    bool read = false;
    bool headerInvalid = false;
    std::optional<Error> failure;
    ControllerMemoriesRead memoriesRead;
};

} // namespace

Result<ControllerMemoriesRead> readControllerMemories(platform::Sync& sync, platform::HidPort& hidPort,
                                                      const char* devicePath,
                                                      const std::atomic<bool>* cancelRequested)
{
    MemoriesObserver observer(sync);
    // A failed createEvent is reported as out of memory.
    if (!observer.done)
        return Error(ErrorKind::Io, upload::kOutOfMemoryText);
    bool canceled = false;
    {
        TarvFirmwareUpload look(&observer, sync, hidPort, false);
        // The cancel hand-shake returns with the worker idle, so the fields below are set before
        // any exchange starts.
        look.cancel();
        look.devicePath = devicePath;
        look.backup = &observer;
        look.withoutUploadMode = true;
        look.start();
        platform::Waitable* const waitFor[] = {observer.done.get()};
        const uint32_t poll = cancelRequested ? kCancelPollMs : platform::kInfinite;
        // done is the only waited object, so index 0 means the run has ended.
        while (sync.waitForAny(waitFor, poll) != 0) {
            if (cancelRequested && *cancelRequested) {
                look.cancel();   // reported (as a failure) before this returns
                canceled = true;
                break;
            }
        }
    }   // the worker has ended: nothing writes to observer any more
    // Canceled is checked first, because the cancel is also reported to the observer as a failure.
    if (canceled)
        return Error(ErrorKind::Canceled, upload::kCanceledText);
    if (!observer.read)
        return observer.failure ? *observer.failure : Error(ErrorKind::Io, upload::kIoErrorText);
    return std::move(observer.memoriesRead);
}

} // namespace tarv
