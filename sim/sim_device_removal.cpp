/*
 * Simulates the setup side of device removal over a SimDeviceTree. classFromName maps only the
 * name "media" to the MEDIA class, and presentDevices snapshots that class's audio function nodes
 * into a list. The list then removes nodes through the tree, either by the class installer or
 * directly, as the owner's settings decide. Each successful removal is counted in the owner.
 */
#include "sim/sim_device_removal.h"

#include <string>
#include <vector>

#include "sim/sim_device_tree.h"

namespace tarv::sim {

platform::SetupClassId mediaClassId()
{
    platform::SetupClassId id;
    id.data1 = 0x4D36E96C;
    id.data2 = 0xE325;
    id.data3 = 0x11CE;
    const uint8_t tail[8] = {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18};
    for (int i = 0; i < 8; ++i)
        id.data4[i] = tail[i];
    return id;
}

// The devices of the class as they were when the list was made.
class SimDeviceInfoList final : public platform::DeviceInfoList {
public:
    SimDeviceInfoList(SimDeviceRemoval& owner, std::vector<std::string> ids)
        : owner_(owner), ids_(std::move(ids))
    {
    }

    bool hasDevice(uint32_t index) override { return index < ids_.size(); }

    bool deviceInstanceId(uint32_t index, std::string& id) override
    {
        if (index >= ids_.size())
            return false;
        id = ids_[index];
        return true;
    }

    // With defers set, it answers DoDefault and removes nothing here.
    platform::ClassInstallerResult callClassInstallerRemove(uint32_t index) override
    {
        if (owner_.defers_)
            return platform::ClassInstallerResult::DoDefault;
        return remove(index) ? platform::ClassInstallerResult::Done : platform::ClassInstallerResult::Failed;
    }

    // Fails without touching the tree while directWorks_ is false.
    bool removeDirectly(uint32_t index) override { return owner_.directWorks_ && remove(index); }

private:
    bool remove(uint32_t index)
    {
        // Fails for an index past the snapshot or when the tree no longer has that node (already
        // removed, or its controller gone); only a real removal is counted.
        if (index >= ids_.size() || !owner_.tree_.removeMediaDevice(ids_[index]))
            return false;
        ++owner_.removals_;
        return true;
    }

    SimDeviceRemoval& owner_;
    std::vector<std::string> ids_;
};

SimDeviceRemoval::SimDeviceRemoval(SimDeviceTree& tree) : tree_(tree) {}

void SimDeviceRemoval::setSystemVersion(uint32_t major, uint32_t minor)
{
    major_ = major;
    minor_ = minor;
}

void SimDeviceRemoval::setInstallerDefersToDefault(bool defers, bool directRemovalWorks)
{
    defers_ = defers;
    directWorks_ = directRemovalWorks;
}

bool SimDeviceRemoval::systemVersion(uint32_t& major, uint32_t& minor)
{
    if (major_ == 0)
        return false;
    major = major_;
    minor = minor_;
    return true;
}

bool SimDeviceRemoval::classFromName(const char* className, platform::SetupClassId& classId, uint32_t& count)
{
    // Succeeds for any name: "media" in any case gives count 1 and the class id, others give count
    // 0 with classId untouched.
    count = asciiLower(className) == "media" ? 1 : 0;
    if (count == 1)
        classId = mediaClassId();
    return true;
}

std::unique_ptr<platform::DeviceInfoList> SimDeviceRemoval::presentDevices(const platform::SetupClassId& classId)
{
    std::vector<std::string> ids;
    // Any other class gives an empty list rather than a failure.
    if (classId == mediaClassId())
        ids = tree_.mediaDevices();
    return std::make_unique<SimDeviceInfoList>(*this, std::move(ids));
}

} // namespace tarv::sim
