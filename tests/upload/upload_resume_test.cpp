// An upload stopped part-way and then run again exactly as before: the
// controller reports the new version while its chips are half written, and
// the same command must finish it (a repair) instead of refusing it as a
// reinstall; a controller that holds a whole firmware is still refused, and
// left as it was found (no upload mode, nothing written). The campaign stops
// uploads and restores at random moments and resumes them until they end;
// the memories must then hold the file. A retried upload --backup keeps the
// good backup; a backup restored onto another controller keeps that
// controller's identity; controllers that share a serial number get nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "cli/cli_backup_writer.h"
#include "devices/controller_identification.h"
#include "firmware/backup_file.h"
#include "firmware/controller_contents.h"
#include "firmware/image_settings.h"
#include "sim/sim_backends.h"
#include "upload/flow_recorder.h"
#include "upload/upload_test_support.h"
#include "result_value.h"

namespace tarv::test {
namespace {

using cli::UploadChoice;
using cli::UploadFlowResult;

constexpr const char* kSerial = "TV000123";

// One controller that keeps its memories from run to run.
struct Bench {
    std::unique_ptr<sim::SimBackends> sim;
    std::shared_ptr<sim::VirtualController> controller;

    std::string serial = kSerial;

    explicit Bench(const std::string& scenario = std::string("0300:") + kSerial + ",fw=1.03,wheel=40",
                   const std::string& serialOfController = kSerial)
        : serial(serialOfController)
    {
        std::string error;
        sim = valueOrError(sim::SimBackends::create(withEraseModel(scenario)), error);
        EXPECT_TRUE(sim) << error;
        if (sim)
            controller = sim->simulation().controller(serial);
    }

    // Unplugged and plugged again: out of upload mode, and it tells what it
    // boots from now.
    void reconnect()
    {
        sim->simulation().unplug(serial);
        sim->simulation().plug(serial);
    }

    struct Run {
        UploadFlowResult result;
        std::vector<LogLine> lines;
        size_t progressCalls = 0;
    };
    // backupPath: upload --backup (with replaceBackup, --overwrite-backup).
    Run run(FirmwareImage& image, UploadChoice choice, std::optional<size_t> stopAt = std::nullopt,
            const std::string& backupPath = "", bool replaceBackup = false)
    {
        choice.upload = true;
        FlowRecorder events;
        events.cancelAtProgress = stopAt;
        std::optional<cli::BackupWriter> backup;
        if (!backupPath.empty())
            choice.backup = choice.backupFile =
                &backup.emplace(backupPath, events, cli::InputFiles(), cli::BackupWriter::Options{replaceBackup, true});
        Run run;
        run.result = cli::runUploadFlow(sim->backends(), &image, choice, events, events.cancel);
        run.lines = events.lines;
        run.progressCalls = events.progressCalls;
        return run;
    }

    // The memories as a backup (and the look before an upload) reads them.
    ControllerContents contents(const FirmwareImage* image = nullptr) const
    {
        const std::vector<uint8_t> tusb = controller->tusbMemory();
        const int32_t length = tusbLengthFromSectionHeader(tusb.data());
        const std::vector<uint8_t> flash = controller->stm32Flash();
        return judgeControllerContents(std::span(tusb.data(), size_t(length > 0 ? length : 0)),
                                       std::span(flash.data() + kBackupStm32Address, kBackupStm32Size), image);
    }

