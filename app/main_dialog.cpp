#include "app/main_dialog.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/sync.h"
#include "update/update_settings.h"
#include "update/update_start.h"
#include "update/update_texts.h"

namespace tarv {

namespace {

constexpr const char* kErrorCaption = "Error";
constexpr const char* kRecoveryCaption = "Firmware Upload";

// Filter pairs of the open-file dialog, each NUL-terminated, then a final NUL.
constexpr char kFirmwareFilter[] = "Firmware files (*.bin)\0*.bin\0All files (*.*)\0*.*\0";
// OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_FILEMUSTEXIST | OFN_SHAREAWARE
constexpr uint32_t kOpenFileFlags = 0x500C;

// What the layout trim outside expert mode hides, moves and narrows.
constexpr int kExpertOnlyControls[] = {kTusbCheckBox, kStm32CheckBox, kSerialLabel,
                                       kSerialEdit,   kSensitivityLabel, kSensitivityEdit};
constexpr int kNewGroup[] = {kNewHeading, kNewVersionText, kNewDateText, kNewTimeText};
constexpr int kButtons[] = {kOpenButton, kUpdateButton};
constexpr int kWideControls[] = {kProgressControl, kLogView};

bool imageAtLeast(const FirmwareImage* image, uint8_t major, uint8_t minor)
{
    return image && isVersionAtLeast(image->versionMajor, image->versionMinor, major, minor);
}

} // namespace

MainDialog::MainDialog(DeviceRegistry* registry_, bool expertMode_, DialogHost& host,
                       const platform::Backends& backends)
    : registry(registry_), expertMode(expertMode_), host_(host), backends_(backends)
{
}

MainDialog::~MainDialog()
{
    lifetime_.reset();
    teardown();
}

// ---- Construction ----------------------------------------------------------

bool MainDialog::initialize()
{
    progressBar = std::make_unique<ProgressModel>(host_);
    host_.setChecked(kTusbCheckBox, true);
    host_.setChecked(kStm32CheckBox, true);

    if (expertMode) {
        char errorText[kFirmwareErrorTextSize] = {};
        defaultImage.reset(loadFirmwareImage(kDefaultFirmwareFile, errorText, sizeof errorText, false));
        if (!defaultImage) {
            host_.messageBox("Failed to load default firmware.", kErrorCaption, kMbIconExclamation);
            return false;
        }
    }

    onNoController();
    if (!expertMode)
        trimLayout();

    if (!backends_.sync || !backends_.hidPort)
        return false;
    platform::Sync& sync = *backends_.sync;
    platform::HidPort& hidPort = *backends_.hidPort;
    configurationQuery = std::make_unique<TarvConfigurationQuery>(this, sync, hidPort);
    versionQuery = std::make_unique<TarvFirmwareVersionQuery>(this, sync, hidPort);
    upload = std::make_unique<TarvFirmwareUpload>(this, sync, hidPort, expertMode);
    // Last: registering replays the registry's records, and a connected
    // controller starts the version query at once.
    if (registry)
        deviceObserver = std::make_unique<TarvDeviceObserver>(registry, this);
    return true;
}

void MainDialog::trimLayout()
{
    for (int id : kExpertOnlyControls)
        host_.showControl(id, false);
    for (int id : kNewGroup)
        host_.trimControl(id, 70, 0);
    for (int id : kButtons)
        host_.trimControl(id, -126, 0);
    for (int id : kWideControls)
        host_.trimControl(id, 0, -126);
    host_.trimControl(0, 0, -126);
}

// ---- Messages ----------------------------------------------------------------

bool MainDialog::onCommand(int id)
{
    switch (id) {
    case kIdCancel:
        // Escape would end the dialog with the upload's worker still
        // writing; it is refused while an upload runs, like WM_CLOSE.
        if (!uploadRunning)
            host_.endDialog(1);
        return true;
    case kOpenButton:
        openFirmwareFile();
        return true;
    case kUpdateButton:
        onUpdate();
        return true;
    case kTusbCheckBox:
    case kStm32CheckBox:
        // The boxes decide whether Update has anything to write, and the
        // TUSB3200 box whether the fields reach the controller.
        if (!uploadRunning)
            updateControlStates();
        return true;
    default:
        return false;
    }
}

void MainDialog::onClose()
{
    if (uploadRunning)
        return;
    teardown();
    host_.destroyDialog();
}

void MainDialog::teardown()
{
    closing_ = true;
    // Each operation's destructor ends its worker; a worker that is in the
    // middle of a callback is served meanwhile and its call dropped.
    deviceObserver.reset();
    configurationQuery.reset();
    versionQuery.reset();
    upload.reset();
    loadedImage.reset();
    defaultImage.reset();
    progressBar.reset();
}

// ---- Helpers -----------------------------------------------------------------

void MainDialog::appendLog(LogLevel level, const char* format, ...)
{
    char line[kLogLineBufferSize];
    va_list arguments;
    va_start(arguments, format);
    formatLogLine(line, format, arguments);
    va_end(arguments);
    host_.appendLogLine(level, line);
}

void MainDialog::setTextF(int id, std::size_t bufferSize, const char* format, ...)
{
    char text[256];
    if (bufferSize > sizeof text)
        bufferSize = sizeof text;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, bufferSize, format, arguments);
    va_end(arguments);
    host_.setControlText(id, text);
}

