// Calls that worker threads pass to the UI thread, which runs them while the
// worker waits, and calls posted to run later on the UI thread without anyone
// waiting. Both dialog hosts use it: the win32 host wakes the UI thread with a
// posted message, the recording host with its own pump.
//
// The UI thread drains the queue from its message loop, and also while it
// waits in a hand-shake with a worker (signalAndWaitServing), so that a
// worker whose callback needs the UI thread and the UI thread waiting for
// that worker never block each other. A hand-shake wait runs the workers'
// calls only: a posted call may run a modal loop, which must not start in the
// middle of a hand-shake.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/sync.h"

namespace tarv {

class UiCallQueue {
public:
    // wake is called (on the worker) after a call was queued; it asks the UI
    // thread to drain. It may be empty when the UI thread polls.
    UiCallQueue(platform::Sync& sync, std::function<void()> wake);
    ~UiCallQueue();
    UiCallQueue(const UiCallQueue&) = delete;
    UiCallQueue& operator=(const UiCallQueue&) = delete;

    // Makes the calling thread the UI thread.
    void bindToCurrentThread();
    bool onUiThread() const;

    // Runs call on the UI thread and returns when it has run: at once on the
    // UI thread itself, else queued. After shutDown the call is dropped.
    void run(const std::function<void()>& call);

    // Any thread: queues call to run on the UI thread from its next drain,
    // after the call that is running now (if any) has returned. Dropped after
    // shutDown.
    void post(std::function<void()> call);

    // UI thread: runs the workers' calls queued so far, then the posted ones.
    // Returns how many ran.
    std::size_t drain();

    // UI thread: signals toSignal and waits for toWaitFor, running queued
    // calls meanwhile.
    void signalAndWaitServing(platform::Event& toSignal, platform::Waitable& toWaitFor);
    // The same without a signal: waits for toWaitFor.
    void waitServing(platform::Waitable& toWaitFor);

    // From now on calls are dropped (their workers go on at once); pending
    // calls are dropped too. For the dialog's teardown.
    void shutDown();

    // Signalled while workers' calls are queued; a UI thread that waits for
    // other objects too adds it to its wait.
    platform::Event& pendingEvent() { return *pendingEvent_; }
    // Signalled while posted calls are queued.
    platform::Event& postedEvent() { return *postedEvent_; }

private:
    struct Pending {
        const std::function<void()>* call;
        bool done = false;
    };

    // Runs the workers' calls queued now, one at a time.
    std::size_t drainWorkerCalls();
    // Runs the oldest posted call, if there is one.
    bool runOnePosted();

    platform::Sync& sync_;
    std::function<void()> wake_;
    std::unique_ptr<platform::Event> pendingEvent_;
    std::unique_ptr<platform::Event> postedEvent_;
    std::thread::id uiThread_;
    mutable std::mutex mutex_;
    std::condition_variable doneChanged_;
    std::deque<Pending*> queue_;
    std::deque<std::function<void()>> posted_;
    bool shutDown_ = false;
};

} // namespace tarv
