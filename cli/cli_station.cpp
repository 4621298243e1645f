/*
 * Runs the station loop. A device registry, fed by a discovery wrapper that sets unidentified
 * controllers aside, tells a Station when each controller's presence changes. The Station starts
 * one worker thread per newly present controller; each worker runs the upload flow on its own copy
 * of the image under a shared cancel flag. runStation's loop waits for device notifications or the
 * scan timer, then polls the Station, which joins ended workers, turns each into a unit record for
 * the summary and the events, and restarts those plugged in again meanwhile. The stop flag or the
 * unit and time limits end the taking of arrivals, and the loop returns once no job is left.
 */
#include "cli/cli_station.h"

#include <map>
#include <set>
#include <thread>

#include "cli/cli_device_records.h"
#include "cli/cli_passed_over.h"
#include "devices/device_registry.h"
#include "devices/find_single_controller.h"
#include "devices/scan_timer.h"
#include "operations/upload_texts.h"
#include "platform/device_notifications.h"

namespace tarv::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How long the loop waits for a notification before it looks at its jobs,
// the stop flag and the periodic scan again.
constexpr uint32_t kLoopWaitMs = 100;

int64_t unixNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Keeps the text up to the first line break, or all of it when there is none, so that a unit's
// message stays one line in the record.
std::string firstLineOf(const std::string& text)
{
    return withLineBreaks(text.substr(0, text.find('\n')));
}

// One controller being updated.
struct Job {
    // The Job is owned by the jobs_ map through a unique_ptr, so its address stays fixed while the
    // worker uses it through a raw pointer. It is erased only after its worker is joined, in poll.
    std::unique_ptr<ControllerRun> run;
    FirmwareImagePtr image;
    UploadChoice choice;
    std::thread worker;
    int64_t startedUnix = 0;
    bool left = false;    // unplugged while it ran (seen by the registry)
    std::atomic<bool> gone{false};   // not there when its run failed (seen by the worker)
    bool again = false;   // plugged in again while it ran: handled once it ended
};

class Station final : public DeviceRegistry::EventHandlerIf {
public:
    Station(const platform::Backends& backends, const FirmwareImage& image, const StationChoice& choice,
            StationEvents& events)
        : backends_(backends), image_(image), choice_(choice), events_(events)
    {
    }
    ~Station() override { stopAll(); }

    bool replaying = false;      // the records there at the start
    bool accepting = true;       // false: arrivals are no longer taken

    // Acts only on a change of presence of a Pid0300 controller; the first event for a new record
    // and events that leave presence unchanged return early. A controller that leaves is dropped
    // from handled_ so that its next arrival counts again. handled_ makes a controller present
    // twice in a row get at most one run.
    void onDeviceEvent(const DeviceRegistry::DeviceInfo* info, uint32_t previousFlags) override
    {
        if (previousFlags == DeviceRegistry::RecordAdded || info->kind != DeviceKind::Pid0300)
            return;
        const bool now = isPresent(*info);
        if (now == ((previousFlags & DeviceRegistry::Present) != 0))
            return;
        const std::string serial = info->serialNumber;
        auto running = jobs_.find(serial);
        if (!now) {
            handled_.erase(serial);
            if (running != jobs_.end()) {
                // The registry thread marks the job; recordOf later turns a run that did not reach
                // Updated or Current into Failed.
                running->second->left = true;
                // An unplug cancels a pending restart: poll restarts only a job still marked again
                // whose serial is still in handled_.
                running->second->again = false;
            }
            return;
        }
        if (!handled_.insert(serial).second || !accepting)
            return;
        if (replaying && !choice_.alsoPresent) {
            events_.leftAlone(serial);
            return;
        }
        if (running != jobs_.end()) {
            running->second->again = true;
            return;
        }
        start(serial);
    }

    // Reports the jobs that ended and starts those plugged in again meanwhile.
    void poll()
    {
        // Only ended runs are touched: join cannot block, because done() is already true. The
        // iterator advances by erase for those and by ++ for the rest.
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            Job& job = *it->second;
            if (!job.run->done()) {
                ++it;
                continue;
            }
            job.worker.join();
            const StationUnitRecord unit = recordOf(job);
            summary.units.push_back(unit);
            events_.ended(*job.run, unit);
            const std::string serial = it->first;
            // Restarts only while arrivals are still taken and the controller has not been
            // unplugged since it was marked again.
            const bool again = job.again && accepting && handled_.count(serial);
            it = jobs_.erase(it);
            if (again)
                start(serial);
        }
    }

    std::vector<ControllerRun*> runs() const
    {
        std::vector<ControllerRun*> view;
        for (const auto& [serial, job] : jobs_)
            view.push_back(job->run.get());
        return view;
    }
    bool idle() const { return jobs_.empty(); }
    void cancelAll() { cancel_ = true; }

    StationSummary summary;

