// NtDelayExecution takes the time in 100 ns units, where Sleep and the
// waits take milliseconds. Under Wine it sleeps to the microsecond; on
// Windows as finely as the system timer runs.
#include "platform/precise_sleep.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

namespace tarv::platform {
namespace {

using DelayExecution = LONG(NTAPI*)(BOOLEAN alertable, PLARGE_INTEGER interval);

DelayExecution delayExecution()
{
    static const DelayExecution function = [] {
        const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        const FARPROC found = ntdll ? GetProcAddress(ntdll, "NtDelayExecution") : nullptr;
        return reinterpret_cast<DelayExecution>(reinterpret_cast<void*>(found));
    }();
    return function;
}

} // namespace

void sleepUntil(std::chrono::steady_clock::time_point wakeAt)
{
    using namespace std::chrono;
    for (;;) {
        const auto left = wakeAt - steady_clock::now();
        if (left <= steady_clock::duration::zero())
            return;
        const int64_t units = std::max<int64_t>(1, duration_cast<nanoseconds>(left).count() / 100);
        if (DelayExecution delay = delayExecution()) {
            LARGE_INTEGER interval;
            interval.QuadPart = -units;   // negative: relative to now
            delay(FALSE, &interval);
        } else {
            Sleep(DWORD(std::max<int64_t>(1, units / 10000)));
        }
    }
}

} // namespace tarv::platform
