// Device removal seam: what removing a device node through its class
// installer needs from the system: the administrator test, the system
// version, setup class lookup, the present devices of a class with their
// instance identifiers, and the removal itself. win32 uses SetupAPI and the
// configuration manager; the simulator removes a virtual audio node.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tarv::platform {

// A device setup class (a GUID, laid out like one).
struct SetupClassId {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
    friend bool operator==(const SetupClassId&, const SetupClassId&) = default;
};

// How calling the class installer with DIF_REMOVE went.
enum class ClassInstallerResult {
    Done,       // the installer removed the device
    DoDefault,  // ERROR_DI_DO_DEFAULT: the caller should remove it directly
    Failed,     // any other error
};

// A list of present devices of one class, addressed by index 0, 1, 2, ...
// Destroying it releases the list.
class DeviceInfoList {
public:
    virtual ~DeviceInfoList() = default;

    // False once index is past the last device.
    virtual bool hasDevice(uint32_t index) = 0;

    // The device's instance identifier (at most 199 characters); false when
    // it can't be read.
    virtual bool deviceInstanceId(uint32_t index, std::string& id) = 0;

    virtual ClassInstallerResult callClassInstallerRemove(uint32_t index) = 0;

    // Removes the device directly; false on failure.
    virtual bool removeDirectly(uint32_t index) = 0;
};

class DeviceRemoval {
public:
    virtual ~DeviceRemoval() = default;

    virtual bool isUserAdmin() = 0;

    // The system version as the system reports it to this process; false on failure.
    virtual bool systemVersion(uint32_t& major, uint32_t& minor) = 0;

    // Looks a setup class name up. False when the lookup fails; otherwise
    // count is the number of classes of that name and, when it is at least
    // 1, classId the first of them.
    virtual bool classFromName(const char* className, SetupClassId& classId, uint32_t& count) = 0;

    // The present devices of the class; null when the list can't be had.
    virtual std::unique_ptr<DeviceInfoList> presentDevices(const SetupClassId& classId) = 0;
};

} // namespace tarv::platform
