#include "platform/message_window.h"

namespace tarv::platform {

// Only Windows has message-only windows; nothing stands in for it here.
std::unique_ptr<MessageWindow> createDeviceManagerWindow(std::function<void()>)
{
    return nullptr;
}

bool sendInterfaceChangeToDeviceManagerWindow(bool)
{
    return false;
}

} // namespace tarv::platform
