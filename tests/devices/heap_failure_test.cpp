// Device discovery when its lists can't grow or move on growth: records stay
// where they are, and a failed growth adds nothing and loses nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/heap_stand_ins.h"
#include "devices/driver_settings.h"
#include "devices/recording_handler.h"
#include "devices/registry_fixture.h"

namespace tarv::test {
namespace {

// A present Pid0300 controller. The serial is widened byte by byte, which gives the right text
// only for ASCII serials.
FixtureController tv(const std::string& serial, const std::string& tag)
{
    return hidController(DeviceKind::Pid0300, std::u16string(serial.begin(), serial.end()), tag);
}

// VectorHeap is cleared on both sides of each test, so recorded requests and the failing switch
// don't carry over into another test.
class DiscoveryHeap : public ::testing::Test {
protected:
    void SetUp() override { VectorHeap::clear(); }
    void TearDown() override { VectorHeap::clear(); }
};

TEST_F(DiscoveryHeap, RecordsStayPutWhileTheListMovesAsItGrows)
{
    // Every growth of a list goes through VectorHeap::move, so the list's storage moves each time
    // it grows.
    ScopedHook<ReallocFunction> hook(vectorRealloc, &VectorHeap::move);
    RegistryFixture f;
    DeviceRegistry& registry = f.make();
    std::vector<const DeviceRegistry::DeviceInfo*> first;
    // One controller is added per scan, and the address of its record is taken right after the
    // scan that made it.
    for (int i = 0; i < 35; ++i) {
        f.tree.controllers.push_back(tv("TV" + std::to_string(200000 + i), std::to_string(20000000 + i)));
        registry.scan();
        first.push_back(registry.record(std::size_t(i)));
    }
    ASSERT_GE(VectorHeap::requests.size(), 3u) << "the list grew past 16 and 32 records";
    for (std::size_t i = 0; i < first.size(); ++i) {
        // The list has moved at least three times, yet every record address is unchanged, so
        // records live apart from the list's storage.
        EXPECT_EQ(registry.record(i), first[i]);
        EXPECT_EQ(first[i]->serialNumber, "TV" + std::to_string(200000 + i));
        EXPECT_EQ(first[i]->flags, DeviceRegistry::Present);
    }
}

TEST_F(DiscoveryHeap, NewControllerIsNotAddedWhileTheListCannotGrow)
{
    ScopedHook<ReallocFunction> hook(vectorRealloc, &VectorHeap::reallocate);
    RegistryFixture f;
    DeviceRegistry& registry = f.make();
    std::vector<RecordedEvent> log;
    RecordingHandler handler(1, log);
    registry.addEventHandler(&handler);

    // With growth failing, the scan sees the controller but can't add a record, so it reports
    // nothing.
    VectorHeap::failing = true;
    f.tree.controllers.push_back(tv("TV000123", "0C4A21F7"));
    registry.scan();
    EXPECT_EQ(registry.recordCount(), 0u);
    EXPECT_TRUE(log.empty());

    VectorHeap::failing = false;
    registry.scan();
    ASSERT_EQ(registry.recordCount(), 1u);
    // On the next scan with growth working, the record is made and two events follow.
    EXPECT_EQ(log.size(), 2u) << "added, then present";
}

TEST_F(DiscoveryHeap, HandlerThatCannotBeRegisteredIsStillReplayedTo)
{
    ScopedHook<ReallocFunction> hook(vectorRealloc, &VectorHeap::reallocate);
    RegistryFixture f;
    f.tree.controllers.push_back(tv("TV000123", "0C4A21F7"));
    DeviceRegistry& registry = f.make();
    std::vector<RecordedEvent> log;
    RecordingHandler handler(1, log);

    // Registering the handler needs the handler list to grow, which fails. The existing record is
    // still replayed to it.
    VectorHeap::failing = true;
    registry.addEventHandler(&handler);
    VectorHeap::failing = false;
    const DeviceRegistry::DeviceInfo* info = registry.record(0);
    EXPECT_EQ(log, (std::vector<RecordedEvent>{{1, info, DeviceRegistry::RecordAdded, 0, "TV000123"},
                                               {1, info, 0, DeviceRegistry::Present, "TV000123"}}));

    log.clear();
    f.tree.controllers[0].present = false;
    // Unplugging clears the record's flags, but the handler that never got into the list hears
    // nothing of it.
    registry.scan();
    EXPECT_TRUE(log.empty()) << "not registered: the scan doesn't call it";
    EXPECT_EQ(info->flags, 0u);
}

TEST_F(DiscoveryHeap, DriverSettingsStopWhereTheListCannotGrow)
{
    ScopedHook<ReallocFunction> hook(vectorRealloc, &VectorHeap::reallocate);
    sim::MemorySettingsStore store;
    store.setString(std::string(kDriverKey) + "\\Device1", "SerialNumber", "TV000001");
    // Growth fails for the first entry, so loading stops with none.
    VectorHeap::failing = true;
    Vector<DriverSettingsEntry> entries;
    loadDriverSettings(store, entries);
    EXPECT_EQ(entries.size, 0u);
}

TEST_F(DiscoveryHeap, ObserverThatCannotCountAnArrivalStaysQuiet)
{
    ScopedHook<ReallocFunction> hook(vectorRealloc, &VectorHeap::reallocate);
    RegistryFixture f;
    f.addSetting("Device1", "TV000123", 3); // the record list has room already
    DeviceRegistry& registry = f.make();
    RecordingObserver observer;
    TarvDeviceObserver deviceObserver(&registry, &observer);

    // The record already exists, so the arrival needs no list growth and the record gets Present.
    // The observer's own count can't grow, so it makes no call.
    VectorHeap::failing = true;
    f.tree.controllers.push_back(tv("TV000123", "0C4A21F7"));
    registry.scan();
    EXPECT_EQ(registry.record(0)->flags, DeviceRegistry::Present);
    EXPECT_TRUE(observer.calls.empty()) << "not counted: count 0 as before";

    VectorHeap::failing = false;
    // Unplugging and replugging with growth working yields a single call. The departure had
    // nothing to remove, so the count went from 0 to 1 only once.
    f.tree.controllers[0].present = false;
    registry.scan();
    f.tree.controllers[0].present = true;
    registry.scan();
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"single TV000123"})) << "the departure found nothing to remove";
}

} // namespace
} // namespace tarv::test
