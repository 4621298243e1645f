// The main dialog's reactions to controllers, the version and configuration
// queries, and its start, on the recording host against virtual controllers.
#include "tests/app/dialog_fixture.h"

#include <gmock/gmock.h>

#include <thread>

namespace tarv::testing {
namespace {

using ::testing::ElementsAre;

// The six controls that only expert mode shows. The start test checks each one's shown flag
// against the mode, so a control added to or dropped from the expert layout must be listed here as
// well.
constexpr int kExpertControls[] = {kTusbCheckBox, kStm32CheckBox, kSerialLabel,
                                   kSerialEdit,   kSensitivityLabel, kSensitivityEdit};

TEST_F(DialogTest, StartsWithoutControllerInEitherLayout)
{
    // Each mode gets a fresh fixture: the TearDown and SetUp at the end of the body discard the
    // first pass's dialog and host. Expert mode writes the default firmware first because start
    // fails without it, as the next test shows.
    for (bool expert : {false, true}) {
        SCOPED_TRACE(expert ? "expert" : "normal");
        if (expert)
            writeFirmware("default.fw");
        ASSERT_TRUE(start("", expert));
        EXPECT_EQ(host->caption, "Connect TARV controller");
        EXPECT_TRUE(host->enabled(kOpenButton));
        EXPECT_FALSE(host->enabled(kUpdateButton));
        EXPECT_TRUE(host->control(kTusbCheckBox).checked);
        EXPECT_TRUE(host->control(kStm32CheckBox).checked);
        for (int id : kExpertControls)
            EXPECT_EQ(host->control(id).shown, expert) << id;
        // The trim: "New Firmware" 70 pixels right, the buttons 126 left, the
        // bar, the log and the dialog 126 narrower; nothing moves in expert mode.
        const int trim = expert ? 0 : 1;
        // Worked numbers: in normal mode trim is 1, so the four "New Firmware" controls report dx
        // 70. In expert mode trim is 0 and they report 0.
        for (int id : {kNewHeading, kNewVersionText, kNewDateText, kNewTimeText})
            EXPECT_EQ(host->control(id).dx, 70 * trim) << id;
        // Normal mode moves both buttons by -126 (126 pixels left). Expert mode leaves them at 0.
        for (int id : {kOpenButton, kUpdateButton})
            EXPECT_EQ(host->control(id).dx, -126 * trim) << id;
        // The enumerators are cast to int so the list has one element type alongside the literal
        // 0. Going by the comment above, 0 stands for the dialog itself, which narrows by 126 with
        // the bar and the log.
        for (int id : {int(kProgressControl), int(kLogView), 0})
            EXPECT_EQ(host->control(id).dw, -126 * trim) << id;
        EXPECT_TRUE(host->messageBoxes.empty());
        // With no upload started, the progress model holds no units. This holds even in expert
        // mode, where the default firmware file was read at start.
        EXPECT_EQ(dialog->progressModel()->unitCount(), 0u);
        TearDown();
        SetUp();
    }
}

TEST_F(DialogTest, ExpertModeWithoutDefaultFirmwareFailsWithItsMessage)
{
    // Expert mode with no default firmware file: start returns false after exactly one exclamation
    // box.
    EXPECT_FALSE(start("", true));
    ASSERT_EQ(host->messageBoxes.size(), 1u);
    EXPECT_EQ(host->messageBoxes[0].text, "Failed to load default firmware.");
    EXPECT_EQ(host->messageBoxes[0].caption, "Error");
    EXPECT_EQ(host->messageBoxes[0].style, kMbIconExclamation);

    // A file that is there but broken fails the same way.
    TearDown();
    SetUp();
    // The stream is a temporary that is closed at the end of this statement, so the broken file is
    // complete on disk before start reads it.
    std::ofstream("default.fw") << "not firmware";
    EXPECT_FALSE(start("", true));
    ASSERT_EQ(host->messageBoxes.size(), 1u);
    EXPECT_EQ(host->messageBoxes[0].text, "Failed to load default firmware.");
}

// One controller: caption with its serial number, its version, and the wheel
// value from the configuration for 1.2 and later, 128 before.
TEST_F(DialogTest, OneControllerShowsItsFirmwareAndConfiguration)
{
    const struct {
        const char* scenario;
        const char* version;
        const char* wheel;
    } cases[] = {
        {"0300:TV000123,fw=1.03,wheel=40,date=01/02/25,time=10:11:12", "Version: 1.03", "40"},
        {"0300:TV000123,fw=1.02,wheel=0", "Version: 1.02", "0"},
        {"0300:TV000123,fw=2.00,wheel=255", "Version: 2.00", "255"},
        {"0300:TV000123,fw=1.01,wheel=40", "Version: 1.01", "128"},
        {"0300:TV000123,fw=0.1A,wheel=40", "Version: 0.1A", "128"},
    };
    // The cases hold the wheel value at 40 and vary the version. Versions 1.02 and later show the
    // configured value (0, 40 or 255). Versions 1.01 and 0.1A show 128 whatever the controller
    // holds. The version string is shown exactly as the controller gives it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        ASSERT_TRUE(start(c.scenario, false));
        Record& record = recordFor("TV000123");
        ASSERT_TRUE(connect(record));
        EXPECT_EQ(host->caption, "TARV Firmware Upload (S/N: TV000123)");
        EXPECT_EQ(host->text(kSerialEdit), "TV000123");
        EXPECT_EQ(host->text(kCurrentVersionText), c.version);
        if (std::string(c.scenario).find("date=") != std::string::npos) {
            EXPECT_EQ(host->text(kCurrentDateText), "Build date: 01/02/25");
            EXPECT_EQ(host->text(kCurrentTimeText), "Build time: 10:11:12");
        }
        // The wheel value arrives after the version, so the test pumps until it shows. The 200 ms
        // pump afterwards proves no later message overwrites it.
        ASSERT_TRUE(host->pumpUntil([&] { return host->text(kSensitivityEdit) == c.wheel; }));
        // Nothing else arrives later.
        host->pumpUntil([] { return false; }, 200);
        EXPECT_EQ(host->text(kSensitivityEdit), c.wheel);
        EXPECT_FALSE(host->enabled(kUpdateButton)); // no file yet
        EXPECT_TRUE(host->log.empty());
        TearDown();
        SetUp();
    }
}

TEST_F(DialogTest, UpdateAndWheelFieldFollowTheEnablingRule)
{
    writeFirmware("default.fw");
    ASSERT_TRUE(start("0300:TV000123,fw=1.03", true));
    Record& record = recordFor("TV000123");
    ASSERT_TRUE(connect(record));
    EXPECT_FALSE(host->enabled(kUpdateButton));

    FirmwareBuildParameters old;
    old.major = 1;
    old.minor = 1;
    // The controller runs 1.03, but the opened file is 1.01. The file's version, not the
    // controller's, decides whether the wheel field is enabled.
    openFile(writeFirmware("old.bin", old));
    EXPECT_EQ(host->text(kNewVersionText), "Version: 1.01");
    EXPECT_TRUE(host->enabled(kUpdateButton));
    EXPECT_TRUE(host->enabled(kSerialEdit));
    EXPECT_FALSE(host->enabled(kSensitivityEdit)); // the file's version decides: 1.01

    openFile(writeFirmware("new.bin"));
    EXPECT_EQ(host->text(kNewVersionText), "Version: 1.04");
    EXPECT_TRUE(host->enabled(kSensitivityEdit));
    EXPECT_TRUE(host->enabled(kSensitivityLabel));

    // A click on a check box runs the rule at once: the fields follow the
    // TUSB3200 box, and Update stays enabled while the STM32 box is ticked.
    host->setChecked(kTusbCheckBox, false);
    // onCommand reports the check-box click as handled, and the enabling rule has already run when
    // it returns.
    EXPECT_EQ(dialog->onCommand(kTusbCheckBox), true);
    EXPECT_FALSE(host->enabled(kSerialEdit));
    EXPECT_FALSE(host->enabled(kSensitivityEdit));
    EXPECT_TRUE(host->enabled(kUpdateButton));
    // Open is run with an empty file choice queued. Afterwards the fields must still follow the
    // unticked TUSB3200 box, and Update must stay enabled.
    host->fileChoices.push_back(std::nullopt);
    dialog->onCommand(kOpenButton);
    EXPECT_FALSE(host->enabled(kSerialEdit));
    EXPECT_TRUE(host->enabled(kUpdateButton));
}

TEST_F(DialogTest, TwoControllersAndBackToOneQueriesAfresh)
{
    ASSERT_TRUE(start("0300:TVAAAA01,fw=1.03;0300:TVBBBB02,fw=1.05", false));
    openFile(writeFirmware("f.bin"));
    Record& first = recordFor("TVAAAA01");
    Record& second = recordFor("TVBBBB02");
    ASSERT_TRUE(connect(first));
    EXPECT_EQ(host->text(kCurrentVersionText), "Version: 1.03");
    EXPECT_TRUE(host->enabled(kUpdateButton));

    // A line is planted before the switch to several controllers. The later empty-log check then
    // proves that taking a single controller again clears the log.
    host->log.push_back({LogLevel::Success, "old line\r\n"});
    dialog->onMultipleControllers();
    EXPECT_EQ(host->caption, "Multiple TARV controllers are connected.");
    EXPECT_FALSE(host->enabled(kUpdateButton));
    EXPECT_EQ(host->text(kCurrentVersionText), "Version: ?");
    EXPECT_EQ(host->text(kCurrentDateText), "Build date: ?");
    EXPECT_EQ(host->text(kCurrentTimeText), "Build time: ?");
    EXPECT_TRUE(host->enabled(kOpenButton));

    // The first one leaves: the one that stayed is queried and the log cleared.
    ASSERT_TRUE(connect(second));
    // The caption and version 1.05 belong to the second controller, so the dialog queried it
    // afresh rather than reusing the first one's 1.03.
    EXPECT_EQ(host->caption, "TARV Firmware Upload (S/N: TVBBBB02)");
    EXPECT_EQ(host->text(kCurrentVersionText), "Version: 1.05");
    EXPECT_TRUE(host->log.empty());
    EXPECT_TRUE(host->enabled(kUpdateButton));

    dialog->onNoController();
    EXPECT_EQ(host->caption, "Connect TARV controller");
    EXPECT_FALSE(host->enabled(kUpdateButton));
    EXPECT_EQ(host->text(kCurrentVersionText), "Version: ?");
}

// A query still running for the controller of before is cancelled when the
// next one starts; its abort (or a result on its way) is not taken for a
// failure of the new controller: no caption, no forgotten firmware, no
// recovery prompt.
TEST_F(DialogTest, QueryCancelledForAFreshOneReportsNothing)
{
    const struct {
        const char* name;
        bool waitForFirstVersion; // false: the first version query is still running
    } cases[] = {
        {"configuration query of the first controller in flight", true},
        {"version query of the first controller in flight", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFirmware("default.fw");
        // The first controller's latency keeps its answers slow enough to overlap the switch to
        // the second one.
        ASSERT_TRUE(start("0300:TVAAAA01,fw=1.03,wheel=40,latency=150;0300:TVBBBB02,fw=1.05,wheel=50", true));
        openFile(writeFirmware("f.bin"));
        Record& first = recordFor("TVAAAA01");
        Record& second = recordFor("TVBBBB02");
        // When true, connect waits for the first version, so the configuration query is the one
        // cut off. When false, the dialog is handed the controller without waiting, so the version
        // query is cut off instead.
        if (c.waitForFirstVersion)
            ASSERT_TRUE(connect(first));
        else
            dialog->onSingleController(&first.info);
        dialog->onMultipleControllers();
        ASSERT_TRUE(connect(second));
        ASSERT_TRUE(host->pumpUntil([&] { return host->text(kSensitivityEdit) == "50"; }));
        // The 300 ms pump, twice the first controller's latency, gives the cancelled query time to
        // deliver any abort or late result. The checks below then prove that nothing it delivered
        // changed the dialog.
        host->pumpUntil([] { return false; }, 300);
        EXPECT_EQ(host->caption, "TARV Firmware Upload (S/N: TVBBBB02)");
        EXPECT_EQ(host->text(kCurrentVersionText), "Version: 1.05");
        EXPECT_EQ(host->text(kSensitivityEdit), "50");
        EXPECT_TRUE(host->enabled(kUpdateButton));
        EXPECT_TRUE(host->messageBoxes.empty());
        EXPECT_TRUE(host->log.empty());
        TearDown();
        SetUp();
    }
}

// One version-query failure. caption is what the dialog must reach; log lists the expected log
// texts in order; prompt says whether the recovery box must appear.
struct VersionFailureCase {
    const char* name;
    bool expert;
    // How the controller fails: "open" (its path cannot be opened),
    // "silent" (time-out), "malformed" (aborted).
    const char* fault;
    const char* caption;
    std::vector<std::string> log;
    bool prompt;
};

TEST_F(DialogTest, VersionQueryFailuresByReasonAndMode)
{
    const std::string openText =
        "Failed to open the device.\r\nPlease close all applications that may be using the controller.";
    // Only an aborted query in expert mode logs its failure and offers recovery. A time-out logs
    // nothing in either mode. A failed open logs its two-line text in both modes.
    const VersionFailureCase cases[] = {
        {"open, normal", false, "open", "Failed to open the device", {openText}, false},
        {"open, expert", true, "open", "Failed to open the device", {openText}, false},
        {"time-out, normal", false, "silent", "Unable to determine firmware version", {}, false},
        {"time-out, expert", true, "silent", "Unable to determine firmware version", {}, false},
        {"aborted, normal", false, "malformed", "Unable to determine firmware version", {}, false},
        {"aborted, expert", true, "malformed", "Unable to determine firmware version",
         {"Unable to determine firmware version"}, true},
    };
    for (const VersionFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFirmware("default.fw");
        const std::string fault = c.fault;
        // "silent" is part of the scenario string. The other two faults are applied to the running
        // controller before the dialog is handed it.
        ASSERT_TRUE(start(fault == "silent" ? "0300:TV000123,silent" : "0300:TV000123", c.expert));
        openFile(writeFirmware("f.bin"));
        Record& record = recordFor("TV000123");
        // A version shown before must not survive a failed query for the wheel.
        host->setControlText(kSensitivityEdit, "77");
        // The 77 seeded above lets the prompt case prove that the wheel field is reset to 128.
        if (fault == "open")
            controller("TV000123")->unplug();
        if (fault == "malformed")
            controller("TV000123")->injectAnswerFault(sim::AnswerFault::WrongLength, 0x0A);
        dialog->onSingleController(&record.info);
        ASSERT_TRUE(host->pumpUntil([&] { return host->caption == c.caption; }));
        EXPECT_FALSE(host->enabled(kUpdateButton));
        EXPECT_EQ(host->logTexts(), c.log);
        if (!c.log.empty()) {
            // The level depends on the fault: a failed open logs an error, and an aborted query
            // logs a warning.
            EXPECT_EQ(host->log[0].level, fault == "open" ? LogLevel::Error : LogLevel::Warning);
        }
        ASSERT_EQ(host->messageBoxes.size(), c.prompt ? 1u : 0u);
        if (c.prompt) {
            EXPECT_EQ(host->messageBoxes[0].text,
                      "Incompatible firmware was detected.\nPress OK to upload default firmware.");
            EXPECT_EQ(host->messageBoxes[0].caption, "Firmware Upload");
            EXPECT_EQ(host->messageBoxes[0].style, kMbOkCancel | kMbIconExclamation);
            // No answer was queued, so the prompt records Cancel.
            EXPECT_EQ(host->messageBoxes[0].answer, kIdCancelAnswer);
            EXPECT_EQ(host->text(kSensitivityEdit), "128");
            EXPECT_EQ(host->text(kCurrentVersionText), "Version: ?");
        }
        // Cancel (the script's default) starts nothing.
        host->pumpUntil([] { return false; }, 100);
        // The 100 ms pump above gives a wrongly started upload time to report completion.
        EXPECT_FALSE(logHas("Upload completed successfully."));
        TearDown();
        SetUp();
    }
}

// The recovery prompt: OK uploads the default firmware to the TUSB3200 only
// and without verification; losing the controller closes the prompt.
TEST_F(DialogTest, RecoveryPromptUploadsDefaultFirmwareOrClosesWhenTheControllerGoes)
{
    FirmwareBuildParameters defaults;
    defaults.serial = "DEFAULT1";
    writeFirmware("default.fw", defaults);
    ASSERT_TRUE(start("0300:TV000123,fw=1.03", true));
    Record& record = recordFor("TV000123");
    // This identifier is listed as present so that the upload's preparation step can remove it.
    // The removal is checked after the reconnection below.
    removal.presentIds = {"USB\\VID_3F5D&PID_0300\\TV000123"};
    controller("TV000123")->injectAnswerFault(sim::AnswerFault::WrongLength, 0x0A);
    // OK is queued as the answer to the recovery prompt.
    host->messageBoxAnswers.push_back(kIdOk);
    dialog->onSingleController(&record.info);
    ASSERT_TRUE(waitForLog("Upload completed successfully."));
    // The expected sequence has no STM32 step and no verification. The wildcard matches one line
    // between writing and completion whose text is not checked.
    EXPECT_THAT(host->logTexts(),
                ElementsAre("Unable to determine firmware version", "Starting firmware upload without verification.",
                            "Firmware upload mode set.", "Writing TUSB3200 firmware.", ::testing::_,
                            "Upload completed successfully.", "Preparing audio device for reinstallation.",
                            "Audio device is now ready for reinstallation.",
                            "Reconnect TARV to continue firmware uploading."));
    EXPECT_EQ(host->log.back().level, LogLevel::Warning);
    // Reconnected, the controller runs the default firmware.
    controller("TV000123")->unplug();
    controller("TV000123")->plug();
    // After the reconnection the controller reports the serial number written into the default
    // firmware, which shows that this firmware was the one uploaded.
    EXPECT_EQ(controller("TV000123")->serialNumber(), "DEFAULT1");
    EXPECT_EQ(dialog->progressModel()->unitCount(), 8192u);
    EXPECT_EQ(removal.removed, std::vector<std::string>{"USB\\VID_3F5D&PID_0300\\TV000123"});
    EXPECT_FALSE(host->enabled(kUpdateButton));
    TearDown();
    SetUp();

    // The controller goes while the prompt is open: the prompt closes
    // (answering Cancel) and nothing is uploaded.
    writeFirmware("default.fw");
    ASSERT_TRUE(start("0300:TV000123,fw=1.03", true));
    Record& again = recordFor("TV000123");
    controller("TV000123")->injectAnswerFault(sim::AnswerFault::WrongLength, 0x0A);
    host->messageBoxAnswers.push_back(kIdOk);
    // The hook runs when the prompt appears and takes the controller away while the box is open.
    // The dialog must close the box itself, so its answer becomes Cancel despite the queued OK.
    host->onMessageBox = [&](const RecordingHost::MessageBox&) { dialog->onNoController(); };
    dialog->onSingleController(&again.info);
    ASSERT_TRUE(host->pumpUntil([&] { return !host->messageBoxes.empty(); }));
    EXPECT_EQ(host->closedBoxes, std::vector<std::string>{"Firmware Upload"});
    EXPECT_EQ(host->messageBoxes[0].answer, kIdCancelAnswer);
    EXPECT_EQ(host->caption, "Connect TARV controller");
    host->pumpUntil([] { return false; }, 200);
    EXPECT_FALSE(logHas("Upload completed successfully."));
    // The controller never entered upload mode, so the closed prompt started nothing.
    EXPECT_FALSE(controller("TV000123")->inUploadMode());
}

TEST_F(DialogTest, ConfigurationQueryFailureByMode)
{
    // A broken configuration answer is a warning in expert mode, which keeps the controller and
    // Update. Normal mode treats it as a failure: it shows the reason as caption, clears the
    // version and logs nothing.
    for (bool expert : {false, true}) {
        SCOPED_TRACE(expert ? "expert" : "normal");
        writeFirmware("default.fw");
        ASSERT_TRUE(start("0300:TV000123,fw=1.03,wheel=40", expert));
        openFile(writeFirmware("f.bin"));
        Record& record = recordFor("TV000123");
        controller("TV000123")->injectAnswerFault(sim::AnswerFault::WrongLength, 0x1E);
        dialog->onSingleController(&record.info);
        if (expert) {
            ASSERT_TRUE(waitForLog("Unable to read device configuration"));
            EXPECT_EQ(host->log[0].level, LogLevel::Warning);
            EXPECT_EQ(host->caption, "TARV Firmware Upload (S/N: TV000123)");
            EXPECT_EQ(host->text(kCurrentVersionText), "Version: 1.03");
            EXPECT_TRUE(host->enabled(kUpdateButton));
        } else {
            ASSERT_TRUE(host->pumpUntil([&] { return host->caption == "Unable to read device configuration"; }));
            EXPECT_FALSE(host->enabled(kUpdateButton));
            EXPECT_EQ(host->text(kCurrentVersionText), "Version: ?");
            EXPECT_TRUE(host->log.empty());
        }
        // In both modes the wheel field falls back to 128 when the configuration cannot be read.
        EXPECT_EQ(host->text(kSensitivityEdit), "128");
        TearDown();
        SetUp();
    }
}

// Worker callbacks reach the dialog on the UI thread only, in order, and
// log lines written from several threads at once stay whole.
TEST_F(DialogTest, CallbacksFromWorkersRunOnTheUiThreadAndLinesStayWhole)
{
    ASSERT_TRUE(start("", false));
    // Four workers writing 50 lines each give the 200 lines counted below.
    constexpr int kThreads = 4, kLines = 50;
    std::vector<std::thread> workers;
    std::atomic<int> finished{0};
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                dialog->logMessage(1, t % 2 ? "line %u from an odd worker" : "line %04x from an even worker",
                                   uint32_t(i));
            ++finished;
        });
    // The UI thread is pumped while the workers run, because their callbacks reach the dialog only
    // through it. The workers are joined only after all of them have finished.
    ASSERT_TRUE(host->pumpUntil([&] { return finished == kThreads; }));
    for (auto& worker : workers)
        worker.join();
    ASSERT_EQ(host->log.size(), std::size_t(kThreads * kLines));
    // Each line whole: "line ", hexadecimal digits, then one of the two endings.
    auto whole = [](const std::string& text) {
        for (const std::string ending : {" from an odd worker", " from an even worker"}) {
            // The size test rejects a line with no digits between "line " and the ending. It also
            // keeps the substr below within the text.
            if (text.size() <= 5 + ending.size() || text.compare(0, 5, "line ") != 0 ||
                text.compare(text.size() - ending.size(), ending.size(), ending) != 0)
                continue;
            const std::string digits = text.substr(5, text.size() - 5 - ending.size());
            if (digits.find_first_not_of("0123456789abcdef") == std::string::npos)
                return true;
        }
        return false;
    };
    for (const std::string& text : host->logTexts())
        EXPECT_TRUE(whole(text)) << text;
}

// The upload's log levels arrive as numbers: each known one keeps its level,
// and a number that names none is shown as a plain line.
TEST_F(DialogTest, UploadLogLevelsAreNamedAndUnknownOnesArePlainLines)
{
    ASSERT_TRUE(start("", false));
    // Levels 0, 1 and 2 keep their names. The numbers 5 and 0xFFFFFFFF name no level and must
    // arrive as Detail.
    const std::pair<uint32_t, LogLevel> cases[] = {
        {0, LogLevel::Detail}, {1, LogLevel::Success}, {2, LogLevel::Warning}, {5, LogLevel::Detail},
        {0xFFFFFFFF, LogLevel::Detail},
    };
    std::atomic<bool> finished{false};
    // The messages are written from one worker thread in case order, so the index-by-index check
    // below also proves the order is kept.
    std::thread worker([&] {
        for (const auto& [number, level] : cases)
            dialog->logMessage(number, "level %u", number);
        finished = true;
    });
    ASSERT_TRUE(host->pumpUntil([&] { return finished.load(); }));
    worker.join();
    ASSERT_EQ(host->log.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(host->log[i].level, cases[i].second) << cases[i].first;
}

} // namespace
} // namespace tarv::testing
