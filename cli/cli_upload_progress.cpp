/*
 * Follows an upload byte by byte across both chips in one array of units, with the tusb bytes
 * first and the stm32 bytes after them. The worker thread feeds it progress, verify and mismatch
 * reports, and the display thread reads counts() and columnMarks(). The free functions turn those
 * counts into a percentage, the traffic still to come, and candidate lines ordered from longest to
 * shortest. fitLayout picks the first line that leaves room for a bar, and renderProgressLine
 * draws the bar, in colour if wanted, followed by the text.
 */
#include "cli/cli_upload_progress.h"

#include <cinttypes>
#include <cstdio>
#include <string_view>

namespace tarv::cli {

UploadProgressTracker::UploadProgressTracker(uint64_t tusbBytes, uint64_t stm32Bytes, bool verify)
    : unitCount_(tusbBytes + stm32Bytes), tusbBytes_(tusbBytes), verify_(verify),
      units_(std::make_unique<std::atomic<uint8_t>[]>(size_t(tusbBytes + stm32Bytes)))
{
    for (uint64_t unit = 0; unit < unitCount_; ++unit)
        units_[unit].store(kUntouched, std::memory_order_relaxed);
}

bool UploadProgressTracker::unitOf(Chip chip, uint64_t offset, uint64_t& unit) const
{
    // With tusbBytes 4096, stm32 offset 10 maps to unit 4106. A unit past the end makes the report
    // ignored.
    unit = chip == Chip::Tusb ? offset : offset + tusbBytes_;
    return unit < unitCount_;
}

void UploadProgressTracker::setState(uint64_t unit, State state)
{
    // Only the worker thread writes; readers see either state.
    std::atomic<uint8_t>& slot = units_[unit];
    // kEverWritten is sticky. Once set it survives a later state of verified, failed or
    // to-rewrite, so counts() still sees the byte as written.
    const uint8_t everWritten = (slot.load(std::memory_order_relaxed) & kEverWritten) |
                                (state == kWritten ? kEverWritten : 0);
    slot.store(uint8_t(state | everWritten), std::memory_order_relaxed);
}

void UploadProgressTracker::onProgress(UploadStage stage, uint64_t offset, uint64_t count, uint64_t total)
{
    // The report at the end of a pass (offset = total, count 0) moves nothing;
    // a backup's reads are no part of the upload.
    const UploadStageFacts& facts = factsOf(stage);
    // For example, offset 4096 with total 4096 and count 0 returns here.
    if (offset >= total || facts.backup)
        return;
    // Reads only add to the traffic behind the rate; no unit changes state.
    if (facts.read) {
        bytesRead_ += count;
        return;
    }
    bytesWritten_ += count;
    uint64_t first = 0;
    // bytesWritten_ has already grown, but a range that does not fit whole marks no unit at all.
    if (!unitOf(facts.chip, offset, first) || first + count > unitCount_)
        return;
    for (uint64_t unit = first; unit < first + count; ++unit)
        setState(unit, kWritten);
}

void UploadProgressTracker::onByteVerified(Chip chip, uint64_t offset)
{
    uint64_t unit = 0;
    if (unitOf(chip, offset, unit))
        setState(unit, kVerified);
}

void UploadProgressTracker::onByteMismatch(Chip chip, uint64_t offset, uint64_t pass)
{
    uint64_t unit = 0;
    if (!unitOf(chip, offset, unit))
        return;
    // The first read only finds what to write; a byte written in this run
    // that reads back wrong has failed.
    const bool written = (units_[unit].load(std::memory_order_relaxed) & kEverWritten) != 0;
    // A pass-0 mismatch on a byte not yet written only means "write this"; any later mismatch, or
    // one on a byte this run wrote, means failed.
    setState(unit, pass == 0 && !written ? kToRewrite : kFailed);
}

UploadCounts UploadProgressTracker::counts() const
{
    UploadCounts counts;
    counts.total = unitCount_;
    for (uint64_t unit = 0; unit < unitCount_; ++unit) {
        const uint8_t value = units_[unit].load(std::memory_order_relaxed);
        // A byte that is now verified or failed still counts as written here.
        counts.written += (value & kEverWritten) != 0;
        switch (value & kStateMask) {
        case kToRewrite: ++counts.toRewrite; break;
        case kWritten: ++counts.awaitingReadBack; break;
        case kVerified: ++counts.verified; break;
        case kFailed: ++counts.failed; break;
        default: break;
        }
    }
    counts.bytesWritten = bytesWritten_;
    counts.bytesRead = bytesRead_;
    return counts;
}

std::vector<ColumnMark> UploadProgressTracker::columnMarks(int columns) const
{
    std::vector<ColumnMark> marks;
    if (columns <= 0)
        return marks;
    marks.reserve(size_t(columns));
    for (int column = 0; column < columns; ++column) {
        // Units first..last of the column; a bar wider than the units repeats them.
        const uint64_t first = uint64_t(column) * unitCount_ / uint64_t(columns);
        uint64_t end = uint64_t(column + 1) * unitCount_ / uint64_t(columns);
        if (end <= first)
            end = first + 1;
        bool failed = false, allVerified = true, written = false, toRewrite = false;
        for (uint64_t unit = first; unit < end && unit < unitCount_; ++unit) {
            const uint8_t state = units_[unit].load(std::memory_order_relaxed) & kStateMask;
            failed = failed || state == kFailed;
            allVerified = allVerified && state == kVerified;
            written = written || state == kWritten;
            toRewrite = toRewrite || state == kToRewrite;
        }
        // allVerified starts true, so an empty tracker needs its own case. Otherwise any failed
        // byte wins, then all verified, then any written, then any to rewrite.
        marks.push_back(unitCount_ == 0 ? ColumnMark::Untouched
                        : failed        ? ColumnMark::Failed
                        : allVerified   ? ColumnMark::Verified
                        : written       ? ColumnMark::Written
                        : toRewrite     ? ColumnMark::ToRewrite
                                        : ColumnMark::Untouched);
    }
    return marks;
}

unsigned progressPercent(const UploadCounts& counts, bool verify)
{
    if (counts.total == 0)
        return 100;
    // In halves of a byte, so that a written byte counts half.
    const uint64_t done = verify ? 2 * counts.verified + counts.awaitingReadBack : 2 * counts.written;
    return unsigned(std::min<uint64_t>(100, done * 100 / (2 * counts.total)));
}

uint64_t remainingTraffic(const UploadCounts& counts, bool verify)
{
    const uint64_t settled = counts.awaitingReadBack + counts.verified + counts.failed;
    const uint64_t notWritten = counts.total > settled ? counts.total - settled : 0;
    if (!verify)
        return counts.total > counts.written ? counts.total - counts.written : 0;
    // Each byte not yet written costs a write and a read-back, a byte awaiting read-back costs one
    // read, and a failed byte costs a rewrite and a read. So 100 unwritten, 20 awaiting and 5
    // failed make 230.
    return 2 * notWritten + counts.awaitingReadBack + 2 * counts.failed;
}

namespace {

std::string kibibytes(uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", double(bytes) / 1024.0);
    return text;
}

std::string percentText(unsigned percent)
{
    char text[16];
    std::snprintf(text, sizeof text, " %3u%%", percent);
    return text;
}

// "40.1 KiB/s" from the traffic so far, and "0:07 left" from the traffic
// still to come at that rate ("--:-- left" before there is a rate).
struct Pace {
    std::string rate;
    std::string left;
};

Pace paceOf(uint64_t traffic, uint64_t remaining, double seconds)
{
    // Before 0.05 s, or with no traffic yet, there is no rate to divide by.
    if (seconds <= 0.05 || traffic == 0)
        return {"-- KiB/s", "--:-- left"};
    const double rate = double(traffic) / seconds;
    // Rounded to whole seconds: 8192 bytes left at 1024 bytes/s gives 8, shown as "0:08 left".
    const uint64_t left = uint64_t(double(remaining) / rate + 0.5);
    char text[48];
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 " left", left / 60, left % 60);
    return {kibibytes(uint64_t(rate)) + " KiB/s", text};
}

} // namespace

