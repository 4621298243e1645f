// tarvfw verify: reads the selected chips of the connected controller and
// compares them with a firmware file as an upload would write it (serial
// number and wheel sensitivity applied as tarvfw upload applies them),
// writing nothing. Prints the differing address ranges of each chip.
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/cli_backends.h"
#include "cli/cli_prologue.h"
#include "cli/cli_run_output.h"
#include "cli/cli_upload_flow.h"
#include "cli/command.h"
#include "firmware/firmware_image.h"

namespace tarv::cli {
namespace {

constexpr OptionSpec kOptions[] = {
    kDeviceOption,
    {"tusb", nullptr, nullptr, "compare the TUSB3200 (naming neither chip compares both)"},
    {"stm32", nullptr, nullptr, "compare the STM32 (naming neither chip compares both)"},
    {"set-serial", " TEXT", nullptr, "the serial number the upload would write (default: as tarvfw upload)"},
    {"set-wheel", " N", nullptr, "the wheel touch sensitivity the upload would write (default: as tarvfw upload)"},
    kSimulateOption,
    kJsonOption,
    kQuietOption,
};

constexpr ChoiceOptions kChoiceOptions{flagOf(kOptions, "tusb"), flagOf(kOptions, "stm32"),
                                       valuedOf(kOptions, "set-serial"), valuedOf(kOptions, "set-wheel")};

constexpr JsonField kJson[] = {
    {"ok"}, {"exitCode"}, {"message"}, {"controller"}, {"firmware"}, {"wheelSensitivity"}, {"warnings", true},
    {"file"}, {"fileFirmware"}, {"chips"}, {"identical"}, {"differences"}, {"log", true},
};

int verifyMain(std::span<char* const> args);

const Command kVerify{"verify", "FILE", "compare the controller's chips with a firmware file, writing nothing",
                      "Compares the chips of the connected controller with a firmware file as 'tarvfw upload FILE' would write\n"
                      "it, and prints the address ranges that differ. Nothing is written.\n"
                      "Exit code 0 when the controller holds the file, 1 when it differs (or the comparison failed).\n"
                      "The controller stays in upload mode: reconnect it afterwards.\n",
                      kOptions, "Ctrl-C cancels a running comparison.\n", kJson, verifyMain};

constexpr size_t kRangesShown = 16;   // per chip, in the text; the JSON has all

const char* const kChipNames[2] = {"TUSB3200", "STM32"};

struct Range {
    uint32_t first = 0;
    uint32_t last = 0;   // addresses on the chip, inclusive
};

// The run's output, and the differing bytes gathered into address ranges.
class VerifyOutput final : public RunOutput {
public:
    VerifyOutput(OutputMode mode, const std::string& file, const FirmwareImage& image)
        : RunOutput(mode, true, Bar::Read), file_(file), base_{uint32_t(image.tusbAddress), uint32_t(image.stm32Address)}
    {
    }

    void byteMismatch(Chip chip, uint64_t offset, uint64_t pass) override
    {
        RunOutput::byteMismatch(chip, offset, pass);
        const uint32_t address = base_[numberOf(chip)] + uint32_t(offset);
        std::lock_guard lock(mutex_);
        std::vector<Range>& ranges = ranges_[numberOf(chip)];
        // A read pass reports its bytes in ascending order.
        if (!ranges.empty() && ranges.back().last + 1 == address)
            ranges.back().last = address;
        else
            ranges.push_back({address, address});
    }

    std::vector<Range> ranges(int chip) const
    {
        std::lock_guard lock(mutex_);
        return ranges_[chip];
    }

    static uint64_t bytesIn(const std::vector<Range>& ranges)
    {
        uint64_t bytes = 0;
        for (const Range& range : ranges)
            bytes += uint64_t(range.last - range.first) + 1;
        return bytes;
    }

private:
    void describeRun(const UploadFlowResult& soFar, uint64_t tusbBytes, uint64_t stm32Bytes) override
    {
        std::string chips = tusbBytes && stm32Bytes ? "TUSB3200 and STM32" : tusbBytes ? "TUSB3200" : "STM32";
        std::printf("Comparing %s with %s, serial number %s", chips.c_str(), file_.c_str(),
                    soFar.serialWritten.c_str());
        if (soFar.wheelWritten)
            std::printf(", wheel sensitivity %u", unsigned(*soFar.wheelWritten));
        std::printf("\n");
    }

