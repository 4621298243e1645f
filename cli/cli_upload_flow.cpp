#include "cli/cli_upload_flow.h"

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>

#include "app/audio_device_reinstallation.h"
#include "app/log_model.h"
#include "cli/cli_backup_writer.h"
#include "devices/controller_identification.h"
#include "devices/find_single_controller.h"
#include "firmware/backup_file.h"
#include "firmware/controller_contents.h"
#include "firmware/image_settings.h"
#include "operations/controller_memories.h"
#include "operations/controller_readout.h"
#include "operations/tarv_firmware_upload.h"
#include "operations/upload_texts.h"
#include "platform/device_tree.h"
#include "platform/settings_store.h"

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

// Writes the serial number and wheel sensitivity into the image as the
// upload will write it; sets what was written into result. False when a
// value is refused: result then holds the failure (logged).
bool prepareImage(FirmwareImage& image, const UploadChoice& choice, const std::string& controllerSerial,
                              UploadFlowResult& result, UploadFlowEvents& events)
{
    // The controller keeps its own values where none are given; a backup
    // file puts back what it holds only when asked to (restoring another
    // controller's backup must not clone its identity), and its own wheel
    // sensitivity stands in for one the controller did not tell.
    const bool backupFile = isBackupFile(image);
    std::optional<std::string> serial = choice.serial;
    std::optional<std::string> wheel = choice.wheel;
    if (!(backupFile && choice.restoreIdentity)) {
        serial = serial.value_or(controllerSerial);
        if (!wheel && result.controllerWheel)
            wheel = std::to_string(unsigned(*result.controllerWheel));
        else if (!wheel && !backupFile)
            wheel = "128";
    }
    // A serial number that identification would not take back would leave a
    // controller that no scan finds; refused before anything is written.
    if (serial && isSerialNumberText(*serial) && !isIdentifiableSerialNumber(keptSerialNumber(*serial))) {
        result = failWith(result, events, choice.serial ? kExitUsage : kExitFailed, kUnidentifiableSerialText);
        return false;
    }
    const Result<void> applied =
        applyImageSettings(image, serial ? std::optional<std::string_view>(*serial) : std::nullopt,
                           wheel ? std::optional<std::string_view>(*wheel) : std::nullopt);
    if (!applied) {
        // A value from the command line is a usage error; one from the
        // controller is not. An Invalid text is the serial number when that
        // one is refused (it is checked first), else the wheel sensitivity.
        const bool serialRefused = serial && !isSerialNumberText(*serial);
        const bool given = applied.error().kind() == ErrorKind::Invalid
                           && (serialRefused ? choice.serial : choice.wheel).has_value();
        result = failWith(result, events, given ? kExitUsage : kExitFailed, applied.error().text());
        return false;
    }
    result.serialWritten = imageSerialNumber(image);
    result.wheelWritten = imageWheelSensitivity(image);
    return true;
}

// Why an upload of the image over the controller's firmware is refused
// without --allow-older or --allow-reinstall; empty when it may go ahead.
std::string versionRefusal(const FirmwareImage& image, const FirmwareVersionInfo& current, const UploadChoice& choice)
{
    const int ours = image.versionMajor * 256 + image.versionMinor;
    const int theirs = current.major * 256 + current.minor;
    char text[200];
    if (ours < theirs && !choice.allowOlder) {
        std::snprintf(text, sizeof text,
                      "The file holds firmware %X.%02X, older than the controller's %X.%02X: nothing was written. "
                      "--allow-older writes it anyway.",
                      unsigned(image.versionMajor), unsigned(image.versionMinor), unsigned(current.major),
                      unsigned(current.minor));
        return text;
    }
    if (ours == theirs && !choice.allowReinstall) {
        std::snprintf(text, sizeof text,
                      "The controller already runs firmware %X.%02X: nothing was written. "
                      "--allow-reinstall writes it again.",
                      unsigned(current.major), unsigned(current.minor));
        return text;
    }
    return "";
}

// What the dialog does after an upload that needs a fresh audio driver,
// with its lines; where the system has no device to remove, only that.
// Whether the removal worked or not, the upload has succeeded.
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

