// The dialog never waits on a worker that waits on it, and never acts on
// state that belongs to another controller: the recovery prompt runs outside
// the version query's callback, reports of queries started for another
// controller are dropped, Update re-checks its rule after its message boxes
// and waits for the configuration, and Open is refused while any upload runs.
#include "tests/app/dialog_fixture.h"
#include "tests/app/hang_watchdog.h"

#include <chrono>

namespace tarv::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRecoveryText = "Incompatible firmware was detected.\nPress OK to upload default firmware.";

// Requests with this command code the controller received.
std::size_t requestsOf(const sim::VirtualController& controller, uint8_t command)
{
    std::size_t count = 0;
    for (const sim::TranscriptEntry& entry : controller.transcript())
        if (entry.toController && entry.bytes.size() > 1 && entry.bytes[1] == command)
            ++count;
    return count;
}

constexpr uint8_t kSetUploadMode = 0x64;

// Expert mode; A answers its version query with a malformed answer, B is
// unplugged. A's failure brings the recovery prompt; while it is open A
// leaves and B arrives within one scan period. The scan reports B's arrival
// (several controllers: the prompt closes) and then A's departure (B the
// single one: a fresh version query, which first cancels the one of A).
TEST_F(DialogTest, ControllersSwappingWhileTheRecoveryPromptIsOpenNeitherHangNorUpload)
{
    HangWatchdog watchdog(20s);
    writeFirmware("default.fw");
    ASSERT_TRUE(start("0300:TVAAAA01,fw=1.03,plug=9999;0300:TVBBBB02,fw=1.05,wheel=50,plug=9999", true, true));
    controller("TVAAAA01")->injectAnswerFault(sim::AnswerFault::WrongLength, 0x0A);
    host->messageBoxAnswers.push_back(kIdOk); // OK, unless the prompt is closed first
    host->onMessageBox = [&](const RecordingHost::MessageBox& box) {
        if (box.caption != "Firmware Upload")
            return;
        simulation->simulation().unplug("TVAAAA01");
        simulation->simulation().plug("TVBBBB02");
        tick();
    };
    watchdog.step("recovery prompt open while the controllers swap");
    simulation->simulation().plug("TVAAAA01");
    tick();
    ASSERT_TRUE(host->pumpUntil([&] { return host->text(kCurrentVersionText) == "Version: 1.05" &&
                                             !dialog->queriesRunning(); }));
    watchdog.idle();

    ASSERT_EQ(host->messageBoxes.size(), 1u);
    EXPECT_EQ(host->messageBoxes[0].text, kRecoveryText);
    EXPECT_EQ(host->messageBoxes[0].answer, kIdCancelAnswer);
    EXPECT_EQ(host->closedBoxes, std::vector<std::string>{"Firmware Upload"});
    EXPECT_EQ(host->caption, "TARV Firmware Upload (S/N: TVBBBB02)");
    EXPECT_EQ(host->text(kSensitivityEdit), "50");
    host->pumpUntil([] { return false; }, 200);
    EXPECT_EQ(requestsOf(*controller("TVAAAA01"), kSetUploadMode), 0u);
    EXPECT_EQ(requestsOf(*controller("TVBBBB02"), kSetUploadMode), 0u);
    EXPECT_TRUE(host->log.empty());
}

// The prompt is about one controller: answered OK after another one became
// the current controller (here without the prompt being closed, as when the
// close does not reach it), it uploads nothing.
TEST_F(DialogTest, RecoveryPromptAnsweredAfterTheControllerChangedUploadsNothing)
{
    HangWatchdog watchdog(20s);
    writeFirmware("default.fw");
    ASSERT_TRUE(start("0300:TVAAAA01,fw=1.03;0300:TVBBBB02,fw=1.05", true));
    Record& first = recordFor("TVAAAA01");
    Record& second = recordFor("TVBBBB02");
    controller("TVAAAA01")->injectAnswerFault(sim::AnswerFault::WrongLength, 0x0A);
    host->messageBoxAnswers.push_back(kIdOk);
    host->onMessageBox = [&](const RecordingHost::MessageBox&) { dialog->onSingleController(&second.info); };
    watchdog.step("recovery prompt answered after the controller changed");
    dialog->onSingleController(&first.info);
    ASSERT_TRUE(host->pumpUntil([&] { return !host->messageBoxes.empty() && !dialog->queriesRunning(); }));
    host->pumpUntil([] { return false; }, 300);
    watchdog.idle();
    EXPECT_EQ(host->messageBoxes[0].answer, kIdOk);
    EXPECT_EQ(host->text(kCurrentVersionText), "Version: 1.05");
    EXPECT_EQ(requestsOf(*controller("TVAAAA01"), kSetUploadMode), 0u);
    EXPECT_EQ(requestsOf(*controller("TVBBBB02"), kSetUploadMode), 0u);
    EXPECT_FALSE(logHas("Upload completed successfully."));
}

