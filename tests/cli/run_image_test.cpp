// The firmware file of a run that writes into a controller: the values the
// words give are checked on it before any controller is touched, and
// written only once the controller has been read (the flow writes them with
// the controller's own where none was given).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_run_output.h"
#include "devices/controller_identification.h"
#include "firmware/firmware_builder.h"
#include "firmware/image_settings.h"
#include "scratch_files.h"

namespace tarv::test {
namespace {

std::vector<uint8_t> bytesOf(const FirmwareImage& image) { return {image.data, image.data + image.dataSize}; }

TEST(RunImage, ValuesAreCheckedNotWrittenBeforeTheControllerIsRead)
{
    FirmwareBuildParameters parameters;
    parameters.minor = 5;
    parameters.serial = "TV000001";
    parameters.wheel = 128;
    const Result<std::vector<uint8_t>> file = buildFirmwareFile(parameters);
    ASSERT_TRUE(file) << file.error().text();
    const std::filesystem::path path = freshDirectory("run_image") / "firmware.bin";
    writeText(path, std::string(file->begin(), file->end()));

    struct Case {
        const char* name;
        std::optional<std::string> serial, wheel;
        int exitCode;   // 0: loaded
    };
    const Case cases[] = {
        {"both taken", "TV000999", "40", 0},
        {"serial refused", "TV1", std::nullopt, cli::kExitUsage},
        {"wheel refused", std::nullopt, "300", cli::kExitUsage},
        {"not identifiable", "tv000999", std::nullopt, cli::kExitUsage},
        {"not identifiable and wheel refused", "tv000999", "300", cli::kExitUsage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli::UploadChoice choice;
        choice.serial = c.serial;
        choice.wheel = c.wheel;
        int exitCode = 0;
        testing::internal::CaptureStdout();
        const FirmwareImagePtr image =
            cli::loadImageForRun("upload", path.string(), choice, cli::OutputMode{.json = true}, exitCode);
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(exitCode, c.exitCode);
        if (c.exitCode != 0) {
            EXPECT_FALSE(image);
            continue;
        }
        ASSERT_TRUE(image);
        // The file as it is: the flow writes the values, once.
        EXPECT_EQ(bytesOf(*image), *file);
        EXPECT_EQ(imageSerialNumber(*image), "TV000001");
        EXPECT_EQ(imageWheelSensitivity(*image), std::optional<uint8_t>(128));
    }
}

// What loadImageForRun makes of a file built from parameters, its JSON
// output captured.
struct Loaded {
    FirmwareImagePtr image;
    int exitCode = 0;
    std::string output;
};

Loaded loadBuiltFile(const char* folder, const FirmwareBuildParameters& parameters, const cli::UploadChoice& choice)
{
    Loaded loaded;
    const Result<std::vector<uint8_t>> file = buildFirmwareFile(parameters);
    EXPECT_TRUE(file) << file.error().text();
    if (!file)
        return loaded;
    const std::filesystem::path path = freshDirectory(folder) / "firmware.bin";
    writeText(path, std::string(file->begin(), file->end()));
    testing::internal::CaptureStdout();
    loaded.image = cli::loadImageForRun("upload", path.string(), choice, cli::OutputMode{.json = true},
                                        loaded.exitCode);
    loaded.output = testing::internal::GetCapturedStdout();
    return loaded;
}

// A serial number that would lose the controller is told before a wheel
// sensitivity that is refused too, as the dialog tells it.
TEST(RunImage, UnidentifiableSerialIsToldFirst)
{
    FirmwareBuildParameters parameters;
    parameters.minor = 5;
    cli::UploadChoice choice;
    choice.serial = "tv000999";
    choice.wheel = "300";
    const Loaded loaded = loadBuiltFile("run_image_first", parameters, choice);
    EXPECT_FALSE(loaded.image);
    EXPECT_EQ(loaded.exitCode, cli::kExitUsage);
    EXPECT_NE(loaded.output.find("The serial number must have at least 5 characters"), std::string::npos)
        << loaded.output;
}

// A file whose TUSB3200 section has no room for the wheel sensitivity is the
// file's fault, not the words': no other value mends it.
TEST(RunImage, NoRoomForTheWheelSensitivityIsNotAUsageError)
{
    FirmwareBuildParameters parameters;
    parameters.minor = 5;
    parameters.tusbLength = 7980;
    cli::UploadChoice choice;
    choice.wheel = "40";
    const Loaded loaded = loadBuiltFile("run_image_no_room", parameters, choice);
    EXPECT_FALSE(loaded.image);
    EXPECT_EQ(loaded.exitCode, cli::kExitFailed);
    EXPECT_NE(loaded.output.find(kNoRoomForConfigurationText), std::string::npos) << loaded.output;
}

} // namespace
} // namespace tarv::test
