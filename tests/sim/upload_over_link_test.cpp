// The upload's two uses of cancelling a transfer, over this target's link (in
// the Windows build the win32 HID port over the pipe bridge): a lost data
// answer whose read is cancelled while the device stays open, and a cancel
// of the whole upload. Afterwards the link carries on as before.
#include <gtest/gtest.h>

#include "sim_link.h"
#include "upload/upload_test_support.h"
#include "result_value.h"

namespace tarv::test {
namespace {

constexpr uint16_t kStm32Address = 0xE000;   // a small STM32 image: 8 pages
constexpr uint32_t kFastClock = 10;          // the 3000 ms deadline passes in 300 ms

struct LinkRig {
    ScaledSync sync{kFastClock};
    std::unique_ptr<sim::Simulation> simulation;
    std::unique_ptr<platform::HidPort> port;
    std::shared_ptr<sim::VirtualController> controller;
    std::string path;

    LinkRig()
    {
        std::string error;
        simulation = valueOrError(sim::Simulation::create(withEraseModel("0300:TV000123")), error);
        EXPECT_TRUE(simulation) << error;
        if (!simulation)
            return;
        port = sim::test::makeTargetPort(*simulation);
        controller = simulation->controllers().front();
        path = controller->devicePath();
    }

    void startStm32Upload(TarvFirmwareUpload& upload, const FirmwareImage& image)
    {
        upload.cancel();
        upload.devicePath = path.c_str();
        upload.uploadTusb = false;
        upload.uploadStm32 = true;
        upload.image = &image;
        upload.skipVerification = false;
        upload.start();
    }
};

TEST(UploadOverLink, ALostDataAnswerIsCancelledAndItsPageSentAgain)
{
    LinkRig rig;
    ASSERT_TRUE(rig.port);
    FirmwareImagePtr image = makeNewImage(kStm32Address);
    ASSERT_TRUE(image);
    storeInController(*rig.controller, *image, true);
    auto seen = std::make_shared<int>(0);
    rig.controller->setAnswerHook([seen](const sim::OutputReport& request, std::vector<sim::InputReport>& answers) {
        if (request[1] == 0x70 && ++*seen == 10)
            answers.clear();
    });
    rig.controller->clearTranscript();

    UploadRecorder recorder;
    {
        TarvFirmwareUpload upload(&recorder, rig.sync, *rig.port, true);
        rig.startStm32Upload(upload, *image);
        ASSERT_TRUE(recorder.waitForEnd()) << "the upload did not end";
    }
    ASSERT_TRUE(recorder.completed()) << recorder.failure();
    expectControllerHolds(*rig.controller, *image, false, true);

    // After the lost answer (the tenth block, in the first page): a fresh
    // address for the start of its page, then the page's blocks again.
    const auto requests = requestsIn(rig.controller->transcript());
    int writeNexts = 0;
    size_t lost = 0;
    for (size_t i = 0; i < requests.size() && !lost; ++i)
        if (requests[i].command == 0x70 && ++writeNexts == 10)
            lost = i;
    ASSERT_NE(lost, 0u);
    ASSERT_GT(requests.size(), lost + 11);
    EXPECT_EQ(requests[lost + 1].command, 0x6E);
    EXPECT_EQ(requests[lost + 1].address, uint32_t(kStm32Address));
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(requests[lost + 2 + i].command, 0x70);
        EXPECT_EQ(requests[lost + 2 + i].data, requests[lost - 9 + i].data) << "block " << i;
    }
}

TEST(UploadOverLink, ACancelMidUploadEndsItAndTheNextUploadCompletes)
{
    LinkRig rig;
    ASSERT_TRUE(rig.port);
    FirmwareImagePtr image = makeNewImage(kStm32Address);
    ASSERT_TRUE(image);
    storeInController(*rig.controller, *image, true);

    UploadRecorder recorder;
    {
        TarvFirmwareUpload upload(&recorder, rig.sync, *rig.port, true);
        rig.startStm32Upload(upload, *image);
        ASSERT_TRUE(recorder.waitForProgress(50));
        upload.cancel();
        ASSERT_TRUE(recorder.waitForEnds(1));
        EXPECT_EQ(recorder.ends().at(0), "Firmware upload was canceled.");

        rig.startStm32Upload(upload, *image);
        ASSERT_TRUE(recorder.waitForEnds(2)) << "the second upload did not end";
    }
    ASSERT_EQ(recorder.ends().size(), 2u);
    EXPECT_EQ(recorder.ends()[1], "");
    expectControllerHolds(*rig.controller, *image, false, true);
}

} // namespace
} // namespace tarv::test
