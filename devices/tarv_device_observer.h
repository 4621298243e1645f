// Turns the registry's record events into the three situations the main
// dialog cares about: no PID 0300 controller connected, exactly one (which),
// or several. Reports a situation only when the count class changed. A record
// is counted when it arrives under the PID 0300 identity, and stops counting
// when it leaves, under whatever identity it shows by then; a record that
// several present controllers share (one serial number) counts as several.
#pragma once

#include <cstddef>

#include "core/vector.h"
#include "devices/device_registry.h"

namespace tarv {

class TarvDeviceObserver : public DeviceRegistry::EventHandlerIf {
public:
    class ObserverIf {
    public:
        virtual ~ObserverIf() = default;
        virtual void onNoController() = 0;
        virtual void onSingleController(const DeviceRegistry::DeviceInfo* info) = 0;
        virtual void onMultipleControllers() = 0;
    };

    // Registers with the registry, whose replay may already call observer.
    TarvDeviceObserver(DeviceRegistry* registry, ObserverIf* observer);
    // Unregisters; observer gets no call.
    ~TarvDeviceObserver() override;

    TarvDeviceObserver(const TarvDeviceObserver&) = delete;
    TarvDeviceObserver& operator=(const TarvDeviceObserver&) = delete;

    void onDeviceEvent(const DeviceRegistry::DeviceInfo* info, uint32_t previousFlags) override;

private:
    DeviceRegistry* registry;
    ObserverIf* observer;
    Vector<const DeviceRegistry::DeviceInfo*> controllers; // counted PID 0300 records, by arrival
    std::size_t lastCount = 0;
};

} // namespace tarv
