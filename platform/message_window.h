// The device registry's message-only window ("DeviceManagerWindowClass",
// titled "ZYMConfig"). It is never shown. It is registered for the system's
// arrival and removal notifications of HID and audio device interfaces and
// passes each to onDeviceChange, on the thread that made it, whenever that
// thread dispatches messages. It exists on Windows only; elsewhere
// createDeviceManagerWindow gives null.
#pragma once

#include <functional>
#include <memory>

namespace tarv::platform {

// Destroying it ends the notifications, then destroys the window and
// unregisters its class.
class MessageWindow {
public:
    virtual ~MessageWindow() = default;
};

// Null when the class can't be registered or the window can't be made. A
// window whose notifications can't be registered is made all the same (the
// periodic scan still finds every change).
std::unique_ptr<MessageWindow> createDeviceManagerWindow(std::function<void()> onDeviceChange = {});

// Sends this process's device manager window what the system sends when a
// HID interface arrives (or goes): for the simulator, measurements and tests
// that have no device to plug. May be called from any thread; returns once
// the window's thread has handled it, or after two seconds in which that
// thread took no sent message. False where there is no such window, or when
// the message was not handled.
bool sendInterfaceChangeToDeviceManagerWindow(bool arrival);

} // namespace tarv::platform
