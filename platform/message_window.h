// The device registry's message-only window ("DeviceManagerWindowClass",
// titled "ZYMConfig"). It is never shown and receives nothing; it exists on
// Windows only, and elsewhere createDeviceManagerWindow gives null.
#pragma once

#include <memory>

namespace tarv::platform {

// Destroying it destroys the window and unregisters its class.
class MessageWindow {
public:
    virtual ~MessageWindow() = default;
};

// Null when the class can't be registered or the window can't be made.
std::unique_ptr<MessageWindow> createDeviceManagerWindow();

} // namespace tarv::platform
