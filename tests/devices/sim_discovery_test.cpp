// Discovery over the simulator's backends: the trees of virtual controllers
// of every kind, driver settings from the scenario, plugging and unplugging
// at run time, and the removal of a controller's audio device.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/recording_handler.h"
#include "devices/remove_device.h"
#include "devices/scan_timer.h"
#include "sim/sim_backends.h"
#include "result_value.h"

namespace tarv::test {
namespace {

// A timer that hands out id 1 and never runs its callback, so no periodic or delayed scan fires;
// the records change only when the registry is constructed and at each explicit scan().
class IdleTimer : public ScanTimer {
public:
    Id start(uint32_t, std::function<void()>) override { return 1; }
    void stop(Id) override {}
};

struct SimFixture {
    std::unique_ptr<sim::SimBackends> sim;
    IdleTimer timer;
    std::unique_ptr<DeviceRegistry> registry;

    // Builds the simulator from the scenario text. When that fails, the error text is reported and
    // registry stays null, which is why each test asserts on registry before using it.
    explicit SimFixture(const std::string& scenario)
    {
        std::string error;
        sim = valueOrError(sim::SimBackends::create(scenario), error);
        EXPECT_TRUE(sim) << error;
        if (sim)
            registry = std::make_unique<DeviceRegistry>(sim->discovery(), sim->settings(), timer);
    }
    // Linear search over the registry's records by serial number. It returns null when no record
    // matches and needs a registry that was made.
    const DeviceRegistry::DeviceInfo* find(const char* serial) const
    {
        for (std::size_t i = 0; i < registry->recordCount(); ++i)
            if (std::string(registry->record(i)->serialNumber) == serial)
                return registry->record(i);
        return nullptr;
    }
};

TEST(SimDiscovery, EveryKindIsIdentifiedWithItsPaths)
{
    // Each ';'-separated entry pairs a product id with a serial, and the scan made at construction
    // alone yields all three records.
    SimFixture f("0300:TV000123;0202:AB1234567;2702:ZX99999");
    ASSERT_TRUE(f.registry);
    ASSERT_EQ(f.registry->recordCount(), 3u);
    struct Case {
        const char* serial;
        DeviceKind kind;
    } cases[] = {{"TV000123", DeviceKind::Pid0300}, {"AB1234567", DeviceKind::Pid0202}, {"ZX99999", DeviceKind::Pid2702}};
    for (const Case& c : cases) {
        const DeviceRegistry::DeviceInfo* info = f.find(c.serial);
        ASSERT_NE(info, nullptr) << c.serial;
        auto controller = f.sim->simulation().controller(c.serial);
        EXPECT_EQ(info->kind, c.kind) << c.serial;
        EXPECT_EQ(info->flags, DeviceRegistry::Present) << c.serial;
        EXPECT_EQ(std::string(info->devicePath), controller->devicePath()) << c.serial;
        // The audio interface belongs to the controller's audio function.
        std::string audioId = sim::asciiLower(sim::audioFunctionInstanceId(*controller));
        // The lower-cased instance id, with each '\\' turned into '#' (so "A\B" becomes "a#b"),
        // must occur inside the record's audio interface path.
        for (char& ch : audioId)
            ch = ch == '\\' ? '#' : ch;
        EXPECT_NE(std::string(info->audioInterfacePath).find(audioId), std::string::npos) << info->audioInterfacePath;
    }
    // The HID path the scan derived opens the controller through the sim port.
    EXPECT_EQ(f.sim->simulation().findByPath(f.find("TV000123")->devicePath),
              f.sim->simulation().controller("TV000123"));
}

TEST(SimDiscovery, ScenarioSettingsAndRunTimePlugging)
{
    // The option after the comma gives TV000123 a driver setting, so its record comes from the
    // settings ahead of discovery and sits first, with index 0.
    SimFixture f("0300:TV000123,registry=4;0300:TV000124");
    ASSERT_TRUE(f.registry);
    ASSERT_EQ(f.registry->recordCount(), 2u);
    EXPECT_STREQ(f.registry->record(0)->serialNumber, "TV000123") << "settings records come first";
    EXPECT_EQ(f.registry->record(0)->index, 0u);

    RecordingObserver observer;
    TarvDeviceObserver deviceObserver(f.registry.get(), &observer);
    // Constructing the observer replays the present records: the first gives a single controller,
    // and the second turns it into multiple.
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"single TV000123", "multiple"}));

    observer.calls.clear();
    f.sim->simulation().unplug("TV000123");
    f.registry->scan();
    f.sim->simulation().unplug("TV000124");
    f.registry->scan();
    f.sim->simulation().plug("TV000124");
    f.registry->scan();
    // Each scan reports the new count: one left, then none, then one again. Departed records are
    // kept, so the record count stays at two.
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"single TV000124", "none", "single TV000124"}));
    EXPECT_EQ(f.registry->recordCount(), 2u);
}

TEST(SimDiscovery, RemovedAudioDeviceIsGoneUntilReconnected)
{
    SimFixture f("0300:TV000123");
    ASSERT_TRUE(f.registry);
    RecordingObserver observer;
    TarvDeviceObserver deviceObserver(f.registry.get(), &observer);
    auto controller = f.sim->simulation().controller("TV000123");
    const std::string audioId = sim::audioFunctionInstanceId(*controller);

    // The lower-cased id removes the device, so the match ignores case; the second call, in the
    // original spelling, finds nothing because the device is already gone.
    EXPECT_EQ(removeDevice(f.sim->removal(), "MEDIA", sim::asciiLower(audioId).c_str()), RemoveResult::Removed);
    EXPECT_EQ(removeDevice(f.sim->removal(), "MEDIA", audioId.c_str()), RemoveResult::NotFound) << "already removed";
    f.registry->scan();
    // With its audio device removed, the controller is still plugged in but the scan no longer
    // finds it, so the record loses Present.
    EXPECT_EQ(f.registry->record(0)->flags, 0u) << "no audio interface: not found";

    f.sim->simulation().unplug("TV000123");
    f.registry->scan();
    f.sim->simulation().plug("TV000123");
    f.registry->scan();
    EXPECT_EQ(f.registry->record(0)->flags, DeviceRegistry::Present);
    // Replugging brings the audio device back. The unplug scan added no call because the record
    // was already absent, so the log holds a single none.
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"single TV000123", "none", "single TV000123"}));
}

} // namespace
} // namespace tarv::test
