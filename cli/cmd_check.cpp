// tarvfw check: loads a firmware file with the loader's checks, prints what
// it carries, and optionally applies a serial number and wheel sensitivity
// and writes the patched file elsewhere.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/cli_args.h"
#include "cli/cli_input_file.h"
#include "cli/cli_output.h"
#include "cli/cli_prologue.h"
#include "cli/cli_run_output.h"
#include "cli/command.h"
#include "cli/file_output.h"
#include "firmware/firmware_image.h"
#include "firmware/image_settings.h"

namespace tarv::cli {
namespace {

// Checks one firmware file and, on request, patches a copy of it. checkMain parses the arguments
// and records the path in a CheckReport. It refuses an --output that names the input, loads the
// image, has the report describe it, applies --set-serial and --set-wheel to the image in memory
// and writes the whole buffer to the output path. CheckReport gathers the path, the firmware facts
// and the warnings as the run goes. In JSON mode, fail or succeed (whichever ends the run) then
// prints them as one object.
constexpr OptionSpec kOptions[] = {
    {"set-serial", " TEXT", nullptr, "write this serial number into the image (4 to 10 characters kept)"},
    {"set-wheel", " N", nullptr, "write this wheel touch sensitivity (0 to 255; firmware 1.2 and later)"},
    {"output", " OUT", "o", "write the whole (patched) file to OUT; FILE is never changed"},
    kJsonOption,
    kQuietOption,
};

// The keys in the order print adds them. message is the only one left out rather than written as
// null, and it appears only on failure.
constexpr JsonField kJson[] = {
    {"ok"}, {"exitCode"}, {"message"}, {"file"}, {"firmware"}, {"output"}, {"warnings", true},
};

int checkMain(std::span<char* const> args);

// checkMain is declared above so the Command can point at it; kRegistration at the end of the file
// is given this Command.
const Command kCheck{"check", "FILE", "check a firmware file; optionally patch serial and wheel into a copy",
                     "Checks a firmware file and prints its version, build stamp and sections.\n", kOptions, nullptr,
                     kJson, checkMain};

// What one run reports, in the chosen form: text lines on standard output
// and errors on standard error, nothing but errors, or one JSON object on
// standard output that carries the errors in its "message" field.
class CheckReport {
public:
    explicit CheckReport(OutputMode mode) : mode_(mode) {}

    void setFile(const std::string& path) { file_ = path; }

    // In JSON mode only the firmware facts are kept, for the final object. In human mode the
    // version lines and the three section figures are printed. Any other mode prints nothing. The
    // flush puts these lines out before any warning or error written to standard error afterwards.
    void describe(const FirmwareImage& image)
    {
        if (mode_.json) {
            facts_ = firmwareFileJson(image);
        } else if (mode_.human()) {
            printFirmwareLines(image.versionInfo());
            std::printf("TUSB3200 section: %d bytes\n", int(image.tusbLength));
            std::printf("STM32 section: %d bytes at 0x%04X\n", int(image.stm32Length), unsigned(image.stm32Address));
            std::printf("STM32 checksum: 0x%08X\n", unsigned(image.stm32Checksum));
            std::fflush(stdout);
        }
    }

    // A warning is kept for the JSON array or printed at once with the command prefix; a mode that
    // is neither JSON nor human drops it.
    void warn(const std::string& text)
    {
        if (mode_.json)
            warnings_.push_back(text);
        else if (mode_.human())
            std::fprintf(stderr, "tarvfw check: %s\n", text.c_str());
    }

    // Ends the run with an error.
    int fail(int exitCode, const std::string& message)
    {
        // An error reaches standard error in every non-JSON mode, quiet included, because the else
        // branch does not test human().
        if (mode_.json)
            print(false, exitCode, &message, nullptr);
        else
            std::fprintf(stderr, "%s\n", message.c_str());
        return exitCode;
    }