void MainDialog::showFirmware(const FirmwareFields& fields, const FirmwareVersionInfo& info)
{
    setTextF(fields.version, 32, "Version: %X.%02X", info.major, info.minor);
    setTextF(fields.date, 32, "Build date: %.16s", info.buildDate);
    setTextF(fields.time, 32, "Build time: %.16s", info.buildTime);
}

void MainDialog::showFirmwareUnknown(const FirmwareFields& fields)
{
    host_.setControlText(fields.version, "Version: ?");
    host_.setControlText(fields.date, "Build date: ?");
    host_.setControlText(fields.time, "Build time: ?");
}

void MainDialog::enable(std::initializer_list<int> ids, bool enabled)
{
    for (int id : ids)
        host_.enableControl(id, enabled);
}

MainDialog::RuleInputs MainDialog::ruleInputs() const
{
    const bool chipSelected = host_.isChecked(kTusbCheckBox) || host_.isChecked(kStm32CheckBox);
    return {currentController, currentFirmwareKnown, configurationSettled_, loadedImage != nullptr, uploadRunning,
            chipSelected};
}

bool MainDialog::updateAllowed() const
{
    // For firmware 1.2 and later the wheel field holds the controller's own
    // value only once its configuration has answered (or failed to).
    const RuleInputs in = ruleInputs();
    return !in.uploadRunning && in.firmwareKnown && in.configurationSettled && in.imageLoaded && in.controller &&
           in.chipSelected;
}

void MainDialog::updateControlStates()
{
    // After a completed upload Update waits for the controller to be
    // disconnected (a new selection), whatever the boxes say.
    host_.enableControl(kUpdateButton, updateAllowed() && !uploadCompleted_);
    const bool tusb = host_.isChecked(kTusbCheckBox);
    enable({kSerialLabel, kSerialEdit}, tusb);
    enable({kSensitivityLabel, kSensitivityEdit}, tusb && imageAtLeast(loadedImage.get(), 1, 2));
}

void MainDialog::moveFocus(int preferred)
{
    // The log always takes the focus: it is enabled and shown in both
    // layouts, and scrolling it is of use while nothing else is.
    for (int id : {preferred, int(kUpdateButton), int(kOpenButton), int(kLogView)})
        if (host_.canTakeFocus(id)) {
            host_.focusControl(id);
            return;
        }
}

void MainDialog::keepFocusUsable(int preferred, int focusedBefore)
{
    // A control that is disabled takes no key: Windows takes the focus from
    // it (to nowhere), other hosts leave it there. Either way Tab and Escape
    // would do nothing: the focus moves on, but only when the dialog had it.
    const int focused = host_.focusedControl();
    if (focused != 0) {
        if (!host_.canTakeFocus(focused))
            moveFocus(preferred);
    } else if (focusedBefore != 0) {
        moveFocus(host_.canTakeFocus(focusedBefore) ? focusedBefore : preferred);
    }
}

