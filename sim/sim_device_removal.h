// Device removal in a simulation: the MEDIA class holds the audio function
// nodes of the present virtual controllers; removing one takes the
// controller's audio interfaces away until it is plugged in again. The
// administrator right and the system version are settings of the object
// (by default an administrator on version 6.1, where removal is allowed).
#pragma once

#include <atomic>

#include "platform/device_removal.h"

namespace tarv::sim {

class SimDeviceTree;

// The MEDIA setup class, {4D36E96C-E325-11CE-BFC1-08002BE10318}.
platform::SetupClassId mediaClassId();

class SimDeviceRemoval : public platform::DeviceRemoval {
public:
    explicit SimDeviceRemoval(SimDeviceTree& tree);

    void setAdministrator(bool administrator) { administrator_ = administrator; }
    // major 0: reading the version fails.
    void setSystemVersion(uint32_t major, uint32_t minor);
    // The class installer answers ERROR_DI_DO_DEFAULT, and the direct removal
    // works or fails.
    void setInstallerDefersToDefault(bool defers, bool directRemovalWorks);
    // Removals so far (class installer and direct).
    int removals() const { return removals_; }

    bool isUserAdmin() override { return administrator_; }
    bool systemVersion(uint32_t& major, uint32_t& minor) override;
    bool classFromName(const char* className, platform::SetupClassId& classId, uint32_t& count) override;
    std::unique_ptr<platform::DeviceInfoList> presentDevices(const platform::SetupClassId& classId) override;

private:
    friend class SimDeviceInfoList;

    SimDeviceTree& tree_;
    std::atomic<bool> administrator_{true};
    std::atomic<uint32_t> major_{6};
    std::atomic<uint32_t> minor_{1};
    std::atomic<bool> defers_{false};
    std::atomic<bool> directWorks_{true};
    std::atomic<int> removals_{0};
};

} // namespace tarv::sim
