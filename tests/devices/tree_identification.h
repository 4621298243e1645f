// Identification over a Windows-shaped device tree, one audio interface at a
// time, as the Windows backend and the simulator run it: the tree discovery
// finds the controller, the identification rules name it.
#pragma once

#include <vector>

#include "devices/controller_identification.h"
#include "platform/device_tree_discovery.h"

namespace tarv::test {

using platform::containsIgnoringCase;
using platform::findHidInterfacePath;

inline constexpr platform::UsbId kPid0300Id{0x3F5D, 0x0300};
inline constexpr platform::UsbId kPid0202Id{0x3F5D, 0x0202};

// False (a skip) when audio interface number index of set isn't a
// controller or a step fails; result is then unchanged.
inline bool identifyController(platform::DeviceTree& tree, platform::AudioInterfaceSet& set, uint32_t index,
                               ControllerIdentity& result)
{
    platform::DeviceTreeDiscovery discovery(tree);
    const auto found = discovery.controllerAt(set, index, soughtControllerIdentities());
    if (!found)
        return false;
    Result<ControllerIdentity> identity = identifyFoundController(*found);
    if (!identity)
        return false;
    result = std::move(identity).value();
    return true;
}

inline std::vector<UnidentifiedController> findUnidentifiedControllers(platform::DeviceTree& tree)
{
    platform::DeviceTreeDiscovery discovery(tree);
    return tarv::findUnidentifiedControllers(discovery);
}

} // namespace tarv::test
