/*
 * Collects, per chip, the addresses where a verify read found the controller differing from the
 * file, and merges neighbouring addresses into inclusive ranges. From these ranges it builds the
 * log lines, the run's message, the exit code and the JSON fields. byteMismatch runs on the worker
 * thread while the other methods may read. All access to the range lists therefore goes through
 * one mutex, and conclude and addJson read each list through ranges(), which returns a copy taken
 * under the lock.
 */
#include "cli/cli_verify_findings.h"

#include <cstdio>

#include "cli/cli_run_output.h"
#include "cli/command.h"

namespace tarv::cli {
namespace {

// Only the text verdict is limited: 20 ranges print 16 and then ", and 4 more".
constexpr size_t kRangesShown = 16;   // per chip, in the text; the JSON has all

uint64_t bytesIn(const std::vector<AddressRange>& ranges)
{
    uint64_t bytes = 0;
    for (const AddressRange& range : ranges)
        bytes += uint64_t(range.last - range.first) + 1;
    return bytes;
}

std::string rangeText(const AddressRange& range)
{
    char text[32];
    if (range.first == range.last)
        std::snprintf(text, sizeof text, "0x%04X", unsigned(range.first));
    else
        std::snprintf(text, sizeof text, "0x%04X-0x%04X", unsigned(range.first), unsigned(range.last));
    return text;
}

// "STM32: 5 bytes differ in 2 ranges: 0x1010-0x1013, 0xFFFC" or "TUSB3200: identical".
std::string chipVerdict(Chip chip, const std::vector<AddressRange>& ranges)
{
    std::string line = std::string(chipName(chip)) + ": ";
    if (ranges.empty())
        return line + "identical";
    line += std::to_string(bytesIn(ranges)) + " bytes differ in " + std::to_string(ranges.size()) +
            (ranges.size() == 1 ? " range: " : " ranges: ");
    for (size_t i = 0; i < ranges.size() && i < kRangesShown; ++i)
        line += (i ? ", " : "") + rangeText(ranges[i]);
    if (ranges.size() > kRangesShown)
        line += ", and " + std::to_string(ranges.size() - kRangesShown) + " more";
    return line;
}

} // namespace

VerifyFindings::VerifyFindings(const FirmwareImage& image)
    : base_{uint32_t(image.tusbAddress), uint32_t(image.stm32Address)}
{
}

void VerifyFindings::byteMismatch(Chip chip, uint64_t offset)
{
    // The offset counts from the start of the chip's section in the image; adding the section's
    // base address gives the chip address that the ranges and JSON show.
    const uint32_t address = base_[numberOf(chip)] + uint32_t(offset);
    std::lock_guard lock(mutex_);
    std::vector<AddressRange>& ranges = ranges_[numberOf(chip)];
    // A read pass reports its bytes in ascending order.
    if (!ranges.empty() && ranges.back().last + 1 == address)
        ranges.back().last = address;
    else
        ranges.push_back({address, address});
}

std::vector<AddressRange> VerifyFindings::ranges(Chip chip) const
{
    std::lock_guard lock(mutex_);
    return ranges_[numberOf(chip)];
}

bool VerifyFindings::conclude(UploadFlowResult& result, const UploadChoice& choice, const std::string& path,
                              UploadFlowEvents& events) const
{
    // A failed or interrupted run keeps its own exit code and message, and its findings are not
    // judged.
    if (result.exitCode != kExitSuccess)
        return false;
    bool identical = true;
    for (const Chip chip : kChips) {
        const std::vector<AddressRange> found = ranges(chip);
        // identical looks at every chip, selected or not, while only the selected chips get a
        // verdict line.
        identical = identical && found.empty();
        if (choice.selects(chip))
            events.logLine(found.empty() ? LogLevel::Success : LogLevel::Warning, chipVerdict(chip, found));
    }
    result.message = identical ? "The controller holds " + path + "." : "The controller differs from " + path + ".";
    events.logLine(identical ? LogLevel::Success : LogLevel::Warning, result.message);
    // Differing is the answer, not a failure of the run: exit code 1 all the same.
    result.exitCode = identical ? kExitSuccess : kExitFailed;
    return true;
}

void VerifyFindings::addJson(JsonObject& root, const std::string& path, const FirmwareImage& image,
                             const UploadChoice& choice, bool compared) const
{
    root.addString("file", path).addObject("fileFirmware", firmwareJson(image.versionInfo()));
    root.addStringArray("chips", chipNames(choice.tusb, choice.stm32));
    if (!compared) {
        // Null rather than false, so a reader can tell that no comparison ran.
        root.addNull("identical").addNull("differences");
        return;
    }
    bool identical = true;
    std::vector<JsonObject> differences;
    for (const Chip chip : kChips) {
        for (const AddressRange& range : ranges(chip)) {
            identical = false;
            JsonObject difference;
            difference.addString("chip", chipName(chip)).addNumber("first", range.first).addNumber("last", range.last);
            differences.push_back(difference);
        }
    }
    root.addBool("identical", identical);
    root.addArray("differences", differences);
}

} // namespace tarv::cli
