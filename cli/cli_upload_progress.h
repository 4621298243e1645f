// The terminal's view of a running upload: the state of every byte to be
// written (one unit per byte, TUSB3200 bytes first, then the STM32 image) and the traffic so far, and the status line
// drawn from them.
//
// Unlike the dialog's bar, the line tells the bytes that the first read found
// different (they are written next; nothing is wrong) from the bytes that
// failed to read back after they were written.
//
// Threads: the on*() calls come from the upload's worker thread and only
// change atomic state; counts() and columnMarks() may run on another thread
// at any time.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "operations/upload_names.h"

namespace tarv::cli {

struct UploadCounts {
    uint64_t total = 0;          // bytes of the selected chips' images
    uint64_t written = 0;        // bytes written at least once in this run
    uint64_t awaitingReadBack = 0; // bytes written and not read back since
    uint64_t verified = 0;       // bytes read back equal (by the first read too)
    uint64_t toRewrite = 0;      // bytes the first read found different, not written yet
    uint64_t failed = 0;         // bytes read back different after they were written
    uint64_t bytesWritten = 0;   // data bytes sent, rewrites included
    uint64_t bytesRead = 0;      // data bytes read back
};

// One mark per column of the bar.
enum class ColumnMark : char {
    Untouched = '.',   // not read or written yet
    ToRewrite = '~',   // the first read found bytes that differ: they are written next
    Written = '=',     // written, not read back yet
    Verified = '#',    // read back equal
    Failed = '!',      // read back different after being written
};

class UploadProgressTracker final {
public:
    UploadProgressTracker(uint64_t tusbBytes, uint64_t stm32Bytes, bool verify);

    // The upload observer's reports. pass 0 is the read before the first
    // write, which only finds out what to write.
    void onProgress(UploadStage stage, uint64_t offset, uint64_t count, uint64_t total);
    void onByteVerified(Chip chip, uint64_t offset);
    void onByteMismatch(Chip chip, uint64_t offset, uint64_t pass);

    UploadCounts counts() const;
    // The marks of a bar columns wide: a column shows a failure when any of
    // its bytes failed, verified when all are, else written, to rewrite or
    // untouched by its most advanced byte.
    std::vector<ColumnMark> columnMarks(int columns) const;
    bool verify() const { return verify_; }

private:
    enum State : uint8_t { kUntouched, kToRewrite, kWritten, kVerified, kFailed };
    static constexpr uint8_t kStateMask = 7;
    static constexpr uint8_t kEverWritten = 8;
    bool unitOf(Chip chip, uint64_t offset, uint64_t& unit) const;
    void setState(uint64_t unit, State state);

    const uint64_t unitCount_;
    const uint64_t tusbBytes_;
    const bool verify_;
    std::unique_ptr<std::atomic<uint8_t>[]> units_;
    std::atomic<uint64_t> bytesWritten_{0};
    std::atomic<uint64_t> bytesRead_{0};
};

// The share of the work done, 0 to 100: a verified byte counts whole, a
// written one half while verification is on (its read-back is still to
// come). Callers keep the highest value shown, since a page written again
// takes its bytes back from verified.
unsigned progressPercent(const UploadCounts& counts, bool verify);

// Bytes of traffic an upload still needs by the states of its units: a byte
// not written yet is written and, with verification, read back (a byte the
// first read has not reached yet is counted so too); a written byte is read
// back; a failed one written and read again.
uint64_t remainingTraffic(const UploadCounts& counts, bool verify);

// A status line in two parts: the bar's marks and the text after it. The
// text comes in layouts from the richest to the plainest, so that the line
// fits whatever the width.
struct ProgressText {
    std::vector<ColumnMark> marks;       // empty: no bar
    std::string text;
};

// The texts of an upload's line, richest first:
//   " 42% 30.0/72.0 KiB written, 12.0 verified, 40.1 KiB/s, 0:07 left"
// down to " 42%". Without verification there are no verified bytes to tell.
std::vector<std::string> uploadProgressTexts(unsigned percent, const UploadCounts& counts, bool verify,
                                             double seconds);
// The same for a run that only reads: " 42% 30.0/72.0 KiB read, 40.1 KiB/s, 0:01 left".
std::vector<std::string> readProgressTexts(unsigned percent, uint64_t done, uint64_t total, double seconds);

// The line for a terminal columns wide: the richest text that leaves a bar
// of at least 10 columns (up to 50), the line one column short of the width
// so that the terminal never wraps it. Under 60 columns the bar gives way to
// the text first. marksFor(n) gives the marks of a bar n columns wide.
template <class MarksFor>
ProgressText fitProgressLine(int columns, const std::vector<std::string>& texts, MarksFor marksFor);

// "[##=~!....]" + text, the marks in colour when asked: verified green,
// failures red, everything else in the terminal's own colour (so that no mark
// vanishes on a light or a dark background).
std::string renderProgressLine(const ProgressText& line, bool colour);
// The columns the line takes on screen.
int visibleWidth(const ProgressText& line);

// Implementation of the template above.
namespace progress_detail {
struct Fit {
    int barWidth;    // 0: no bar
    size_t text;     // index into the texts
};
Fit fitLayout(int columns, const std::vector<std::string>& texts);
} // namespace progress_detail

template <class MarksFor>
ProgressText fitProgressLine(int columns, const std::vector<std::string>& texts, MarksFor marksFor)
{
    const progress_detail::Fit fit = progress_detail::fitLayout(columns, texts);
    ProgressText line;
    if (fit.barWidth > 0)
        line.marks = marksFor(fit.barWidth);
    line.text = texts.empty() ? std::string() : texts[fit.text];
    const size_t room = size_t(std::max(columns - 1, 1)) - (line.marks.empty() ? 0 : line.marks.size() + 2);
    if (line.text.size() > room)
        line.text.resize(room);
    return line;
}

} // namespace tarv::cli
