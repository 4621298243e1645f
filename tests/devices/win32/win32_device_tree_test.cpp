// The win32 device tree on the system the test runs on: a registry scan over
// it, instance identifiers against SetupAPI's own, and the HID probe against
// the HID interfaces present (Wine has virtual ones, no controllers).
#include <gtest/gtest.h>

#include <windows.h>
// clang-format off
#include <setupapi.h>
// clang-format on
extern "C" {
#include <hidsdi.h>
}

#include <cstring>
#include <string>
#include <vector>

#include "devices/controller_identification.h"
#include "platform/device_tree_discovery.h"
#include "devices/device_registry.h"
#include "devices/scan_timer.h"
#include "platform/win32/win32_device_tree.h"
#include "sim/memory_settings_store.h"

namespace tarv::test {
namespace {

const GUID kHidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

class IdleTimer : public ScanTimer {
public:
    Id start(uint32_t, std::function<void()>) override { return 1; }
    void stop(Id) override {}
};

TEST(Win32DeviceTree, RegistryScansTheSystemsAudioInterfaces)
{
    platform::DeviceTree& tree = platform::win32DeviceTree();
    auto set = tree.presentAudioInterfaces();
    ASSERT_NE(set, nullptr);
    // Every interface the system lists has a readable detail; none of them is
    // a controller here.
    uint32_t count = 0;
    for (; set->hasInterface(count); ++count) {
        std::string path;
        platform::DeviceNode node = 0;
        EXPECT_TRUE(set->interfaceDetail(count, path, node)) << count;
        EXPECT_FALSE(path.empty());
    }
    std::string path;
    platform::DeviceNode node = 0;
    EXPECT_FALSE(set->interfaceDetail(count, path, node)) << "past the last interface";

    sim::MemorySettingsStore noSettings;
    IdleTimer timer;
    platform::DeviceTreeDiscovery discovery(tree);
    DeviceRegistry registry(discovery, noSettings, timer);
    registry.scan();
    EXPECT_EQ(registry.recordCount(), 0u);
}

// The present devices of every class with SetupAPI's own identifier of
// each. The list stays open while the test uses the nodes: Wine hands out
// device nodes that are valid only while a list holds them.
class PresentDevices {
public:
    PresentDevices() : set_(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT))
    {
        if (set_ == INVALID_HANDLE_VALUE)
            return;
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set_, i, &device); ++i) {
            char id[512] = {};
            if (SetupDiGetDeviceInstanceIdA(set_, &device, id, sizeof id, nullptr))
                devices.emplace_back(device.DevInst, id);
        }
    }
    ~PresentDevices()
    {
        if (set_ != INVALID_HANDLE_VALUE)
            SetupDiDestroyDeviceInfoList(set_);
    }
    PresentDevices(const PresentDevices&) = delete;
    PresentDevices& operator=(const PresentDevices&) = delete;

    std::vector<std::pair<platform::DeviceNode, std::string>> devices;

private:
    HDEVINFO set_;
};

TEST(Win32DeviceTree, InstanceIdsAreTheSystems)
{
    const PresentDevices present;
    ASSERT_FALSE(present.devices.empty()) << "the system lists no device at all";
    platform::DeviceTree& tree = platform::win32DeviceTree();
    for (const auto& [node, expected] : present.devices) {
        std::string id;
        ASSERT_TRUE(tree.instanceId(node, id)) << expected;
        EXPECT_EQ(id, expected);
    }
}

// HID interface paths present on the system.
std::vector<std::string> hidInterfacePaths()
{
    std::vector<std::string> paths;
    HDEVINFO set = SetupDiGetClassDevsA(&kHidInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return paths;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kHidInterfaceClass, i, &data); ++i) {
        alignas(SP_DEVICE_INTERFACE_DETAIL_DATA_A) unsigned char block[528] = {};
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block);
        detail->cbSize = sizeof *detail;
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof block, nullptr, nullptr))
            paths.emplace_back(detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

TEST(Win32DeviceTree, HidProbeReadsTheSerialNumberString)
{
    platform::DeviceTree& tree = platform::win32DeviceTree();
    EXPECT_EQ(tree.openHidInterface("\\\\?\\HID#VID_3F5D&PID_0300&MI_02#7&0&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}"),
              nullptr);

    const auto paths = hidInterfacePaths();
    if (paths.empty())
        GTEST_SKIP() << "no HID interface on this system";
    int compared = 0;
    for (const std::string& path : paths) {
        HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            continue;
        uint16_t direct[128] = {};
        const bool directRead = HidD_GetSerialNumberString(handle, direct, sizeof direct);
        CloseHandle(handle);

        auto probe = tree.openHidInterface(path.c_str());
        ASSERT_NE(probe, nullptr) << path;
        uint16_t units[128] = {};
        EXPECT_EQ(probe->readSerialNumberString(units), directRead) << path;
        EXPECT_EQ(std::memcmp(units, direct, sizeof units), 0) << path;
        ++compared;
    }
    EXPECT_GT(compared, 0) << "no HID interface could be opened";
}

} // namespace
} // namespace tarv::test
