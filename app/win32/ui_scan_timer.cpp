#include "app/win32/ui_scan_timer.h"

#include <algorithm>
#include <map>

namespace tarv::win32 {

namespace {

// The callbacks of the running timers by id. Touched on the UI thread only:
// SetTimer, KillTimer and the ticks all happen there.
std::map<UINT_PTR, std::function<void()>>& timerCallbacks()
{
    static std::map<UINT_PTR, std::function<void()>> callbacks;
    return callbacks;
}

} // namespace

UiScanTimer::~UiScanTimer()
{
    for (Id id : running_) {
        KillTimer(nullptr, id);
        timerCallbacks().erase(id);
    }
}

ScanTimer::Id UiScanTimer::start(uint32_t periodMs, std::function<void()> onTick)
{
    const UINT_PTR id = SetTimer(nullptr, 0, periodMs, &UiScanTimer::onTimer);
    if (id != 0) {
        timerCallbacks()[id] = std::move(onTick);
        running_.push_back(id);
    }
    return id;
}

void UiScanTimer::stop(Id id)
{
    KillTimer(nullptr, id);
    timerCallbacks().erase(id);
    running_.erase(std::remove(running_.begin(), running_.end(), id), running_.end());
}

void CALLBACK UiScanTimer::onTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    auto found = timerCallbacks().find(id);
    if (found == timerCallbacks().end())
        return;
    // A copy: the callback may stop its own timer.
    std::function<void()> callback = found->second;
    callback();
}

} // namespace tarv::win32
