// CPU time seam: the processor time (user and kernel) a thread or the whole
// process has used so far, in seconds. The benchmarks split an operation's
// cost between the host's worker and the simulator with it. The figures are
// as fine as the system keeps them (Windows counts in clock ticks).
// Backends: posix/posix_cpu_time.cpp and win32/win32_cpu_time.cpp; the build
// picks the target's (platform/CMakeLists.txt).
#pragma once

namespace tarv::platform {

// The calling thread's CPU time.
double threadCpuSeconds();
// The CPU time of every thread of this process, ended ones included.
double processCpuSeconds();

} // namespace tarv::platform
