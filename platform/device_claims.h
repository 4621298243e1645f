// The hold one HID port has on each device it uses: taken by the first open
// or claim of the device, shared by every later one of the same port, and
// let go when the last of them is gone. How a hold excludes other users is
// the backend's (a lock on the device node, a named lock).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/result.h"
#include "platform/hid_port.h"

namespace tarv::platform {

class DeviceClaims {
public:
    using Take = std::function<Result<DeviceClaim>()>;

    // The port's hold on the device named key; take() makes it when the port
    // holds none (it must not wait: it runs under the table's lock).
    Result<DeviceClaim> hold(const std::string& key, const Take& take)
    {
        std::lock_guard lock(mutex_);
        std::erase_if(held_, [](const auto& entry) { return entry.second.expired(); });
        if (DeviceClaim held = held_[key].lock())
            return held;
        Result<DeviceClaim> taken = take();
        if (taken)
            held_[key] = *taken;
        return taken;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<const void>> held_;
};

} // namespace tarv::platform