    const std::string file_;
    const uint32_t base_[2];
    mutable std::mutex mutex_;
    std::vector<Range> ranges_[2];
};

std::string rangeText(const Range& range)
{
    char text[32];
    if (range.first == range.last)
        std::snprintf(text, sizeof text, "0x%04X", unsigned(range.first));
    else
        std::snprintf(text, sizeof text, "0x%04X-0x%04X", unsigned(range.first), unsigned(range.last));
    return text;
}

// "STM32: 5 bytes differ in 2 ranges: 0x1010-0x1013, 0xFFFC" or "TUSB3200: identical".
std::string chipVerdict(int chip, const std::vector<Range>& ranges)
{
    std::string line = std::string(kChipNames[chip]) + ": ";
    if (ranges.empty())
        return line + "identical";
    line += std::to_string(VerifyOutput::bytesIn(ranges)) + " bytes differ in " + std::to_string(ranges.size()) +
            (ranges.size() == 1 ? " range: " : " ranges: ");
    for (size_t i = 0; i < ranges.size() && i < kRangesShown; ++i)
        line += (i ? ", " : "") + rangeText(ranges[i]);
    if (ranges.size() > kRangesShown)
        line += ", and " + std::to_string(ranges.size() - kRangesShown) + " more";
    return line;
}

int verifyMain(std::span<char* const> args)
{
    int exitCode = kExitUsage;
    const std::optional<ParsedArgs> parsed = startCommand(args, kVerify, exitCode);
    if (!parsed)
        return exitCode;
    const OutputMode mode = outputModeOf(*parsed);
    std::string error;
    const std::string& path = parsed->positional()[0];

    UploadChoice choice = choiceOfWords(*parsed, kChoiceOptions);
    choice.verifyOnly = true;
    choice.completedText = nullptr;
    choice.canceledBeforeText = kVerifyCanceledBeforeText;
    choice.canceledText = kVerifyCanceledText;
    const FirmwareImagePtr image = loadImageForRun("verify", path, choice, mode, exitCode);
    if (!image)
        return exitCode;

    std::unique_ptr<RunBackends> run = openCommandBackends(kVerify.name, *parsed, InputFiles(), mode, exitCode);
    if (!run)
        return exitCode;

    VerifyOutput output(mode, path, *image);
    UploadFlowResult result;
    {
        InterruptCatcher catcher;
        result = runUploadFlow(run->backends(), image.get(), choice, output, interrupted);
        InterruptCatcher::settle(result);
    }
    const bool compared = result.exitCode == kExitSuccess;
    const bool selected[2] = {choice.tusb, choice.stm32};
    bool identical = true;
    for (int chip = 0; chip < 2; ++chip)
        identical = identical && output.ranges(chip).empty();
    if (compared) {
        for (int chip = 0; chip < 2; ++chip)
            if (selected[chip])
                output.logLine(output.ranges(chip).empty() ? LogLevel::Success : LogLevel::Warning,
                               chipVerdict(chip, output.ranges(chip)));
        result.message = identical ? "The controller holds " + path + "." : "The controller differs from " + path + ".";
        output.logLine(identical ? LogLevel::Success : LogLevel::Warning, result.message);
        // Differing is the answer, not a failure of the run: exit code 1 all the same.
        result.exitCode = identical ? kExitSuccess : kExitFailed;
    }
    if (result.uploadStarted)
        output.logLine(LogLevel::Success, kReconnectText);
    finishRun(*run, result, output);
    if (mode.json)
        printJson(output.json(result, [&](JsonObject& root) {
            root.addString("file", path).addObject("fileFirmware", firmwareJson(image->versionInfo()));
            std::vector<std::string> chips;
            for (int chip = 0; chip < 2; ++chip)
                if (selected[chip])
                    chips.push_back(kChipNames[chip]);
            root.addStringArray("chips", chips);
            if (!compared) {
                root.addNull("identical").addNull("differences");
                return;
            }
            root.addBool("identical", identical);
            std::vector<JsonObject> differences;
            for (int chip = 0; chip < 2; ++chip) {
                for (const Range& range : output.ranges(chip)) {
                    JsonObject difference;
                    difference.addString("chip", kChipNames[chip])
                        .addNumber("first", range.first)
                        .addNumber("last", range.last);
                    differences.push_back(difference);
                }
            }
            root.addArray("differences", differences);
        }));
    return result.exitCode;
}

const CommandRegistration kRegistration(kVerify);

} // namespace
} // namespace tarv::cli
