/*
 * Packs two state bits per unit, 32 units to a 64-bit atomic word, so the upload's worker can mark
 * units while painting reads them. Each mark sets bits, then repaintUnits maps those units to
 * pixel columns through columnsForUnits and invalidates them; painting later asks columnPens for
 * one pen per column. setUnitCount sizes and zeroes the words; until it has set a count, every
 * mark is dropped as out of range.
 */
#include "app/progress_model.h"

#include <cmath>

namespace tarv {

// Floors the first column and ceils the last so partly covered columns count: 1000 units on 500
// columns is 2 per column, so units 10 to 13 give columns 5 to 7. No units gives a ratio of 0 and
// the whole bar.
ColumnRange columnsForUnits(uint64_t unitCount, int columnCount, uint64_t first, uint64_t last)
{
    // Single precision, as the painting accumulates its column positions.
    const float upp = float(unitCount) / float(columnCount);
    if (!(upp > 0.0f))
        return {0, columnCount - 1};
    return {int(std::floor(float(first) / upp)), int(std::ceil(float(last) / upp))};
}

ProgressModel::ProgressModel(ProgressSurface& surface) : surface_(surface) { setUnitCount(0); }

void ProgressModel::setUnitCount(uint64_t n)
{
    // 32 units per 64-bit word.
    const std::size_t words = std::size_t((n + 31) / 32);
    // The array is reallocated only when the word count changes: 33 units take 2 words, and 0
    // units leave a null array.
    if (words != wordCount_) {
        words_ = words ? std::make_unique<std::atomic<uint64_t>[]>(words) : nullptr;
        wordCount_ = words;
    }
    for (std::size_t i = 0; i < wordCount_; ++i)
        words_[i].store(0, std::memory_order_relaxed);
    unitCount_ = n;
    // For n = 0 the range 0..0 meets a zero unit count, so columnsForUnits returns the whole bar
    // and it all repaints.
    repaintUnits(0, n ? n - 1 : 0);
}

void ProgressModel::setBits(uint64_t unit, UnitState state)
{
    if (unit >= unitCount_)
        return; // callers pass units below the count; a stray one is dropped
    std::atomic<uint64_t>& word = words_[unit / 32];
    const unsigned shift = unsigned(unit % 32) * 2;
    const uint64_t mask = uint64_t(3) << shift;
    const uint64_t value = uint64_t(state) << shift;
    // Only the upload's worker writes; the read-modify-write is atomic so a
    // painter never sees a torn word.
    uint64_t old = word.load(std::memory_order_relaxed);
    // A failed exchange reloads old with the current word, so the loop retries until only this
    // unit's two bits have changed.
    while (!word.compare_exchange_weak(old, (old & ~mask) | value, std::memory_order_relaxed)) {
    }
}

UnitState ProgressModel::unitState(uint64_t unit) const
{
    if (unit >= unitCount_)
        return UnitState::NotWritten;
    const uint64_t word = words_[unit / 32].load(std::memory_order_relaxed);
    return UnitState((word >> (unsigned(unit % 32) * 2)) & 3);
}

void ProgressModel::markWritten(uint64_t first, uint64_t count)
{
    // Without this check, a count of 0 would repaint up to first - 1.
    if (count == 0)
        return;
    for (uint64_t u = first; u < first + count; ++u)
        setBits(u, UnitState::Written);
    repaintUnits(first, first + count - 1);
}

void ProgressModel::markVerified(uint64_t unit)
{
    setBits(unit, UnitState::Verified);
    repaintUnits(unit, unit);
}

void ProgressModel::markVerifyFailed(uint64_t unit)
{
    setBits(unit, UnitState::VerifyFailed);
    repaintUnits(unit, unit);
}

void ProgressModel::repaintUnits(uint64_t first, uint64_t last)
{
    int left = 0, right = 0;
    if (!surface_.progressClientSpan(left, right))
        return;
    const ColumnRange columns = columnsForUnits(unitCount_, right - left + 1, first, last);
    surface_.invalidateProgressColumns(left + columns.x0, left + columns.x1 + 1);
}

std::vector<uint8_t> ProgressModel::columnPens(int left, int right) const
{
    std::vector<uint8_t> pens;
    if (right < left)
        return pens;
    pens.reserve(std::size_t(right - left + 1));
    const float upp = float(unitCount_) / float(right - left + 1);
    // Column x covers units from floor(x*upp) up to just below the next column's start; with 2
    // units per column, column 5 covers units 10 and 11. When columns outnumber units, fmax keeps
    // the unit under fx, so one unit can fill several columns.
    float fx = float(left) * upp;
    for (int x = left; x <= right; ++x) {
        const float next = fx + upp;
        const uint64_t from = uint64_t(std::floor(fx));
        const uint64_t to = uint64_t(std::floor(std::fmax(fx, next - 1.0f)));
        bool examined = false, written = false, allEven = true, anyFailed = false;
        // One Written unit makes the column grey at once; the low bit is set only for Verified and
        // VerifyFailed, so green or red needs every unit in the column checked.
        for (uint64_t u = from; u <= to && u < unitCount_; ++u) {
            const UnitState state = unitState(u);
            examined = true;
            if (state == UnitState::Written) {
                written = true;
                break;
            }
            if (!(uint8_t(state) & 1))
                allEven = false;
            if (state == UnitState::VerifyFailed)
                anyFailed = true;
        }
        uint8_t pen = kPenBlack;
        if (written)
            pen = kPenGrey;
        else if (examined && allEven)
            pen = anyFailed ? kPenRed : kPenGreen;
        pens.push_back(pen);
        fx = next;
    }
    return pens;
}

} // namespace tarv
