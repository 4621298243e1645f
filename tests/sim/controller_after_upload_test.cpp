// The virtual controller describes itself from the memories it booted with:
// after the upload operation has written a new image, the version and
// configuration queries and the identification of a scan report the old
// identity until the controller is reconnected, and then the new version,
// build date and time, configuration and serial number. The operations run
// over this target's link (in the Windows build the win32 HID port over the
// pipe bridge).
#include <gtest/gtest.h>

#include <cstdio>

#include "devices/find_single_controller.h"
#include "operations/controller_readout.h"
#include "sim/sim_backends.h"
#include "sim_link.h"
#include "upload/upload_test_support.h"
#include "result_value.h"

namespace tarv::test {
namespace {

std::string versionText(const FirmwareVersionInfo& info)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X.%02X", unsigned(info.major), unsigned(info.minor));
    return text;
}

TEST(ControllerAfterUpload, ReportsTheNewImagesVersionDateTimeSerialAndConfiguration)
{
    struct Case {
        const char* name;
        std::string controller;    // scenario entry; every one starts as TV000123, 1.03, wheel 40
        UploadOptions options;
        FirmwareBuildParameters image;
        const char* version;       // as the dialog shows it
        bool configurationAsked;   // 1.02 or later
    } cases[] = {
        {"verified upload of both chips", "", {},
         {.major = 1, .minor = 5, .buildDate = "Mar 3 26", .buildTime = "17:45:30", .serial = "NEW00042", .wheel = 200,
          .seed = 77},
         "1.05", true},
        {"without verification", "", {.skipVerification = true},
         {.major = 2, .minor = 0x1F, .buildDate = "Apr 1 27", .buildTime = "06:00:01", .serial = "AB 12", .wheel = 0,
          .seed = 5},
         "2.1F", true},
        {"the TUSB3200 only, with status reports before every answer", ",status=2",
         {.stm32 = false},
         {.major = 1, .minor = 2, .buildDate = "May 9 26", .buildTime = "23:59:59", .serial = "TV999999",
          .wheel = 255, .seed = 9},
         "1.02", true},
        {"back to firmware without a configuration block", "", {},
         {.major = 1, .minor = 1, .buildDate = "Jun 6 24", .buildTime = "12:34:56", .serial = "OLD0001", .wheel = 9,
          .seed = 3},
         "1.01", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto sim = valueOrError(sim::SimBackends::create("0300:TV000123,fw=1.03,wheel=40" + c.controller), error);
        ASSERT_TRUE(sim) << error;
        const platform::Backends& backends = sim->backends();
        std::unique_ptr<platform::HidPort> port = sim::test::makeTargetPort(sim->simulation());
        const SingleController before = findSingleController(*backends.discovery, *backends.settings);
        ASSERT_EQ(before.result, ControllerLookup::Found);
        ASSERT_EQ(before.serialNumber, "TV000123");

        FirmwareImagePtr image = makeImage(c.image);
        ASSERT_TRUE(image);
        UploadRecorder recorder;
        {
            TarvFirmwareUpload upload(&recorder, *backends.sync, *port, false);
            upload.cancel();
            upload.devicePath = before.devicePath.c_str();
            upload.uploadTusb = c.options.tusb;
            upload.uploadStm32 = c.options.stm32;
            upload.image = image.get();
            upload.skipVerification = c.options.skipVerification;
            upload.start();
            ASSERT_TRUE(recorder.waitForEnd()) << "the upload did not end";
        }
        ASSERT_TRUE(recorder.completed()) << recorder.failure();

        // Reconnected, it boots what was uploaded.
        sim->simulation().unplug("TV000123");
        sim->simulation().plug("TV000123");
        const ControllerReadout readout = readControllerInfo(*backends.sync, *port, before.devicePath.c_str());
        ASSERT_TRUE(readout.versionReceived) << "version query failure " << int(readout.versionFailure);
        EXPECT_EQ(versionText(readout.version), c.version);
        EXPECT_EQ(text16(readout.version.buildDate), c.image.buildDate);
        EXPECT_EQ(text16(readout.version.buildTime), c.image.buildTime);
        EXPECT_EQ(readout.configurationAsked, c.configurationAsked);
        if (c.configurationAsked) {
            ASSERT_TRUE(readout.configurationReceived);
            EXPECT_EQ(readout.wheelSensitivity(), c.image.wheel);
        }

        // The next scan reads the new serial number from the HID interface.
        const SingleController after = findSingleController(*backends.discovery, *backends.settings);
        ASSERT_EQ(after.result, ControllerLookup::Found);
        EXPECT_EQ(after.serialNumber, c.image.serial);
        EXPECT_EQ(after.devicePath, before.devicePath);
    }
}

// Uploads 1.05 with serial NEW00042 onto TV000123 (1.03, wheel 40); true when it completed.
bool uploadNewImage(sim::SimBackends& sim, platform::HidPort& port, const std::string& devicePath)
{
    FirmwareImagePtr image = makeImage({.major = 1, .minor = 5, .buildDate = "Mar 3 26", .buildTime = "17:45:30",
                                        .serial = "NEW00042", .wheel = 200, .seed = 77});
    UploadRecorder recorder;
    TarvFirmwareUpload upload(&recorder, *sim.backends().sync, port, false);
    upload.cancel();
    upload.devicePath = devicePath.c_str();
    upload.uploadTusb = true;
    upload.uploadStm32 = true;
    upload.image = image.get();
    upload.skipVerification = false;
    upload.start();
    return recorder.waitForEnd() && recorder.completed();
}

// Until it is reconnected the controller runs what it booted: a host that
// took its answers right after an upload as the new firmware's (to confirm
// the upload, or to decide about the audio device) would be misled on the
// hardware, and is here.
TEST(ControllerAfterUpload, KeepsTheIdentityItBootedWithUntilReconnected)
{
    std::string error;
    auto sim = valueOrError(sim::SimBackends::create("0300:TV000123,fw=1.03,wheel=40"), error);
    ASSERT_TRUE(sim) << error;
    const platform::Backends& backends = sim->backends();
    std::unique_ptr<platform::HidPort> port = sim::test::makeTargetPort(sim->simulation());
    const SingleController before = findSingleController(*backends.discovery, *backends.settings);
    ASSERT_EQ(before.result, ControllerLookup::Found);
    ASSERT_TRUE(uploadNewImage(*sim, *port, before.devicePath));
    auto controller = sim->simulation().controller("TV000123");
    EXPECT_EQ(controller->tusbMemory()[sim::kVersionBlockAddress + 1], 0x05) << "the memory holds the upload";

    // A deliberately naive host: it confirms the upload by the version the
    // controller reports at once. The strict controller does not confirm it.
    const auto naiveHostConfirms = [&] {
        const ControllerReadout readout = readControllerInfo(*backends.sync, *port, before.devicePath.c_str());
        return readout.versionReceived && versionText(readout.version) == "1.05";
    };
    EXPECT_FALSE(naiveHostConfirms());
    const ControllerReadout stale = readControllerInfo(*backends.sync, *port, before.devicePath.c_str());
    ASSERT_TRUE(stale.versionReceived);
    EXPECT_EQ(versionText(stale.version), "1.03");
    ASSERT_TRUE(stale.configurationReceived);
    EXPECT_EQ(stale.wheelSensitivity(), 40);
    const SingleController scanned = findSingleController(*backends.discovery, *backends.settings);
    EXPECT_EQ(scanned.serialNumber, "TV000123");

    sim->simulation().unplug("TV000123");
    sim->simulation().plug("TV000123");
    EXPECT_TRUE(naiveHostConfirms());
    EXPECT_EQ(findSingleController(*backends.discovery, *backends.settings).serialNumber, "NEW00042");
}

// replug-after-upload=MS: once the upload has closed its handle, the
// controller leaves for MS and comes back running the new image.
TEST(ControllerAfterUpload, ReplugsByItselfAfterAnUploadWhenAsked)
{
    std::string error;
    auto sim = valueOrError(sim::SimBackends::create("0300:TV000123,fw=1.03,wheel=40,replug-after-upload=300"), error);
    ASSERT_TRUE(sim) << error;
    const platform::Backends& backends = sim->backends();
    std::unique_ptr<platform::HidPort> port = sim::test::makeTargetPort(sim->simulation());
    const SingleController before = findSingleController(*backends.discovery, *backends.settings);
    ASSERT_EQ(before.result, ControllerLookup::Found);
    // Queries alone do not make it replug.
    ASSERT_TRUE(readControllerInfo(*backends.sync, *port, before.devicePath.c_str()).versionReceived);
    EXPECT_EQ(findSingleController(*backends.discovery, *backends.settings).result, ControllerLookup::Found);

    ASSERT_TRUE(uploadNewImage(*sim, *port, before.devicePath));
    auto controller = sim->simulation().controller("TV000123");
    // It comes back (after its time away) with the new serial number: it has
    // booted what was uploaded.
    SingleController after;
    for (int i = 0; i < 1000 && after.serialNumber != "NEW00042"; ++i) {
        backends.sync->sleep(10);
        after = findSingleController(*backends.discovery, *backends.settings);
    }
    ASSERT_EQ(after.result, ControllerLookup::Found);
    EXPECT_EQ(after.serialNumber, "NEW00042");
    const ControllerReadout readout = readControllerInfo(*backends.sync, *port, after.devicePath.c_str());
    ASSERT_TRUE(readout.versionReceived);
    EXPECT_EQ(versionText(readout.version), "1.05");
    EXPECT_FALSE(controller->inUploadMode());
}

} // namespace
} // namespace tarv::test
