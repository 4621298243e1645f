// Synchronisation seam: manual-reset events, waits on many objects, worker
// threads, a millisecond tick and sleep. The device operations are written
// against this interface; win32 maps it onto the kernel objects, posix onto a
// mutex and condition variables.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace tarv::platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;
// Result of a wait that ran out of time (the value WaitForMultipleObjects uses).
inline constexpr uint32_t kWaitTimeout = 258;
// Result of a wait that could not wait at all: no object, more than
// kMaxWaitObjects, a null entry, one object named twice (the kernel refuses
// that), or an object of another backend (WAIT_FAILED).
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
// Most objects one wait may name.
inline constexpr std::size_t kMaxWaitObjects = 16;

// Anything a thread can wait for: an event or a worker thread. Objects of one
// backend may only be waited on through that backend.
class Waitable {
public:
    virtual ~Waitable() = default;
};

// Manual-reset event, created non-signalled. Setting it releases every
// thread that waits for it at that moment, even when it is reset again
// before those threads run.
class Event : public Waitable {
public:
    virtual void set() = 0;
    virtual void reset() = 0;
};

// A worker thread, started at once. It is signalled when its function has
// returned; destroying it joins the thread (a thread that destroys its own
// object is let run to its end instead).
class Thread : public Waitable {
public:
    // Returns when the thread's function has returned. Any number of threads
    // may join; the thread itself returns at once.
    virtual void join() = 0;
};

using ThreadProc = uint32_t (*)(void* argument);

class Sync {
public:
    virtual ~Sync() = default;

    virtual std::unique_ptr<Event> createEvent() = 0;

    // Waits until one of the objects is signalled and returns the lowest
    // signalled index, or kWaitTimeout after timeoutMs (kInfinite: never), or
    // kWaitFailed when the list cannot be waited for.
    virtual uint32_t waitForAny(std::span<Waitable* const> objects, uint32_t timeoutMs) = 0;

    // Signals toSignal and waits without a time-out for toWaitFor, as one step.
    virtual void signalAndWait(Event& toSignal, Waitable& toWaitFor) = 0;

    // Runs proc(argument) on a new thread; null when no thread can be created.
    virtual std::unique_ptr<Thread> startThread(ThreadProc proc, void* argument) = 0;

    // Milliseconds since an arbitrary origin; wraps at 2^32 like GetTickCount.
    virtual uint32_t tickCount() = 0;

    virtual void sleep(uint32_t milliseconds) = 0;
};

// The posix backend, built on every target (the tests hold the win32 backend
// to the same suite); a process-wide instance. win32Sync() is declared in
// platform/win32/win32_sync.h.
Sync& posixSync();

// The backend the product uses on this target, a process-wide instance: the
// build links posix/default_sync.cpp or win32/default_sync.cpp.
Sync& defaultSync();

} // namespace tarv::platform
