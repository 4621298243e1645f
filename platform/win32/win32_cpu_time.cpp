/*
 * Reports the CPU time, kernel plus user, spent so far by the calling thread or by the whole
 * process, in seconds; a failed query yields 0.
 */
#include "platform/cpu_time.h"

#include <windows.h>

namespace tarv::platform {
namespace {

double seconds(const FILETIME& time)
{
    // Joins the two 32-bit halves into one count of 100 ns ticks, e.g. 10,000,000 ticks give 1.0
    // second.
    const ULONGLONG ticks = ULONGLONG(time.dwHighDateTime) << 32 | time.dwLowDateTime;
    return double(ticks) * 1e-7;   // 100 ns units
}

} // namespace

double threadCpuSeconds()
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0;
    return seconds(kernel) + seconds(user);
}

double processCpuSeconds()
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    return seconds(kernel) + seconds(user);
}

} // namespace tarv::platform
