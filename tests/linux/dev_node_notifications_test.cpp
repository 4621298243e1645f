// Device notifications from the device-node folder: which node changes
// announce a device (hidraw nodes created, deleted or given new permissions,
// sound card control nodes), which don't, and the fallback when the folder
// can't be watched. A fixture folder stands in for /dev.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fixture_sysfs.h"
#include "platform/linux/dev_node_notifications.h"
#include "platform/linux/linux_system_backends.h"

namespace tarv {
namespace {

namespace fs = std::filesystem;

// Long enough for an event that is coming; the wait returns as it arrives.
constexpr uint32_t kEventMs = 5000;
// How long a change that announces nothing is given to show it does.
constexpr uint32_t kQuietMs = 30;

void touch(const fs::path& path)
{
    std::ofstream(path).put('\0');
}

TEST(DevNodeNotifications, AnnounceHidrawAndSoundCardNodesOnly)
{
    test::FixtureSysfs sys;
    const fs::path dev = sys.devRoot();
    auto notifications = platform::createDevNodeNotifications(dev.string());
    ASSERT_NE(notifications, nullptr);

    struct Case {
        const char* what;
        std::function<void()> change;
        bool announced;
    } cases[] = {
        {"a hidraw node appears", [&] { touch(dev / "hidraw7"); }, true},
        {"another node appears", [&] { touch(dev / "ttyS9"); }, false},
        {"udev grants access to the hidraw node", [&] { ::chmod((dev / "hidraw7").c_str(), 0666); }, true},
        {"another node's permissions change", [&] { ::chmod((dev / "ttyS9").c_str(), 0666); }, false},
        {"the first sound card's folder appears", [&] { fs::create_directory(dev / "snd"); }, true},
        {"a sound card's control node appears", [&] { touch(dev / "snd" / "controlC2"); }, true},
        {"a PCM node appears", [&] { touch(dev / "snd" / "pcmC2D0p"); }, false},
        {"the sound card's control node goes", [&] { fs::remove(dev / "snd" / "controlC2"); }, true},
        {"the hidraw node goes", [&] { fs::remove(dev / "hidraw7"); }, true},
        {"another node goes", [&] { fs::remove(dev / "ttyS9"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_EQ(notifications->wait(c.announced ? kEventMs : kQuietMs), c.announced);
        EXPECT_FALSE(notifications->wait(0)) << "every event was consumed";
    }
}

TEST(DevNodeNotifications, AControllerPluggedAndUnpluggedIsAnnounced)
{
    test::FixtureSysfs sys;
    platform::LinuxBackendOptions options;
    options.sysfsRoot = sys.sysfsRoot();
    options.devRoot = sys.devRoot();
    const auto system = platform::createLinuxSystemBackends(options);
    platform::DeviceNotifications* notifications = system->backends().notifications;
    ASSERT_NE(notifications, nullptr);
    EXPECT_FALSE(notifications->wait(kQuietMs));

    sys.plugHidController("1-1.2", 0x0300, "TV000123", 1, 3);
    EXPECT_TRUE(notifications->wait(kEventMs));
    sys.unplug("1-1.2");
    EXPECT_TRUE(notifications->wait(kEventMs));
}

TEST(DevNodeNotifications, NoneWithoutAFolderToWatch)
{
    test::FixtureSysfs sys;
    EXPECT_EQ(platform::createDevNodeNotifications(sys.devRoot() + "/missing"), nullptr);
    platform::LinuxBackendOptions options;
    options.sysfsRoot = sys.sysfsRoot();
    options.devRoot = sys.devRoot() + "/missing";
    const auto system = platform::createLinuxSystemBackends(options);
    EXPECT_EQ(system->backends().notifications, nullptr) << "the periodic scan alone finds changes";
}

} // namespace
} // namespace tarv
