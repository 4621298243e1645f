// Sync seam on the Windows kernel objects themselves.
#include "platform/win32/win32_sync.h"

#include <algorithm>
#include <utility>

namespace tarv::platform {
namespace {

// Owns one kernel handle and closes it on destruction; a null handle from a failed creation is
// left alone. Not copyable, so each handle is closed once.
class Win32Handle {
public:
    explicit Win32Handle(HANDLE handle) : handle_(handle) {}
    ~Win32Handle()
    {
        if (handle_)
            CloseHandle(handle_);
    }
    Win32Handle(const Win32Handle&) = delete;
    Win32Handle& operator=(const Win32Handle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

class Win32Event final : public Event {
public:
    // Manual-reset and initially unsignalled: once set it stays set, waking every waiter, until
    // reset() is called.
    Win32Event() : handle_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    void set() override { SetEvent(handle_.get()); }
    void reset() override { ResetEvent(handle_.get()); }
    HANDLE handle() const { return handle_.get(); }

private:
    Win32Handle handle_;
};

// Kept inside the Win32Thread so that the pointer handed to CreateThread stays valid while the
// thread runs; entry reads it on the new thread.
struct ThreadStart {
    ThreadProc proc;
    void* argument;
};

class Win32Thread final : public Thread {
public:
    // start_ is declared before handle_, so it is filled in before CreateThread can start entry,
    // which reads it.
    Win32Thread(ThreadProc proc, void* argument)
        : start_{proc, argument}, handle_(CreateThread(nullptr, 0, &entry, &start_, 0, nullptr))
    {
    }
    ~Win32Thread() override { join(); }
    void join() override
    {
        // Skipped on the thread itself, which would otherwise wait forever on its own handle. The
        // destructor joins, so destroying the object blocks until the thread returns.
        if (handle_.get() && GetThreadId(handle_.get()) != GetCurrentThreadId())
            WaitForSingleObject(handle_.get(), INFINITE);
    }
    HANDLE handle() const { return handle_.get(); }

private:
    static DWORD WINAPI entry(LPVOID parameter)
    {
        auto* start = static_cast<ThreadStart*>(parameter);
        return start->proc(start->argument);
    }
    ThreadStart start_;
    Win32Handle handle_;
};

class Win32Sync final : public Sync {
public:
    std::unique_ptr<Event> createEvent() override
    {
        auto event = std::make_unique<Win32Event>();
        // A failed CreateEventA leaves a null handle, so the caller gets null rather than an event
        // that cannot be waited on.
        return event->handle() ? std::move(event) : nullptr;
    }

    uint32_t waitForAny(std::span<Waitable* const> objects, uint32_t timeoutMs) override
    {
        // The kernel takes up to 64 handles; the seam promises the same limit
        // on every backend.
        if (objects.empty() || objects.size() > kMaxWaitObjects)
            return kWaitFailed;
        HANDLE handles[kMaxWaitObjects];
        for (std::size_t i = 0; i < objects.size(); ++i) {
            // Each object must be an event or thread of this backend; anything else has no kernel
            // handle and fails the whole wait.
            if (!objects[i] || !(handles[i] = nativeHandle(*objects[i])))
                return kWaitFailed;
            // Windows refuses a handle named twice; checked here so that
            // every system (Wine too) answers alike.
            if (std::find(handles, handles + i, handles[i]) != handles + i)
                return kWaitFailed;
        }
        const DWORD result = WaitForMultipleObjects(DWORD(objects.size()), handles, FALSE, timeoutMs);
        // WAIT_OBJECT_0 is zero, so a result below the count is the index of the first signalled
        // object, e.g. 2 for the third.
        if (result < WAIT_OBJECT_0 + objects.size())
            return uint32_t(result - WAIT_OBJECT_0);
        if (result == WAIT_TIMEOUT)
            return kWaitTimeout;
        return kWaitFailed;
    }

    void signalAndWait(Event& toSignal, Waitable& toWaitFor) override
    {
        // Signals and starts waiting in one step, so the other side cannot set the awaited object
        // in between and be missed.
        SignalObjectAndWait(nativeHandle(toSignal), nativeHandle(toWaitFor), INFINITE, FALSE);
    }

    std::unique_ptr<Thread> startThread(ThreadProc proc, void* argument) override
    {
        auto thread = std::make_unique<Win32Thread>(proc, argument);
        return thread->handle() ? std::move(thread) : nullptr;
    }

    uint32_t tickCount() override { return GetTickCount(); }
    void sleep(uint32_t milliseconds) override { Sleep(milliseconds); }
};

} // namespace

HANDLE nativeHandle(Waitable& waitable)
{
    // Only the two classes of this file carry handles; the casts tell them apart, and any other
    // Waitable yields null.
    if (auto* event = dynamic_cast<Win32Event*>(&waitable))
        return event->handle();
    if (auto* thread = dynamic_cast<Win32Thread*>(&waitable))
        return thread->handle();
    return nullptr;
}

Sync& win32Sync()
{
    static Win32Sync sync;
    return sync;
}

} // namespace tarv::platform
