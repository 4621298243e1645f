// The progress bar's model: two state bits per unit (one unit per byte of an
// upload) and the arithmetic that maps units onto pixel columns. The win32
// progress control paints what columnPens() returns; tests check it without a
// window.
//
// Threads: setUnitCount runs on the UI thread while no upload marks units;
// the mark operations run on the upload's worker and change the states
// lock-free (atomic words), so painting on the UI thread may read them at
// any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarv {

enum class UnitState : uint8_t {
    NotWritten = 0, // even bit 0, odd bit 0
    Written = 2,    // even 0, odd 1
    Verified = 3,   // even 1, odd 1
    VerifyFailed = 1, // even 1, odd 0
};

// Pens of the columns.
enum ProgressPen : uint8_t {
    kPenBlack = 0, // nothing written yet in the column, or no units
    kPenGrey = 1,  // at least one Written unit
    kPenGreen = 2, // all Verified
    kPenRed = 3,   // all Verified or VerifyFailed, at least one VerifyFailed
};

inline constexpr uint32_t kPenColours[4] = {0x000000, 0x606060, 0x00B000, 0x0000FF};

// Where the bar's columns go to be repainted; implemented by the dialog host.
class ProgressSurface {
public:
    virtual ~ProgressSurface() = default;
    virtual bool progressClientSpan(int& left, int& right) = 0;
    virtual void invalidateProgressColumns(int x0, int x1End) = 0;
};

struct ColumnRange {
    int x0;
    int x1; // inclusive
};

// Columns (relative to the client's left edge) that show units first to last
// of unitCount on a bar of columnCount = right - left + 1 columns.
ColumnRange columnsForUnits(uint64_t unitCount, int columnCount, uint64_t first, uint64_t last);

class ProgressModel {
public:
    explicit ProgressModel(ProgressSurface& surface);
    ProgressModel(const ProgressModel&) = delete;
    ProgressModel& operator=(const ProgressModel&) = delete;

    // n units, all NotWritten; the whole bar is repainted.
    void setUnitCount(uint64_t n);
    uint64_t unitCount() const { return unitCount_; }

    void markWritten(uint64_t first, uint64_t count);
    void markVerified(uint64_t unit);
    void markVerifyFailed(uint64_t unit);

    // Invalidates the columns that show units first to last.
    void repaintUnits(uint64_t first, uint64_t last);

    UnitState unitState(uint64_t unit) const;

    // The pen of every column from left to right inclusive, in order; what
    // painting draws, one vertical line per column.
    std::vector<uint8_t> columnPens(int left, int right) const;

private:
    void setBits(uint64_t unit, UnitState state);

    ProgressSurface& surface_;
    uint64_t unitCount_ = 0;
    std::size_t wordCount_ = 0;
    std::unique_ptr<std::atomic<uint64_t>[]> words_;
};

} // namespace tarv
