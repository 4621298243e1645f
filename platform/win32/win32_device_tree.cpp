/*
 * Puts SetupAPI, the configuration manager and hid.dll behind the DeviceTree seam:
 * presentAudioInterfaces lists the present interfaces of one interface category, and an index into
 * that set yields an interface's path and its device node. From a node the tree is walked to
 * parent, first child and next sibling, and each node can be named by its instance id.
 * openHidInterface opens a path so that a HID serial number can be read from it. The interface set
 * and the HID probe each own their handle and release it when destroyed.
 */
#include "platform/win32/win32_device_tree.h"

#include <windows.h>
// clang-format off
#include <setupapi.h>
#include <cfgmgr32.h>
// clang-format on
// MinGW's hidsdi.h declares the hid.dll functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

#include <cstddef>

namespace tarv::platform {
namespace {

// {6994AD04-93EF-11D0-A3CC-00A0C9223196}
const GUID kAudioCategory = {0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// {65E8773E-8F56-11D0-A3B9-00A0C9223196}
const GUID kRenderCategory = {0x65E8773E, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// The interface detail is read into a fixed block: paths up to 523 characters.
constexpr DWORD kDetailBlockSize = 528;

class Win32AudioInterfaceSet final : public AudioInterfaceSet {
public:
    explicit Win32AudioInterfaceSet(HDEVINFO set) : set_(set) {}
    ~Win32AudioInterfaceSet() override { SetupDiDestroyDeviceInfoList(set_); }
    Win32AudioInterfaceSet(const Win32AudioInterfaceSet&) = delete;
    Win32AudioInterfaceSet& operator=(const Win32AudioInterfaceSet&) = delete;

    bool hasInterface(uint32_t index) override
    {
        SP_DEVICE_INTERFACE_DATA data;
        return enumerate(index, data);
    }

    bool interfaceDetail(uint32_t index, std::string& path, DeviceNode& node) override
    {
        SP_DEVICE_INTERFACE_DATA data;
        if (!enumerate(index, data))
            return false;
        // The detail structure ends in a path of variable length, so it is read into a fixed,
        // suitably aligned block; cbSize must be that of the fixed structure, not of the block.
        alignas(SP_DEVICE_INTERFACE_DETAIL_DATA_A) unsigned char block[kDetailBlockSize] = {};
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block);
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        // Also fills device, which supplies the node; a path too long for the block makes the call
        // fail, and the method returns false.
        if (!SetupDiGetDeviceInterfaceDetailA(set_, &data, detail, kDetailBlockSize, nullptr, &device))
            return false;
        // Forces a terminator at the block's end before the path is copied out.
        block[kDetailBlockSize - 1] = 0;
        path = detail->DevicePath;
        node = device.DevInst;
        return true;
    }

    bool renderAliasFlags(uint32_t index, uint32_t& flags) override
    {
        SP_DEVICE_INTERFACE_DATA data;
        if (!enumerate(index, data))
            return false;
        SP_DEVICE_INTERFACE_DATA alias{};
        alias.cbSize = sizeof alias;
        // Looks up the same interface under kRenderCategory; false when the interface has no alias
        // there, otherwise flags receives that alias's flags.
        if (!SetupDiGetDeviceInterfaceAlias(set_, &data, &kRenderCategory, &alias))
            return false;
        flags = alias.Flags;
        return true;
    }

private:
    // Passing no device searches the whole set, so index counts interfaces across all devices in
    // it; false once index is past the last one.
    bool enumerate(uint32_t index, SP_DEVICE_INTERFACE_DATA& data)
    {
        data = SP_DEVICE_INTERFACE_DATA{};
        data.cbSize = sizeof data;
        return SetupDiEnumDeviceInterfaces(set_, nullptr, &kAudioCategory, index, &data) != FALSE;
    }

    HDEVINFO set_;
};

class Win32HidProbe final : public HidProbe {
public:
    explicit Win32HidProbe(HANDLE handle) : handle_(handle) {}
    ~Win32HidProbe() override { CloseHandle(handle_); }
    Win32HidProbe(const Win32HidProbe&) = delete;
    Win32HidProbe& operator=(const Win32HidProbe&) = delete;

    bool readSerialNumberString(uint16_t (&units)[128]) override
    {
        // sizeof units is 256 bytes, the buffer length hid.dll expects, counted in bytes rather
        // than in 16-bit units.
        return HidD_GetSerialNumberString(handle_, units, sizeof units) != FALSE;
    }

private:
    HANDLE handle_;
};

class Win32DeviceTree final : public DeviceTree {
public:
    std::unique_ptr<AudioInterfaceSet> presentAudioInterfaces() override
    {
        // DIGCF_DEVICEINTERFACE makes kAudioCategory an interface category rather than a setup
        // class, so the set holds interfaces that have paths.
        HDEVINFO set = SetupDiGetClassDevsA(&kAudioCategory, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE)
            return nullptr;
        return std::make_unique<Win32AudioInterfaceSet>(set);
    }

    // Each step returns false when no such node exists, e.g. for a node without a parent or for
    // the last child, which has no next sibling.
    bool parent(DeviceNode node, DeviceNode& result) override { return navigate(CM_Get_Parent, node, result); }
    bool firstChild(DeviceNode node, DeviceNode& result) override { return navigate(CM_Get_Child, node, result); }
    bool nextSibling(DeviceNode node, DeviceNode& result) override
    {
        return navigate(CM_Get_Sibling, node, result);
    }

    // Asks for the length first, then reads into a buffer one byte longer for the terminator; e.g.
    // a length of 20 gives a 21-byte buffer, and the resize below cuts it back to the 20
    // characters before the first null.
    bool instanceId(DeviceNode node, std::string& id) override
    {
        ULONG length = 0;
        if (CM_Get_Device_ID_Size(&length, static_cast<DEVINST>(node), 0) != CR_SUCCESS)
            return false;
        std::string buffer(std::size_t(length) + 1, '\0');
        if (CM_Get_Device_IDA(static_cast<DEVINST>(node), buffer.data(), ULONG(buffer.size()), 0) != CR_SUCCESS)
            return false;
        buffer.resize(std::char_traits<char>::length(buffer.c_str()));
        id = std::move(buffer);
        return true;
    }

    std::unique_ptr<HidProbe> openHidInterface(const char* path) override
    {
        // Shares read and write access so other openers of the same device are not locked out; a
        // path that fails to open gives null.
        HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return nullptr;
        return std::make_unique<Win32HidProbe>(handle);
    }

private:
    using Navigation = CONFIGRET(WINAPI*)(PDEVINST, DEVINST, ULONG);

    // result is written only on success and keeps its old value when the step fails.
    static bool navigate(Navigation step, DeviceNode node, DeviceNode& result)
    {
        DEVINST next = 0;
        if (step(&next, static_cast<DEVINST>(node), 0) != CR_SUCCESS)
            return false;
        result = next;
        return true;
    }
};

} // namespace

// Built on first call; the object carries no state of its own.
DeviceTree& win32DeviceTree()
{
    static Win32DeviceTree tree;
    return tree;
}

} // namespace tarv::platform