    bool wroteAnything() const
    {
        for (const Request& request : requestsIn(controller->transcript()))
            if (request.command == 0x64 || request.command == 0x66 || request.command == 0x6E ||
                request.command == 0x70)
                return true;
        return false;
    }
};

bool logged(const std::vector<LogLine>& lines, const std::string& text)
{
    for (const LogLine& line : lines)
        if (line.text.find(text) != std::string::npos)
            return true;
    return false;
}

// The firmware the virtual controller starts with, as its backup file.
FirmwareImagePtr backupOf(const sim::VirtualController& controller)
{
    const std::vector<uint8_t> tusb = controller.tusbMemory();
    const std::vector<uint8_t> flash = controller.stm32Flash();
    const Result<BackupFile> backup =
        buildBackupFile(std::span(tusb.data(), size_t(tusbLengthFromSectionHeader(tusb.data()))),
                        std::span(flash.data() + kBackupStm32Address, kBackupStm32Size));
    if (!backup) {
        ADD_FAILURE() << backup.error().text();
        return nullptr;
    }
    Result<FirmwareImagePtr> image = parseFirmwareImage(backup->bytes);
    if (!image) {
        ADD_FAILURE() << image.error().text();
        return nullptr;
    }
    return std::move(image).value();
}

// The image as an upload to this controller writes it.
FirmwareImagePtr asWritten(const FirmwareImage& image, const char* serial, const char* wheel)
{
    FirmwareImagePtr copy = parseFirmwareImage(std::span(image.data, image.dataSize)).value();
    EXPECT_TRUE(applyImageSettings(*copy, std::string_view(serial), std::string_view(wheel)));
    return copy;
}

// A controller that holds a whole firmware of the same or a newer version is
// refused, and one that holds the file exactly as the upload would write it
// needs nothing (an upload stopped after its last write and run again): both
// are left as they were found, out of upload mode, nothing written.
TEST(UploadResume, AWholeControllerOfTheSameOrANewerVersionIsRefusedAndLeftAsFound)
{
    enum Upload { TheSameFile, AnotherBuild, AnOlderFile };
    struct Case {
        const char* name;
        Upload upload;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {"another build of the same version", AnotherBuild, cli::kExitRefused,
         "The controller already runs firmware 1.05: nothing was written."},
        {"an older file", AnOlderFile, cli::kExitRefused,
         "The file holds firmware 1.03, older than the controller's 1.05"},
        {"the same file", TheSameFile, cli::kExitSuccess, cli::kAlreadyHoldsText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        ASSERT_TRUE(bench.controller);
        FirmwareImagePtr older = backupOf(*bench.controller);
        FirmwareImagePtr image = makeNewImage();
        FirmwareBuildParameters parameters;
        parameters.major = 1;
        parameters.minor = 5;
        parameters.seed = 99;
        FirmwareImagePtr another = makeImage(parameters);
        ASSERT_EQ(bench.run(*image, {}).result.exitCode, cli::kExitSuccess);
        bench.reconnect();
        ASSERT_TRUE(bench.contents(image.get()).whole);
        const std::vector<uint8_t> tusb = bench.controller->tusbMemory();
        const std::vector<uint8_t> flash = bench.controller->stm32Flash();
        bench.controller->clearTranscript();

        FirmwareImage& file = c.upload == TheSameFile ? *image : c.upload == AnotherBuild ? *another : *older;
        const Bench::Run again = bench.run(file, {});
        EXPECT_EQ(again.result.exitCode, c.exitCode);
        EXPECT_EQ(again.result.message.rfind(c.message, 0), 0u) << again.result.message;
        EXPECT_FALSE(again.result.uploadStarted);
        EXPECT_FALSE(bench.controller->inUploadMode()) << "left in upload mode";
        EXPECT_FALSE(bench.wroteAnything());
        EXPECT_EQ(bench.controller->tusbMemory(), tusb);
        EXPECT_EQ(bench.controller->stm32Flash(), flash);
    }
}

TEST(UploadResume, AControllerThatHoldsNoWholeFirmwareIsRepairedByTheSameCommand)
{
    struct Case {
        const char* name;
        // Leaves the controller, which holds the new image, as a stopped upload would.
        std::function<void(Bench&, FirmwareImage& image)> spoil;
        std::string reason;
    };
    const Case cases[] = {
        {"STM32 checksum invalidated",
         [](Bench& bench, FirmwareImage&) { bench.controller->writeStm32Flash(0xFFFC, {0, 0, 0, 0}); },
         "its STM32 checksum does not match its STM32 memory"},
        {"an STM32 page erased after the checksum was written",
         [](Bench& bench, FirmwareImage&) {
             bench.controller->writeStm32Flash(0x2400, std::vector<uint8_t>(1024, 0xFF));
         },
         "its STM32 checksum does not match its STM32 memory"},
        {"TUSB3200 half written",
         [](Bench& bench, FirmwareImage&) {
             Bench old;
             const std::vector<uint8_t> before = old.controller->tusbMemory();
             bench.controller->writeTusbMemory(0x100, std::vector<uint8_t>(before.begin() + 0x100,
                                                                           before.begin() + 0x800));
         },
         kTusbSectionBrokenText},
        {"stopped between the chips",
         [](Bench& bench, FirmwareImage& image) {
             // The new TUSB3200 beside the old STM32, which is whole.
             Bench old;
             bench.controller->writeStm32Flash(0, old.controller->stm32Flash());
             bench.controller->writeTusbMemory(0, tusbImageBytes(image));
         },
         "its TUSB3200 holds the file's firmware, its STM32 does not"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        ASSERT_TRUE(bench.controller);
        FirmwareImagePtr image = makeNewImage();
        ASSERT_EQ(bench.run(*image, {}).result.exitCode, cli::kExitSuccess);
        c.spoil(bench, *image);
        bench.reconnect();
        ASSERT_FALSE(bench.contents(image.get()).whole);

        const Bench::Run again = bench.run(*image, {});
        EXPECT_EQ(again.result.exitCode, cli::kExitSuccess) << again.result.message;
        EXPECT_EQ(again.result.repair, c.reason);
        EXPECT_TRUE(logged(again.lines, cli::repairText(c.reason)));
        expectControllerHolds(*bench.controller, *image, true, true);
        bench.reconnect();
        EXPECT_TRUE(bench.contents(image.get()).whole);
    }
}

// TARV_RESUME_ROUNDS=N runs more rounds (each an upload and a restore).
int rounds()
{
    if (const char* text = std::getenv("TARV_RESUME_ROUNDS"))
        return std::max(1, std::atoi(text));
    return 6;
}

// Runs the same command until it ends other than by the stop, stopping it at
// a random progress call in most runs; every run must end with success or
// the stop, never with a refusal or a failure.
void stopAndResume(Bench& bench, FirmwareImage& image, const UploadChoice& choice, std::mt19937& random,
                   int& repairs, size_t wholeRun)
{
    std::uniform_int_distribution<size_t> stopAt(1, wholeRun);
    for (int attempt = 0;; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const bool stop = attempt < 6 && random() % 4 != 0;
        const Bench::Run run = bench.run(image, choice, stop ? std::optional(stopAt(random)) : std::nullopt);
        bench.reconnect();
        repairs += !run.result.repair.empty();
        if (run.result.exitCode == cli::kExitSuccess)
            return;
        ASSERT_EQ(run.result.exitCode, cli::kExitInterrupted) << run.result.message;
        ASSERT_TRUE(stop);
    }
}

TEST(UploadResume, UploadsAndRestoresStoppedAtRandomMomentsEndHoldingTheFile)
{
    std::mt19937 random(2323);
    int repairs = 0;   // runs that found the controller half written and finished it
    // Stops fall anywhere in a run: as many progress calls as a whole upload makes.
    size_t wholeRun = 0;
    {
        Bench bench;
        ASSERT_TRUE(bench.controller);
        FirmwareImagePtr image = makeNewImage();
        wholeRun = bench.run(*image, {}).progressCalls;
        ASSERT_GT(wholeRun, 100u);
    }
    for (int round = 0; round < rounds(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Bench bench;
        ASSERT_TRUE(bench.controller);
        FirmwareImagePtr restore = backupOf(*bench.controller);
        FirmwareImagePtr image = makeNewImage();
        {
            SCOPED_TRACE("upload");
            stopAndResume(bench, *image, {}, random, repairs, wholeRun);
            expectControllerHolds(*bench.controller, *asWritten(*image, kSerial, "40"), true, true);
        }
        {
            SCOPED_TRACE("restore");
            stopAndResume(bench, *restore, {.allowOlder = true}, random, repairs, wholeRun);
            expectControllerHolds(*bench.controller, *asWritten(*restore, kSerial, "40"), true, true);
            EXPECT_TRUE(bench.contents().whole);
        }
    }
    // The campaign reaches the case it is about (a few rounds may not).
    if (rounds() >= 6) {
        EXPECT_GT(repairs, 0);
    }
    std::printf("%d runs repaired a half-written controller (%zu progress calls a run)\n", repairs, wholeRun);
}

std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string scratchPath(const std::string& name)
{
    // One folder per erase model: CTest runs both at once.
    const std::string directory = ::testing::TempDir() + "tarv_upload_resume_" + eraseModel() + "/";
    std::filesystem::create_directories(directory);
    std::filesystem::remove(directory + name);
    return directory + name;
}

// upload --backup saved.bin stopped after the backup, then run again: the
// backup of the old firmware is kept, never replaced by the half-written
// controller, and the upload finishes. A file that holds something else is
// refused before upload mode unless --overwrite-backup says to replace it.
TEST(UploadResume, ARetriedUploadWithBackupKeepsTheBackup)
{
    Bench bench;
    ASSERT_TRUE(bench.controller);
    const std::string saved = scratchPath("saved.bin");
    FirmwareImagePtr old = backupOf(*bench.controller);
    FirmwareImagePtr image = makeNewImage();

    // Stopped well into the STM32 (the TUSB3200 and the checksum word are written).
    const Bench::Run first = bench.run(*image, {}, 2500, saved);
    ASSERT_EQ(first.result.exitCode, cli::kExitInterrupted) << first.result.message;
    const std::vector<uint8_t> backup = fileBytes(saved);
    ASSERT_EQ(backup, std::vector<uint8_t>(old->data, old->data + old->dataSize)) << "the backup holds the old firmware";
    bench.reconnect();
    ASSERT_FALSE(bench.contents().whole);

    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "--overwrite-backup" : "the same command");
        const Bench::Run again = bench.run(*image, {}, 600, saved, replace);
        EXPECT_EQ(again.result.exitCode, cli::kExitInterrupted) << again.result.message;
        EXPECT_TRUE(logged(again.lines, "no backup taken, " + saved + " is kept as it was."));
        EXPECT_EQ(fileBytes(saved), backup);
        bench.reconnect();
    }
    const Bench::Run last = bench.run(*image, {}, std::nullopt, saved);
    EXPECT_EQ(last.result.exitCode, cli::kExitSuccess) << last.result.message;
    EXPECT_EQ(fileBytes(saved), backup);
    expectControllerHolds(*bench.controller, *image, true, true);
    bench.reconnect();

    // Now whole, with another firmware than the file holds: refused, nothing
    // written, unless asked to replace it.
    FirmwareBuildParameters parameters;
    parameters.major = 1;
    parameters.minor = 6;
    parameters.seed = 78;
    parameters.stm32Address = 0x2000;
    parameters.stm32Length = 0x6000;
    FirmwareImagePtr newer = makeImage(parameters);
    ASSERT_TRUE(newer);
    bench.controller->clearTranscript();
    const Bench::Run refused = bench.run(*newer, {}, std::nullopt, saved);
    EXPECT_EQ(refused.result.exitCode, cli::kExitRefused);
    EXPECT_NE(refused.result.message.find("--overwrite-backup"), std::string::npos) << refused.result.message;
    EXPECT_FALSE(bench.wroteAnything());
    EXPECT_FALSE(bench.controller->inUploadMode());
    EXPECT_EQ(fileBytes(saved), backup);

    const Bench::Run replaced = bench.run(*newer, {}, std::nullopt, saved, true);
    EXPECT_EQ(replaced.result.exitCode, cli::kExitSuccess) << replaced.result.message;
    EXPECT_EQ(fileBytes(saved).size(), backup.size());
    EXPECT_NE(fileBytes(saved), backup) << "replaced by the backup of the 1.05 controller";
    expectControllerHolds(*bench.controller, *newer, true, true);
}

// Controller A's backup restored onto controller B: B keeps its serial
// number and wheel sensitivity unless the backup's are asked for.
TEST(UploadResume, ARestoredBackupKeepsTheTargetsIdentityUnlessAsked)
{
    Bench a;
    ASSERT_TRUE(a.controller);
    for (bool restoreIdentity : {false, true}) {
        SCOPED_TRACE(restoreIdentity ? "--restore-identity" : "default");
        FirmwareImagePtr backupOfA = backupOf(*a.controller);   // a run patches the image it uploads
        Bench b("0300:TVBBBB02,fw=1.05,wheel=90", "TVBBBB02");
        ASSERT_TRUE(b.controller);
        const Bench::Run run = b.run(*backupOfA, {.restoreIdentity = restoreIdentity, .allowOlder = true});
        ASSERT_EQ(run.result.exitCode, cli::kExitSuccess) << run.result.message;
        b.reconnect();
        EXPECT_EQ(b.controller->serialNumber(), restoreIdentity ? kSerial : "TVBBBB02");
        EXPECT_EQ(b.controller->tusbMemory()[sim::kConfigurationBlockAddress + 1], restoreIdentity ? 40 : 90);
        EXPECT_EQ(run.result.serialWritten, restoreIdentity ? kSerial : "TVBBBB02");
    }
}

// Two present controllers with one serial number: the upload names both
// devices, exits 3 and writes to neither.
TEST(UploadResume, ControllersSharingASerialNumberGetNothing)
{
    Bench bench("0300:TVAAAA01,fw=1.03;0300:TVBBBB02,fw=1.03", "TVAAAA01");
    ASSERT_TRUE(bench.controller);
    auto other = bench.sim->simulation().controller("TVBBBB02");
    // As a restore with the other's identity leaves it.
    std::vector<uint8_t> descriptor = bench.controller->tusbMemory();
    other->writeTusbMemory(sim::kSerialDescriptorAddress,
                           std::vector<uint8_t>(descriptor.begin() + sim::kSerialDescriptorAddress,
                                                descriptor.begin() + sim::kSerialDescriptorAddress + 18));
    bench.sim->simulation().unplug("TVBBBB02");
    bench.sim->simulation().plug("TVBBBB02");
    ASSERT_EQ(other->serialNumber(), "TVAAAA01");

    FirmwareImagePtr image = makeNewImage();
    for (const std::optional<std::string>& device : {std::optional<std::string>(), std::optional<std::string>("TVAAAA01")}) {
        SCOPED_TRACE(device ? "--device TVAAAA01" : "no --device");
        bench.controller->clearTranscript();
        other->clearTranscript();
        const Bench::Run run = bench.run(*image, {.device = device});
        EXPECT_EQ(run.result.exitCode, cli::kExitNoController);
        EXPECT_EQ(run.result.message.rfind("More than one connected TARV controller has the serial number TVAAAA01", 0),
                  0u)
            << run.result.message;
        EXPECT_NE(run.result.message.find("\n  TVAAAA01  " + bench.controller->devicePath()), std::string::npos)
            << run.result.message;
        EXPECT_NE(run.result.message.find("\n  TVAAAA01  " + other->devicePath()), std::string::npos)
            << run.result.message;
        EXPECT_TRUE(bench.controller->transcript().empty());
        EXPECT_TRUE(other->transcript().empty());
    }
}

} // namespace
} // namespace tarv::test
