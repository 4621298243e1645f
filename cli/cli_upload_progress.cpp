#include "cli/cli_upload_progress.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace tarv::cli {

UploadProgressTracker::UploadProgressTracker(uint64_t tusbBytes, uint64_t stm32Bytes, bool verify)
    : model_(*this), tusbBytes_(tusbBytes), verify_(verify)
{
    model_.setUnitCount(tusbBytes + stm32Bytes);
}

uint64_t UploadProgressTracker::unitOf(uint32_t chip, uint64_t offset) const
{
    return chip == 0 ? offset : offset + tusbBytes_;
}

void UploadProgressTracker::onProgress(uint32_t stage, uint64_t offset, uint64_t count, uint64_t total)
{
    // The report at the end of a pass (offset = total, count 0) moves nothing.
    if (offset >= total || stage > 3)
        return;
    if (stage == 1 || stage == 3) {
        bytesRead_ += count;
        return;
    }
    bytesWritten_ += count;
    const uint64_t first = unitOf(stage == 0 ? 0 : 1, offset);
    if (first + count <= model_.unitCount())
        model_.markWritten(first, count);
}

void UploadProgressTracker::onByteVerified(uint32_t chip, uint64_t offset)
{
    const uint64_t unit = unitOf(chip, offset);
    if (chip <= 1 && unit < model_.unitCount())
        model_.markVerified(unit);
}

void UploadProgressTracker::onByteMismatch(uint32_t chip, uint64_t offset)
{
    const uint64_t unit = unitOf(chip, offset);
    if (chip <= 1 && unit < model_.unitCount())
        model_.markVerifyFailed(unit);
}

UploadCounts UploadProgressTracker::counts() const
{
    UploadCounts counts;
    counts.total = model_.unitCount();
    for (uint64_t unit = 0; unit < counts.total; ++unit) {
        switch (model_.unitState(unit)) {
        case UnitState::Written: ++counts.writtenUnits; break;
        case UnitState::Verified: ++counts.verified; break;
        case UnitState::VerifyFailed: ++counts.failed; break;
        case UnitState::NotWritten: break;
        }
    }
    counts.bytesWritten = bytesWritten_;
    counts.bytesRead = bytesRead_;
    return counts;
}

uint64_t remainingTraffic(const UploadCounts& counts, bool verify)
{
    const uint64_t notWritten = counts.total - counts.writtenUnits - counts.verified - counts.failed;
    if (!verify)
        return notWritten;
    return 2 * notWritten + counts.writtenUnits + 2 * counts.failed;
}

namespace {

std::string kibibytes(uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f KiB", double(bytes) / 1024.0);
    return text;
}

// ", 40.1 KiB/s, 0:07 left" from the traffic so far and the traffic still to come.
std::string rateAndTimeLeft(uint64_t traffic, uint64_t remaining, double seconds)
{
    if (seconds <= 0.05 || traffic == 0)
        return ", --:-- left";
    const double rate = double(traffic) / seconds;
    const uint64_t left = uint64_t(double(remaining) / rate + 0.5);
    char text[96];
    std::snprintf(text, sizeof text, ", %s/s, %" PRIu64 ":%02" PRIu64 " left", kibibytes(uint64_t(rate)).c_str(),
                  left / 60, left % 60);
    return text;
}

} // namespace

std::string formatReadProgressLine(int columns, uint64_t done, uint64_t total, double seconds, bool colour)
{
    done = std::min(done, total);
    const int filled = total ? int(done * uint64_t(columns) / total) : columns;
    std::string line = "[";
    if (colour)
        line += "\x1b[32m";
    line.append(size_t(filled), '#');
    if (colour)
        line += "\x1b[2m";
    line.append(size_t(columns - filled), '.');
    if (colour)
        line += "\x1b[0m";
    line += "]";
    char text[192];
    std::snprintf(text, sizeof text, " %3u%% %s of %s read", total ? unsigned(done * 100 / total) : 100u,
                  kibibytes(done).c_str(), kibibytes(total).c_str());
    line += text;
    return line + rateAndTimeLeft(done, total - done, seconds);
}

std::string formatProgressLine(const std::vector<uint8_t>& pens, const UploadCounts& counts, bool verify,
                               double seconds, bool colour)
{
    static const char kMarks[4] = {'.', '=', '#', '!'};
    static const char* const kColours[4] = {"\x1b[2m", "\x1b[37m", "\x1b[32m", "\x1b[31m"};
    std::string line = "[";
    int current = -1;
    for (uint8_t pen : pens) {
        const int index = pen & 3;
        if (colour && index != current) {
            line += kColours[index];
            current = index;
        }
        line += kMarks[index];
    }
    if (colour)
        line += "\x1b[0m";
    line += "]";

    const uint64_t done = verify ? counts.verified : counts.writtenUnits + counts.verified;
    const unsigned percent = counts.total ? unsigned(done * 100 / counts.total) : 100;
    char text[192];
    std::snprintf(text, sizeof text, " %3u%% %s sent", percent, kibibytes(counts.bytesWritten).c_str());
    line += text;
    if (verify) {
        std::snprintf(text, sizeof text, ", %" PRIu64 "/%" PRIu64 " verified", counts.verified,
                      counts.total);
        line += text;
    }
    return line + rateAndTimeLeft(counts.bytesWritten + counts.bytesRead, remainingTraffic(counts, verify), seconds);
}

} // namespace tarv::cli
