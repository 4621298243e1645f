/*
 * Runs the upload flow on several controllers at once and sorts out how each ended. runOnSeveral
 * makes one ControllerRun per distinct serial number, gives each its own image copy and choice,
 * and starts one worker thread per run. The calling thread ticks the events until every run has
 * settled at the PlanGate, asks events.plan once, publishes the answer, then reports each run as
 * it finishes and joins the workers. ControllerRun hooks the flow's uploadStarting and
 * confirmUpload into the gate, and endOfFlow maps a flow's result to a ControllerEnd.
 */
#include "cli/cli_multi_upload.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "devices/find_single_controller.h"
#include "operations/upload_texts.h"
#include "update/update_plan.h"

namespace tarv::cli {
namespace {

// Every wait in PlanGate is bounded by this, so ticks and the cancel check happen about ten times
// a second even when nobody notifies.
constexpr auto kTickInterval = std::chrono::milliseconds(100);

// Where the workers meet before anything is written: each settles once,
// when it has read its controller (arrived at the plan) or its run ended
// before; then one answer lets the waiting ones write or not.
class PlanGate {
public:
    explicit PlanGate(const std::atomic<bool>& cancel) : cancel_(cancel) {}

    // Called once per run: by onArrived when the plan is reached, or by the worker after the flow
    // when it never arrived, so settled_ counts each run exactly once.
    void settle()
    {
        std::lock_guard lock(mutex_);
        ++settled_;
        changed_.notify_all();
    }
    // Wakes waiters without changing state, so a finished run cuts the calling thread's waitTick
    // short.
    void notify()
    {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }
    // Waits up to one tick for settled to reach count; true when it has.
    bool waitSettled(size_t count)
    {
        std::unique_lock lock(mutex_);
        // The predicate is checked again after spurious wakeups; false after a tick lets the
        // caller tick the events and wait again.
        return changed_.wait_for(lock, kTickInterval, [&] { return settled_ >= count; });
    }
    // Waits one tick or until notified.
    void waitTick()
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kTickInterval);
    }
    void answer(bool yes)
    {
        std::lock_guard lock(mutex_);
        answer_ = yes;
        changed_.notify_all();
    }
    // A worker at the plan: the answer, or false as soon as the run is to stop.
    bool waitForAnswer()
    {
        std::unique_lock lock(mutex_);
        // cancel_ is an atomic not guarded by this mutex, so it is polled once per tick instead of
        // relying on a notify.
        while (!answer_) {
            if (cancel_)
                return false;
            changed_.wait_for(lock, kTickInterval);
        }
        // A yes still becomes false when a stop was requested after the answer was given.
        return *answer_ && !cancel_;
    }

private:
    const std::atomic<bool>& cancel_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t settled_ = 0;
    // Empty until the calling thread answers once.
    std::optional<bool> answer_;
};

} // namespace

const char* controllerEndName(ControllerEnd end)
{
    switch (end) {
    case ControllerEnd::Updated: return "updated";
    case ControllerEnd::Current: return "current";
    case ControllerEnd::DryRun: return "dry run";
    case ControllerEnd::Refused: return "refused";
    case ControllerEnd::NotFound: return "not found";
    case ControllerEnd::Declined: return "declined";
    case ControllerEnd::Failed: return "failed";
    case ControllerEnd::Stopped: return "stopped";
    }
    // Fallback for a value outside the enum.
    return "failed";
}

bool endedWell(ControllerEnd end)
{
    return end == ControllerEnd::Updated || end == ControllerEnd::Current || end == ControllerEnd::DryRun;
}

ControllerEnd endOfFlow(const UploadFlowResult& result, const FirmwareImage* image, const UploadChoice& choice)
{
    // Success is checked first: with upload and dryRun it is DryRun; with upload but no upload
    // started it is Current; otherwise, verify and backup runs included, Updated.
    if (result.exitCode == kExitSuccess) {
        if (choice.upload && choice.dryRun)
            return ControllerEnd::DryRun;
        // Nothing was left to write: the controller already held the file
        // as the upload writes it.
        if (choice.upload && !result.uploadStarted)
            return ControllerEnd::Current;
        return ControllerEnd::Updated;
    }
    // A canceled flag or any exit code at or above kExitSignalBase counts as stopped.
    if (result.canceled || result.exitCode >= kExitSignalBase)
        return ControllerEnd::Stopped;
    if (result.exitCode == kExitRefused)
        // A reinstall refused: it runs the file's firmware already.
        return update::planUpdate(image, result.controllerFirmware, {}).reinstall ? ControllerEnd::Current
                                                                                   : ControllerEnd::Refused;
    if (result.exitCode == kExitNoController)
        return ControllerEnd::NotFound;
    // Declined is recognised only by the message being exactly kDeclinedText.
    if (result.message == kDeclinedText)
        return ControllerEnd::Declined;
    return ControllerEnd::Failed;
}

