#include "devices/scan_timer.h"

#include <algorithm>
#include <utility>

namespace tarv {

LoopScanTimer::LoopScanTimer(std::function<uint64_t()> nowMs) : nowMs_(std::move(nowMs)) {}

ScanTimer::Id LoopScanTimer::start(uint32_t periodMs, std::function<void()> onTick)
{
    if (periodMs == 0 || !onTick)
        return 0;
    const Id id = nextId_++;
    timers_.push_back(Entry{id, periodMs, nowMs_() + periodMs, std::move(onTick)});
    return id;
}

void LoopScanTimer::stop(Id id)
{
    std::erase_if(timers_, [id](const Entry& entry) { return entry.id == id; });
}

void LoopScanTimer::runDue()
{
    const uint64_t now = nowMs_();
    // A callback may start or stop timers; walk a snapshot of the identifiers.
    std::vector<Id> due;
    for (const Entry& entry : timers_)
        if (entry.dueMs <= now)
            due.push_back(entry.id);
    for (Id id : due) {
        auto it = std::find_if(timers_.begin(), timers_.end(),
                               [id](const Entry& entry) { return entry.id == id; });
        if (it == timers_.end())
            continue; // stopped by an earlier callback
        // Ticks missed while the loop was busy are not made up.
        it->dueMs = std::max(it->dueMs + it->periodMs, now + 1);
        std::function<void()> onTick = it->onTick;
        onTick();
    }
}

int64_t LoopScanTimer::msUntilNextDue() const
{
    if (timers_.empty())
        return -1;
    const uint64_t now = nowMs_();
    uint64_t next = timers_.front().dueMs;
    for (const Entry& entry : timers_)
        next = std::min(next, entry.dueMs);
    return next <= now ? 0 : int64_t(next - now);
}

} // namespace tarv
