// A loop scan timer on a virtual clock that a test moves on by hand.
#pragma once

#include <cstdint>

#include "devices/scan_timer.h"

namespace tarv::test {

struct VirtualClockTimer {
    uint64_t now = 0;
    LoopScanTimer timer{[this] { return now; }};

    // Moves the clock on in 1 ms steps, running whatever falls due.
    void advance(uint64_t ms)
    {
        for (const uint64_t end = now + ms; now < end;) {
            ++now;
            timer.runDue();
        }
    }
};

} // namespace tarv::test
