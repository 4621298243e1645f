// The application's main dialog: its reactions to controllers coming and
// going, to the version and configuration queries, the Open and Update
// commands, the upload's reports, and the enabling rule of its controls.
// Everything it does to windows goes through the DialogHost.
//
// Threads: dialog state is touched only on the UI thread. The operations
// call the observer interfaces on their worker threads; each such callback is
// handed to the UI thread (DialogHost::runOnUiThread) while the worker waits,
// so the order of effects stays that of the calls. No callback runs a modal
// loop while its worker waits: the recovery prompt is posted to the UI queue
// and shown after the callback has returned. The per-byte upload reports
// (progress, byteVerified, byteMismatch) are the exception: they mark the
// progress model directly and ask for an asynchronous repaint.
//
// Stale reports: every change of the controller situation (none, one,
// several) begins a new selection. Each query start is tied to the selection
// it was started for, and its report is taken only while that selection is
// still the current one; any other report is dropped.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include "app/audio_device_reinstallation.h"
#include "app/dialog_host.h"
#include "app/progress_model.h"
#include "devices/tarv_device_observer.h"
#include "update/update_plan.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_version_info.h"
#include "operations/tarv_configuration_query.h"
#include "operations/tarv_firmware_upload.h"
#include "operations/tarv_firmware_version_query.h"
#include "platform/backends.h"

namespace tarv {

class MainDialog : public TarvConfigurationQuery::ObserverIf,
                   public TarvDeviceObserver::ObserverIf,
                   public TarvFirmwareVersionQuery::ObserverIf,
                   public TarvFirmwareUpload::ObserverIf {
public:
    // The file loaded at construction in expert mode, relative to the
    // current directory.
    static constexpr const char* kDefaultFirmwareFile = "default.fw";

    MainDialog(DeviceRegistry* registry, bool expertMode, DialogHost& host, const platform::Backends& backends);
    // Runs whatever the teardown has not released yet (the dialog may end
    // through Escape, which does not tear down).
    ~MainDialog() override;
    MainDialog(const MainDialog&) = delete;
    MainDialog& operator=(const MainDialog&) = delete;

    // ---- The dialog procedure's messages (UI thread) ----------------------

    // WM_INITDIALOG, after the host has centred the dialog, found its
    // controls and set the title font: the rest of the construction. False:
    // the caller posts the quit message.
    bool initialize();
    // WM_COMMAND; returns the dialog procedure's result.
    bool onCommand(int id);
    // WM_CLOSE: refused while an upload runs; otherwise the teardown, then
    // the window is destroyed.
    void onClose();

    // The progress model, for the host's painting (null before initialize).
    ProgressModel* progressModel() { return progressBar.get(); }

    // What the enabling rule of Update looks at (UI thread), for checks from
    // outside: Update is enabled exactly when updateAllowed() holds.
    struct RuleInputs {
        const DeviceRegistry::DeviceInfo* controller;
        bool firmwareKnown;
        // The configuration result or its failure has arrived (always for
        // firmware without a configuration).
        bool configurationSettled;
        bool imageLoaded;
        bool uploadRunning;
        // At least one chip box is ticked: an Update without one would write
        // nothing.
        bool chipSelected;
    };
    RuleInputs ruleInputs() const;
    bool updateAllowed() const;
    // A query was started for the current selection and has not reported yet.
    bool queriesRunning() const { return versionQueryFor_ != 0 || configurationQueryFor_ != 0; }

    // ---- TarvConfigurationQuery::ObserverIf --------------------------------
    void onConfigurationQueryFailed() override;
    void onConfigurationReceived(const uint8_t* payload) override;

    // ---- TarvDeviceObserver::ObserverIf ------------------------------------
    void onNoController() override;
    void onSingleController(const DeviceRegistry::DeviceInfo* info) override;
    void onMultipleControllers() override;

    // ---- TarvFirmwareVersionQuery::ObserverIf ------------------------------
    void onVersionQueryFailed(QueryFailure reason) override;
    void onVersionReceived(const FirmwareVersionInfo* info) override;

    // ---- TarvFirmwareUpload::ObserverIf ------------------------------------
    void uploadFailed(const char* message) override;
    void uploadCompleted() override;
    void logMessage(uint32_t level, const char* format, uint32_t argument) override;
    void progress(uint32_t stage, uint64_t offset, uint64_t count, uint64_t total) override;
    void byteVerified(uint32_t chip, uint64_t offset) override;
    void byteMismatch(uint32_t chip, uint64_t offset, uint64_t pass) override;

    // A line in the log view (UI thread).
    void appendLog(LogLevel level, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;

private:
    // The handlers proper, on the UI thread.
    void handleConfigurationQueryFailed();
    void handleConfigurationReceived(const uint8_t* payload);
    void handleVersionQueryFailed(QueryFailure reason);
    void handleVersionReceived(const FirmwareVersionInfo& info);
    void handleUploadFailed(const char* message);
    void handleUploadCompleted();

    void updateControlStates();
    void forgetCurrentFirmware();
    void closeRecoveryPrompt();
    template <class Operation>
    void startQuery(Operation& operation, uint64_t& startedFor);
    template <class Operation>
    void stopQuery(Operation* operation, uint64_t& startedFor);
    void stopQueries();
    void beginSelection();
    bool takeReport(uint64_t& startedFor);
    void promptRecoveryUpload(uint64_t selection);
    void startUpload(FirmwareImage* image, const update::UpdateChoices& choices);
    bool applyDeviceSettings(FirmwareImage* image);
    void openFirmwareFile();
    bool showLoadedImage(FirmwareImage* image, const char* errorText);
    void onUpdate();
    void abortUpdate(int focusedBefore);
    void removeAudioDevice();
    void resumeScanning();
    void trimLayout();
    void teardown();
    void setTextF(int id, std::size_t bufferSize, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 4, 5)))
#endif
        ;
    // The three fields that describe a firmware: the controller's or the file's.
    struct FirmwareFields {
        int version, date, time;
    };
    static constexpr FirmwareFields kCurrentFirmwareFields{kCurrentVersionText, kCurrentDateText, kCurrentTimeText};
    static constexpr FirmwareFields kNewFirmwareFields{kNewVersionText, kNewDateText, kNewTimeText};
    void showFirmware(const FirmwareFields& fields, const FirmwareVersionInfo& info);
    void showFirmwareUnknown(const FirmwareFields& fields);
    void enable(std::initializer_list<int> ids, bool enabled);
    void moveFocus(int preferred);
    void keepFocusUsable(int preferred, int focusedBefore);

