// The device registry's scan timer on the UI thread: a thread timer
// (SetTimer without a window), whose ticks every message loop of the thread
// dispatches, the dialog's modal loop and those of message boxes included.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#include "devices/scan_timer.h"

namespace tarv::win32 {

class UiScanTimer final : public ScanTimer {
public:
    UiScanTimer() = default;
    ~UiScanTimer() override;
    UiScanTimer(const UiScanTimer&) = delete;
    UiScanTimer& operator=(const UiScanTimer&) = delete;

    // Call on the UI thread; the ticks arrive there.
    Id start(uint32_t periodMs, std::function<void()> onTick) override;
    void stop(Id id) override;

private:
    static void CALLBACK onTimer(HWND, UINT, UINT_PTR id, DWORD);

    std::vector<Id> running_; // this timer's ids, stopped with it
};

} // namespace tarv::win32
