/*
 * Leaves the wait to the standard library's sleep_until.
 */
#include "platform/precise_sleep.h"

#include <thread>

namespace tarv::platform {

void sleepUntil(std::chrono::steady_clock::time_point wakeAt)
{
    std::this_thread::sleep_until(wakeAt);
}

} // namespace tarv::platform
