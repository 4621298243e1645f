// Removing a device through its class installer: every step's result code,
// the order of the checks, the matching of instance identifiers and the
// fallback to the direct removal.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "devices/remove_device.h"
#include "platform/device_removal.h"

namespace tarv::test {
namespace {

using platform::ClassInstallerResult;

// A system whose answers the test scripts; it writes down what was asked.
class ScriptedRemoval : public platform::DeviceRemoval {
public:
    // The scripted answers, one for each step of the removal.
    bool admin = true;
    // Version 6.1, which passes both version checks.
    std::optional<std::pair<uint32_t, uint32_t>> version = std::pair<uint32_t, uint32_t>{6, 1};
    // Only the second version reading fails, so a test can tell which reading decides what.
    bool secondVersionFails = false;
    bool classLookupWorks = true;
    // The number of classes the name matched; the removal goes on only for exactly one.
    uint32_t classCount = 1;
    bool listWorks = true;
    // Present devices: their ids (none: unreadable).
    std::vector<std::optional<std::string>> devices;
    ClassInstallerResult installer = ClassInstallerResult::Done;
    bool directWorks = true;

    // Each question asked, in order. The tests compare the whole sequence.
    std::vector<std::string> calls;
    // Indexes of devices actually removed, by the installer or directly.
    std::vector<uint32_t> removedIndexes;