// A query's report that arrives after the controller it was started for is
// no longer the current one changes nothing.
TEST_F(DialogTest, ReportsOfAQueryForAnotherControllerAreDropped)
{
    struct Case {
        const char* name;
        bool expert;
        bool versionFails; // else the configuration fails
        bool toNone;       // the controller goes (else: two, then the other one alone)
    } cases[] = {
        {"version failure after the controller went", true, true, true},
        {"version failure after a second controller came", true, true, false},
        {"configuration failure after the controller went", false, false, true},
        {"configuration failure after the other controller became the one", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFirmware("default.fw");
        ASSERT_TRUE(start("0300:TVAAAA01,fw=1.03,latency=150;0300:TVBBBB02,fw=1.05,wheel=50", c.expert));
        openFile(writeFirmware("f.bin"));
        Record& first = recordFor("TVAAAA01");
        Record& second = recordFor("TVBBBB02");
        controller("TVAAAA01")->injectAnswerFault(sim::AnswerFault::WrongLength, c.versionFails ? 0x0A : 0x1E);
        dialog->onSingleController(&first.info);
        if (!c.versionFails) {
            ASSERT_TRUE(host->pumpUntil([&] { return host->text(kCurrentVersionText) == "Version: 1.03"; }));
        }
        // A's failing answer is on its way.
        if (c.toNone) {
            dialog->onNoController();
        } else {
            dialog->onMultipleControllers();
            ASSERT_TRUE(connect(second));
        }
        host->pumpUntil([] { return false; }, 800);
        EXPECT_TRUE(host->messageBoxes.empty());
        EXPECT_TRUE(host->log.empty());
        if (c.toNone) {
            EXPECT_EQ(host->caption, "Connect TARV controller");
        } else {
            EXPECT_EQ(host->caption, "TARV Firmware Upload (S/N: TVBBBB02)");
            EXPECT_EQ(host->text(kCurrentVersionText), "Version: 1.05");
            EXPECT_EQ(host->text(kSensitivityEdit), "50");
            EXPECT_TRUE(host->enabled(kUpdateButton));
        }
        TearDown();
        SetUp();
    }
}

// While "Firmware changed" is open the controller goes and another
// selection begins: Update does not go on, since the firmware it was pressed
// for is no longer the one shown (a fresh query runs, the audio-device
// removal would be armed, or it is another controller).
TEST_F(DialogTest, UpdateDoesNotGoOnWhenTheControllerChangedWhileItsBoxWasOpen)
{
    struct Case {
        const char* name;
        bool sameController; // it left and came back; else another one is the single one now
    } cases[] = {{"left and came back", true}, {"replaced by another", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFirmware("default.fw");
        ASSERT_TRUE(start("0300:TVAAAA01,fw=1.03,wheel=40;0300:TVBBBB02,fw=1.05,wheel=50", true));
        const std::string path = writeFirmware("f.bin");
        openFile(path);
        Record& first = recordFor("TVAAAA01");
        Record& second = recordFor("TVBBBB02");
        ASSERT_TRUE(connect(first));
        ASSERT_TRUE(host->enabled(kUpdateButton));
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + 5s);
        host->messageBoxAnswers.push_back(kIdNo); // go on with the image in memory
        host->onMessageBox = [&](const RecordingHost::MessageBox& box) {
            if (box.caption != "Firmware changed")
                return;
            if (c.sameController) {
                dialog->onNoController();
                dialog->onSingleController(&first.info);
            } else {
                dialog->onMultipleControllers();
                dialog->onSingleController(&second.info);
            }
        };
        dialog->onCommand(kUpdateButton);
        ASSERT_EQ(host->messageBoxes.size(), 1u);
        EXPECT_TRUE(host->enabled(kOpenButton));
        EXPECT_TRUE(host->enabled(kTusbCheckBox));
        ASSERT_TRUE(host->pumpUntil([&] { return !dialog->queriesRunning(); }));
        host->pumpUntil([] { return false; }, 300);
        EXPECT_EQ(requestsOf(*controller("TVAAAA01"), kSetUploadMode), 0u);
        EXPECT_EQ(requestsOf(*controller("TVBBBB02"), kSetUploadMode), 0u);
        EXPECT_TRUE(removal.removed.empty());
        EXPECT_FALSE(logHas("Upload completed successfully."));
        // The fresh selection's firmware and configuration are in: Update is
        // back by its rule.
        EXPECT_TRUE(host->enabled(kUpdateButton));
        TearDown();
        SetUp();
    }
}

// For firmware 1.2 and later, Update waits for the configuration query: an
// Update before it would write 128 over the controller's own wheel value.
TEST_F(DialogTest, UpdateWaitsForTheConfigurationOfFirmwareThatHasOne)
{
    struct Case {
        const char* name;
        bool expert;
        bool configurationFails;
        bool enabledAfter;
        const char* wheel;
    } cases[] = {
        {"answered", false, false, true, "40"},
        {"answered, expert", true, false, true, "40"},
        {"failed, expert (the field keeps 128 for the user)", true, true, true, "128"},
        {"failed, normal (not updated)", false, true, false, "128"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFirmware("default.fw");
        ASSERT_TRUE(start("0300:TV000123,fw=1.03,wheel=40,latency=150", c.expert));
        openFile(writeFirmware("f.bin"));
        Record& record = recordFor("TV000123");
        if (c.configurationFails)
            controller("TV000123")->injectAnswerFault(sim::AnswerFault::WrongLength, 0x1E);
        dialog->onSingleController(&record.info);
        ASSERT_TRUE(host->pumpUntil([&] { return host->text(kCurrentVersionText) == "Version: 1.03"; }));
        // The configuration is on its way.
        EXPECT_FALSE(host->enabled(kUpdateButton));
        dialog->onCommand(kUpdateButton); // refused, as a disabled button would be
        ASSERT_TRUE(host->pumpUntil([&] { return !dialog->queriesRunning(); }));
        EXPECT_EQ(host->enabled(kUpdateButton), c.enabledAfter);
        EXPECT_EQ(host->text(kSensitivityEdit), c.wheel);
        host->pumpUntil([] { return false; }, 100);
        EXPECT_EQ(requestsOf(*controller("TV000123"), kSetUploadMode), 0u);
        EXPECT_EQ(controller("TV000123")->tusbMemory()[sim::kConfigurationBlockAddress + 1], 40);
        TearDown();
        SetUp();
    }
}

// Open is refused while any upload runs, the recovery upload included, and
// disabled meanwhile; afterwards it follows the upload's end: enabled after a
// failure, disabled after a success until the controller goes.
TEST_F(DialogTest, OpenIsDisabledWhileTheRecoveryUploadRuns)
{
    struct Case {
        const char* name;
        const char* scenario;
        bool succeeds;
    } cases[] = {
        {"succeeds", "0300:TV000123,fw=1.03,latency=2", true},
        // (Refused upload mode would end even the unverified recovery upload
        // at its first answer: the controller goes while it writes instead.)
        {"fails", "0300:TV000123,fw=1.03,unplug-after=40,latency=2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFirmware("default.fw");
        ASSERT_TRUE(start(c.scenario, true));
        Record& record = recordFor("TV000123");
        controller("TV000123")->injectAnswerFault(sim::AnswerFault::WrongLength, 0x0A);
        host->messageBoxAnswers.push_back(kIdOk);
        dialog->onSingleController(&record.info);
        ASSERT_TRUE(host->pumpUntil([&] { return requestsOf(*controller("TV000123"), kSetUploadMode) > 0; }));
        EXPECT_FALSE(host->enabled(kOpenButton));
        host->fileChoices.push_back(writeFirmware("f.bin"));
        dialog->onCommand(kOpenButton);
        EXPECT_TRUE(host->fileRequests.empty()) << "no file dialog while an upload runs";
        EXPECT_EQ(host->text(kNewVersionText), "Version: ?");

        const std::string end = c.succeeds ? "Reconnect TARV to continue firmware uploading."
                                           : "If that doesn't work, reconnect TARV and try again.";
        ASSERT_TRUE(waitForLog(end));
        EXPECT_EQ(host->enabled(kOpenButton), !c.succeeds);
        dialog->onNoController();
        EXPECT_TRUE(host->enabled(kOpenButton));
        TearDown();
        SetUp();
    }
}

} // namespace
} // namespace tarv::testing
