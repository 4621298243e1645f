// The device observer: how the registry's record events become "no
// controller", "single controller" and "multiple controllers".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/recording_handler.h"
#include "devices/registry_fixture.h"
#include "devices/tarv_device_observer.h"

namespace tarv::test {
namespace {

using Calls = std::vector<std::string>;

// Shorthand for a PID 0300 HID controller, the only kind the observer counts.
FixtureController tv(const char16_t* serial, const std::string& tag)
{
    return hidController(DeviceKind::Pid0300, serial, tag);
}

TEST(TarvDeviceObserver, StartUpReplayReportsWhatIsConnected)
{
    struct Case {
        std::vector<FixtureController> connected;
        Calls calls;
    } cases[] = {
        {{}, {}},
        {{tv(u"TVFIRST1", "00000001")}, {"single TVFIRST1"}},
        {{tv(u"TVFIRST1", "00000001"), tv(u"TVSECOND", "00000002")}, {"single TVFIRST1", "multiple"}},
        {{tv(u"TVFIRST1", "00000001"), tv(u"TVSECOND", "00000002"), tv(u"TVTHIRD3", "00000003")},
         {"single TVFIRST1", "multiple"}},
    };
    // The replay reports a change only when the count reaches one or two. Three connected
    // controllers still give just single then multiple, and none connected gives no call.
    for (const Case& c : cases) {
        RegistryFixture f;
        f.tree.controllers = c.connected;
        DeviceRegistry& registry = f.make();
        RecordingObserver observer;
        TarvDeviceObserver deviceObserver(&registry, &observer);
        EXPECT_EQ(observer.calls, c.calls) << c.connected.size() << " connected";
        if (!c.connected.empty()) {
            // The record handed to the single call is the registry's own entry at position 0,
            // compared by pointer.
            EXPECT_EQ(observer.singleRecords.front(), registry.record(0));
        }
    }
}

TEST(TarvDeviceObserver, ArrivalsAndDeparturesBetweenScans)
{
    RegistryFixture f;
    f.tree.controllers = {tv(u"TVFIRST1", "00000001")};
    DeviceRegistry& registry = f.make();
    RecordingObserver observer;
    TarvDeviceObserver deviceObserver(&registry, &observer);
    // The start-up replay's single call is cleared, so each step sees only the calls from its own
    // scan.
    observer.calls.clear();

    struct Step {
        const char* what;
        std::function<void(std::vector<FixtureController>&)> change;
        Calls calls;
    } steps[] = {
        {"second arrives", [](auto& cs) { cs.push_back(tv(u"TVSECOND", "00000002")); }, {"multiple"}},
        {"third arrives", [](auto& cs) { cs.push_back(tv(u"TVTHIRD3", "00000003")); }, {}},
        {"third leaves", [](auto& cs) { cs[2].present = false; }, {}},
        {"second leaves", [](auto& cs) { cs[1].present = false; }, {"single TVFIRST1"}},
        {"nothing changes", [](auto&) {}, {}},
        {"first leaves", [](auto& cs) { cs[0].present = false; }, {"none"}},
        {"first comes back", [](auto& cs) { cs[0].present = true; }, {"single TVFIRST1"}},
        {"first swapped for second", [](auto& cs) { cs[0].present = false, cs[1].present = true; },
         {"multiple", "single TVSECOND"}},
        {"second leaves, first and third come", [](auto& cs) {
             cs[0].present = true, cs[1].present = false, cs[2].present = true;
         }, {"multiple"}},
        {"first leaves", [](auto& cs) { cs[0].present = false; }, {"single TVTHIRD3"}},
    };
    // Calls follow the counted number: 1→2 says multiple, 2→3 and 3→2 say nothing, 2→1 names the
    // one left, and 1→0 says none. When one arrives and another leaves in the same scan, the calls
    // show the count passing through two (multiple, then single), never through zero.
    for (const Step& step : steps) {
        observer.calls.clear();
        step.change(f.tree.controllers);
        registry.scan();
        EXPECT_EQ(observer.calls, step.calls) << step.what;
    }
}

// Only present PID 0300 records count, so the absent settings record, the boot-identity controller
// and the PID 0202 one make no call at start-up.
TEST(TarvDeviceObserver, OnlyPid0300RecordsCount)
{
    RegistryFixture f;
    f.addSetting("Device1", "TVSETTING", 3); // absent PID 0300 record from the settings
    f.tree.controllers = {bootController("ZX99999_1", "00000001"),
                          hidController(DeviceKind::Pid0202, u"AB1234567", "00000002")};
    DeviceRegistry& registry = f.make();
    RecordingObserver observer;
    TarvDeviceObserver deviceObserver(&registry, &observer);
    EXPECT_TRUE(observer.calls.empty());

    // Direct events that never count: RecordAdded, and other kinds.
    DeviceRegistry::DeviceInfo other{nullptr, nullptr, 0, DeviceKind::Pid0202, DeviceRegistry::Present, 0, "X", 1};
    deviceObserver.onDeviceEvent(&other, 0);
    DeviceRegistry::DeviceInfo added{nullptr, nullptr, 0, DeviceKind::Pid0300, 0, 0, "Y", 1};
    deviceObserver.onDeviceEvent(&added, DeviceRegistry::RecordAdded);
    EXPECT_TRUE(observer.calls.empty());

    // Those direct events left the count at zero, so the first counted arrival is reported as the
    // single controller.
    f.tree.controllers.push_back(tv(u"TVCOUNTED", "00000003"));
    registry.scan();
    EXPECT_EQ(observer.calls, Calls{"single TVCOUNTED"});
}

TEST(TarvDeviceObserver, DepartureOfAnUncountedRecordMakesNoCall)
{
    // Present as PID 0202, then found as PID 0300 while still present: its
    // arrival was never counted, so its departure is passed over.
    RegistryFixture f;
    f.tree.controllers = {hidController(DeviceKind::Pid0202, u"AB1234567", "00000001")};
    DeviceRegistry& registry = f.make();
    RecordingObserver observer;
    TarvDeviceObserver deviceObserver(&registry, &observer);

    // With the same serial now under PID 0300, the scan updates record 0's kind in place. A kind
    // change while present is no arrival, so the record was never counted.
    f.tree.controllers[0] = tv(u"AB1234567", "00000001");
    registry.scan();
    EXPECT_EQ(registry.record(0)->kind, DeviceKind::Pid0300);
    f.tree.controllers[0].present = false;
    registry.scan();
    EXPECT_TRUE(observer.calls.empty());
}

// After an upload a controller may restart under its boot identity (no
// event: the record stays present) and be unplugged while still showing it.
// That departure counts: the dialog hears that no controller is connected,
// and the controller is the one controller again when it comes back.
TEST(TarvDeviceObserver, CountedRecordLeavingUnderAnotherKindIsGone)
{
    struct Case {
        const char* name;
        DeviceKind kindWhenLeaving;
    } cases[] = {{"boot identity", DeviceKind::Pid2702}, {"PID 0202", DeviceKind::Pid0202}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegistryFixture f;
        f.tree.controllers = {tv(u"TVFIRST1", "00000001")};
        DeviceRegistry& registry = f.make();
        RecordingObserver observer;
        TarvDeviceObserver deviceObserver(&registry, &observer);
        ASSERT_EQ(observer.calls, Calls{"single TVFIRST1"});
        observer.calls.clear();

        // The boot identity carries its own serial form, yet the scan maps it to the same record 0
        // and changes only the kind.
        f.tree.controllers[0] = c.kindWhenLeaving == DeviceKind::Pid2702
                                    ? bootController("TVFIRST1_1", "00000009")
                                    : hidController(DeviceKind::Pid0202, u"TVFIRST1", "00000009");
        registry.scan();
        EXPECT_EQ(registry.record(0)->kind, c.kindWhenLeaving);
        EXPECT_TRUE(observer.calls.empty()) << "a kind change while present is no departure";
        f.tree.controllers[0].present = false;
        registry.scan();
        // The record was counted under PID 0300, so its departure counts whatever kind it holds
        // now, taking the count from one to zero.
        EXPECT_EQ(observer.calls, Calls{"none"});

        // Back under PID 0300: the single controller again, and a second one
        // makes two.
        f.tree.controllers[0] = tv(u"TVFIRST1", "00000001");
        registry.scan();
        f.tree.controllers.push_back(tv(u"TVSECOND", "00000002"));
        registry.scan();
        // The log wasn't cleared, so it holds the none from above, then the return of the first
        // controller and the arrival of the second.
        EXPECT_EQ(observer.calls, (Calls{"none", "single TVFIRST1", "multiple"}));

        // Both leave in one scan, the first under its boot identity: the
        // second is the single one for a moment, then none is left.
        f.tree.controllers[0] = bootController("TVFIRST1_1", "00000009");
        registry.scan();
        f.tree.controllers[0].present = false;
        f.tree.controllers[1].present = false;
        registry.scan();
        // Departures in one scan are taken one at a time: the first drops the count to one and
        // names TVSECOND, and the second drops it to zero.
        EXPECT_EQ(observer.calls, (Calls{"none", "single TVFIRST1", "multiple", "single TVSECOND", "none"}));
    }
}

TEST(TarvDeviceObserver, DestructionUnregisters)
{
    RegistryFixture f;
    DeviceRegistry& registry = f.make();
    std::vector<RecordedEvent> log;
    // Handlers numbered 1 and 2 write to one log. They are registered before and after the
    // observer, so its removal can be seen to leave their order alone.
    RecordingHandler before(1, log), after(2, log);
    RecordingObserver observer;
    registry.addEventHandler(&before);
    {
        TarvDeviceObserver deviceObserver(&registry, &observer);
        registry.addEventHandler(&after);
    }
    f.tree.controllers = {tv(u"TVFIRST1", "00000001")};
    registry.scan();
    EXPECT_TRUE(observer.calls.empty());
    std::vector<int> handlers;
    for (const RecordedEvent& event : log)
        handlers.push_back(event.handler);
    // The scan's events reach handler 1 then handler 2 each time, and nothing reaches the
    // destroyed observer.
    EXPECT_EQ(handlers, (std::vector<int>{1, 2, 1, 2})) << "the other handlers stay, in order";
}

} // namespace
} // namespace tarv::test