    bool isUserAdmin() override
    {
        calls.push_back("admin");
        return admin;
    }
    bool systemVersion(uint32_t& major, uint32_t& minor) override
    {
        // True when exactly one earlier version call was made, i.e. this is the second.
        const bool second = std::count(calls.begin(), calls.end(), "version") == 1;
        calls.push_back("version");
        if (!version || (second && secondVersionFails))
            return false;
        major = version->first;
        minor = version->second;
        return true;
    }
    bool classFromName(const char* className, platform::SetupClassId& classId, uint32_t& count) override
    {
        calls.push_back(std::string("class ") + className);
        if (!classLookupWorks)
            return false;
        count = classCount;
        // A fixed class id, so the text of the list call can be checked against kListCall.
        classId.data1 = 0x4D36E96C;
        return true;
    }
    std::unique_ptr<platform::DeviceInfoList> presentDevices(const platform::SetupClassId& classId) override;
};

// A device list backed by the owner's devices vector. It writes each call into the owner's log.
class ScriptedList : public platform::DeviceInfoList {
public:
    explicit ScriptedList(ScriptedRemoval& owner) : owner_(owner) {}
    // Logging the release lets the tests check the list is released last on every path that got
    // one.
    ~ScriptedList() override { owner_.calls.push_back("list released"); }
    // An index past the vector ends the walk over the devices.
    bool hasDevice(uint32_t index) override { return index < owner_.devices.size(); }
    bool deviceInstanceId(uint32_t index, std::string& id) override
    {
        // An unreadable id fails the read, so that device is passed over.
        if (!owner_.devices.at(index))
            return false;
        id = *owner_.devices[index];
        return true;
    }
    ClassInstallerResult callClassInstallerRemove(uint32_t index) override
    {
        owner_.calls.push_back("installer " + std::to_string(index));
        // Only Done counts as removed here. DoDefault and Failed leave the device for
        // removeDirectly or for nothing.
        if (owner_.installer == ClassInstallerResult::Done)
            owner_.removedIndexes.push_back(index);
        return owner_.installer;
    }
    bool removeDirectly(uint32_t index) override
    {
        owner_.calls.push_back("direct " + std::to_string(index));
        if (owner_.directWorks)
            owner_.removedIndexes.push_back(index);
        return owner_.directWorks;
    }

private:
    ScriptedRemoval& owner_;
};

std::unique_ptr<platform::DeviceInfoList> ScriptedRemoval::presentDevices(const platform::SetupClassId& classId)
{
    calls.push_back("devices of " + std::to_string(classId.data1));
    // A null list is what the removal reports as EnumerationFailed.
    if (!listWorks)
        return nullptr;
    return std::make_unique<ScriptedList>(*this);
}

// What presentDevices logs for the class id that classFromName gives.
const std::string kListCall = "devices of " + std::to_string(0x4D36E96Cu);
constexpr const char* kAudioId = "USB\\VID_3F5D&PID_0300&MI_00\\6&0C4A21F7&0&0000";

TEST(RemoveDevice, ChecksComeInOrderAndStopAtTheFirstRefusal)
{
    struct Case {
        const char* what;
        std::function<void(ScriptedRemoval&)> set;
        RemoveResult result;
        std::vector<std::string> calls;
    } cases[] = {
        {"not an administrator", [](ScriptedRemoval& s) { s.admin = false; }, RemoveResult::NotAdministrator,
         {"admin"}},
        {"version unreadable", [](ScriptedRemoval& s) { s.version.reset(); }, RemoveResult::SystemTooOld,
         {"admin", "version"}},
        {"version 4.10", [](ScriptedRemoval& s) { s.version = {4, 10}; }, RemoveResult::SystemTooOld,
         {"admin", "version"}},
        {"version 6.2", [](ScriptedRemoval& s) { s.version = {6, 2}; }, RemoveResult::SystemTooNew,
         {"admin", "version", "version"}},
        {"version 10.0", [](ScriptedRemoval& s) { s.version = {10, 0}; }, RemoveResult::SystemTooNew,
         {"admin", "version", "version"}},
        {"class unknown", [](ScriptedRemoval& s) { s.classCount = 0; }, RemoveResult::ClassNotFound,
         {"admin", "version", "version", "class MEDIA"}},
        {"class ambiguous", [](ScriptedRemoval& s) { s.classCount = 2; }, RemoveResult::ClassNotFound,
         {"admin", "version", "version", "class MEDIA"}},
        {"class lookup fails", [](ScriptedRemoval& s) { s.classLookupWorks = false; }, RemoveResult::ClassNotFound,
         {"admin", "version", "version", "class MEDIA"}},
        {"no device list", [](ScriptedRemoval& s) { s.listWorks = false; }, RemoveResult::EnumerationFailed,
         {"admin", "version", "version", "class MEDIA", kListCall}},
        {"empty list", [](ScriptedRemoval&) {}, RemoveResult::NotFound,
         {"admin", "version", "version", "class MEDIA", kListCall, "list released"}},
        // The second reading is what decides about too new; when it fails the
        // removal goes on.
        {"second reading fails", [](ScriptedRemoval& s) { s.version = {6, 3}, s.secondVersionFails = true; },
         RemoveResult::NotFound, {"admin", "version", "version", "class MEDIA", kListCall, "list released"}},
        {"version 5.0 is old enough", [](ScriptedRemoval& s) { s.version = {5, 0}; }, RemoveResult::NotFound,
         {"admin", "version", "version", "class MEDIA", kListCall, "list released"}},
    };
    // The checks run as: administrator, first version reading, second version reading, class,
    // device list. The first reading rejects below 5.0 (4.10), the second rejects 6.2 and above. A
    // refusal ends the sequence, and nothing is removed in any case.
    for (const Case& c : cases) {
        ScriptedRemoval system;
        c.set(system);
        EXPECT_EQ(removeDevice(system, "MEDIA", kAudioId), c.result) << c.what;
        EXPECT_EQ(system.calls, c.calls) << c.what;
        EXPECT_TRUE(system.removedIndexes.empty()) << c.what;
    }
}

TEST(RemoveDevice, RemovesTheFirstMatchingDevice)
{
    struct Case {
        const char* what;
        std::vector<std::optional<std::string>> devices;
        const char* instanceId;
        RemoveResult result;
        std::vector<uint32_t> removed;
    } cases[] = {
        {"exact id", {"HDAUDIO\\FUNC_01\\1", kAudioId}, kAudioId, RemoveResult::Removed, {1}},
        {"id differs in case", {"usb\\vid_3f5d&pid_0300&mi_00\\6&0c4a21f7&0&0000"}, kAudioId, RemoveResult::Removed, {0}},
        {"unreadable ids passed over", {std::nullopt, kAudioId}, kAudioId, RemoveResult::Removed, {1}},
        {"only the first of two", {kAudioId, kAudioId}, kAudioId, RemoveResult::Removed, {0}},
        {"not present", {"HDAUDIO\\FUNC_01\\1"}, kAudioId, RemoveResult::NotFound, {}},
        {"a prefix is no match", {"USB\\VID_3F5D&PID_0300&MI_00\\6&0C4A21F7&0&00001"}, kAudioId, RemoveResult::NotFound, {}},
        {"no id: the first device", {std::nullopt, kAudioId}, nullptr, RemoveResult::Removed, {0}},
    };
    // Ids match whole and ignoring case, unreadable ids are skipped, and only the first match is
    // removed. A null instance id takes device 0 even when its id can't be read.
    for (const Case& c : cases) {
        ScriptedRemoval system;
        system.devices = c.devices;
        EXPECT_EQ(removeDevice(system, "MEDIA", c.instanceId), c.result) << c.what;
        EXPECT_EQ(system.removedIndexes, c.removed) << c.what;
        // The list is released as the last step, whether a device was removed or not.
        EXPECT_EQ(system.calls.back(), "list released") << c.what;
    }
}

TEST(RemoveDevice, ClassInstallerOutcomes)
{
    struct Case {
        ClassInstallerResult installer;
        bool directWorks;
        RemoveResult result;
        bool directTried;
    } cases[] = {
        {ClassInstallerResult::Done, false, RemoveResult::Removed, false},
        {ClassInstallerResult::DoDefault, true, RemoveResult::Removed, true},
        {ClassInstallerResult::DoDefault, false, RemoveResult::RemovalFailed, true},
        {ClassInstallerResult::Failed, true, RemoveResult::RemovalFailed, false},
    };
    // Done removes without trying directly. DoDefault falls back to removeDirectly, whose result
    // decides. Failed gives RemovalFailed without the fallback.
    for (const Case& c : cases) {
        ScriptedRemoval system;
        system.devices = {kAudioId};
        system.installer = c.installer;
        system.directWorks = c.directWorks;
        EXPECT_EQ(removeDevice(system, "MEDIA", kAudioId), c.result) << int(c.installer);
        EXPECT_EQ(std::count(system.calls.begin(), system.calls.end(), "direct 0"), c.directTried ? 1 : 0);
        EXPECT_EQ(system.calls.back(), "list released");
    }
}

TEST(RemoveDevice, ResultNamesAreDistinct)
{
    const RemoveResult all[] = {RemoveResult::Removed,     RemoveResult::NotAdministrator, RemoveResult::SystemTooOld,
                                RemoveResult::SystemTooNew, RemoveResult::ClassNotFound,   RemoveResult::EnumerationFailed,
                                RemoveResult::NotFound,    RemoveResult::RemovalFailed};
    // The numeric values of the results are fixed, and the gaps (1, 5 to 15, 19) are not results.
    const uint32_t values[] = {0, 2, 3, 4, 16, 17, 18, 20};
    std::vector<std::string> names;
    for (std::size_t i = 0; i < std::size(all); ++i) {
        EXPECT_EQ(uint32_t(all[i]), values[i]);
        names.push_back(removeResultName(all[i]));
        // Each new name is counted among the names so far, so it must differ from every earlier
        // one.
        EXPECT_EQ(std::count(names.begin(), names.end(), names.back()), 1) << names.back();
    }
    // 1 is no result, so it gets the fallback name.
    EXPECT_STREQ(removeResultName(RemoveResult(1)), "Unknown");
}

} // namespace
} // namespace tarv::test