std::vector<std::string> uploadProgressTexts(unsigned percent, const UploadCounts& counts, bool verify,
                                             double seconds)
{
    const std::string share = percentText(percent);
    const std::string written = kibibytes(counts.written) + "/" + kibibytes(counts.total) + " KiB written";
    const Pace pace = paceOf(counts.bytesWritten + counts.bytesRead, remainingTraffic(counts, verify), seconds);
    // Each list runs from the fullest line to the bare percentage; fitLayout takes the first that
    // leaves room for a bar.
    if (!verify)
        return {share + " " + written + ", " + pace.rate + ", " + pace.left,
                share + " " + written + ", " + pace.left, share + " " + pace.left, share};
    const std::string verified = kibibytes(counts.verified);
    return {share + " " + written + ", " + verified + " verified, " + pace.rate + ", " + pace.left,
            share + " " + written + ", " + verified + " verified, " + pace.left,
            share + " " + verified + "/" + kibibytes(counts.total) + " KiB verified",
            share + " " + pace.left, share};
}

std::vector<std::string> readProgressTexts(unsigned percent, uint64_t done, uint64_t total, double seconds)
{
    // The clamp keeps total - done from wrapping around below zero.
    done = std::min(done, total);
    const std::string share = percentText(percent);
    const std::string read = kibibytes(done) + "/" + kibibytes(total) + " KiB read";
    const Pace pace = paceOf(done, total - done, seconds);
    return {share + " " + read + ", " + pace.rate + ", " + pace.left, share + " " + read + ", " + pace.left,
            share + " " + pace.left, share};
}

