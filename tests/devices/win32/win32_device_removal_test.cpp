// The win32 removal backend on the system the test runs on: class lookup,
// the present devices of a class with their identifiers, and removeDevice
// walking them without removing anything (the identifier names no device).
#include <gtest/gtest.h>

#include <windows.h>
// clang-format off
#include <setupapi.h>
// clang-format on

#include <algorithm>
#include <string>
#include <vector>

#include "devices/remove_device.h"
#include "platform/device_removal.h"
#include "platform/win32/win32_device_removal.h"

namespace tarv::test {
namespace {

// {4D36E97D-E325-11CE-BFC1-08002BE10318}: the "System" setup class, present
// on every system (Wine's bus drivers are in it).
const GUID kSystemClass = {0x4D36E97D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

std::vector<std::string> systemClassIds()
{
    std::vector<std::string> ids;
    HDEVINFO set = SetupDiGetClassDevsA(&kSystemClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return ids;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        char id[512] = {};
        if (SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr))
            ids.emplace_back(id);
    }
    SetupDiDestroyDeviceInfoList(set);
    return ids;
}

TEST(Win32DeviceRemoval, ClassLookupAndDeviceList)
{
    platform::DeviceRemoval& removal = platform::win32DeviceRemoval();
    platform::SetupClassId classId;
    uint32_t count = 0;
    ASSERT_TRUE(removal.classFromName("System", classId, count));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(classId.data1, kSystemClass.Data1);
    EXPECT_EQ(classId.data2, kSystemClass.Data2);
    EXPECT_EQ(classId.data3, kSystemClass.Data3);
    EXPECT_TRUE(std::equal(std::begin(classId.data4), std::end(classId.data4), kSystemClass.Data4));

    count = 7;
    const bool found = removal.classFromName("NoSuchSetupClassName", classId, count);
    EXPECT_TRUE(!found || count == 0);

    auto list = removal.presentDevices(classId);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> ids;
    std::string id;
    for (uint32_t i = 0; list->hasDevice(i); ++i) {
        ASSERT_TRUE(list->deviceInstanceId(i, id)) << i;
        ids.push_back(id);
    }
    EXPECT_EQ(ids, systemClassIds());
    EXPECT_FALSE(ids.empty());
}

TEST(Win32DeviceRemoval, SystemVersionIsReadable)
{
    uint32_t major = 0;
    uint32_t minor = 0;
    ASSERT_TRUE(platform::win32DeviceRemoval().systemVersion(major, minor));
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_TRUE(GetVersionExA(&version));
    EXPECT_EQ(major, version.dwMajorVersion);
    EXPECT_EQ(minor, version.dwMinorVersion);
}

TEST(Win32DeviceRemoval, UnknownInstanceIsNotFoundOrRefusedBeforeTheWalk)
{
    // What the routine may answer depends on this process's rights and the
    // version the system reports to it; with both in order it walks the
    // class's devices and finds none with this identifier.
    platform::DeviceRemoval& removal = platform::win32DeviceRemoval();
    uint32_t major = 0;
    uint32_t minor = 0;
    ASSERT_TRUE(removal.systemVersion(major, minor));
    RemoveResult expected = RemoveResult::NotFound;
    if (!removal.isUserAdmin())
        expected = RemoveResult::NotAdministrator;
    else if (major < 5)
        expected = RemoveResult::SystemTooOld;
    else if (major > 6 || (major == 6 && minor >= 2))
        expected = RemoveResult::SystemTooNew;
    const std::vector<std::string> before = systemClassIds();
    EXPECT_EQ(removeDevice(removal, "System", "ROOT\\NO_SUCH_DEVICE\\0000"), expected);
    if (expected == RemoveResult::NotFound) {
        EXPECT_EQ(removeDevice(removal, "NoSuchSetupClassName", "ROOT\\NO_SUCH_DEVICE\\0000"),
                  RemoveResult::ClassNotFound);
    }
    EXPECT_EQ(systemClassIds(), before) << "nothing was removed";
}

} // namespace
} // namespace tarv::test