std::string repairText(const std::string& reason)
{
    return "The controller does not hold a whole firmware (" + reason + "): uploading as a repair.";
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
    if (controller.result != ControllerLookup::Found)
        return failWith(result, events, kExitNoController, controllerChoiceFailure(controller, choice.device));
    result.controllerSerial = controller.serialNumber;
    result.controllerPath = controller.devicePath;
    // The run is one user of the controller from here to its end: its
    // queries and its upload open the device one after the other, and no
    // other program may get in between.
    const Result<platform::DeviceClaim> claim = claimController(hidPort, controller, kOpenFailedText);
    if (!claim)
        return failWith(result, events, kExitFailed, claim.error().text());

    // The controller's firmware, and for 1.2 and later its configuration,
    // read as the dialog reads them before it lets Update run.
    if (cancelRequested)
        return canceledBeforeUpload(result, events, choice);
    const ControllerReadout readout =
        readControllerInfo(sync, hidPort, controller.devicePath.c_str(), &cancelRequested);
    if (readout.canceled || cancelRequested)
        return canceledBeforeUpload(result, events, choice);
    // A controller that can be opened but does not tell its version may be
    // half written: an upload is its recovery, as in the dialog.
    const bool recovery = !readout.versionReceived && readout.versionFailure != QueryFailure::OpenFailed &&
                          choice.upload && image;
    if (!readout.versionReceived && !recovery)
        return failWith(result, events, kExitFailed,
                        readout.versionFailure == QueryFailure::OpenFailed ? kOpenFailedText : kVersionUnknownText);
    if (recovery) {
        result.recovery = true;
        events.logLine(LogLevel::Warning, kRecoveryText);
    } else {
        result.controllerFirmware = readout.version;
    }
    if (readout.configurationReceived) {
        result.controllerWheel = readout.wheelSensitivity();
    } else if (readout.configurationAsked) {
        // Expert mode goes on with the default sensitivity, as the dialog does.
        if (!choice.expert)
            return failWith(result, events, kExitFailed, kConfigurationUnknownText);
        events.logLine(LogLevel::Warning, kConfigurationUnknownText);
    }

    if (image && !prepareImage(*image, choice, controller.serialNumber, result, events))
        return result;

    // Versions that refuse the upload, or a backup file that exists, are
    // judged by what the chips hold: looked at without upload mode, so that
    // a refused controller is left as it was found.
    std::string refusal = result.controllerFirmware && choice.upload && image
                              ? versionRefusal(*image, *result.controllerFirmware, choice)
                              : std::string();
    const bool backupFileExists = choice.backupFile && choice.backupFile->fileExisted();
    TarvFirmwareUpload::BackupIf* backup = choice.backup;
    if (!refusal.empty() || backupFileExists) {
        if (cancelRequested)
            return canceledBeforeUpload(result, events, choice);
        const Result<ControllerMemoriesRead> look =
            readControllerMemories(sync, hidPort, controller.devicePath.c_str(), &cancelRequested);
        if ((!look && look.error().kind() == ErrorKind::Canceled) || cancelRequested)
            return canceledBeforeUpload(result, events, choice);
        std::optional<ControllerContents> contents;
        if (!look && look.error().kind() == ErrorKind::Invalid)
            contents = ControllerContents{false, kTusbSectionBrokenText};
        else if (look)
            contents = judgeControllerContents(look->tusbSection, look->stm32, image);
        if (!refusal.empty() && contents && contents->whole &&
            chipsHoldImage(look->tusbSection, look->stm32, *image, choice.tusb, choice.stm32)) {
            // Nothing left to write (an upload stopped after its last write
            // and run again): done, and the controller left as it was.
            result.exitCode = kExitSuccess;
            result.message = kAlreadyHoldsText;
            events.logLine(LogLevel::Success, kAlreadyHoldsText);
            return result;
        }
        if (!refusal.empty()) {
            if (!contents || contents->whole) {
                if (!contents)
                    events.logLine(LogLevel::Warning,
                                   "The controller's chips could not be read to tell whether they hold a whole "
                                   "firmware: " + look.error().text());
                return failWith(result, events, kExitRefused, refusal);
            }
            result.repair = contents->reason;
            events.logLine(LogLevel::Warning, repairText(contents->reason));
        }
        if (backupFileExists) {
            const BackupWriter::Decision decision = choice.backupFile->decideBeforeUpload(look, contents);
            if (!decision.refusal.empty())
                return failWith(result, events, kExitRefused, decision.refusal);
            if (!decision.take)
                backup = nullptr;
        }
    }

    if (cancelRequested)
        return canceledBeforeUpload(result, events, choice);
    const uint64_t tusbBytes = choice.tusb && image ? uint64_t(image->tusbLength) : 0;
    const uint64_t stm32Bytes = choice.stm32 && image ? uint64_t(image->stm32ImageSize()) : 0;
    events.uploadStarting(result, tusbBytes, stm32Bytes);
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
        upload.cancel();
        upload.devicePath = controller.devicePath.c_str();
        upload.uploadTusb = tusbBytes != 0;
        upload.uploadStm32 = stm32Bytes != 0;
        upload.image = image;
        upload.skipVerification = !choice.verify;
        upload.backup = backup;
        upload.verifyOnly = choice.verifyOnly;
        upload.start();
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
    if (choice.upload && uploadNeedsFreshDriver(image, result.controllerFirmware.has_value(),
                                                result.controllerFirmware.value_or(FirmwareVersionInfo{})))
        prepareFreshDriver(backends.removal, controller.audioInterfacePath, events);
    return result;
}

} // namespace tarv::cli
