// The device registry: records, scans and their events, handler
// registration and replay, scanning suspended and resumed.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "devices/recording_handler.h"
#include "devices/registry_fixture.h"

namespace tarv::test {
namespace {

// Events in these tests read {handler, record, previous flags, flags during the call, serial}; a
// new record's first event carries RecordAdded as its previous flags and 0 as its current ones,
// and an arrival goes from 0 to Present.
constexpr uint32_t kPresent = DeviceRegistry::Present;
constexpr uint32_t kAdded = DeviceRegistry::RecordAdded;


// Each call builds a PID 0300 controller; the tag reappears in its expected HID path, so tests
// give controllers distinct tags to tell their paths apart.
FixtureController tv(const char16_t* serial, const std::string& tag)
{
    return hidController(DeviceKind::Pid0300, serial, tag);
}

// The fixture's registry with one recording handler (number 1). The replay
// that registration gives is cleared unless the test looks at it: the log
// holds what came after.
struct WatchedRegistry {
    // ClearReplay drops the events that registration replays, so the log starts with what the
    // test's own scans give; KeepReplay is for tests that check the replay itself.
    enum Replay { ClearReplay, KeepReplay };
    explicit WatchedRegistry(RegistryFixture& f, Replay replay = ClearReplay) : registry(f.make())
    {
        // This runs in the body, after registry, log and handler are built in declaration order,
        // so the replayed events land in a handler whose log already exists.
        registry.addEventHandler(&handler);
        if (replay == ClearReplay)
            log.clear();
    }