// Each run gathers its output as JSON, whatever mode the command itself uses.
ControllerRun::ControllerRun(std::string serial, bool verify, Bar bar)
    : RunOutput(OutputMode{.json = true}, verify, bar), serial_(std::move(serial))
{
}

std::optional<UploadFlowResult> ControllerRun::plan() const
{
    // plan_ is written on the worker and read from the calling thread, hence the lock; a copy is
    // returned.
    std::lock_guard lock(stateMutex_);
    return plan_;
}

int64_t ControllerRun::milliseconds() const
{
    // -1 until finish stores the elapsed time; before that the time so far is computed on each
    // call.
    const int64_t ended = milliseconds_.load();
    if (ended >= 0)
        return ended;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun_).count();
}

ProgressText ControllerRun::statusLine(int columns)
{
    ProgressText line;
    // While running, the progress line wins when there is one; otherwise the step. Once done, the
    // end's name, followed for an end that did not go well by the first line of its message.
    if (!done() && progressLine(columns, line))
        return line;
    if (done())
        line.text = std::string(" ") + endName() +
                    (endedWell(end_) ? std::string() : ": " + withLineBreaks(result_.message.substr(0, result_.message.find('\n'))));
    else
        line.text = started_ ? " waiting for the answer" : " reading the controller";
    return line;
}

void ControllerRun::uploadStarting(const UploadFlowResult& soFar, uint64_t tusbBytes, uint64_t stm32Bytes)
{
    RunOutput::uploadStarting(soFar, tusbBytes, stm32Bytes);
    {
        std::lock_guard lock(stateMutex_);
        // Stored before onArrived fires, so by the time the gate counts this run its plan is
        // visible to the calling thread.
        plan_ = soFar;
    }
    // The exchange makes onArrived fire at most once, even if uploadStarting were called again.
    if (!started_.exchange(true) && onArrived)
        onArrived();
}

bool ControllerRun::confirmUpload(const UploadFlowResult&)
{
    // With no waitForAnswer hook the upload goes ahead.
    const bool yes = waitForAnswer ? waitForAnswer() : true;
    // The upload's time counts from the answer, as for one controller.
    restartClock();
    return yes;
}

void ControllerRun::logLine(LogLevel level, const std::string& text)
{
    // The base class gathers the line first, then the hook sees it.
    RunOutput::logLine(level, text);
    if (onLog)
        onLog(level, text);
}

void ControllerRun::byteMismatch(Chip chip, uint64_t offset, uint64_t pass)
{
    RunOutput::byteMismatch(chip, offset, pass);
    if (onMismatch)
        onMismatch(chip, offset, pass);
}

void ControllerRun::finish(UploadFlowResult result, ControllerEnd end)
{
    // done_ is stored last, with release, so a thread that sees done() through its acquire load
    // also sees result_, end_ and the time.
    result_ = std::move(result);
    end_ = end;
    milliseconds_ =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun_).count();
    done_.store(true, std::memory_order_release);
}

FirmwareImagePtr copyImage(const FirmwareImage& image)
{
    // The copy comes from parsing the original bytes again; a failed parse leaves null, which the
    // worker reports with kOutOfMemoryText.
    Result<FirmwareImagePtr> parsed = parseFirmwareImage(std::span<const uint8_t>(image.data, image.dataSize));
    FirmwareImagePtr copy = parsed ? std::move(parsed).value() : nullptr;
    if (copy) {
        copy->modificationTime = image.modificationTime;
        // The parsed copy's path is freed and replaced with a strdup of the original's, so each
        // image owns its own path string.
        std::free(copy->path);
        copy->path = image.path ? strdup(image.path) : nullptr;
    }
    return copy;
}

std::vector<std::string> updatableControllers(const platform::Backends& backends)
{
    std::vector<std::string> serials;
    // Without discovery or settings no lookup is made: the list is empty.
    if (!backends.discovery || !backends.settings)
        return serials;
    // Only candidates are taken: controllers of another kind or unidentified ones are left out.
    for (const ControllerCandidate& candidate : findSingleController(*backends.discovery, *backends.settings).candidates)
        serials.push_back(candidate.serialNumber);
    return serials;
}

