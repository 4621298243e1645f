// tarvfw build-image: writes a valid firmware file from parameters, for
// tests, demos and production-line trials without a real firmware.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/cli_args.h"
#include "cli/cli_output.h"
#include "cli/cli_prologue.h"
#include "cli/cli_run_output.h"
#include "cli/command.h"
#include "cli/file_output.h"
#include "firmware/firmware_builder.h"
#include "firmware/firmware_image.h"

namespace tarv::cli {
namespace {

// The ranges in the help texts are not all checked by the parser, which enforces only each field's
// width; buildFirmwareFile rejects the rest, and that rejection is reported as a usage failure.
constexpr OptionSpec kOptions[] = {
    {"version", " M.mm", nullptr, "version, hex digits as shown (default 1.04)"},
    {"date", " TEXT", nullptr, "build date, up to 8 characters (default 12/13/26)"},
    {"time", " TEXT", nullptr, "build time, up to 8 characters (default 12:00:00)"},
    {"set-serial", " TEXT", nullptr, "serial number, 4 to 10 characters (default TV000001)"},
    {"set-wheel", " N", nullptr, "wheel touch sensitivity 0..255 (default 128)"},
    {"tusb-length", " N", nullptr, "TUSB3200 section length 7976..8192 (default 8192)"},
    {"stm32-address", " N", nullptr, "STM32 section address, multiple of 1024 (default 0x1000)"},
    {"stm32-length", " N", nullptr, "STM32 section length, at most 61436 (default 32768)"},
    {"seed", " N", nullptr, "payload seed (default 1)"},
    {"trailing", " N", nullptr, "ignored bytes after the STM32 section (default 0)"},
    kJsonOption,
    kQuietOption,
};

constexpr JsonField kJson[] = {{"ok"}, {"exitCode"}, {"message"}, {"output"}, {"firmware"}};

int buildImageMain(std::span<char* const> args);

const Command kBuildImage{"build-image", "OUT", "write a valid firmware file from parameters",
                          "Writes a valid firmware file; code and data bytes follow from the seed.\n", kOptions,
                          "Numbers are decimal or 0x hexadecimal.\n", kJson, buildImageMain};

// Base 0 accepts "0x1000" as hex and "4096" as decimal, but it also reads a leading 0 as octal, so
// "010" is 8. Signs and a leading space are refused here because strtoul would skip the space and
// negate "-1" into a huge value. errno catches overflow, and *end rejects trailing text such as
// "12k".
bool parseNumber(const std::string& text, unsigned long maximum, unsigned long& value)
{
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && value <= maximum;
}

// "1.04": major and minor in hex digits, as the tool shows versions.
bool parseVersion(const std::string& text, uint8_t& major, uint8_t& minor)
{
    const size_t dot = text.find('.');
    // Refuses "1", ".04" and "1.", which would leave one half empty.
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size())
        return false;
    char* end = nullptr;
    const std::string majorText = text.substr(0, dot);
    const std::string minorText = text.substr(dot + 1);
    // The digit check also refuses "1.0.4", since its minor part holds a dot, and it refuses the
    // signs and spaces that strtoul would skip.
    if (majorText.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos
        || minorText.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    const unsigned long a = std::strtoul(majorText.c_str(), &end, 16);
    const unsigned long b = std::strtoul(minorText.c_str(), &end, 16);
    // "a.ff" gives 0x0A and 0xFF; "100.1" fails, since 0x100 exceeds a byte, and so do over-long
    // digit strings, which strtoul saturates.
    if (a > 0xFF || b > 0xFF)
        return false;
    major = uint8_t(a);
    minor = uint8_t(b);
    return true;
}

int buildImageMain(std::span<char* const> args)
{
    int exitCode = kExitUsage;
    const std::optional<ParsedArgs> parsed = startCommand(args, kBuildImage, exitCode);
    if (!parsed)
        return exitCode;
    const OutputMode mode = outputModeOf(*parsed);

    FirmwareBuildParameters p;
    // Every bad value is reported as a usage failure naming the option.
    const auto bad = [&](const char* option) {
        return reportUsageFailure(mode, "tarvfw build-image: bad value for --" + std::string(option));
    };
    if (auto v = parsed->value(valuedOf(kOptions, "version")); v && !parseVersion(*v, p.major, p.minor))
        return bad("version");
    if (auto v = parsed->value(valuedOf(kOptions, "date")))
        p.buildDate = *v;
    if (auto v = parsed->value(valuedOf(kOptions, "time")))
        p.buildTime = *v;
    if (auto v = parsed->value(valuedOf(kOptions, "set-serial")))
        p.serial = *v;
    // Each maximum matches the width of the field that store casts to, so the cast never
    // truncates; trailing has no field limit and is capped at 0x20000.
    struct NumberOption {
        Valued option;
        unsigned long maximum;
        void (*store)(FirmwareBuildParameters&, unsigned long);
    };
    const NumberOption numbers[] = {
        {valuedOf(kOptions, "set-wheel"), 0xFF,
         [](FirmwareBuildParameters& q, unsigned long n) { q.wheel = uint8_t(n); }},
        {valuedOf(kOptions, "tusb-length"), 0xFFFF,
         [](FirmwareBuildParameters& q, unsigned long n) { q.tusbLength = uint16_t(n); }},
        {valuedOf(kOptions, "stm32-address"), 0xFFFF,
         [](FirmwareBuildParameters& q, unsigned long n) { q.stm32Address = uint16_t(n); }},
        {valuedOf(kOptions, "stm32-length"), 0xFFFF,
         [](FirmwareBuildParameters& q, unsigned long n) { q.stm32Length = uint16_t(n); }},
        {valuedOf(kOptions, "seed"), 0xFFFFFFFF,
         [](FirmwareBuildParameters& q, unsigned long n) { q.seed = uint32_t(n); }},
        {valuedOf(kOptions, "trailing"), 0x20000,
         [](FirmwareBuildParameters& q, unsigned long n) { q.trailingBytes = uint32_t(n); }},
    };
    // Options left out keep the defaults of FirmwareBuildParameters, which the help texts list.
    for (const NumberOption& option : numbers) {
        if (auto v = parsed->value(option.option)) {
            unsigned long n = 0;
            if (!parseNumber(*v, option.maximum, n))
                return bad(option.option.name);
            option.store(p, n);
        }
    }

    const Result<std::vector<uint8_t>> built = buildFirmwareFile(p);
    // Bad combinations, such as a TUSB3200 length outside 7976..8192, surface here as usage
    // failures.
    if (!built)
        return reportUsageFailure(mode, "tarvfw build-image: " + built.error().text());
    const std::vector<uint8_t>& bytes = *built;
    const std::string& out = parsed->positional()[0];
    // Empty inputs: this command reads no files, so OUT has nothing to collide with.
    if (Result<void> written = writeWholeFile(out, bytes.data(), bytes.size(), InputFiles()); !written)
        return reportFailure(mode, kExitFailed, "tarvfw build-image: " + written.error().text());
    if (mode.json) {
        // What the file holds, read back through the loader's checks.
        const Result<FirmwareImagePtr> image = parseFirmwareImage(bytes);
        JsonObject object;
        object.addBool("ok", true).addNumber("exitCode", kExitSuccess).addString("output", out);
        // The file is written and ok stays true even if the loader rejects the bytes; firmware is
        // then null.
        image ? object.addObject("firmware", firmwareFileJson(**image)) : object.addNull("firmware");
        printJson(object);
    }
    return kExitSuccess;
}

const CommandRegistration kRegistration(kBuildImage);

} // namespace
} // namespace tarv::cli