void MainDialog::forgetCurrentFirmware()
{
    if (!currentFirmwareKnown)
        return;
    currentFirmwareKnown = false;
    showFirmwareUnknown(kCurrentFirmwareFields);
}

void MainDialog::closeRecoveryPrompt() { host_.closeMessageBox(kRecoveryCaption); }

template <class Operation>
void MainDialog::startQuery(Operation& operation, uint64_t& startedFor)
{
    stopQuery(&operation, startedFor);
    startedFor = selection_;
    operation.start(currentController ? currentController->devicePath : nullptr);
}

template <class Operation>
void MainDialog::stopQuery(Operation* operation, uint64_t& startedFor)
{
    // Cleared first: the abort the cancel reports is dropped.
    startedFor = 0;
    if (operation)
        operation->cancel();
}

void MainDialog::stopQueries()
{
    stopQuery(versionQuery.get(), versionQueryFor_);
    stopQuery(configurationQuery.get(), configurationQueryFor_);
}

void MainDialog::beginSelection()
{
    ++selection_;
    uploadCompleted_ = false;
    stopQueries();
}

bool MainDialog::takeReport(uint64_t& startedFor)
{
    // An operation reports once per start; whatever it says, that start is over.
    const bool current = !closing_ && startedFor != 0 && startedFor == selection_ && currentController;
    startedFor = 0;
    return current;
}

void MainDialog::resumeScanning()
{
    if (registry)
        registry->resumeScanning();
}

// ---- Device observer -----------------------------------------------------------

void MainDialog::onNoController()
{
    host_.runOnUiThread([&] {
        const int focusedBefore = host_.focusedControl();
        beginSelection();
        currentController = nullptr;
        // Open stays disabled while an upload runs.
        host_.enableControl(kOpenButton, !uploadRunning);
        if (expertMode)
            closeRecoveryPrompt();
        host_.enableControl(kUpdateButton, false);
        host_.setCaption(update::kNoControllerText);
        forgetCurrentFirmware();
        // After an upload the log held the focus in place of Open.
        if (focusedBefore == kLogView && host_.canTakeFocus(kOpenButton))
            host_.focusControl(kOpenButton);
        else
            keepFocusUsable(kOpenButton, focusedBefore);
    });
}

void MainDialog::onSingleController(const DeviceRegistry::DeviceInfo* info)
{
    host_.runOnUiThread([&] {
        if (closing_ || !info)
            return;
        beginSelection();
        currentController = info;
        // What was known belongs to the selection of before.
        forgetCurrentFirmware();
        host_.clearLog();
        char caption[256];
        std::snprintf(caption, sizeof caption, "TARV Firmware Upload (S/N: %s)", info->serialNumber);
        host_.setCaption(caption);
        host_.setControlText(kSerialEdit, info->serialNumber);
        updateControlStates();
        if (versionQuery)
            startQuery(*versionQuery, versionQueryFor_);
    });
}

void MainDialog::onMultipleControllers()
{
    host_.runOnUiThread([&] {
        beginSelection();
        currentController = nullptr;
        if (expertMode)
            closeRecoveryPrompt();
        host_.enableControl(kUpdateButton, false);
        host_.setCaption(update::kSeveralControllersText);
        forgetCurrentFirmware();
    });
}

// ---- Version query ---------------------------------------------------------------

void MainDialog::onVersionReceived(const FirmwareVersionInfo* info)
{
    host_.runOnUiThread([&] {
        if (takeReport(versionQueryFor_) && info)
            handleVersionReceived(*info);
    });
}

void MainDialog::onVersionQueryFailed(QueryFailure reason)
{
    host_.runOnUiThread([&] {
        if (takeReport(versionQueryFor_))
            handleVersionQueryFailed(reason);
    });
}

