// Open, Update and the upload's reports, on the recording host against
// virtual controllers.
#include "tests/app/dialog_fixture.h"

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

#include "devices/controller_identification.h"
#include "firmware/firmware_image.h"

namespace tarv::testing {
namespace {

using ::testing::ElementsAre;

constexpr int kAllControls[] = {kOpenButton,   kUpdateButton, kTusbCheckBox,     kStm32CheckBox,
                                kSerialLabel,  kSerialEdit,   kSensitivityLabel, kSensitivityEdit};

// A dialog in expert mode with one controller (firmware fw) and a file
// (version 1.04) loaded.
class UploadTest : public DialogTest {
protected:
    bool ready(const std::string& scenario = "0300:TV000123,fw=1.03", FirmwareBuildParameters file = {})
    {
        writeFirmware("default.fw");
        if (!start(scenario, true))
            return false;
        record_ = &recordFor("TV000123");
        if (!connect(*record_))
            return false;
        // The configuration answer (for 1.2 and later) has arrived.
        host->pumpUntil([] { return false; }, 50);
        filePath_ = writeFirmware("f.bin", file);
        openFile(filePath_);
        return host->enabled(kUpdateButton);
    }

    // A click on a chip box that changes its tick.
    void click(int box, bool ticked)
    {
        host->setChecked(box, ticked);
        dialog->onCommand(box);
    }

    // Only the TUSB3200 (its 8 KiB are quick to write), which takes the
    // serial number and the wheel sensitivity.
    void tusbOnly() { click(kStm32CheckBox, false); }

    Record* record_ = nullptr;
    std::string filePath_;
};

TEST_F(UploadTest, OpenShowsTheFileAndKeepsThePreviousOneOnCancelOrFailure)
{
    ASSERT_TRUE(ready());
    ASSERT_EQ(host->fileRequests.size(), 1u);
    const OpenFileRequest& request = host->fileRequests[0];
    EXPECT_STREQ(request.title, "Load mapping");
    EXPECT_EQ(request.flags, 0x500Cu);
    EXPECT_EQ(std::string(request.filter, request.filterLength),
              std::string("Firmware files (*.bin)\0*.bin\0All files (*.*)\0*.*\0", 50));
    const FirmwareBuildParameters written;
    EXPECT_EQ(host->text(kNewVersionText), "Version: 1.04");
    EXPECT_EQ(host->text(kNewDateText), "Build date: " + written.buildDate);
    EXPECT_EQ(host->text(kNewTimeText), "Build time: " + written.buildTime);

    // Cancel: nothing loaded, Update back by the rule.
    host->fileChoices.push_back(std::nullopt);
    dialog->onCommand(kOpenButton);
    EXPECT_TRUE(host->enabled(kUpdateButton));
    EXPECT_TRUE(host->messageBoxes.empty());

    // A file that fails to load: its message, and the previous file stays.
    std::ofstream("bad.bin") << "certainly not firmware";
    FirmwareBuildParameters other;
    other.major = 2;
    openFile((directory_ / "bad.bin").string());
    ASSERT_EQ(host->messageBoxes.size(), 1u);
    EXPECT_THAT(host->messageBoxes[0].text, ::testing::StartsWith("Failed to load firmware file: "));
    EXPECT_GT(host->messageBoxes[0].text.size(), std::string("Failed to load firmware file: ").size());
    EXPECT_EQ(host->messageBoxes[0].caption, "Error");
    EXPECT_EQ(host->text(kNewVersionText), "Version: 1.04");
    EXPECT_TRUE(host->enabled(kUpdateButton));

    // A good second file replaces the first and clears the bar.
    dialog->progressModel()->setUnitCount(100);
    openFile(writeFirmware("second.bin", other));
    EXPECT_EQ(host->text(kNewVersionText), "Version: 2.04");
    EXPECT_EQ(dialog->progressModel()->unitCount(), 0u);
}

// The serial-number and wheel fields as Update writes them into the image
// (a TUSB3200 upload follows an accepted pair).
TEST_F(UploadTest, SerialAndWheelFieldsAreCheckedBeforeAnUpdate)
{
    const struct {
        const char* serial;
        const char* wheel;
        const char* refusal; // null: accepted
    } cases[] = {
        {"TV1", "128", "Failed to set serial number"},
        {"TV0,0001", "128", "Failed to set serial number"},
        {"TV0001234567", "128", nullptr},
        // Taken by the file's rule, but no scan would find the controller again.
        {"tv000123", "128", kUnidentifiableSerialText},
        {"TV01", "128", kUnidentifiableSerialText},
        {"TV00012 ", "128", kUnidentifiableSerialText},
        {"TV-00012", "128", kUnidentifiableSerialText},
        {"TV0001234 X", "128", kUnidentifiableSerialText},   // the 10 kept end in a space
        {"TV 000123", "128", nullptr},
        {"TV000123", "256", "Wheel touch sensitivity must be in range 0 to 255"},
        {"TV000123", "-1", "Wheel touch sensitivity must be in range 0 to 255"},
        {"TV000123", "12a", "Wheel touch sensitivity must be in range 0 to 255"},
        {"TV000123", "12 ", "Wheel touch sensitivity must be in range 0 to 255"},
        {"TV000123", "255", nullptr},
        {"TV000123", "0", nullptr},
        {"TV000123", " 12", nullptr},
        {"TV000123", "", nullptr},
    };
    ASSERT_TRUE(ready());
    tusbOnly();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.serial) + " / '" + c.wheel + "'");
        // Reconnected since the last upload, which leaves Update disabled.
        ASSERT_TRUE(connect(*record_));
        host->messageBoxes.clear();
        host->log.clear();
        host->setControlText(kSerialEdit, c.serial);
        host->setControlText(kSensitivityEdit, c.wheel);
        host->enableControl(kOpenButton, true);
        host->enableControl(kUpdateButton, true);
        dialog->onCommand(kUpdateButton);
        if (c.refusal) {
            ASSERT_EQ(host->messageBoxes.size(), 1u);
            EXPECT_EQ(host->messageBoxes[0].text, c.refusal);
            EXPECT_EQ(host->messageBoxes[0].caption, "Error");
            EXPECT_EQ(host->messageBoxes[0].style, kMbIconExclamation);
            EXPECT_TRUE(host->log.empty());
            // Aborted: Open and the boxes enabled, Update by the rule.
            EXPECT_TRUE(host->enabled(kOpenButton));
            EXPECT_TRUE(host->enabled(kTusbCheckBox));
            EXPECT_TRUE(host->enabled(kUpdateButton));
        } else {
            EXPECT_TRUE(host->messageBoxes.empty());
            EXPECT_TRUE(waitForLog("Upload completed successfully."));
        }
    }
}