private:
    void start(const std::string& serial)
    {
        auto job = std::make_unique<Job>();
        // Each job gets its own image copy. A failed copy, a null pointer, makes the worker end
        // with the out-of-memory text instead of running the flow.
        job->run = std::make_unique<ControllerRun>(serial, true, RunOutput::Bar::Upload);
        job->image = copyImage(image_);
        job->choice = choice_.upload;
        job->choice.device = serial;
        job->startedUnix = unixNow();
        Job* raw = job.get();
        job->worker = std::thread([this, raw] {
            UploadFlowResult result;
            if (!raw->image) {
                result.message = upload::kOutOfMemoryText;
            } else {
                result = runUploadFlow(backends_, raw->image.get(), raw->choice, *raw->run, cancel_);
            }
            // An interrupted exit is counted as canceled, so it is neither looked up as gone nor
            // reported as a failure.
            if (result.exitCode == kExitInterrupted)
                result.canceled = true;
            // A failure because the controller was unplugged is told as
            // such, also before the registry's next scan has seen it go.
            if (result.exitCode != kExitSuccess && !result.canceled)
                raw->gone = findSingleController(*backends_.discovery, *backends_.settings, raw->choice.device)
                                .result != ControllerLookup::Found;
            raw->run->finish(result, endOfFlow(result, raw->image.get(), raw->choice));
        });
        // started is told on the loop's thread while the worker may already be running; the job
        // enters jobs_ only afterwards, which is fine because only this thread reads jobs_.
        events_.started(*raw->run);
        jobs_[serial] = std::move(job);
    }

    StationUnitRecord recordOf(const Job& job) const
    {
        const ControllerRun& run = *job.run;
        const UploadFlowResult& result = run.result();
        StationUnitRecord unit;
        unit.unixSeconds = job.startedUnix;
        unit.serialNumber = run.serial();
        unit.before = result.controllerFirmware;
        ControllerEnd end = run.end();
        const bool left = job.left || job.gone;
        // Gone before the end: whatever the flow made of it, it failed.
        if (left && end != ControllerEnd::Updated && end != ControllerEnd::Current)
            end = ControllerEnd::Failed;
        // after is the file's version only for Updated and the version read before only for
        // Current; any other end leaves it empty, which the record writes as empty or null.
        if (end == ControllerEnd::Updated)
            unit.after = image_.versionInfo();
        else if (end == ControllerEnd::Current)
            unit.after = unit.before;
        unit.result = controllerEndName(end);
        unit.milliseconds = run.milliseconds();
        unit.message = firstLineOf(result.message);
        if (left && end == ControllerEnd::Failed)
            unit.message += " (unplugged before the end)";
        return unit;
    }

    void stopAll()
    {
        // Cancels every running flow, then waits for each worker, so that no thread outlives the
        // Job, image and backends it refers to.
        cancel_ = true;
        for (auto& [serial, job] : jobs_)
            if (job->worker.joinable())
                job->worker.join();
    }

    const platform::Backends& backends_;
    const FirmwareImage& image_;
    const StationChoice& choice_;
    StationEvents& events_;
    std::atomic<bool> cancel_{false};
    std::set<std::string> handled_;                       // present and taken care of
    std::map<std::string, std::unique_ptr<Job>> jobs_;    // by serial number
};

} // namespace

StationSummary runStation(const platform::Backends& backends, const FirmwareImage& image,
                          const StationChoice& choice, StationEvents& events, const std::atomic<bool>& stop)
{
    const Clock::time_point begin = Clock::now();
    // Milliseconds since the station began. The scan timer and the seconds limit both count from
    // here.
    const auto nowMs = [begin] {
        return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count());
    };
    LoopScanTimer timer(nowMs);
    PassedOverDiscovery scans(*backends.discovery);
    DeviceRegistry registry(scans, *backends.settings, timer);
    Station station(backends, image, choice, events);
    // Told, never updated: the registry has no record of such a controller.
    const auto tellPassedOver = [&] {
        for (const UnidentifiedController& controller : scans.takeNewlyPassedOver())
            if (station.accepting)
                events.passedOver(controller);
    };
    // Events delivered while addEventHandler runs are taken as the controllers present at the
    // start, and those are left alone unless alsoPresent is set.
    station.replaying = true;
    registry.addEventHandler(&station);
    station.replaying = false;
    tellPassedOver();

    const auto finished = [&] {
        // units counts units that ended, not units started. For example, with units 3 and two runs
        // going, arrivals stop once the third run ends, and the loop still waits for the others.
        return (choice.units && station.summary.units.size() >= choice.units) ||
               (choice.seconds > 0 && double(nowMs()) >= choice.seconds * 1000.0);
    };
    while (true) {
        if (stop) {
            station.summary.interrupted = true;
            station.accepting = false;
            station.cancelAll();
        } else if (finished()) {
            station.accepting = false;
        }
        // Leaves only when arrivals are no longer taken and every job has ended and been reported
        // by poll.
        if (!station.accepting && station.idle())
            break;
        timer.runDue();
        tellPassedOver();
        int64_t waitMs = timer.msUntilNextDue();
        // The wait is at most kLoopWaitMs: a negative value, meaning nothing due, or a longer one
        // becomes 100 ms, so the stop flag and ended jobs are seen at least about ten times a
        // second.
        if (waitMs < 0 || waitMs > kLoopWaitMs)
            waitMs = kLoopWaitMs;
        if (!backends.notifications)
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        else if (backends.notifications->wait(uint32_t(waitMs)))
            registry.onDeviceChange();
        station.poll();
        events.tick(station.runs());
    }
    registry.removeEventHandler(&station);
    return std::move(station.summary);
}

} // namespace tarv::cli
