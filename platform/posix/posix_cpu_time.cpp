/*
 * Reports the CPU time used so far by the calling thread or by the whole process, in seconds, from
 * the POSIX CPU-time clocks; 0 when the clock cannot be read.
 */
#include "platform/cpu_time.h"

#include <time.h>

namespace tarv::platform {
namespace {

double cpuSeconds(clockid_t clock)
{
    timespec now{};
    if (clock_gettime(clock, &now) != 0)
        return 0;
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

} // namespace

double threadCpuSeconds() { return cpuSeconds(CLOCK_THREAD_CPUTIME_ID); }

double processCpuSeconds() { return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }

} // namespace tarv::platform