// The settings reach the controller with a TUSB3200 upload: 12 characters
// are kept to 10, the wheel value lands in the configuration block.
TEST_F(UploadTest, SerialAndWheelReachTheControllerWithTheTusbUpload)
{
    ASSERT_TRUE(ready());
    host->setChecked(kStm32CheckBox, false);
    host->setControlText(kSerialEdit, "TV0001234567");
    host->setControlText(kSensitivityEdit, "33");
    dialog->onCommand(kUpdateButton);
    ASSERT_TRUE(waitForLog("Upload completed successfully."));
    auto c = controller("TV000123");
    c->unplug();   // reconnected, it runs what was uploaded
    c->plug();
    EXPECT_EQ(c->serialNumber(), "TV00012345");
    EXPECT_EQ(c->tusbMemory()[0x1F34 + 1], 33);
    EXPECT_EQ(dialog->progressModel()->unitCount(), 8192u);
}

struct ChangedFileCase {
    const char* name;
    int answer; // kIdYes, kIdNo, kIdCancelAnswer; 0: the file is deleted
    bool prompt;
    bool uploads;
    const char* versionAfter;
};

TEST_F(UploadTest, FileChangedOnDiskPromptsBeforeTheUpdate)
{
    const ChangedFileCase cases[] = {
        {"yes reloads", kIdYes, true, true, "Version: 1.07"},
        {"no keeps the image in memory", kIdNo, true, true, "Version: 1.04"},
        {"cancel aborts", kIdCancelAnswer, true, false, "Version: 1.04"},
        {"deleted file: no prompt", 0, false, true, "Version: 1.04"},
    };
    for (const ChangedFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ready());
        tusbOnly();
        if (c.answer == 0) {
            std::filesystem::remove(filePath_);
        } else {
            FirmwareBuildParameters newer;
            newer.minor = 7;
            writeFirmware("f.bin", newer);
            std::filesystem::last_write_time(filePath_, std::filesystem::last_write_time(filePath_) +
                                                            std::chrono::seconds(30));
            host->messageBoxAnswers.push_back(c.answer);
        }
        dialog->onCommand(kUpdateButton);
        ASSERT_EQ(host->messageBoxes.size(), c.prompt ? 1u : 0u);
        if (c.prompt) {
            EXPECT_EQ(host->messageBoxes[0].text,
                      "Originally loaded firmware file has changed on the disk.\nDo you want to reload it?");
            EXPECT_EQ(host->messageBoxes[0].caption, "Firmware changed");
            EXPECT_EQ(host->messageBoxes[0].style, kMbYesNoCancel | kMbIconExclamation);
        }
        if (c.uploads)
            EXPECT_TRUE(waitForLog("Upload completed successfully."));
        else
            EXPECT_FALSE(logHas("Upload completed successfully."));
        EXPECT_EQ(host->text(kNewVersionText), c.versionAfter);
        if (!c.uploads) {
            EXPECT_TRUE(host->enabled(kOpenButton));
            EXPECT_TRUE(host->enabled(kTusbCheckBox));
            EXPECT_TRUE(host->enabled(kStm32CheckBox));
            EXPECT_TRUE(host->enabled(kUpdateButton));
        }
        TearDown();
        SetUp();
    }
}

