#include "devices/tarv_device_observer.h"

namespace tarv {

TarvDeviceObserver::TarvDeviceObserver(DeviceRegistry* registry, ObserverIf* observer)
    : registry(registry), observer(observer)
{
    registry->addEventHandler(this);
}

TarvDeviceObserver::~TarvDeviceObserver()
{
    registry->removeEventHandler(this);
}

void TarvDeviceObserver::onDeviceEvent(const DeviceRegistry::DeviceInfo* info, uint32_t previousFlags)
{
    if (previousFlags == DeviceRegistry::RecordAdded)
        return;
    const bool now = (info->flags & DeviceRegistry::Present) != 0;
    const bool before = (previousFlags & DeviceRegistry::Present) != 0;

    std::size_t position = 0;
    while (position < controllers.size && controllers.data[position] != info)
        ++position;
    const bool counted = position < controllers.size;

    if (now && !before) {
        // Only a controller found under the PID 0300 identity counts. Not
        // counted when the list can't grow; the evaluation runs all the same.
        if (info->kind != DeviceKind::Pid0300)
            return;
        if (!counted)
            controllers.pushBack(info);
    } else if (before && !now) {
        // A counted record that leaves is gone whatever its kind now: after
        // an upload a controller may still show its boot identity when it is
        // unplugged, and that departure must not be missed.
        if (!counted)
            return; // its arrival was never counted
        controllers.removeAt(position);
    } else if (!(now && counted)) {
        return;
    }
    // Otherwise a counted record whose number of controllers changed.

    // Controllers that share a serial number count as several: none of
    // them can be told from the others, so none is the single one.
    std::size_t count = 0;
    for (std::size_t i = 0; i < controllers.size; ++i)
        count += controllers.data[i]->controllers >= 2 ? 2 : 1;
    if (count == 0) {
        if (lastCount != 0)
            observer->onNoController();
    } else if (count == 1) {
        if (lastCount != 1)
            observer->onSingleController(controllers.data[0]);
    } else if (lastCount < 2) {
        observer->onMultipleControllers();
    }
    lastCount = count;
}

} // namespace tarv