std::vector<std::unique_ptr<ControllerRun>> runOnSeveral(const platform::Backends& backends,
                                                         const FirmwareImage* image, const UploadChoice& choice,
                                                         const std::vector<std::string>& serials,
                                                         RunOutput::Bar bar, SeveralEvents& events,
                                                         const std::atomic<bool>& cancelRequested,
                                                         const PrepareRun& prepare)
{
    // Each serial number once, in the order first given.
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (const std::string& serial : serials)
        if (seen.insert(serial).second)
            unique.push_back(serial);

    PlanGate gate(cancelRequested);
    std::vector<std::unique_ptr<ControllerRun>> runs;
    std::vector<ControllerRun*> view;
    std::vector<UploadChoice> choices;
    std::vector<FirmwareImagePtr> images;
    std::vector<Result<void>> refusals;
    // Each run's choice names its own serial as device, so each flow looks up only its controller.
    for (const std::string& serial : unique) {
        runs.push_back(std::make_unique<ControllerRun>(serial, choice.verify, bar));
        ControllerRun& run = *runs.back();
        view.push_back(&run);
        // The hooks capture gate by reference; it outlives every worker, since all are joined
        // before returning.
        run.onArrived = [&gate] { gate.settle(); };
        run.waitForAnswer = [&gate] { return gate.waitForAnswer(); };
        choices.push_back(choice);
        choices.back().device = serial;
        images.push_back(image ? copyImage(*image) : nullptr);
        // prepare runs here, on the calling thread, before any worker starts.
        refusals.push_back(prepare ? prepare(run, choices.back()) : Result<void>());
    }

    std::vector<std::thread> workers;
    for (size_t i = 0; i < runs.size(); ++i) {
        // Each worker touches only its own index; the vectors are not resized after this point, so
        // the references it takes stay valid.
        workers.emplace_back([&, i] {
            ControllerRun& run = *runs[i];
            FirmwareImage* own = images[i].get();
            UploadFlowResult result;
            // A refusal ends the run as failed without calling the flow, so its controller is
            // never opened.
            if (!refusals[i]) {
                result.message = refusals[i].error().text();
                result.exitCode = kExitFailed;
                run.logLine(LogLevel::Error, result.message);
            } else if (image && !own) {
                result.message = upload::kOutOfMemoryText;
                run.logLine(LogLevel::Error, result.message);
            } else {
                result = runUploadFlow(backends, own, choices[i], run, cancelRequested);
                if (run.onFlowEnded)
                    run.onFlowEnded(result);
            }
            // A plan refused on a stop request is a stop too.
            if (result.exitCode == kExitInterrupted)
                result.canceled = true;
            InterruptCatcher::settle(result);
            // Whether onArrived has already settled this run at the gate.
            const bool arrived = run.plan().has_value();
            run.finish(result, endOfFlow(result, own, choices[i]));
            // Settles only runs that never reached the plan, so no run is counted twice.
            if (!arrived)
                gate.settle();
            // Wakes the calling thread from waitTick so the end is reported without waiting out
            // the tick.
            gate.notify();
        });
    }

    // The calling thread keeps ticking the events until every run has settled.
    while (!gate.waitSettled(runs.size()))
        events.tick(view);
    bool asking = false;
    // asking is true only when some run doing a real upload (not a dry run) reached the plan and
    // has not yet ended.
    for (ControllerRun* run : view)
        asking = asking || (choice.upload && !choice.dryRun && run->plan() && !run->done());
    const bool yes = events.plan(view, asking);
    // A stop requested during the plan turns the answer into no.
    gate.answer(yes && !cancelRequested);

    std::vector<bool> reported(runs.size(), false);
    // Reports each run once, as it is found done, scanning in serial order; between passes it
    // ticks and waits at most one tick.
    for (size_t left = runs.size(); left > 0;) {
        for (size_t i = 0; i < runs.size(); ++i) {
            if (!reported[i] && runs[i]->done()) {
                reported[i] = true;
                --left;
                events.ended(*runs[i]);
            }
        }
        if (left > 0) {
            events.tick(view);
            gate.waitTick();
        }
    }
    // Joined only after every run is done; the runs come back in the order of the distinct serial
    // numbers.
    for (std::thread& worker : workers)
        worker.join();
    return runs;
}

} // namespace tarv::cli