// Both boxes clear: there is nothing to write, so Update is disabled, and
// pressing it all the same writes nothing, reports no success and leaves the
// audio device alone (the file crosses 1.4 in two of the cases, which would
// remove it after an upload). Ticking either box enables Update again.
TEST_F(UploadTest, UpdateWithBothBoxesClearIsDisabledAndWritesNothing)
{
    const struct {
        const char* scenario;
        uint8_t fileMinor;
    } cases[] = {
        {"0300:TV000123,fw=1.03", 4},
        {"0300:TV000123,fw=1.03", 3},
        {"0300:TV000123,fw=1.04", 5},
        {"0300:TV000123,fw=0.FF", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " file minor " + std::to_string(c.fileMinor));
        FirmwareBuildParameters file;
        file.minor = c.fileMinor;
        ASSERT_TRUE(ready(c.scenario, file));
        removal.presentIds = {"USB\\VID_3F5D&PID_0300\\OTHER", "usb\\vid_3f5d&pid_0300\\tv000123"};
        const std::vector<uint8_t> tusbBefore = controller("TV000123")->tusbMemory();
        const std::vector<uint8_t> stm32Before = controller("TV000123")->stm32Flash();

        click(kTusbCheckBox, false);
        EXPECT_TRUE(host->enabled(kUpdateButton)) << "the STM32 box is still ticked";
        click(kStm32CheckBox, false);
        EXPECT_FALSE(host->enabled(kUpdateButton));
        EXPECT_FALSE(dialog->updateAllowed());

        // A press that reaches the dialog all the same (a stale click).
        dialog->onCommand(kUpdateButton);
        host->pumpUntil([] { return false; }, 100);
        EXPECT_TRUE(host->log.empty()) << host->log.front().text;
        EXPECT_TRUE(removal.removed.empty());
        EXPECT_FALSE(dialog->ruleInputs().uploadRunning);
        EXPECT_FALSE(registry && registry->scanningSuspended());
        EXPECT_TRUE(host->enabled(kOpenButton));
        EXPECT_TRUE(host->enabled(kTusbCheckBox));
        EXPECT_EQ(controller("TV000123")->tusbMemory(), tusbBefore);
        EXPECT_EQ(controller("TV000123")->stm32Flash(), stm32Before);

        for (int box : {kStm32CheckBox, kTusbCheckBox}) {
            click(box, true);
            EXPECT_TRUE(host->enabled(kUpdateButton)) << box;
            click(box, false);
            EXPECT_FALSE(host->enabled(kUpdateButton)) << box;
        }
        TearDown();
        SetUp();
    }
}