void MainDialog::handleVersionReceived(const FirmwareVersionInfo& info)
{
    std::memcpy(&currentFirmware, &info, sizeof currentFirmware);
    currentFirmwareKnown = true;
    const bool hasConfiguration = isVersionAtLeast(info, 1, 2);
    configurationSettled_ = !hasConfiguration;
    showFirmware(kCurrentFirmwareFields, info);
    updateControlStates();
    host_.setControlText(kSensitivityEdit, "128");
    if (currentController && hasConfiguration && configurationQuery)
        startQuery(*configurationQuery, configurationQueryFor_);
}

void MainDialog::handleVersionQueryFailed(QueryFailure reason)
{
    currentFirmwareKnown = false;
    if (expertMode)
        closeRecoveryPrompt();
    host_.enableControl(kUpdateButton, false);
    if (reason == QueryFailure::OpenFailed) {
        host_.setCaption("Failed to open the device");
        appendLog(LogLevel::Error, "%s", update::kOpenFailedText);
    } else {
        host_.setCaption(update::kVersionUnknownText);
    }
    if (expertMode && update::uploadRecovers(reason, false)) {
        appendLog(LogLevel::Warning, "%s", update::kVersionUnknownText);
        showFirmwareUnknown(kCurrentFirmwareFields);
        host_.setControlText(kSensitivityEdit, "128");
        // The prompt's modal loop runs scans, which may cancel this very
        // query: shown once this callback has returned and its worker is free.
        std::weak_ptr<int> alive = lifetime_;
        host_.postToUiThread([this, alive, selection = selection_] {
            if (!alive.expired())
                promptRecoveryUpload(selection);
        });
    }
}

void MainDialog::promptRecoveryUpload(uint64_t selection)
{
    // The prompt is about the controller of this selection, while its
    // firmware is unknown and nothing is being uploaded; checked before it is
    // shown and again when it closes (the controller may have gone, and come
    // back, while it was open).
    auto stillDue = [&] {
        return !closing_ && selection == selection_ && currentController && !currentFirmwareKnown &&
               !uploadRunning && defaultImage;
    };
    if (!stillDue())
        return;
    const int answer =
        host_.messageBox(update::kRecoveryPromptText, kRecoveryCaption, kMbOkCancel | kMbIconExclamation);
    if (answer != kIdOk || !stillDue())
        return;
    startUpload(defaultImage.get(), update::defaultFirmwareRecovery());
}

// ---- Configuration query ------------------------------------------------------------

void MainDialog::onConfigurationReceived(const uint8_t* payload)
{
    host_.runOnUiThread([&] {
        if (!takeReport(configurationQueryFor_) || !payload)
            return;
        setTextF(kSensitivityEdit, 16, "%u", unsigned(payload[1]));
        configurationSettled_ = true;
        updateControlStates();
    });
}

void MainDialog::onConfigurationQueryFailed()
{
    host_.runOnUiThread([&] {
        if (!takeReport(configurationQueryFor_))
            return;
        if (!update::configurationFailureStops(expertMode)) {
            // The field keeps 128, which the user may edit.
            appendLog(LogLevel::Warning, "%s", update::kConfigurationUnknownText);
            configurationSettled_ = true;
            updateControlStates();
            return;
        }
        host_.enableControl(kUpdateButton, false);
        host_.setCaption(update::kConfigurationUnknownText);
        forgetCurrentFirmware();
    });
}

// ---- Uploads ------------------------------------------------------------------------

void MainDialog::startUpload(FirmwareImage* image, const update::UpdateChoices& choices)
{
    const update::UpdatePlan plan = update::planUpdate(
        image, currentFirmwareKnown ? std::optional(currentFirmware) : std::nullopt, choices);
    // An upload of neither chip would write nothing and report success.
    if (plan.writesNothing())
        return;
    uploadRunning = true;
    uploadController_ = currentController;
    // A file loaded now would resize the progress model under the upload.
    host_.enableControl(kOpenButton, false);
    // No query talks to the controller beside the upload.
    stopQueries();
    reinstallAudioDevice = plan.freshDriver;

    stm32FirstUnit_.store(plan.tusbBytes);
    progressBar->setUnitCount(plan.tusbBytes + plan.stm32Bytes);

    if (registry && !registry->scanningSuspended()) {
        registry->suspendScanning();
        if (backends_.sync)
            backends_.sync->sleep(250);
    }
    update::startUpload(*upload, plan, image, currentController ? currentController->devicePath : nullptr);
}

