// The periodic timer that drives the device registry's scans. Its callback
// must run on the thread that owns the registry (the UI thread of the dialog,
// the main loop of the command-line tool). The dialog host adapts its UI
// timer to it; LoopScanTimer serves a plain loop.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tarv {

class ScanTimer {
public:
    using Id = std::uintptr_t; // 0 is never a valid timer

    virtual ~ScanTimer() = default;

    // Starts a periodic timer that calls onTick every periodMs; returns its
    // identifier, or 0 when it couldn't be started.
    virtual Id start(uint32_t periodMs, std::function<void()> onTick) = 0;

    // Stops the timer; it doesn't tick afterwards.
    virtual void stop(Id id) = 0;
};

// A ScanTimer for a loop that polls it: runDue calls the callbacks whose time
// has come, on the polling thread. Times are milliseconds of any monotonic
// clock the owner chooses (the first start fixes nothing; each timer is due
// periodMs after it was started, then every periodMs).
class LoopScanTimer : public ScanTimer {
public:
    explicit LoopScanTimer(std::function<uint64_t()> nowMs);

    Id start(uint32_t periodMs, std::function<void()> onTick) override;
    void stop(Id id) override;

    // Runs every timer that is due, each at most once per call.
    void runDue();

    // Milliseconds until the next timer is due (0: due now); -1 without timers.
    int64_t msUntilNextDue() const;

    std::size_t activeTimers() const { return timers_.size(); }

private:
    struct Entry {
        Id id;
        uint32_t periodMs;
        uint64_t dueMs;
        std::function<void()> onTick;
    };
    std::function<uint64_t()> nowMs_;
    std::vector<Entry> timers_;
    Id nextId_ = 1;
};

} // namespace tarv
