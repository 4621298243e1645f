// Event handler and observer stand-ins that write down every call, with what
// the record looked like during the call.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "devices/device_registry.h"
#include "devices/tarv_device_observer.h"

namespace tarv::test {

struct RecordedEvent {
    int handler = 0;                         // which handler got it
    const DeviceRegistry::DeviceInfo* info = nullptr;
    uint32_t previousFlags = 0;
    uint32_t flagsDuringCall = 0;
    std::string serial;

    friend bool operator==(const RecordedEvent&, const RecordedEvent&) = default;
    friend std::ostream& operator<<(std::ostream& out, const RecordedEvent& e)
    {
        return out << "{handler " << e.handler << ", " << e.serial << ", previous " << std::hex
                   << e.previousFlags << ", flags " << e.flagsDuringCall << std::dec << "}";
    }
};

// Handlers that share one log see their calls interleaved in call order.
class RecordingHandler : public DeviceRegistry::EventHandlerIf {
public:
    RecordingHandler(int id, std::vector<RecordedEvent>& log) : id_(id), log_(log) {}

    void onDeviceEvent(const DeviceRegistry::DeviceInfo* info, uint32_t previousFlags) override
    {
        log_.push_back(RecordedEvent{id_, info, previousFlags, info->flags, info->serialNumber});
        if (onEvent)
            onEvent(info, previousFlags);
    }

    std::function<void(const DeviceRegistry::DeviceInfo*, uint32_t)> onEvent;

private:
    int id_;
    std::vector<RecordedEvent>& log_;
};

// The observer's three calls as text: "none", "single TV000123", "multiple".
class RecordingObserver : public TarvDeviceObserver::ObserverIf {
public:
    void onNoController() override { calls.push_back("none"); }
    void onSingleController(const DeviceRegistry::DeviceInfo* info) override
    {
        calls.push_back(std::string("single ") + info->serialNumber);
        singleRecords.push_back(info);
    }
    void onMultipleControllers() override { calls.push_back("multiple"); }

    std::vector<std::string> calls;
    std::vector<const DeviceRegistry::DeviceInfo*> singleRecords;
};

} // namespace tarv::test