TEST_F(UploadTest, AudioDeviceInstanceIdFromTheInterfacePath)
{
    const std::pair<const char*, const char*> cases[] = {
        {"\\\\?\\USB#VID_3F5D&PID_0300#TV000123#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global",
         "USB\\VID_3F5D&PID_0300\\TV000123"},
        {"\\\\?\\USB#VID_08BB&PID_2702#5&1A2B&0&1#{guid}", "USB\\VID_08BB&PID_2702\\5&1A2B&0&1"},
        {"USB#A#B", "USB\\A"},          // no backslash: the whole path, cut at the last '#'
        {"\\\\?\\noHash", "noHash"},
        {"ab", "ab"},
        {"", ""},
    };
    for (const auto& [path, id] : cases)
        EXPECT_EQ(audioDeviceInstanceId(path), id) << path;
    EXPECT_EQ(audioDeviceInstanceId(nullptr), "");

    // What the dialog makes of the removal's results.
    const struct {
        bool admin;
        bool present;
        const char* line;
    } results[] = {
        {true, true, "Audio device is now ready for reinstallation."},
        {true, false, "Audio device is now ready for reinstallation."}, // NotFound counts as success
        {false, true, "Failed to uninstall the audio device.\r\nThe device should be reinstalled manually."},
    };
    for (const auto& r : results) {
        ASSERT_TRUE(ready());
        removal.admin = r.admin;
        if (r.present)
            removal.presentIds = {"USB\\VID_3F5D&PID_0300\\TV000123"};
        tusbOnly();
        // A 1.04 file over firmware 1.03: the upload reinstalls. (A controller
        // whose firmware is unknown gets the recovery upload, which always
        // reinstalls; its own test covers it.)
        dialog->onCommand(kUpdateButton);
        EXPECT_TRUE(waitForLog("Disconnect TARV to apply changes."));
        EXPECT_TRUE(logHas(r.line)) << r.line;
        EXPECT_EQ(host->logTexts().back(), "Disconnect TARV to apply changes.");
        TearDown();
        SetUp();
    }
}

TEST_F(UploadTest, OnlyStm32CountsItsUnitsFromZero)
{
    ASSERT_TRUE(ready());
    host->setChecked(kTusbCheckBox, false);
    dialog->onCommand(kUpdateButton);
    EXPECT_EQ(dialog->progressModel()->unitCount(), 0x10000u - 0x1000u);
    ASSERT_TRUE(waitForLog("Upload completed successfully.", 60000));
    ProgressModel& model = *dialog->progressModel();
    for (uint64_t unit : {uint64_t(0), uint64_t(0x7FFF), uint64_t(0xEFFF)})
        EXPECT_EQ(model.unitState(unit), UnitState::Verified) << unit;
    EXPECT_FALSE(host->invalidations().empty());
    EXPECT_EQ(controller("TV000123")->stm32Flash()[0x1000], [&] {
        std::vector<uint8_t> image(1);
        Result<FirmwareImagePtr> loaded = loadFirmwareFile(filePath_, false);
        EXPECT_TRUE(loaded) << loaded.error().text();
        if (loaded)
            readStm32Image(loaded->get(), image.data(), 0, 1);
        return image[0];
    }());
}

// A whole upload of both chips: the end, the controls, WM_CLOSE and Escape
// refused while it runs.
TEST_F(UploadTest, SuccessfulUploadKeepsOpenAndUpdateDisabledUntilTheControllerGoes)
{
    ASSERT_TRUE(ready("0300:TV000123,fw=1.04,latency=1"));
    dialog->onCommand(kUpdateButton);
    // Running: every control of the Update step disabled but by the rule.
    EXPECT_FALSE(host->enabled(kOpenButton));
    EXPECT_FALSE(host->enabled(kUpdateButton));
    EXPECT_FALSE(host->enabled(kTusbCheckBox));
    dialog->onClose();
    dialog->onCommand(kIdCancel);
    EXPECT_FALSE(host->destroyed);
    EXPECT_EQ(host->endDialogResult, -1);
    // Open is refused too: the progress model keeps its size.
    const uint64_t units = dialog->progressModel()->unitCount();
    EXPECT_EQ(units, 8192u + 0xF000u);
    host->fileChoices.push_back(filePath_);
    dialog->onCommand(kOpenButton);
    EXPECT_EQ(host->fileRequests.size(), 1u);
    EXPECT_EQ(dialog->progressModel()->unitCount(), units);

    ASSERT_TRUE(waitForLog("Disconnect TARV to apply changes.", 120000));
    EXPECT_TRUE(logHas("Upload completed successfully."));
    EXPECT_FALSE(logHas("Preparing audio device for reinstallation.")); // 1.04 onto 1.04
    EXPECT_FALSE(host->enabled(kOpenButton));
    EXPECT_FALSE(host->enabled(kUpdateButton));
    for (int id : {kTusbCheckBox, kStm32CheckBox, kSerialLabel, kSerialEdit, kSensitivityLabel, kSensitivityEdit})
        EXPECT_TRUE(host->enabled(id)) << id;
    ProgressModel& model = *dialog->progressModel();
    EXPECT_EQ(model.columnPens(0, 499), std::vector<uint8_t>(500, kPenGreen));

    dialog->onNoController();
    EXPECT_TRUE(host->enabled(kOpenButton));
    dialog->onCommand(kIdCancel);
    EXPECT_EQ(host->endDialogResult, 1);
    dialog->onClose();
    EXPECT_TRUE(host->destroyed);
}