bool MainDialog::applyDeviceSettings(FirmwareImage* image)
{
    const std::string serial = host_.controlText(kSerialEdit, 24);
    const std::string wheel = host_.controlText(kSensitivityEdit, 24);
    const Result<void> applied = update::applySettings(*image, serial, wheel);
    if (applied)
        return true;
    host_.messageBox(applied.error().text().c_str(), kErrorCaption, kMbIconExclamation);
    return false;
}

void MainDialog::uploadFailed(const char* message)
{
    host_.runOnUiThread([&] {
        if (!closing_)
            handleUploadFailed(message);
    });
}

void MainDialog::uploadCompleted()
{
    host_.runOnUiThread([&] {
        if (!closing_)
            handleUploadCompleted();
    });
}

void MainDialog::logMessage(uint32_t level, const char* format, uint32_t argument)
{
    host_.runOnUiThread([&] {
        if (closing_)
            return;
        char line[kLogLineBufferSize];
        formatExternalLogLine(line, format, argument);
        // A level the dialog does not know is shown as a plain line.
        host_.appendLogLine(logLevelOf(level).value_or(LogLevel::Detail), line);
    });
}

void MainDialog::progress(uint32_t stageNumber, uint64_t offset, uint64_t count, uint64_t total)
{
    // The bar shows writes; reads show as the bytes they verify.
    const std::optional<UploadStage> stage = uploadStageOf(stageNumber);
    if (!stage || factsOf(*stage).read || offset >= total || !progressBar)
        return;
    const uint64_t first = offset + (factsOf(*stage).chip == Chip::Stm32 ? stm32FirstUnit_.load() : 0);
    const uint64_t units = progressBar->unitCount();
    if (first >= units)
        return;
    progressBar->markWritten(first, std::min(count, units - first));
}

void MainDialog::byteVerified(uint32_t chipNumber, uint64_t offset)
{
    const std::optional<Chip> chip = chipOf(chipNumber);
    if (!chip || !progressBar)
        return;
    const uint64_t unit = offset + (*chip == Chip::Stm32 ? stm32FirstUnit_.load() : 0);
    if (unit < progressBar->unitCount())
        progressBar->markVerified(unit);
}

void MainDialog::byteMismatch(uint32_t chipNumber, uint64_t offset, uint64_t)
{
    const std::optional<Chip> chip = chipOf(chipNumber);
    if (!chip || !progressBar)
        return;
    const uint64_t unit = offset + (*chip == Chip::Stm32 ? stm32FirstUnit_.load() : 0);
    if (unit < progressBar->unitCount())
        progressBar->markVerifyFailed(unit);
}

void MainDialog::handleUploadFailed(const char* message)
{
    // The failure text is text, never a format.
    appendLog(LogLevel::Error, "%s", message ? message : "");
    appendLog(LogLevel::Success, "%s", update::kRetryFirstText);
    appendLog(LogLevel::Success, "%s", update::kRetryAfterReconnectText);
    uploadRunning = false;
    enable({kOpenButton, kTusbCheckBox, kStm32CheckBox}, true);
    resumeScanning();
    updateControlStates();
    // The user retries with Update (without reconnecting).
    moveFocus(kUpdateButton);
}

void MainDialog::handleUploadCompleted()
{
    appendLog(LogLevel::Success, "%s", update::kCompletedText);
    if (reinstallAudioDevice)
        removeAudioDevice();
    if (currentFirmwareKnown)
        appendLog(LogLevel::Success, "%s", update::kAppliedText);
    else
        appendLog(LogLevel::Warning, "%s", update::kReconnectToContinueText);
    uploadRunning = false;
    uploadCompleted_ = true;
    enable({kTusbCheckBox, kStm32CheckBox, kSerialLabel, kSerialEdit, kSensitivityLabel, kSensitivityEdit}, true);
    resumeScanning();
    // Open, once it is enabled again (the controller was disconnected);
    // until then the log.
    moveFocus(kOpenButton);
}