    // Members, in the order the dialog's logic names them.
    DeviceRegistry* registry;
    const DeviceRegistry::DeviceInfo* currentController = nullptr;
    bool expertMode;
    std::unique_ptr<TarvDeviceObserver> deviceObserver;
    std::unique_ptr<TarvConfigurationQuery> configurationQuery;
    std::unique_ptr<TarvFirmwareVersionQuery> versionQuery;
    bool currentFirmwareKnown = false;
    FirmwareVersionInfo currentFirmware = {};
    std::unique_ptr<TarvFirmwareUpload> upload;
    FirmwareImagePtr loadedImage;
    FirmwareImagePtr defaultImage;
    bool uploadRunning = false;
    bool reinstallAudioDevice = false;
    std::unique_ptr<ProgressModel> progressBar; // the progress control's model

    DialogHost& host_;
    platform::Backends backends_;
    // First unit of the STM32 image in the running upload; read by the
    // per-byte reports on the upload's worker.
    std::atomic<uint64_t> stm32FirstUnit_{0};
    // Set when the teardown begins: callbacks still in flight are dropped.
    bool closing_ = false;
    // The current selection (see Threads above); 0 is never one.
    uint64_t selection_ = 1;
    // The selection each query was last started for; 0 once it reported or
    // was cancelled, so that what a cancelled exchange reports (its abort, or
    // a result on its way) is dropped.
    uint64_t versionQueryFor_ = 0;
    uint64_t configurationQueryFor_ = 0;
    bool configurationSettled_ = false;
    // An upload completed for the current selection: Update stays disabled
    // until the controller is disconnected.
    bool uploadCompleted_ = false;
    // The record the running (or last) upload writes to.
    const DeviceRegistry::DeviceInfo* uploadController_ = nullptr;
    // Posted calls hold a weak reference: one that runs after the dialog is
    // gone does nothing.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};


} // namespace tarv