TEST_F(UploadTest, FailedUploadLogsItsTextAndTheHintsAndAllowsARetry)
{
    ASSERT_TRUE(ready("0300:TV000123,fw=1.04,refuse-mode"));
    dialog->onCommand(kUpdateButton);
    ASSERT_TRUE(waitForLog("If that doesn't work, reconnect TARV and try again."));
    EXPECT_THAT(host->logTexts(), ElementsAre("Failed to set firmware upload mode.",
                                              "Retry operation first without reconnecting TARV.",
                                              "If that doesn't work, reconnect TARV and try again."));
    EXPECT_EQ(host->log[0].level, LogLevel::Error);
    EXPECT_EQ(host->log[1].level, LogLevel::Success);
    for (int id : kAllControls)
        EXPECT_TRUE(host->enabled(id)) << id;

    // A failure text is text: conversions in it are not formats.
    std::thread worker([&] { dialog->uploadFailed("100% %s %n %x"); });
    ASSERT_TRUE(waitForLog("100% %s %n %x"));
    worker.join();
}

// Update pressed with the mouse takes the keyboard focus, and the upload
// disables it: the focus must never stay on a control that cannot take a key
// (Tab and Escape would do nothing), and when the upload ends it goes to
// what the user presses next: Update to retry after a failure; after a
// success Open, once it is enabled again (the controller disconnected), and
// the log until then. In both layouts.
TEST_F(UploadTest, FocusGoesWhereTheUserPressesNextWhenAnUploadEnds)
{
    const struct {
        const char* name;
        bool expert;
        const char* faults;
        const char* end;
        int focusAtEnd;
    } cases[] = {
        {"expert, success", true, "", "Disconnect TARV to apply changes.", kLogView},
        {"normal, success", false, "", "Disconnect TARV to apply changes.", kLogView},
        {"expert, failure", true, ",refuse-mode", "If that doesn't work, reconnect TARV and try again.", kUpdateButton},
        {"normal, failure", false, ",refuse-mode", "If that doesn't work, reconnect TARV and try again.", kUpdateButton},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFirmware("default.fw");
        ASSERT_TRUE(start(std::string("0300:TV000123,fw=1.03,latency=1") + c.faults, c.expert));
        ASSERT_TRUE(connect(recordFor("TV000123")));
        openFile(writeFirmware("f.bin"));
        if (c.expert)
            click(kStm32CheckBox, false);
        ASSERT_TRUE(host->enabled(kUpdateButton));

        host->focused = kUpdateButton; // the mouse's press
        dialog->onCommand(kUpdateButton);
        EXPECT_TRUE(host->canTakeFocus(host->focused)) << "focus on " << host->focused << " while the upload runs";
        ASSERT_TRUE(waitForLog(c.end, 120000));
        EXPECT_EQ(host->focused, c.focusAtEnd);
        EXPECT_TRUE(host->canTakeFocus(host->focused)) << host->focused;

        dialog->onNoController();
        EXPECT_EQ(host->focused, kOpenButton);
        EXPECT_TRUE(host->canTakeFocus(host->focused));
        TearDown();
        SetUp();
    }
}

} // namespace
} // namespace tarv::testing
