// Sync seam on the C++ standard library. One backend-wide mutex guards the
// signalled state of every object. Each waiting thread has its own condition
// variable, registered with the objects it waits for. As with the kernel's
// objects, a wait is satisfied at the moment an object is signalled: the
// signalling thread stores the waiter's result, so a reset that follows at
// once cannot take the wake-up back.
#include "platform/posix/posix_sync.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <vector>

#include "platform/sync.h"

namespace tarv::platform {
namespace {

std::mutex& stateMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::atomic<uint32_t> tickOffset{0};

class ObjectState;

struct Waiter {
    std::condition_variable wake;
    ObjectState* const* objects = nullptr;
    std::size_t count = 0;
    uint32_t result = kWaitTimeout; // set once, by the thread that satisfies the wait
};

// Signalled flag and waiting threads of one event or thread; guarded by
// stateMutex().
class ObjectState {
public:
    bool signalled = false;
    uint64_t lastCollected = 0;   // the number of the last wait list that named it

    void signalLocked();
    void addWaiter(Waiter* waiter) { waiters_.push_back(waiter); }
    void removeWaiter(Waiter* waiter) { waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waiter)); }

private:
    std::vector<Waiter*> waiters_;
};

uint32_t lowestSignalled(ObjectState* const* objects, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (objects[i]->signalled)
            return uint32_t(i);
    return kWaitTimeout;
}

void ObjectState::signalLocked()
{
    signalled = true;
    for (Waiter* waiter : waiters_) {
        if (waiter->result == kWaitTimeout) {
            waiter->result = lowestSignalled(waiter->objects, waiter->count);
            waiter->wake.notify_one();
        }
    }
}

class PosixEvent final : public Event {
public:
    void set() override
    {
        std::lock_guard lock(stateMutex());
        state_.signalLocked();
    }
    void reset() override
    {
        std::lock_guard lock(stateMutex());
        state_.signalled = false;
    }
    ObjectState& state() { return state_; }

private:
    ObjectState state_;
};

class PosixThread final : public Thread {
public:
    // Throws std::system_error when no thread can be created.
    PosixThread(ThreadProc proc, void* argument)
        : state_(std::make_shared<ObjectState>()),
          // The thread keeps the state alive itself: its object may be gone
          // (destroyed by the thread's own function) when it signals.
          thread_([state = state_, proc, argument] {
              proc(argument);
              std::lock_guard lock(stateMutex());
              state->signalLocked();
          }),
          id_(thread_.get_id())
    {
    }

    ~PosixThread() override
    {
        if (std::this_thread::get_id() == id_)
            std::call_once(finished_, [this] { thread_.detach(); });
        else
            join();
    }

    void join() override
    {
        if (std::this_thread::get_id() == id_)
            return; // waiting for itself would never end
        std::call_once(finished_, [this] { thread_.join(); });
    }

    ObjectState& state() { return *state_; }

private:
    std::shared_ptr<ObjectState> state_;
    std::thread thread_;
    std::thread::id id_;
    std::once_flag finished_;
};

// The state of an object of this backend; null for any other object. The
// exact type is compared: a dynamic_cast across the hierarchy, for each
// object of each wait, cost more than the rest of the wait together.
ObjectState* stateOf(Waitable* waitable)
{
    if (!waitable)
        return nullptr;
    const std::type_info& type = typeid(*waitable);
    if (type == typeid(PosixEvent))
        return &static_cast<PosixEvent*>(waitable)->state();
    if (type == typeid(PosixThread))
        return &static_cast<PosixThread*>(waitable)->state();
    return nullptr;
}

class PosixSync final : public Sync {
public:
    std::unique_ptr<Event> createEvent() override { return std::make_unique<PosixEvent>(); }

    uint32_t waitForAny(std::span<Waitable* const> objects, uint32_t timeoutMs) override
    {
        ObjectState* states[kMaxWaitObjects];
        std::unique_lock lock(stateMutex());
        if (!collectLocked(objects, states))
            return kWaitFailed;
        return waitLocked(lock, states, objects.size(), timeoutMs);
    }

    void signalAndWait(Event& toSignal, Waitable& toWaitFor) override
    {
        ObjectState* signalState = stateOf(&toSignal);
        ObjectState* waitState = stateOf(&toWaitFor);
        if (!signalState || !waitState)
            return;
        std::unique_lock lock(stateMutex());
        signalState->signalLocked();
        waitLocked(lock, &waitState, 1, kInfinite);
    }

    std::unique_ptr<Thread> startThread(ThreadProc proc, void* argument) override
    {
        try {
            return std::make_unique<PosixThread>(proc, argument);
        } catch (const std::system_error&) {
            return nullptr;
        }
    }

    uint32_t tickCount() override
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
        return uint32_t(uint64_t(milliseconds)) + tickOffset.load(std::memory_order_relaxed);
    }

    void sleep(uint32_t milliseconds) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

private:
    // An object named twice is found by the number of the list that named it
    // last: one pass, where comparing every pair cost a tenth of a round trip.
    static bool collectLocked(std::span<Waitable* const> objects, ObjectState** states)
    {
        static uint64_t lists = 0;   // guarded by stateMutex()
        if (objects.empty() || objects.size() > kMaxWaitObjects)
            return false;
        const uint64_t list = ++lists;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            if (!(states[i] = stateOf(objects[i])))
                return false;
            if (states[i]->lastCollected == list)
                return false; // named twice
            states[i]->lastCollected = list;
        }
        return true;
    }

    static uint32_t waitLocked(std::unique_lock<std::mutex>& lock, ObjectState* const* states, std::size_t count,
                               uint32_t timeoutMs)
    {
        const uint32_t index = lowestSignalled(states, count);
        if (index != kWaitTimeout || timeoutMs == 0)
            return index;

        Waiter waiter;
        waiter.objects = states;
        waiter.count = count;
        for (std::size_t i = 0; i < count; ++i)
            states[i]->addWaiter(&waiter);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (waiter.result == kWaitTimeout) {
            if (timeoutMs == kInfinite)
                waiter.wake.wait(lock);
            else if (waiter.wake.wait_until(lock, deadline) == std::cv_status::timeout)
                break; // a signal that came in the meantime still counts (result set)
        }
        for (std::size_t i = 0; i < count; ++i)
            states[i]->removeWaiter(&waiter);
        return waiter.result;
    }
};

} // namespace

Sync& posixSync()
{
    static PosixSync sync;
    return sync;
}

void setPosixTickOffset(uint32_t offset)
{
    tickOffset.store(offset, std::memory_order_relaxed);
}

} // namespace tarv::platform