void MainDialog::removeAudioDevice()
{
    appendLog(LogLevel::Success, kPreparingReinstallationText);
    const ReinstallationOutcome outcome =
        removeAudioDeviceOf(backends_.removal, uploadController_ ? uploadController_->audioInterfacePath : nullptr);
    appendLog(outcome.level, "%s", outcome.text);
}

// ---- Open and Update ------------------------------------------------------------------

void MainDialog::openFirmwareFile()
{
    // A file loaded now would resize the progress model under the running
    // upload's reports: Open is refused while an upload runs.
    if (uploadRunning)
        return;
    host_.enableControl(kUpdateButton, false);

    std::error_code error;
    std::string directory = std::filesystem::current_path(error).string();
    if (error || directory.size() > 260)
        directory.clear();
    OpenFileRequest request;
    request.filter = kFirmwareFilter;
    request.filterLength = sizeof kFirmwareFilter;
    request.title = "Load mapping";
    request.initialDirectory = directory.c_str();
    request.flags = kOpenFileFlags;
    std::string path;
    // An upload may have started from a prompt while the file dialog was open.
    if (host_.chooseFile(request, path) && !uploadRunning) {
        char errorText[kFirmwareErrorTextSize] = {};
        FirmwareImage* image = loadFirmwareImage(path.c_str(), errorText, sizeof errorText, !expertMode);
        showLoadedImage(image, errorText);
    }
    updateControlStates();
}

bool MainDialog::showLoadedImage(FirmwareImage* image, const char* errorText)
{
    if (!image) {
        const std::string text = std::string(update::kLoadFailedText) + (errorText ? errorText : "");
        host_.messageBox(text.c_str(), kErrorCaption, kMbIconExclamation);
        return false;
    }
    loadedImage.reset(image);
    showFirmware(kNewFirmwareFields, image->versionInfo());
    progressBar->setUnitCount(0);
    return true;
}

void MainDialog::abortUpdate(int focusedBefore)
{
    // A recovery upload may have started from its prompt while a box was open.
    enable({kOpenButton, kTusbCheckBox, kStm32CheckBox}, !uploadRunning);
    updateControlStates();
    keepFocusUsable(kUpdateButton, focusedBefore);
}

void MainDialog::onUpdate()
{
    if (!updateAllowed())
        return;
    // The boxes below run modal loops, in which the controller may go, come
    // back or be replaced: the upload goes on only for this selection and
    // while the enabling rule still holds.
    const uint64_t selection = selection_;
    const int focusedBefore = host_.focusedControl();
    enable({kOpenButton, kUpdateButton, kTusbCheckBox, kStm32CheckBox, kSerialLabel, kSerialEdit,
            kSensitivityLabel, kSensitivityEdit},
           false);

    int64_t modified = 0;
    if (readFileModificationTime(loadedImage->path, &modified) && modified != loadedImage->modificationTime) {
        const int answer = host_.messageBox(
            "Originally loaded firmware file has changed on the disk.\nDo you want to reload it?",
            "Firmware changed", kMbYesNoCancel | kMbIconExclamation);
        if (answer == kIdYes) {
            char errorText[kFirmwareErrorTextSize] = {};
            const std::string path = loadedImage->path;
            if (!showLoadedImage(loadFirmwareImage(path.c_str(), errorText, sizeof errorText, false), errorText))
                return abortUpdate(focusedBefore);
        } else if (answer != kIdNo) {
            return abortUpdate(focusedBefore);
        }
    }
    if (!applyDeviceSettings(loadedImage.get()))
        return abortUpdate(focusedBefore);
    if (selection != selection_ || !updateAllowed())
        return abortUpdate(focusedBefore);
    host_.clearLog();
    update::UpdateChoices choices;
    choices.tusb = host_.isChecked(kTusbCheckBox);
    choices.stm32 = host_.isChecked(kStm32CheckBox);
    startUpload(loadedImage.get(), choices);
    updateControlStates();
    // Update, pressed, is disabled now.
    keepFocusUsable(kLogView, focusedBefore);
}

} // namespace tarv