    // Success prints nothing in text modes, since describe has already printed. In JSON, output is
    // null when no --output was given.
    int succeed(const std::optional<std::string>& output)
    {
        if (mode_.json)
            print(true, kExitSuccess, nullptr, output ? &*output : nullptr);
        return kExitSuccess;
    }

private:
    // file_ is set right after parsing, so file is null only in the object built by startCommand's
    // usage callback, which uses a fresh report. firmware stays null when the run fails before
    // describe, for example on a load error.
    void print(bool ok, int exitCode, const std::string* message, const std::string* output)
    {
        JsonObject object;
        object.addBool("ok", ok).addNumber("exitCode", exitCode);
        if (message != nullptr)
            object.addString("message", *message);
        if (file_)
            object.addString("file", *file_);
        else
            object.addNull("file");
        if (facts_)
            object.addObject("firmware", *facts_);
        else
            object.addNull("firmware");
        if (output != nullptr)
            object.addString("output", *output);
        else
            object.addNull("output");
        object.addStringArray("warnings", warnings_);
        printJson(object);
    }

    OutputMode mode_;
    std::optional<std::string> file_;
    std::optional<JsonObject> facts_; // once the file has loaded
    std::vector<std::string> warnings_;
};

// The view points into the caller's string, so it is valid only while serial and wheel live; they
// do, through the applyImageSettings call.
std::optional<std::string_view> optionalView(const std::optional<std::string>& text)
{
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

int checkMain(std::span<char* const> args)
{
    // startCommand may change this, and its value is returned as is when no parsed arguments come
    // back.
    int exitCode = kExitUsage;
    const std::optional<ParsedArgs> parsed =
        startCommand(args, kCheck, exitCode, [](OutputMode mode, const std::string& message) {
            return CheckReport(mode).fail(kExitUsage, message);
        });
    if (!parsed)
        return exitCode;
    CheckReport report(outputModeOf(*parsed));
    std::string error;
    const std::string& path = parsed->positional()[0];
    report.setFile(path);
    const std::optional<std::string> output = parsed->value(valuedOf(kOptions, "output"));
    InputFiles inputs;
    // FILE is registered first, so checkNotInput can refuse an --output naming it before anything
    // is loaded; that refusal is a usage error.
    inputs.add(path);
    if (output) {
        if (const Result<void> notInput = inputs.checkNotInput(*output); !notInput)
            return report.fail(kExitUsage, "tarvfw check: " + notInput.error().text());
    }

    // A load error ends with kExitFailed and the error's own text, without the command prefix that
    // the output errors get.
    Result<FirmwareImagePtr> loaded = loadFirmwareInput(path);
    if (!loaded)
        return report.fail(kExitFailed, loaded.error().text());
    FirmwareImagePtr image = std::move(loaded).value();
    report.describe(*image);

    const std::optional<std::string> serial = parsed->value(valuedOf(kOptions, "set-serial"));
    const std::optional<std::string> wheel = parsed->value(valuedOf(kOptions, "set-wheel"));
    // The warning does not drop the wheel value: it is still passed to applyImageSettings, which
    // decides what an image without a configuration block does with it.
    if (serial || wheel) {
        if (wheel && !imageHasConfigurationBlock(*image))
            report.warn("--set-wheel ignored: firmware before 1.2 has no wheel sensitivity");
        if (const Result<void> applied = applyImageSettings(*image, optionalView(serial), optionalView(wheel));
            !applied)
            return report.fail(kExitFailed, applied.error().text());
    }
    // With --set-serial or --set-wheel but no --output, the patch exists only in memory and
    // nothing is written.
    if (output) {
        if (Result<void> written = writeWholeFile(*output, image->data, image->dataSize, inputs); !written)
            return report.fail(kExitFailed, "tarvfw check: " + written.error().text());
    }
    return report.succeed(output);
}

// A namespace-scope object, so kCheck is handed to CommandRegistration during static
// initialisation.
const CommandRegistration kRegistration(kCheck);

} // namespace
} // namespace tarv::cli
