/*
 * Puts SetupAPI and the configuration manager behind the DeviceRemoval and DeviceInfoList seams: a
 * class name becomes a class GUID, that class's present devices are listed, and each device is
 * then addressed by its index in the list. Every list operation fetches the device at its index
 * afresh, so the list object holds only the HDEVINFO and destroys it with itself. Removal goes to
 * the class installer first, whose answer is Done, DoDefault or Failed; removeDirectly removes the
 * device without it.
 */
#include "platform/win32/win32_device_removal.h"

#include <windows.h>
// clang-format off
#include <setupapi.h>
#include <cfgmgr32.h>
#include <shlobj.h>
// clang-format on

#include <cstring>

namespace tarv::platform {
namespace {

// Stop the build if these structures differ in size from what the code is written against, and
// make sure SetupClassId has exactly a GUID's size.
static_assert(sizeof(SP_DEVINFO_DATA) == 32);
static_assert(sizeof(SP_DEVINFO_LIST_DETAIL_DATA_A) == 296);
static_assert(sizeof(OSVERSIONINFOA) == 148);
static_assert(sizeof(SetupClassId) == sizeof(GUID));

// CM_Get_Device_IDA's buffer: identifiers up to 199 characters.
constexpr ULONG kIdBufferSize = 200;

// Converts field by field rather than by casting, so the two types need not share a layout;
// fromGuid below is its inverse.
GUID toGuid(const SetupClassId& id)
{
    GUID guid{id.data1, id.data2, id.data3, {}};
    std::memcpy(guid.Data4, id.data4, sizeof guid.Data4);
    return guid;
}

SetupClassId fromGuid(const GUID& guid)
{
    SetupClassId id;
    id.data1 = guid.Data1;
    id.data2 = guid.Data2;
    id.data3 = guid.Data3;
    std::memcpy(id.data4, guid.Data4, sizeof id.data4);
    return id;
}

class Win32DeviceInfoList final : public DeviceInfoList {
public:
    explicit Win32DeviceInfoList(HDEVINFO list) : list_(list) {}
    ~Win32DeviceInfoList() override { SetupDiDestroyDeviceInfoList(list_); }
    Win32DeviceInfoList(const Win32DeviceInfoList&) = delete;
    Win32DeviceInfoList& operator=(const Win32DeviceInfoList&) = delete;

    // True while index lies inside the list, so callers can walk indices upward from 0 until this
    // returns false.
    bool hasDevice(uint32_t index) override
    {
        SP_DEVINFO_DATA device;
        return enumerate(index, device);
    }

    bool deviceInstanceId(uint32_t index, std::string& id) override
    {
        SP_DEVINFO_DATA device;
        if (!enumerate(index, device))
            return false;
        SP_DEVINFO_LIST_DETAIL_DATA_A detail{};
        detail.cbSize = sizeof detail;
        if (!SetupDiGetDeviceInfoListDetailA(list_, &detail))
            return false;
        char buffer[kIdBufferSize] = {};
        if (CM_Get_Device_IDA(device.DevInst, buffer, kIdBufferSize, 0) != CR_SUCCESS)
            return false;
        // Forces a terminator in case the identifier filled the whole buffer.
        buffer[kIdBufferSize - 1] = 0;
        id = buffer;
        return true;
    }

    ClassInstallerResult callClassInstallerRemove(uint32_t index) override
    {
        SP_DEVINFO_DATA device;
        if (!enumerate(index, device))
            return ClassInstallerResult::Failed;
        // Success means the installer removed the device; ERROR_DI_DO_DEFAULT means it asks for
        // the default action instead; any other error is a failure.
        if (SetupDiCallClassInstaller(DIF_REMOVE, list_, &device))
            return ClassInstallerResult::Done;
        return GetLastError() == static_cast<DWORD>(ERROR_DI_DO_DEFAULT) ? ClassInstallerResult::DoDefault
                                                                          : ClassInstallerResult::Failed;
    }

    bool removeDirectly(uint32_t index) override
    {
        SP_DEVINFO_DATA device;
        return enumerate(index, device) && SetupDiRemoveDevice(list_, &device);
    }

private:
    // Resets the structure and sets cbSize before each call, as SetupAPI rejects a structure whose
    // cbSize does not match; false once index is past the last device.
    bool enumerate(uint32_t index, SP_DEVINFO_DATA& device)
    {
        device = SP_DEVINFO_DATA{};
        device.cbSize = sizeof device;
        return SetupDiEnumDeviceInfo(list_, index, &device) != FALSE;
    }

    HDEVINFO list_;
};

class Win32DeviceRemoval final : public DeviceRemoval {
public:
    bool isUserAdmin() override { return IsUserAnAdmin() != FALSE; }

    bool systemVersion(uint32_t& major, uint32_t& minor) override
    {
        OSVERSIONINFOA version{};
        version.dwOSVersionInfoSize = sizeof version;
        if (!GetVersionExA(&version))
            return false;
        major = version.dwMajorVersion;
        minor = version.dwMinorVersion;
        return true;
    }

    // Asks for at most one GUID; count receives how many classes carry the name, and classId is
    // written only when that is at least one, so callers check count before using classId.
    bool classFromName(const char* className, SetupClassId& classId, uint32_t& count) override
    {
        GUID guid{};
        DWORD required = 0;
        if (!SetupDiClassGuidsFromNameA(className, &guid, 1, &required))
            return false;
        count = required;
        if (required >= 1)
            classId = fromGuid(guid);
        return true;
    }

    std::unique_ptr<DeviceInfoList> presentDevices(const SetupClassId& classId) override
    {
        const GUID guid = toGuid(classId);
        // DIGCF_PRESENT keeps only devices attached now; on failure the caller gets null instead
        // of a list.
        HDEVINFO list = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT);
        if (list == INVALID_HANDLE_VALUE)
            return nullptr;
        return std::make_unique<Win32DeviceInfoList>(list);
    }
};

} // namespace

// Built on first call; the object carries no state of its own.
DeviceRemoval& win32DeviceRemoval()
{
    static Win32DeviceRemoval removal;
    return removal;
}

} // namespace tarv::platform
