/*
 * Drains and dispatches every queued message of the calling thread, then sleeps until new input
 * arrives or the time left runs out, repeating until timeoutMs has passed.
 */
#include "platform/win32/message_pump_notifications.h"

#include <windows.h>

namespace tarv::platform {

bool MessagePumpNotifications::wait(uint32_t timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        // Unsigned subtraction keeps elapsed correct even when the tick counter wraps between the
        // two readings.
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs)
            return false;
        // Sent messages (WM_DEVICECHANGE is one) are delivered inside the wait.
        MsgWaitForMultipleObjectsEx(0, nullptr, timeoutMs - elapsed, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

} // namespace tarv::platform