namespace progress_detail {

Fit fitLayout(int columns, const std::vector<std::string>& texts)
{
    // Under 60 columns (the narrow layout) a shorter bar is enough.
    const int minBar = columns >= 60 ? 10 : 5, maxBar = 50;
    // The last column stays free: a terminal that wraps there would leave
    // the cursor on the next line, and the next redraw could not overwrite it.
    const int usable = columns - 1;
    for (size_t i = 0; i < texts.size(); ++i) {
        // The two columns subtracted are the bar's brackets. At 80 columns, a 50-character text
        // leaves 79 - 50 - 2 = 27 for the bar.
        const int room = usable - int(texts[i].size()) - 2;
        if (room >= minBar)
            return {std::min(room, maxBar), i};
    }
    // No room for a bar: the plainest text alone.
    return {0, texts.empty() ? 0 : texts.size() - 1};
}

} // namespace progress_detail

std::string renderProgressLine(const ProgressText& line, bool colour)
{
    std::string out;
    if (!line.marks.empty()) {
        out += '[';
        const char* current = "";
        for (ColumnMark mark : line.marks) {
            // Verified columns are green and failed ones red; the rest use the terminal's own
            // colour.
            const char* wanted = mark == ColumnMark::Verified ? "\x1b[32m" : mark == ColumnMark::Failed ? "\x1b[31m" : "";
            // An escape is written only where the colour changes, and a change back to no colour
            // writes the reset.
            if (colour && std::string_view(wanted) != current) {
                out += *wanted ? wanted : "\x1b[0m";
                current = wanted;
            }
            // Each mark's value is the character that stands for it in the bar.
            out += char(mark);
        }
        if (colour && *current)
            out += "\x1b[0m";
        out += ']';
    }
    out += line.text;
    return out;
}

int visibleWidth(const ProgressText& line)
{
    // The escapes are left out, so the width is the same whether or not the line is drawn in
    // colour.
    return int(line.text.size() + (line.marks.empty() ? 0 : line.marks.size() + 2));
}

} // namespace tarv::cli
