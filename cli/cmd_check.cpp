// tarvfw check: loads a firmware file with the loader's checks, prints what
// it carries, and optionally applies a serial number and wheel sensitivity
// and writes the patched file elsewhere.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/cli_args.h"
#include "cli/command.h"
#include "cli/file_output.h"
#include "firmware/firmware_image.h"
#include "firmware/image_settings.h"

namespace tarv::cli {
namespace {

constexpr OptionSpec kOptions[] = {
    {"serial", true, nullptr},
    {"wheel", true, nullptr},
    {"output", true, "o"},
};

const char kUsage[] =
    "Usage: tarvfw check FILE [--serial TEXT] [--wheel N] [-o OUT]\n"
    "Checks a firmware file and prints its version, build stamp and sections.\n"
    "  --serial TEXT   write this serial number into the image (4 to 10 characters kept)\n"
    "  --wheel N       write this wheel touch sensitivity (0 to 255; firmware 1.2 and later)\n"
    "  -o, --output OUT  write the whole (patched) file to OUT; FILE is never changed\n";

bool isSameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    const bool same = std::filesystem::equivalent(a, b, error);
    return !error && same;
}

int checkMain(std::span<char* const> args)
{
    std::string error;
    const std::optional<ParsedArgs> parsed = parseArgs(args, kOptions, error);
    if (!parsed) {
        std::fprintf(stderr, "tarvfw check: %s\n%s", error.c_str(), kUsage);
        return kExitUsage;
    }
    if (parsed->has("help")) {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    if (parsed->positional().size() != 1) {
        std::fprintf(stderr, "tarvfw check: expected one FILE\n%s", kUsage);
        return kExitUsage;
    }
    const std::string& path = parsed->positional()[0];
    const std::optional<std::string> output = parsed->value("output");
    if (output && isSameFile(path, *output)) {
        std::fprintf(stderr, "tarvfw check: OUT must not be FILE itself; the input is never modified\n");
        return kExitUsage;
    }

    char errorText[kFirmwareErrorTextSize] = "";
    FirmwareImagePtr image(loadFirmwareImage(path.c_str(), errorText, sizeof errorText, false));
    if (!image) {
        std::fprintf(stderr, "Failed to load firmware file: %s\n", errorText);
        return kExitFailed;
    }
    std::printf("Version: %X.%02X\n", image->versionMajor, image->versionMinor);
    std::printf("Build date: %s\n", image->buildDate);
    std::printf("Build time: %s\n", image->buildTime);
    std::printf("TUSB3200 section: %d bytes\n", int(image->tusbLength));
    std::printf("STM32 section: %d bytes at 0x%04X\n", int(image->stm32Length), unsigned(image->stm32Address));
    std::printf("STM32 checksum: 0x%08X\n", unsigned(image->stm32Checksum));
    std::fflush(stdout);

    const std::optional<std::string> serial = parsed->value("serial");
    const std::optional<std::string> wheel = parsed->value("wheel");
    if (serial || wheel) {
        if (wheel && !imageHasConfigurationBlock(*image))
            std::fprintf(stderr, "tarvfw check: firmware before 1.2 has no wheel sensitivity; --wheel ignored\n");
        const ImageSettingsResult result = applyImageSettings(
            *image, serial ? std::optional<std::string_view>(*serial) : std::nullopt,
            wheel ? std::optional<std::string_view>(*wheel) : std::nullopt);
        if (result != ImageSettingsResult::Applied) {
            std::fprintf(stderr, "%s\n", imageSettingsErrorText(result));
            return kExitFailed;
        }
    }
    if (output) {
        if (!writeWholeFile(*output, image->data, image->dataSize, error)) {
            std::fprintf(stderr, "tarvfw check: %s\n", error.c_str());
            return kExitFailed;
        }
    }
    return kExitSuccess;
}

const Command kCheck{"check", "check FILE [--serial TEXT] [--wheel N] [-o OUT]",
                     "check a firmware file; optionally patch serial and wheel into a copy", checkMain};
const CommandRegistration kRegistration(kCheck);

} // namespace
} // namespace tarv::cli
