// WorkerShell: the worker thread of one device operation and everything its
// hand-shakes need, owned in one place. Each operation (TarvFirmwareVersionQuery,
// TarvConfigurationQuery, TarvFirmwareUpload) holds one, declared as its last
// member, and keeps only its observer and its exchange:
//
//   - construction creates the five control events, then starts the worker,
//     which calls the operation's run callable (its worker loop) and waits idle;
//   - cancel() and start(path) are the caller's hand-shakes; start() without a
//     worker calls the start-failure callable, so the exchange still ends with
//     its one callback;
//   - destruction ends the worker and releases the events. Being the last
//     member, the shell is destroyed first: the worker is gone before the
//     observer and the start parameters it reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "operations/async_communication.h"

namespace tarv {

class WorkerShell {
public:
    // The operation's worker loop, on the worker thread; returns on the exit event.
    using Run = std::function<void(WorkerShell& shell)>;
    // start() found no worker to open the device.
    using StartFailed = std::function<void()>;

    WorkerShell(platform::Sync& sync, platform::HidPort& hidPort, Run run, StartFailed startFailed);
    // Ends the worker: a running exchange is dropped without any callback.
    ~WorkerShell();
    WorkerShell(const WorkerShell&) = delete;
    WorkerShell& operator=(const WorkerShell&) = delete;

    // Aborts a running exchange (reported by the worker before this returns)
    // and leaves the worker idle. One caller at a time, never from the
    // operation's own callbacks (the worker would wait for itself).
    void cancel();
    // Only after cancel(): path (borrowed until the next start) is the device
    // the worker opens; returns once the worker has tried to open it.
    void start(const char* path);

    // ---- Worker side -----------------------------------------------------

    // Thread entry; its parameter is the shell. Runs the run callable, returns 0.
    static uint32_t threadProc(void* shell);

    platform::Sync& sync() const { return sync_; }
    platform::HidPort& hidPort() const { return hidPort_; }
    // The path of the last start; the worker reads it after the start event.
    const char* pathToOpen() const { return devicePath; }
    AsyncCommunication::ControlEvents controlEvents()
    {
        return {openedEvent, cancelDoneEvent, exitEvent, cancelEvent, startEvent};
    }

private:
    platform::Sync& sync_;
    platform::HidPort& hidPort_;
    const Run run_;
    const StartFailed startFailed_;
    // In this order: the thread, the path it opens, the five control events.
    std::unique_ptr<platform::Thread> workerThread;
    const char* devicePath = nullptr;
    std::unique_ptr<platform::Event> openedEvent;
    std::unique_ptr<platform::Event> cancelDoneEvent;
    std::unique_ptr<platform::Event> exitEvent;
    std::unique_ptr<platform::Event> cancelEvent;
    std::unique_ptr<platform::Event> startEvent;
};

} // namespace tarv