    DeviceRegistry& registry;
    // Declared before handler because handler is built from it.
    std::vector<RecordedEvent> log;
    RecordingHandler handler{1, log};
};

TEST(DeviceRegistryScan, NewControllerIsAddedThenPresentForEveryHandler)
{
    RegistryFixture f;
    DeviceRegistry& registry = f.make();
    std::vector<RecordedEvent> log;
    RecordingHandler first(1, log), second(2, log);
    registry.addEventHandler(&first);
    registry.addEventHandler(&second);
    ASSERT_TRUE(log.empty());

    f.tree.controllers.push_back(tv(u"TV000123", "0C4A21F7"));
    registry.scan();

    ASSERT_EQ(registry.recordCount(), 1u);
    const DeviceRegistry::DeviceInfo* info = registry.record(0);
    // Events go out one at a time to every handler in registration order: the Added event reaches
    // handlers 1 and 2, then the Present event reaches 1 and 2. Neither handler got a replay, as
    // the registry was empty when they registered.
    const std::vector<RecordedEvent> expected{
        {1, info, kAdded, 0, "TV000123"},
        {2, info, kAdded, 0, "TV000123"},
        {1, info, 0, kPresent, "TV000123"},
        {2, info, 0, kPresent, "TV000123"},
    };
    EXPECT_EQ(log, expected);
    EXPECT_STREQ(info->devicePath, expectedHidPath(DeviceKind::Pid0300, "0C4A21F7").c_str());
    EXPECT_STREQ(info->audioInterfacePath, audioInterfacePath(f.tree.controllers[0], 0).c_str());
    EXPECT_EQ(info->index, 0u);
    EXPECT_EQ(info->kind, DeviceKind::Pid0300);
    EXPECT_EQ(info->flags, kPresent);
    EXPECT_EQ(info->savedFlags, 0u);

    // Nothing changed: the next scan is silent.
    log.clear();
    registry.scan();
    EXPECT_TRUE(log.empty());
}

// A settings entry makes an absent record before any controller is seen; the scan then matches the
// controller to it although the serials differ in case, so the only event is the arrival and no
// second record appears.
TEST(DeviceRegistryScan, SettingsRecordFoundByAScanGetsOneEvent)
{
    RegistryFixture f;
    f.addSetting("Device4", "tv000123", 0); // differs from the controller in case
    WatchedRegistry watched(f, WatchedRegistry::KeepReplay);
    DeviceRegistry& registry = watched.registry;
    ASSERT_EQ(registry.recordCount(), 1u);
    const DeviceRegistry::DeviceInfo* info = registry.record(0);
    // An absent record is replayed with its Added event only; there is no Present event because
    // its flags are 0.
    EXPECT_EQ(watched.log, (std::vector<RecordedEvent>{{1, info, kAdded, 0, "tv000123"}}))
        << "replay of an absent record";
    EXPECT_EQ(info->devicePath, nullptr);
    EXPECT_EQ(info->audioInterfacePath, nullptr);

    watched.log.clear();
    f.tree.controllers.push_back(tv(u"TV000123", "0C4A21F7"));
    registry.scan();
    // The record keeps the serial text from the settings, in lower case, not the controller's.
    EXPECT_EQ(watched.log, (std::vector<RecordedEvent>{{1, info, 0, kPresent, "tv000123"}}));
    EXPECT_EQ(registry.recordCount(), 1u);
    EXPECT_EQ(info->kind, DeviceKind::Pid0300);
    EXPECT_STREQ(info->devicePath, expectedHidPath(DeviceKind::Pid0300, "0C4A21F7").c_str());
}

// Two settings records share one serial; the scan marks only the first as present, and no third
// record is made for the controller.
TEST(DeviceRegistryScan, DuplicateSettingsSerialsMatchTheFirstRecord)
{
    RegistryFixture f;
    f.addSetting("Device1", "TV000123", 0);
    f.addSetting("Device2", "TV000123", 0);
    DeviceRegistry& registry = f.make();
    f.tree.controllers.push_back(tv(u"TV000123", "0C4A21F7"));
    registry.scan();
    ASSERT_EQ(registry.recordCount(), 2u);
    EXPECT_EQ(registry.record(0)->flags, kPresent);
    EXPECT_EQ(registry.record(1)->flags, 0u);
}

TEST(DeviceRegistryScan, TwoRenderAliasesOfOneControllerGiveOneArrival)
{
    RegistryFixture f;
    f.addSetting("Device0", "TV000123", 3);
    WatchedRegistry watched(f);
    DeviceRegistry& registry = watched.registry;

    FixtureController controller = tv(u"TV000123", "0C4A21F7");
    // The middle entry has no alias; the other two both lead to this controller, and one arrival
    // is reported, not two.
    controller.renderAliases = {platform::kAliasActive, std::nullopt, platform::kAliasDefault};
    f.tree.controllers.push_back(controller);
    registry.scan();
    EXPECT_EQ(watched.log, (std::vector<RecordedEvent>{{1, registry.record(0), 0, kPresent, "TV000123"}}));
    // The last interface found is the one the record names.
    EXPECT_STREQ(registry.record(0)->audioInterfacePath, audioInterfacePath(controller, 2).c_str());
}

// The new controller gets the next index, 2, after the two known ones, and its Added and Present
// events come before the unplugged controller's departure.
TEST(DeviceRegistryScan, ArrivalsComeBeforeDepartures)
{
    RegistryFixture f;
    f.tree.controllers = {tv(u"TVOLD001", "00000001"), tv(u"TVKEEP02", "00000002")};
    WatchedRegistry watched(f);
    DeviceRegistry& registry = watched.registry;
    const DeviceRegistry::DeviceInfo* old = registry.record(0);

    f.tree.controllers[0].present = false;                      // unplugged ...
    f.tree.controllers.push_back(tv(u"TVNEW003", "00000003")); // ... and another plugged in
    registry.scan();
    ASSERT_EQ(registry.recordCount(), 3u);
    const DeviceRegistry::DeviceInfo* added = registry.record(2);
    const std::vector<RecordedEvent> expected{
        {1, added, kAdded, 0, "TVNEW003"},
        {1, added, 0, kPresent, "TVNEW003"},
        {1, old, kPresent, 0, "TVOLD001"},
    };
    EXPECT_EQ(watched.log, expected);
    EXPECT_EQ(added->index, 2u);
    EXPECT_EQ(old->flags, 0u);
    EXPECT_STREQ(old->devicePath, expectedHidPath(DeviceKind::Pid0300, "00000001").c_str())
        << "an absent record keeps its last paths";
}

// Unplugging gives one departure; the scan after it sees no change, so it is silent. Plugging in
// again with a new tag matches the same record by serial, reports an arrival and moves the record
// to the new path.
TEST(DeviceRegistryScan, UnpluggedAndPluggedAgainIsTheSameRecord)
{
    RegistryFixture f;
    f.tree.controllers.push_back(tv(u"TV000123", "0C4A21F7"));
    WatchedRegistry watched(f);
    DeviceRegistry& registry = watched.registry;
    const DeviceRegistry::DeviceInfo* info = registry.record(0);

    f.tree.controllers[0].present = false;
    registry.scan();
    registry.scan(); // still gone: no second departure
    // Back on another port, with other instance parts.
    f.tree.controllers[0].present = true;
    f.tree.controllers[0].tag = "77777777";
    registry.scan();
    const std::vector<RecordedEvent> expected{
        {1, info, kPresent, 0, "TV000123"},
        {1, info, 0, kPresent, "TV000123"},
    };
    EXPECT_EQ(watched.log, expected);
    EXPECT_EQ(registry.recordCount(), 1u);
    EXPECT_STREQ(info->devicePath, expectedHidPath(DeviceKind::Pid0300, "77777777").c_str());
}

// Each scan of a present controller puts new path strings in the record even when the text is
// unchanged, so a pointer read from a record only tells the path until the next scan; compare the
// text instead.
TEST(DeviceRegistryScan, PresentControllerGetsFreshCopiesOfItsPaths)
{
    RegistryFixture f;
    f.tree.controllers.push_back(tv(u"TV000123", "0C4A21F7"));
    DeviceRegistry& registry = f.make();
    const DeviceRegistry::DeviceInfo* info = registry.record(0);
    const char* devicePath = info->devicePath;
    const char* audioPath = info->audioInterfacePath;
    const std::string deviceText = devicePath;

    registry.scan();
    EXPECT_NE(info->devicePath, devicePath);
    EXPECT_NE(info->audioInterfacePath, audioPath);
    // A const char* compared with a std::string compares text, so only the pointer changed, not
    // the path.
    EXPECT_EQ(info->devicePath, deviceText);
}

// The boot identity changes the kind to Pid2702 and the path to the companion identifier, but its
// lower-case serial with a suffix still matches the record, which keeps the upper-case serial and
// reports nothing.
TEST(DeviceRegistryScan, ControllerFoundUnderTheBootIdentityKeepsItsRecord)
{
    RegistryFixture f;
    f.tree.controllers.push_back(tv(u"TV000123", "0C4A21F7"));
    WatchedRegistry watched(f);
    DeviceRegistry& registry = watched.registry;
    const DeviceRegistry::DeviceInfo* info = registry.record(0);

    // Between two scans it restarts in its boot identity; the companion's
    // identifier writes the serial number in lower case.
    f.tree.controllers[0] = bootController("tv000123_1", "5B6C7D8E");
    registry.scan();
    ASSERT_EQ(registry.recordCount(), 1u);
    EXPECT_TRUE(watched.log.empty()) << "present before and after: no event";
    EXPECT_EQ(info->kind, DeviceKind::Pid2702);
    EXPECT_STREQ(info->devicePath, companionId(f.tree.controllers[0]).c_str());
    EXPECT_STREQ(info->serialNumber, "TV000123");
}

TEST(DeviceRegistryScan, SkippedOrUnlistedControllersCountAsGone)
{
    struct Case {
        const char* what;
        std::function<void(RegistryFixture&)> breakIt;
    } cases[] = {
        {"HID interface cannot be opened", [](RegistryFixture& f) { f.tree.controllers[0].hidOpens = false; }},
        {"serial number too short", [](RegistryFixture& f) { f.tree.controllers[0].serialString = u"TV0 "; }},
        {"render alias removed",
         [](RegistryFixture& f) { f.tree.controllers[0].renderAliases = {kActiveDefaultAlias | platform::kAliasRemoved}; }},
        {"audio interfaces cannot be listed", [](RegistryFixture& f) { f.tree.setInterfaceSetFails(true); }},
    };
    for (const Case& c : cases) {
        RegistryFixture f;
        // The second controller, a boot controller, is never broken; it only gives the scan
        // another entry. Only the front event is compared, as a case may give more events after
        // it.
        f.tree.controllers = {tv(u"TV000123", "00000001"), bootController("ZX99999_1", "00000002")};
        WatchedRegistry watched(f);
        DeviceRegistry& registry = watched.registry;
        const DeviceRegistry::DeviceInfo* info = registry.record(0);

        c.breakIt(f);
        registry.scan();
        ASSERT_FALSE(watched.log.empty()) << c.what;
        EXPECT_EQ(watched.log.front(), (RecordedEvent{1, info, kPresent, 0, "TV000123"})) << c.what;

        // The next scan that identifies it again reports it arrived.
        f.tree.setInterfaceSetFails(false);
        // Restored in full, since breakIt changed the controller or the tree in place, and the
        // interface failure switch is cleared just above.
        f.tree.controllers[0] = tv(u"TV000123", "00000001");
        watched.log.clear();
        registry.scan();
        ASSERT_FALSE(watched.log.empty()) << c.what;
        EXPECT_EQ(watched.log.front(), (RecordedEvent{1, info, 0, kPresent, "TV000123"})) << c.what;
    }
}

// Registering a handler replays every record to that handler only, in record order: an absent
// record gets just its Added event, a present one Added then Present. The replay leaves the flags
// as they were.
TEST(DeviceRegistryReplay, NewHandlerSeesEveryRecordAsJustAdded)
{
    RegistryFixture f;
    f.addSetting("Device1", "TVABSENT", 3);
    f.tree.controllers = {tv(u"TVFIRST1", "00000001"), tv(u"TVSECOND", "00000002")};
    DeviceRegistry& registry = f.make();
    ASSERT_EQ(registry.recordCount(), 3u);
    const DeviceRegistry::DeviceInfo* absent = registry.record(0);
    const DeviceRegistry::DeviceInfo* first = registry.record(1);
    const DeviceRegistry::DeviceInfo* second = registry.record(2);

    std::vector<RecordedEvent> log;
    RecordingHandler earlier(1, log), handler(2, log);
    registry.addEventHandler(&earlier);
    // Drops the first handler's own replay, so the log holds just what registering the second one
    // gives.
    log.clear();
    registry.addEventHandler(&handler);
    const std::vector<RecordedEvent> expected{
        {2, absent, kAdded, 0, "TVABSENT"},
        {2, first, kAdded, 0, "TVFIRST1"},
        {2, first, 0, kPresent, "TVFIRST1"},
        {2, second, kAdded, 0, "TVSECOND"},
        {2, second, 0, kPresent, "TVSECOND"},
    };
    EXPECT_EQ(log, expected) << "only the new handler is replayed to";
    EXPECT_EQ(first->flags, kPresent);
    EXPECT_EQ(absent->flags, 0u);
}

// Handler a is registered twice. Removing it takes out its first registration, leaving b then a; c
// goes completely, and removing a handler never registered changes nothing. addDevice then gives
// an Added and a Present event, each reaching handler 2 before handler 1, hence 2, 1, 2, 1.
TEST(DeviceRegistryHandlers, RemovalTakesTheFirstRegistrationAndKeepsTheOrder)
{
    RegistryFixture f;
    DeviceRegistry& registry = f.make();
    std::vector<RecordedEvent> log;
    RecordingHandler a(1, log), b(2, log), c(3, log);
    registry.addEventHandler(&a);
    registry.addEventHandler(&b);
    registry.addEventHandler(&a);
    registry.addEventHandler(&c);
    registry.removeEventHandler(&a);
    registry.removeEventHandler(&c);
    RecordingHandler never(9, log);
    registry.removeEventHandler(&never); // not registered: no change

    registry.addDevice("path", nullptr, "TV000123", DeviceKind::Pid0300);
    std::vector<int> order;
    for (const RecordedEvent& event : log)
        order.push_back(event.handler);
    EXPECT_EQ(order, (std::vector<int>{2, 1, 2, 1}));
}

// Forty records are added one scan at a time; the pointers saved from events must still equal
// record(i) after the list has grown, so records do not move when more are added.
TEST(DeviceRegistryRecords, StayAtTheirAddressesWhileTheListGrows)
{
    RegistryFixture f;
    WatchedRegistry watched(f);
    DeviceRegistry& registry = watched.registry;
    std::vector<const DeviceRegistry::DeviceInfo*> seen;
    for (int i = 0; i < 40; ++i) {
        const std::string serial = "TV" + std::to_string(100000 + i);
        // The serial holds only ASCII letters and digits, so widening each char to char16_t gives
        // the same text.
        f.tree.controllers.push_back(tv(std::u16string(serial.begin(), serial.end()).c_str(), std::to_string(10000000 + i)));
        registry.scan();
        ASSERT_FALSE(watched.log.empty()) << serial;
        // The last event of each scan is the new record's arrival, which carries the new record.
        seen.push_back(watched.log.back().info);
    }
    ASSERT_EQ(registry.recordCount(), 40u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(registry.record(i), seen[i]) << i;
        EXPECT_EQ(seen[i]->index, i);
        EXPECT_EQ(seen[i]->serialNumber, "TV" + std::to_string(100000 + i));
    }
}

// addDevice keeps its own copy of the path: writing to the caller's buffer afterwards leaves the
// record unchanged. A null device path adds nothing, and record() past the end gives null.
TEST(DeviceRegistryRecords, AddDeviceCopiesWhatItIsGiven)
{
    RegistryFixture f;
    DeviceRegistry& registry = f.make();
    char path[] = "USB\\VID_3F5D&PID_0100\\AB12345_1";
    registry.addDevice(path, nullptr, "AB12345", DeviceKind::Pid2702);
    registry.addDevice(nullptr, "audio", "NOPATH", DeviceKind::Pid0300); // nothing to copy: nothing added
    ASSERT_EQ(registry.recordCount(), 1u);
    path[0] = 'X';
    const DeviceRegistry::DeviceInfo* info = registry.record(0);
    EXPECT_STREQ(info->devicePath, "USB\\VID_3F5D&PID_0100\\AB12345_1");
    EXPECT_EQ(info->audioInterfacePath, nullptr);
    EXPECT_EQ(info->kind, DeviceKind::Pid2702);
    EXPECT_EQ(info->flags, kPresent);
    EXPECT_EQ(registry.record(1), nullptr);
}

// The nested scan runs on the same thread while the outer scan is still delivering events.
TEST(DeviceRegistryScan, HandlerMayScanAgainFromItsCall)
{
    // A handler's call may run a nested message loop that scans again on the
    // same thread; the lock lets it in.
    RegistryFixture f;
    WatchedRegistry watched(f);
    DeviceRegistry& registry = watched.registry;
    int nested = 0;
    watched.handler.onEvent = [&](const DeviceRegistry::DeviceInfo*, uint32_t previous) {
        // Only the arrival event has previous flags 0 (the Added event has RecordAdded), so the
        // nested scan starts from inside the arrival, and the counter keeps it to one.
        if (previous == 0 && nested++ == 0)
            registry.scan();
    };
    f.tree.controllers.push_back(tv(u"TV000123", "0C4A21F7"));
    registry.scan();
    EXPECT_EQ(nested, 1);
    ASSERT_EQ(registry.recordCount(), 1u);
    EXPECT_EQ(registry.record(0)->flags, kPresent);
    // The log holds the outer scan's Added and Present events; the nested scan found the record
    // already present and added nothing.
    EXPECT_EQ(watched.log.size(), 2u) << "the nested scan found the record present: no more events";
}

// Construction scans once and starts one timer, which scans when 5000 ms have passed: nothing at
// 4999, a scan at 5000. While suspended the timer still fires but does not scan.
TEST(DeviceRegistryTimer, ScansEveryFiveSecondsUntilSuspended)
{
    RegistryFixture f;
    DeviceRegistry& registry = f.make();
    EXPECT_EQ(f.tree.scans(), 1) << "construction scans once";
    EXPECT_EQ(f.timer.activeTimers(), 1u);

    f.advance(4999);
    EXPECT_EQ(f.tree.scans(), 1);
    f.advance(1);
    EXPECT_EQ(f.tree.scans(), 2);

    registry.suspendScanning();
    EXPECT_TRUE(registry.scanningSuspended());
    f.advance(5000);
    f.advance(5000);
    EXPECT_EQ(f.tree.scans(), 2) << "ticks go on and skip the scan";

    // Resumed from the thread that reports the end of an upload.
    std::thread worker([&] { registry.resumeScanning(); });
    worker.join();
    EXPECT_FALSE(registry.scanningSuspended());
    registry.resumeScanning(); // and once more on the loop's own thread
    // Resuming twice, from two threads, still leaves a single active timer, and the next tick
    // scans again.
    EXPECT_EQ(f.timer.activeTimers(), 1u) << "one scan timer, however often scanning resumes";
    f.advance(5000);
    EXPECT_EQ(f.tree.scans(), 3);

    // Destroying the registry stops its timer.
    f.registry.reset();
    EXPECT_EQ(f.timer.activeTimers(), 0u) << "teardown stops the timer";
}

// Teardown stops the timer even while scanning is suspended.
TEST(DeviceRegistryTimer, TeardownStopsTheTimerAlsoWhileSuspended)
{
    RegistryFixture f;
    f.make().suspendScanning();
    f.registry.reset();
    EXPECT_EQ(f.timer.activeTimers(), 0u);
    // With no active timer left, this advance must not call into the destroyed registry.
    f.advance(5000); // would reach a registry that is gone
}

} // namespace
} // namespace tarv::test
