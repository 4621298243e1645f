// A sync backend for tests that see the exact protocol of an operation: it
// names every event and thread in creation order (E0, E1, ..., T0, ...),
// records per thread each set, reset, wait, hand-shake and destruction, and
// runs a virtual clock, so that deadlines and time-outs come out the same on
// every run.
//
// The virtual clock starts at startTick and moves only when a wait returns:
// by stepPerWake after a wait that an object ended, by the whole time-out after
// a wait that timed out, and by each sleep (which takes no real time). A timed
// wait waits realCapMs of real time for its objects (a time-out of 0 only
// looks); when none comes it counts as timed out.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"

namespace tarv::test {

class TracedSync final : public platform::Sync {
public:
    TracedSync(uint32_t startTick, uint32_t stepPerWake, uint32_t realCapMs);
    // Only after every thread it started has ended.
    ~TracedSync() override;

    std::unique_ptr<platform::Event> createEvent() override;
    uint32_t waitForAny(std::span<platform::Waitable* const> objects, uint32_t timeoutMs) override;
    void signalAndWait(platform::Event& toSignal, platform::Waitable& toWaitFor) override;
    std::unique_ptr<platform::Thread> startThread(platform::ThreadProc proc, void* argument) override;
    uint32_t tickCount() override;
    void sleep(uint32_t milliseconds) override;

    // Adds a line to the calling thread's trace (observers and ports use it
    // to show where their calls fall).
    void note(const std::string& line);

    // The lines of the thread that created this object, and of the worker
    // thread number index (in the order the threads were started).
    std::vector<std::string> ownerTrace() const;
    std::vector<std::string> workerTrace(std::size_t index) const;
    void clearTraces();

    // Name of a wrapped object ("E3", "T0").
    static std::string nameOf(platform::Waitable& object);

private:
    class TracedEvent;
    class TracedThread;
    static platform::Waitable& innerOf(platform::Waitable& object);

    platform::Sync& inner_;
    const uint32_t stepPerWake_;
    const uint32_t realCapMs_;
    mutable std::mutex mutex_;
    uint32_t tick_;
    int nextEvent_ = 0;
    // Trace 0 is the owner's, trace n the n-th started thread's; threads of
    // nobody's (a port's pump) are not traced.
    std::map<std::thread::id, std::size_t> traceOf_;
    std::vector<std::vector<std::string>> traces_;
    struct Launch;
    std::vector<std::unique_ptr<Launch>> launches_;
};

} // namespace tarv::test
