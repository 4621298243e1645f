// Sync seam on the C++ standard library: one backend-wide mutex guards the
// signalled state of every object; each waiting thread has its own condition
// variable, registered with the objects it waits for, so a set() wakes only
// the threads that wait for that object.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sync.h"

namespace tarv::platform {
namespace {

std::mutex& stateMutex()
{
    static std::mutex mutex;
    return mutex;
}

struct Waiter {
    std::condition_variable wake;
};

// State shared by events and threads: signalled flag and waiting threads.
class PosixObject {
public:
    bool signalled = false;               // guarded by stateMutex()
    std::vector<Waiter*> waiters;          // guarded by stateMutex()

    void signalLocked()
    {
        signalled = true;
        for (Waiter* waiter : waiters)
            waiter->wake.notify_one();
    }
    void addWaiter(Waiter* waiter) { waiters.push_back(waiter); }
    void removeWaiter(Waiter* waiter)
    {
        waiters.erase(std::find(waiters.begin(), waiters.end(), waiter));
    }
};

PosixObject& objectOf(Waitable& waitable);

class PosixEvent final : public Event, public PosixObject {
public:
    void set() override
    {
        std::lock_guard lock(stateMutex());
        signalLocked();
    }
    void reset() override
    {
        std::lock_guard lock(stateMutex());
        signalled = false;
    }
};

class PosixThread final : public Thread, public PosixObject {
public:
    PosixThread(ThreadProc proc, void* argument)
        : thread_([this, proc, argument] {
              proc(argument);
              std::lock_guard lock(stateMutex());
              signalLocked();
          })
    {
    }
    ~PosixThread() override { join(); }
    void join() override
    {
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            thread_.join();
    }

private:
    std::thread thread_;
};

PosixObject& objectOf(Waitable& waitable)
{
    if (auto* event = dynamic_cast<PosixEvent*>(&waitable))
        return *event;
    return dynamic_cast<PosixThread&>(waitable);
}

class PosixSync final : public Sync {
public:
    std::unique_ptr<Event> createEvent() override { return std::make_unique<PosixEvent>(); }

    uint32_t waitForAny(std::span<Waitable* const> objects, uint32_t timeoutMs) override
    {
        std::unique_lock lock(stateMutex());
        return waitLocked(lock, objects, timeoutMs);
    }

    void signalAndWait(Event& toSignal, Waitable& toWaitFor) override
    {
        std::unique_lock lock(stateMutex());
        objectOf(toSignal).signalLocked();
        Waitable* const objects[] = {&toWaitFor};
        waitLocked(lock, objects, kInfinite);
    }

    std::unique_ptr<Thread> startThread(ThreadProc proc, void* argument) override
    {
        return std::make_unique<PosixThread>(proc, argument);
    }

    uint32_t tickCount() override
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }

    void sleep(uint32_t milliseconds) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

private:
    static uint32_t waitLocked(std::unique_lock<std::mutex>& lock, std::span<Waitable* const> objects,
                               uint32_t timeoutMs)
    {
        PosixObject* states[kMaxWaitObjects];
        const std::size_t count = std::min(objects.size(), kMaxWaitObjects);
        for (std::size_t i = 0; i < count; ++i)
            states[i] = &objectOf(*objects[i]);

        auto firstSignalled = [&]() -> uint32_t {
            for (std::size_t i = 0; i < count; ++i)
                if (states[i]->signalled)
                    return uint32_t(i);
            return kWaitTimeout;
        };
        uint32_t index = firstSignalled();
        if (index != kWaitTimeout || timeoutMs == 0)
            return index;

        Waiter waiter;
        for (std::size_t i = 0; i < count; ++i)
            states[i]->addWaiter(&waiter);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while ((index = firstSignalled()) == kWaitTimeout) {
            if (timeoutMs == kInfinite) {
                waiter.wake.wait(lock);
            } else if (waiter.wake.wait_until(lock, deadline) == std::cv_status::timeout) {
                index = firstSignalled();
                break;
            }
        }
        for (std::size_t i = 0; i < count; ++i)
            states[i]->removeWaiter(&waiter);
        return index;
    }
};

} // namespace

Sync& posixSync()
{
    static PosixSync sync;
    return sync;
}

} // namespace tarv::platform
