/*
 * Worker threads hand calls to the UI thread by queuing a pointer to a Pending record on their own
 * stack, then sleeping on doneChanged_ until the UI thread marks it done. Posted calls are owned
 * copies that nobody waits for. The UI thread serves both kinds through drain, but only the
 * workers' calls while it blocks in waitServing. pendingEvent_ and postedEvent_ track whether each
 * queue is non-empty: they are set under the mutex on each push and reset when a drain finds the
 * queue empty. shutDown marks every waiting record done so its worker returns.
 */
#include "app/ui_call_queue.h"

namespace tarv {

UiCallQueue::UiCallQueue(platform::Sync& sync, std::function<void()> wake)
    : sync_(sync), wake_(std::move(wake)), pendingEvent_(sync.createEvent()), postedEvent_(sync.createEvent()),
      uiThread_(std::this_thread::get_id())
{
}

UiCallQueue::~UiCallQueue() { shutDown(); }

void UiCallQueue::bindToCurrentThread()
{
    std::lock_guard lock(mutex_);
    uiThread_ = std::this_thread::get_id();
}

bool UiCallQueue::onUiThread() const
{
    std::lock_guard lock(mutex_);
    return uiThread_ == std::this_thread::get_id();
}

void UiCallQueue::run(const std::function<void()>& call)
{
    // On the UI thread the call runs directly; queuing it would leave this thread waiting for a
    // drain that only it could perform.
    if (onUiThread()) {
        call();
        return;
    }
    // The record lives on this worker's stack, so the worker must not return until the UI thread
    // or shutDown has set done.
    Pending pending{&call};
    {
        std::lock_guard lock(mutex_);
        if (shutDown_)
            return;
        queue_.push_back(&pending);
        pendingEvent_->set();
    }
    if (wake_)
        wake_();
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wake-ups and a notify that arrived before this wait began.
    doneChanged_.wait(lock, [&] { return pending.done; });
}

void UiCallQueue::post(std::function<void()> call)
{
    {
        std::lock_guard lock(mutex_);
        if (shutDown_ || !call)
            return;
        posted_.push_back(std::move(call));
        postedEvent_->set();
    }
    if (wake_)
        wake_();
}

std::size_t UiCallQueue::drain()
{
    // Worker calls go first, and again after each posted call. With two worker calls queued and
    // three posted, the order is 2 worker, then posted, worker drain, posted, worker drain,
    // posted, worker drain, and the result counts every call run.
    std::size_t ran = drainWorkerCalls();
    while (runOnePosted())
        ran += 1 + drainWorkerCalls();
    return ran;
}

bool UiCallQueue::runOnePosted()
{
    std::function<void()> call;
    {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) {
            // Resetting under the same lock as the push keeps the event in step with the queue.
            postedEvent_->reset();
            return false;
        }
        call = std::move(posted_.front());
        posted_.pop_front();
        if (posted_.empty())
            postedEvent_->reset();
    }
    // The call runs outside the lock, so it may itself post, run or wait.
    call();
    return true;
}

std::size_t UiCallQueue::drainWorkerCalls()
{
    std::size_t ran = 0;
    for (;;) {
        Pending* pending;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                pendingEvent_->reset();
                return ran;
            }
            pending = queue_.front();
            queue_.pop_front();
        }
        // One at a time, in arrival order; a call may itself wait and serve
        // the calls behind it.
        (*pending->call)();
        ++ran;
        {
            std::lock_guard lock(mutex_);
            // Setting done under the mutex keeps a waiter from checking its predicate between the
            // store and the notify.
            pending->done = true;
        }
        // notify_all because several workers share one condition variable; each checks only its
        // own record.
        doneChanged_.notify_all();
    }
}

void UiCallQueue::signalAndWaitServing(platform::Event& toSignal, platform::Waitable& toWaitFor)
{
    toSignal.set();
    waitServing(toWaitFor);
}

void UiCallQueue::waitServing(platform::Waitable& toWaitFor)
{
    platform::Waitable* objects[] = {&toWaitFor, pendingEvent_.get()};
    for (;;) {
        // Index 0 is the hand-shake object and index 1 is pendingEvent_; any other result leaves
        // the loop.
        const uint32_t signalled = sync_.waitForAny(objects, platform::kInfinite);
        if (signalled == 0)
            return;
        if (signalled != 1)
            break;
        drainWorkerCalls();
    }
    // The pair cannot be waited for together (an object of another backend):
    // wait for the hand-shake alone rather than spin.
    platform::Waitable* alone[] = {&toWaitFor};
    sync_.waitForAny(alone, platform::kInfinite);
}

void UiCallQueue::shutDown()
{
    {
        std::lock_guard lock(mutex_);
        shutDown_ = true;
        // Their calls never run; marking them done lets each blocked worker return from run.
        for (Pending* pending : queue_)
            pending->done = true;
        queue_.clear();
        pendingEvent_->reset();
        posted_.clear();
        postedEvent_->reset();
    }
    doneChanged_.notify_all();
}

} // namespace tarv
