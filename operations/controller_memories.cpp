#include "operations/controller_memories.h"

#include <cstring>
#include <memory>

#include "operations/tarv_firmware_upload.h"
#include "operations/upload_texts.h"

namespace tarv {
namespace {

constexpr uint32_t kCancelPollMs = 100;

// Keeps the memories the reads hand over and the end of the run.
class MemoriesObserver final : public TarvFirmwareUpload::ObserverIf, public TarvFirmwareUpload::BackupIf {
public:
    explicit MemoriesObserver(platform::Sync& sync) : done(sync.createEvent()) {}

    void uploadFailed(const char* message) override
    {
        result.failure = message ? message : "";
        result.tusbHeaderInvalid = message && std::strcmp(message, upload::kBackupHeaderText) == 0;
        done->set();
    }
    void uploadCompleted() override
    {
        result.read = true;
        done->set();
    }
    void logMessage(uint32_t, const char*, uint32_t) override {}
    void progress(uint32_t, uint64_t, uint64_t, uint64_t) override {}
    void byteVerified(uint32_t, uint64_t) override {}
    void byteMismatch(uint32_t, uint64_t, uint64_t) override {}

    const char* backupRead(const TarvFirmwareUpload::ControllerMemories& memories) override
    {
        result.tusbSection.assign(memories.tusbSection.begin(), memories.tusbSection.end());
        result.stm32.assign(memories.stm32.begin(), memories.stm32.end());
        return nullptr;
    }

    std::unique_ptr<platform::Event> done;
    ControllerMemoriesRead result;
};

} // namespace

ControllerMemoriesRead readControllerMemories(platform::Sync& sync, platform::HidPort& hidPort,
                                              const char* devicePath, const std::atomic<bool>* cancelRequested)
{
    MemoriesObserver observer(sync);
    if (!observer.done) {
        observer.result.failure = upload::kOutOfMemoryText;
        return observer.result;
    }
    {
        TarvFirmwareUpload look(&observer, sync, hidPort, false);
        look.cancel();
        look.devicePath = devicePath;
        look.backup = &observer;
        look.withoutUploadMode = true;
        look.start();
        platform::Waitable* const waitFor[] = {observer.done.get()};
        const uint32_t poll = cancelRequested ? kCancelPollMs : platform::kInfinite;
        while (sync.waitForAny(waitFor, poll) != 0) {
            if (cancelRequested && *cancelRequested) {
                look.cancel();   // reported (as a failure) before this returns
                observer.result = {};
                observer.result.canceled = true;
                break;
            }
        }
    }
    if (!observer.result.read) {
        observer.result.tusbSection.clear();
        observer.result.stm32.clear();
    }
    return observer.result;
}

} // namespace tarv
