#include "cli/cli_upload_flow.h"

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>

#include "app/audio_device_reinstallation.h"
#include "app/log_model.h"
#include "cli/cli_backup_writer.h"
#include "devices/find_single_controller.h"
#include "firmware/backup_file.h"
#include "firmware/image_settings.h"
#include "operations/controller_memories.h"
#include "operations/controller_readout.h"
#include "operations/tarv_firmware_upload.h"
#include "operations/upload_texts.h"
#include "platform/device_tree.h"
#include "platform/settings_store.h"
#include "update/update_settings.h"
#include "update/update_start.h"

namespace tarv::cli {
namespace {

// How often tick() runs (and a cancel request is noticed) while the upload runs.
constexpr auto kTickInterval = std::chrono::milliseconds(100);

// One result of a device operation, waited for by the flow's thread.
template <class Outcome>
class OneOutcome {
public:
    void set(Outcome outcome)
    {
        std::lock_guard lock(mutex_);
        if (!outcome_)
            outcome_ = std::move(outcome);
        changed_.notify_all();
    }
    // Waits for the outcome, calling between() at once and every interval meanwhile.
    template <class Between>
    Outcome wait(Between&& between)
    {
        between();
        std::unique_lock lock(mutex_);
        while (!changed_.wait_for(lock, kTickInterval, [&] { return outcome_.has_value(); })) {
            lock.unlock();
            between();
            lock.lock();
        }
        return *outcome_;
    }
    Outcome wait()
    {
        return wait([] {});
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Outcome> outcome_;
};

// Forwards the upload's reports; the end is the outcome ("" for success).
class UploadWaiter final : public TarvFirmwareUpload::ObserverIf, public OneOutcome<std::string> {
public:
    explicit UploadWaiter(UploadFlowEvents& events) : events_(events) {}
    void uploadFailed(const char* message) override { set(message ? message : ""); }
    void uploadCompleted() override { set(std::string()); }
    void logMessage(uint32_t level, const char* format, uint32_t argument) override
    {
        char line[kLogLineBufferSize];
        formatExternalLogLine(line, format, argument);
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // A level the tool does not know is shown as a detail.
        events_.logLine(logLevelOf(level).value_or(LogLevel::Detail), text);
    }
    void progress(uint32_t stage, uint64_t offset, uint64_t count, uint64_t total) override
    {
        if (const std::optional<UploadStage> named = uploadStageOf(stage))
            events_.progress(*named, offset, count, total);
    }
    void byteVerified(uint32_t chip, uint64_t offset) override
    {
        if (const std::optional<Chip> named = chipOf(chip))
            events_.byteVerified(*named, offset);
    }
    void byteMismatch(uint32_t chip, uint64_t offset, uint64_t pass) override
    {
        if (const std::optional<Chip> named = chipOf(chip))
            events_.byteMismatch(*named, offset, pass);
    }

private:
    UploadFlowEvents& events_;
};

UploadFlowResult failWith(UploadFlowResult result, UploadFlowEvents& events, int exitCode, const std::string& text)
{
    result.exitCode = exitCode;
    result.message = text;
    events.logLine(LogLevel::Error, text);
    return result;
}

std::optional<std::string_view> viewOf(const std::optional<std::string>& text)
{
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// Writes the serial number and wheel sensitivity into the image as the
// upload will write it; sets what was written into result. False when a
// value is refused: result then holds the failure (logged).
bool prepareImage(FirmwareImage& image, const UploadChoice& choice, const std::string& controllerSerial,
                              UploadFlowResult& result, UploadFlowEvents& events)
{
    const update::SettingsValues values = update::settingsToWrite(
        image, {choice.serial, choice.wheel}, controllerSerial, result.controllerWheel, choice.restoreIdentity);
    // The user's own values first, on their own: a refusal of one of them is
    // the user's to mend; one of a value the controller keeps is not.
    if (const Result<void> given = checkGivenSettings(image, choice); !given) {
        result = failWith(result, events, settingsExitCode(given.error()), given.error().text());
        return false;
    }
    if (const Result<void> applied = update::applySettings(image, viewOf(values.serial), viewOf(values.wheel));
        !applied) {
        result = failWith(result, events, kExitFailed, applied.error().text());
        return false;
    }
    result.serialWritten = imageSerialNumber(image);
    result.wheelWritten = imageWheelSensitivity(image);
    return true;
}

// What the user chose, as the lifecycle takes it: only an upload proper
// holds the image's version against the controller's.
update::UpdateChoices updateChoices(const UploadChoice& choice)
{
    update::UpdateChoices choices;
    choices.tusb = choice.tusb;
    choices.stm32 = choice.stm32;
    choices.verify = choice.verify;
    choices.allowOlder = choice.allowOlder || !choice.upload;
    choices.allowReinstall = choice.allowReinstall || !choice.upload;
    return choices;
}

// The removal of the audio device after an upload that needs a fresh audio
// driver, with its lines; where the system has no device to remove, only
// that. Whether the removal worked or not, the upload has succeeded.
void prepareFreshDriver(platform::DeviceRemoval* removal, const std::string& audioInterfacePath,
                        UploadFlowEvents& events)
{
    if (!removal) {
        events.logLine(LogLevel::Success, kNoDeviceToRemoveText);
        return;
    }
    events.logLine(LogLevel::Success, kPreparingReinstallationText);
    const ReinstallationOutcome outcome = removeAudioDeviceOf(removal, audioInterfacePath.c_str());
    events.logLine(outcome.level, outcome.text);
}

UploadFlowResult canceledBeforeUpload(UploadFlowResult result, UploadFlowEvents& events, const UploadChoice& choice)
{
    result.canceled = true;
    return failWith(std::move(result), events, kExitInterrupted, choice.canceledBeforeText);
}

} // namespace

Result<void> checkGivenSettings(const FirmwareImage& image, const UploadChoice& choice)
{
    return update::checkSettings(image, viewOf(choice.serial), viewOf(choice.wheel));
}

int settingsExitCode(const Error& refusal)
{
    return refusal.kind() == ErrorKind::Invalid ? kExitUsage : kExitFailed;
}

UploadFlowResult runUploadFlow(const platform::Backends& backends, FirmwareImage* image, const UploadChoice& choice,
                               UploadFlowEvents& events, const std::atomic<bool>& cancelRequested)
{
    UploadFlowResult result;
    platform::Sync& sync = *backends.sync;
    platform::HidPort& hidPort = *backends.hidPort;

    // A cancel request is looked at before every step, so that none starts after it.
    if (cancelRequested)
        return canceledBeforeUpload(result, events, choice);
    const SingleController controller = findSingleController(*backends.discovery, *backends.settings, choice.device);
    if (const Result<void> chosen = checkControllerChoice(controller, choice.device); !chosen)
        return failWith(result, events, kExitNoController, chosen.error().text());
    result.controllerSerial = controller.serialNumber;
    result.controllerPath = controller.devicePath;
    // The run is one user of the controller from here to its end: its
    // queries and its upload open the device one after the other, and no
    // other program may get in between.
    const Result<platform::DeviceClaim> claim = claimController(hidPort, controller, kOpenFailedText);
    if (!claim)
        return failWith(result, events, kExitFailed, claim.error().text());

    // The controller's firmware, and for 1.2 and later its configuration:
    // what the update's plan and the image settings start from.
    if (cancelRequested)
        return canceledBeforeUpload(result, events, choice);
    const ControllerReadout readout =
        readControllerInfo(sync, hidPort, controller.devicePath.c_str(), &cancelRequested);
    if (readout.canceled || cancelRequested)
        return canceledBeforeUpload(result, events, choice);
    const bool recovery = !readout.versionReceived && choice.upload && image &&
                          update::uploadRecovers(readout.versionFailure, true);
    if (!readout.versionReceived && !recovery)
        return failWith(result, events, kExitFailed, update::versionFailureText(readout.versionFailure));
    if (recovery) {
        result.recovery = true;
        events.logLine(LogLevel::Warning, kRecoveryText);
    } else {
        result.controllerFirmware = readout.version;
    }
    if (readout.configurationReceived) {
        result.controllerWheel = readout.wheelSensitivity();
    } else if (readout.configurationAsked) {
        if (update::configurationFailureStops(choice.expert))
            return failWith(result, events, kExitFailed, kConfigurationUnknownText);
        events.logLine(LogLevel::Warning, kConfigurationUnknownText);
    }

    if (image && !prepareImage(*image, choice, controller.serialNumber, result, events))
        return result;

    // Versions that refuse the upload, or a backup file that exists, are
    // judged by what the chips hold: looked at without upload mode, so that
    // a refused controller is left as it was found.
    const update::UpdatePlan plan = update::planUpdate(image, result.controllerFirmware, updateChoices(choice));
    const bool backupFileExists = choice.backupFile && choice.backupFile->fileExisted();
    TarvFirmwareUpload::BackupIf* backup = choice.backup;
    if (!plan.refusal.empty() || backupFileExists) {
        if (cancelRequested)
            return canceledBeforeUpload(result, events, choice);
        const Result<ControllerMemoriesRead> look =
            readControllerMemories(sync, hidPort, controller.devicePath.c_str(), &cancelRequested);
        if ((!look && look.error().kind() == ErrorKind::Canceled) || cancelRequested)
            return canceledBeforeUpload(result, events, choice);
        const std::optional<ControllerContents> contents = update::contentsOf(look, image);
        if (!plan.refusal.empty()) {
            const update::RefusedUpdate judged = update::judgeRefusedUpdate(plan, look, contents, *image);
            switch (judged.verdict) {
            case update::RefusedUpdate::Verdict::AlreadyHolds:
                // Nothing left to write (an upload stopped after its last
                // write and run again): done, and the controller left as it was.
                result.exitCode = kExitSuccess;
                result.message = judged.text;
                events.logLine(LogLevel::Success, judged.text);
                return result;
            case update::RefusedUpdate::Verdict::Refused:
                if (!judged.warning.empty())
                    events.logLine(LogLevel::Warning, judged.warning);
                return failWith(result, events, kExitRefused, judged.text);
            case update::RefusedUpdate::Verdict::Repair:
                result.repair = judged.reason;
                events.logLine(LogLevel::Warning, judged.text);
                break;
            }
        }
        if (backupFileExists) {
            const Result<bool> take = choice.backupFile->takeBeforeUpload(look, contents);
            if (!take)
                return failWith(result, events, kExitRefused, take.error().text());
            if (!*take)
                backup = nullptr;
        }
    }

    if (cancelRequested)
        return canceledBeforeUpload(result, events, choice);
    events.uploadStarting(result, plan.tusbBytes, plan.stm32Bytes);
    // Put on another controller, or after another serial number was written.
    if (image && isBackupFile(*image) && choice.restoreIdentity && !choice.serial &&
        result.serialWritten != result.controllerSerial)
        events.logLine(LogLevel::Warning, "The backup's serial number " + result.serialWritten +
                                                        " replaces the controller's " + result.controllerSerial +
                                                        ".");
    // Neither a dry run nor a declined plan started the upload: no uploadEnded().
    if (choice.upload && choice.dryRun) {
        result.exitCode = kExitSuccess;
        result.message = kDryRunText;
        events.logLine(LogLevel::Success, kDryRunText);
        return result;
    }
    if (choice.upload && !events.confirmUpload(result))
        return failWith(result, events, cancelRequested ? kExitInterrupted : kExitFailed, kDeclinedText);
    if (cancelRequested)
        return canceledBeforeUpload(result, events, choice);
    result.uploadStarted = true;
    std::string failure;
    {
        UploadWaiter waiter(events);
        TarvFirmwareUpload upload(&waiter, sync, hidPort, choice.expert);
        update::startUpload(upload, plan, image, controller.devicePath.c_str(), backup, choice.verifyOnly);
        failure = waiter.wait([&] {
            events.tick();
            if (cancelRequested && !result.canceled) {
                result.canceled = true;
                upload.cancel();   // the abort is reported before this returns
            }
        });
    }
    events.uploadEnded();
    // The operation's cancel text names an upload; a backup or a verification says its own.
    if (result.canceled && failure == upload::kCanceledText && choice.canceledText)
        failure = choice.canceledText;
    if (!failure.empty())
        return failWith(result, events, result.canceled ? kExitInterrupted : kExitFailed, failure);
    // A request that came as the upload completed finds nothing left to stop.
    result.canceled = false;
    result.exitCode = kExitSuccess;
    if (choice.completedText) {
        result.message = choice.completedText;
        events.logLine(LogLevel::Success, choice.completedText);
    }
    if (choice.upload && plan.freshDriver)
        prepareFreshDriver(backends.removal, controller.audioInterfacePath, events);
    return result;
}

} // namespace tarv::cli
