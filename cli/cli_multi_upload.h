// One run of the upload flow on several controllers at once (tarvfw upload
// --all, or -d SERIAL given more than once): one worker thread per
// controller, each running runUploadFlow on its own copy of the image and
// gathering its own events, so that whatever one controller does (fails,
// stalls, vanishes) touches no other's state. The workers meet once: each
// reads its controller and prepares its image, then waits at the plan until
// every other has done so too (or ended); one answer to the plan lets all of
// them go on or none.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_run_output.h"
#include "cli/cli_upload_flow.h"
#include "firmware/firmware_image.h"
#include "platform/backends.h"

namespace tarv::cli {

// How one controller's run ended.
enum class ControllerEnd {
    Updated,    // the upload completed (or, verify or backup, the run did)
    Current,    // it already runs the file's firmware: nothing written
    DryRun,     // --dry-run: the plan only
    Refused,    // it runs a newer firmware: nothing written
    NotFound,   // no connected controller has the serial number
    Declined,   // the plan was not confirmed
    Failed,
    Stopped,    // Ctrl-C or SIGTERM
};

// "updated", "current", "dry run", "refused", "not found", "declined", "failed", "stopped".
const char* controllerEndName(ControllerEnd end);
// Updated, Current and DryRun: nothing left to do for this controller.
bool endedWell(ControllerEnd end);
ControllerEnd endOfFlow(const UploadFlowResult& result, const FirmwareImage* image, const UploadChoice& choice);

// One controller's part of the run: its events gathered as RunOutput
// gathers them for JSON (log lines, the progress tracker, the counts), its
// state, and at the end its result.
class ControllerRun final : public RunOutput {
public:
    ControllerRun(std::string serial, bool verify, Bar bar);

    const std::string& serial() const { return serial_; }
    // The name of its end: controllerEndName, with doneName for Updated.
    const char* endName() const { return end_ == ControllerEnd::Updated ? doneName : controllerEndName(end_); }
    // Set by the worker when the flow has returned; read by others only after done().
    const UploadFlowResult& result() const { return result_; }
    ControllerEnd end() const { return end_; }
    bool done() const { return done_.load(std::memory_order_acquire); }
    // What was learnt when the controller had been read (firmware, serial
    // numbers); none when the flow ended before.
    std::optional<UploadFlowResult> plan() const;
    int64_t milliseconds() const;
    // The status line for a bar columns wide, or the step it is at.
    ProgressText statusLine(int columns);

    // Set while the run is at the plan; answers confirmUpload.
    std::function<void()> onArrived;
    std::function<bool()> waitForAnswer;
    std::function<void(LogLevel, const std::string&)> onLog;
    // Every byte a read found different from the image (tarvfw verify).
    std::function<void(Chip chip, uint64_t offset, uint64_t pass)> onMismatch;
    // Amends the flow's result on the worker before the run ends (tarvfw
    // verify: the comparison's verdict).
    std::function<void(UploadFlowResult&)> onFlowEnded;
    // What Updated means for this run: "updated", or for a run that only
    // reads, what it did ("saved", "identical"). Set before the workers start.
    const char* doneName = "updated";

    void uploadStarting(const UploadFlowResult& soFar, uint64_t tusbBytes, uint64_t stm32Bytes) override;
    bool confirmUpload(const UploadFlowResult& soFar) override;
    void logLine(LogLevel level, const std::string& text) override;
    void byteMismatch(Chip chip, uint64_t offset, uint64_t pass) override;
    void finish(UploadFlowResult result, ControllerEnd end);

private:
    void describeRun(const UploadFlowResult&, uint64_t, uint64_t) override {}

    const std::string serial_;
    const std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
    mutable std::mutex stateMutex_;
    std::optional<UploadFlowResult> plan_;
    std::atomic<bool> started_{false};
    std::atomic<int64_t> milliseconds_{-1};
    UploadFlowResult result_;
    ControllerEnd end_ = ControllerEnd::Failed;
    std::atomic<bool> done_{false};
};

// What the several-controller run tells as it goes; every call comes from
// the thread that called runOnSeveral.
class SeveralEvents {
public:
    virtual ~SeveralEvents() = default;
    // Every controller was read (or its run ended): the plan. asking: at
    // least one waits to write and wants the answer (false stops them all,
    // nothing written).
    virtual bool plan(const std::vector<ControllerRun*>& runs, bool asking) = 0;
    virtual void ended(const ControllerRun& run) = 0;
    // About ten times a second while any run goes on.
    virtual void tick(const std::vector<ControllerRun*>&) {}
};

// What each controller's run needs besides the shared choice: a backup
// writer, say. Runs on the calling thread before the workers start. A
// refusal (its text the reason) ends that run failed before its controller
// is touched; the others go on.
using PrepareRun = std::function<Result<void>(ControllerRun& run, UploadChoice& choice)>;

// Runs the flow on each controller named by serials (each once), all at
// once. image (null for a backup alone) is copied for each controller.
// cancelRequested stops every run. The runs, in the order of serials.
std::vector<std::unique_ptr<ControllerRun>> runOnSeveral(const platform::Backends& backends,
                                                         const FirmwareImage* image, const UploadChoice& choice,
                                                         const std::vector<std::string>& serials,
                                                         RunOutput::Bar bar, SeveralEvents& events,
                                                         const std::atomic<bool>& cancelRequested,
                                                         const PrepareRun& prepare = nullptr);

// The serial numbers of every connected controller that can be updated (USB
// PID 0300 with a usable serial number), in the registry's order.
std::vector<std::string> updatableControllers(const platform::Backends& backends);

// An image of its own for one controller (the flow writes its serial number
// into it): a copy of image, with the same path and time.
FirmwareImagePtr copyImage(const FirmwareImage& image);

} // namespace tarv::cli
