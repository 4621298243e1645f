// Precise sleep seam: the calling thread sleeps until the steady clock
// reaches a point, as closely as the system can wake it. The simulator's
// 1 ms USB frames need it: in the Windows build timed waits (condition
// variables, the kernel's waits, Sleep) count whole milliseconds and wake up
// to one late, so a frame's report would cross in the next frame; natively
// and under Wine a sleep ends within some microseconds.
// Backends: posix/posix_precise_sleep.cpp and win32/win32_precise_sleep.cpp; the build
// picks the target's (platform/CMakeLists.txt).
#pragma once

#include <chrono>

namespace tarv::platform {

void sleepUntil(std::chrono::steady_clock::time_point wakeAt);

} // namespace tarv::platform
