// The dialog with a real registry over the simulation's device tree: scans
// pause while an upload runs and go on after it ends, and a controller that
// leaves under its boot identity is seen to go.
#include "tests/app/dialog_fixture.h"

#include "devices/device_change_relay.h"
#include "devices/device_change_scans.h"

namespace tarv::testing {
namespace {

// Scans are suspended from the upload's start to its end, whichever way it
// ends: a controller plugged in meanwhile is seen only by the first scan
// after the end.
TEST_F(DialogTest, ScansPauseWhileAnUploadRunsAndGoOnAfterItsEnd)
{
    struct Case {
        const char* name;
        const char* faults;
        const char* end;
    } cases[] = {
        {"completed", "", "Disconnect TARV to apply changes."},
        {"failed", ",refuse-mode", "If that doesn't work, reconnect TARV and try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFirmware("default.fw");
        ASSERT_TRUE(start(std::string("0300:TV000123,fw=1.03") + c.faults + ";0300:TV000999,fw=1.05,plug=9999", true,
                          true));
        ASSERT_TRUE(host->pumpUntil([&] { return !dialog->queriesRunning(); }));
        ASSERT_EQ(host->caption, "TARV Firmware Upload (S/N: TV000123)");
        openFile(writeFirmware("f.bin"));
        host->setChecked(kStm32CheckBox, false);
        ASSERT_TRUE(host->enabled(kUpdateButton));
        dialog->onCommand(kUpdateButton);
        // The upload runs (its end is reported only when the test pumps).
        EXPECT_TRUE(registry->scanningSuspended());
        simulation->simulation().plug("TV000999");
        tick();
        tick();
        EXPECT_EQ(host->caption, "TARV Firmware Upload (S/N: TV000123)");

        ASSERT_TRUE(waitForLog(c.end));
        EXPECT_FALSE(registry->scanningSuspended());
        EXPECT_EQ(host->caption, "TARV Firmware Upload (S/N: TV000123)") << "no scan before the next tick";
        tick();
        EXPECT_EQ(host->caption, "Multiple TARV controllers are connected.");
        TearDown();
        SetUp();
    }
}

// After an upload the controller restarts under its boot identity (the
// registry keeps the record present and changes its kind), and is unplugged
// while still showing it: the dialog hears that no controller is connected
// (Open enabled again), and when the controller comes back it is queried
// afresh.
TEST_F(DialogTest, ControllerUnpluggedUnderItsBootIdentityIsSeenToGo)
{
    writeFirmware("default.fw");
    // One controller under two identities: the PID 0300 interface reads its
    // serial number from memory, the boot identity's companion carries it in
    // its instance identifier.
    ASSERT_TRUE(start("0300:TVAPP001,fw=1.03,plug=9999;2702:TVKIND01,plug=9999", true, true));
    writeSerialNumber(*controller("TVAPP001"), "TVKIND01");
    simulation->simulation().plug("TVAPP001");
    tick();
    ASSERT_TRUE(host->pumpUntil([&] { return !dialog->queriesRunning(); }));
    ASSERT_EQ(host->caption, "TARV Firmware Upload (S/N: TVKIND01)");
    openFile(writeFirmware("f.bin"));
    // The TUSB3200 alone, quick to write.
    host->setChecked(kStm32CheckBox, false);
    dialog->onCommand(kStm32CheckBox);
    dialog->onCommand(kUpdateButton);
    ASSERT_TRUE(waitForLog("Disconnect TARV to apply changes."));
    EXPECT_FALSE(host->enabled(kOpenButton));

    // The restart under the boot identity: no event.
    simulation->simulation().unplug("TVAPP001");
    simulation->simulation().plug("TVKIND01");
    tick();
    ASSERT_EQ(registry->recordCount(), 1u);
    EXPECT_EQ(registry->record(0)->kind, DeviceKind::Pid2702);
    EXPECT_EQ(host->caption, "TARV Firmware Upload (S/N: TVKIND01)");

    simulation->simulation().unplug("TVKIND01");
    tick();
    EXPECT_EQ(host->caption, "Connect TARV controller");
    EXPECT_TRUE(host->enabled(kOpenButton));
    EXPECT_EQ(host->text(kCurrentVersionText), "Version: ?");

    simulation->simulation().plug("TVAPP001");
    tick();
    EXPECT_EQ(host->caption, "TARV Firmware Upload (S/N: TVKIND01)");
    EXPECT_TRUE(host->log.empty());
    ASSERT_TRUE(host->pumpUntil([&] { return !dialog->queriesRunning(); }));
    // It runs what was uploaded.
    EXPECT_EQ(host->text(kCurrentVersionText), "Version: 1.04");
    EXPECT_TRUE(host->enabled(kUpdateButton));
}

// Virtual controllers plugged in and out raise the device notification the
// system would; relayed to the registry's thread, it brings a scan right
// after the settling time. The clock stands still otherwise: the periodic
// scan, 5 s after the start, never runs, yet the dialog shows the controller
// (and, unplugged, its going) within the settling time.
TEST_F(DialogTest, PluggedControllerShowsAtOnceWithoutThePeriodicScan)
{
    ASSERT_TRUE(start("0300:TV000123,fw=1.03,plug=9999", false, true));
    ASSERT_EQ(host->caption, "Connect TARV controller");
    // As the dialog on virtual controllers hands them to its registry's
    // window (here: the recording host's UI thread).
    DeviceChangeRelay relay(simulation->notifications(),
                            [this] { host->postToUiThread([this] { registry->onDeviceChange(); }); });
    const std::size_t periodicOnly = scanTimer->activeTimers();

    struct Step {
        const char* what;
        bool plug;
        const char* caption;
    } steps[] = {
        {"plugged in", true, "TARV Firmware Upload (S/N: TV000123)"},
        {"unplugged", false, "Connect TARV controller"},
        {"plugged in again", true, "TARV Firmware Upload (S/N: TV000123)"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.plug)
            simulation->simulation().plug("TV000123");
        else
            simulation->simulation().unplug("TV000123");
        // The notification arrives and arms the registry's scan.
        ASSERT_TRUE(host->pumpUntil([&] { return scanTimer->activeTimers() > periodicOnly; }))
            << "no device notification reached the registry";
        EXPECT_NE(host->caption, step.caption) << "shown before any scan";
        scanClockMs_ += DeviceChangeScans::kSettleMs;
        scanTimer->runDue();
        EXPECT_EQ(host->caption, step.caption);
    }
    EXPECT_LT(scanClockMs_, uint64_t(DeviceRegistry::kScanPeriodMs)) << "the periodic scan could have run";
    ASSERT_TRUE(host->pumpUntil([&] { return !dialog->queriesRunning(); }));
    EXPECT_EQ(host->text(kCurrentVersionText), "Version: 1.03");
}

} // namespace
} // namespace tarv::testing

namespace tarv::testing {
namespace {

// Two controllers that carry one serial number (one took the other's from a
// restored backup) cannot be told apart: the dialog treats them as several
// controllers, writes to neither, and takes the one that stays when the
// other goes.
TEST_F(DialogTest, ControllersSharingASerialNumberAreSeveralControllers)
{
    ASSERT_TRUE(start("0300:TVAAAA01,fw=1.03;0300:TVBBBB02,fw=1.03,plug=9999", false, true));
    ASSERT_TRUE(host->pumpUntil([&] { return !dialog->queriesRunning(); }));
    ASSERT_EQ(host->caption, "TARV Firmware Upload (S/N: TVAAAA01)");
    openFile(writeFirmware("f.bin"));
    EXPECT_TRUE(host->enabled(kUpdateButton));

    writeSerialNumber(*controller("TVBBBB02"), "TVAAAA01");
    simulation->simulation().plug("TVBBBB02");
    tick();
    ASSERT_EQ(registry->recordCount(), 1u) << "one serial number, one record";
    EXPECT_EQ(host->caption, "Multiple TARV controllers are connected.");
    EXPECT_FALSE(host->enabled(kUpdateButton));
    EXPECT_EQ(host->text(kCurrentVersionText), "Version: ?");
    const std::vector<uint8_t> before = controller("TVAAAA01")->tusbMemory();
    dialog->onCommand(kUpdateButton);   // disabled: a click that gets through anyway does nothing
    EXPECT_FALSE(controller("TVAAAA01")->inUploadMode());
    EXPECT_FALSE(controller("TVBBBB02")->inUploadMode());
    EXPECT_EQ(controller("TVAAAA01")->tusbMemory(), before);

    simulation->simulation().unplug("TVAAAA01");
    tick();
    ASSERT_TRUE(host->pumpUntil([&] { return !dialog->queriesRunning(); }));
    EXPECT_EQ(host->caption, "TARV Firmware Upload (S/N: TVAAAA01)");
    EXPECT_TRUE(host->enabled(kUpdateButton));
}

} // namespace
} // namespace tarv::testing
