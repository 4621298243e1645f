// The progress bar's column arithmetic and pens, checked without a window.
#include "app/progress_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace tarv {
namespace {

// A bar whose client rectangle runs from left to right; it records the
// invalidated column ranges.
class FakeBar : public ProgressSurface {
public:
    FakeBar(int left, int right) : left_(left), right_(right) {}
    bool progressClientSpan(int& left, int& right) override
    {
        left = left_;
        right = right_;
        return true;
    }
    void invalidateProgressColumns(int x0, int x1End) override
    {
        std::lock_guard lock(mutex_);
        invalidated.push_back({x0, x1End});
    }
    std::vector<uint8_t> pens(const ProgressModel& model) const { return model.columnPens(left_, right_); }

    std::mutex mutex_;
    std::vector<std::pair<int, int>> invalidated;
    int left_, right_;
};

int countPen(const std::vector<uint8_t>& pens, uint8_t pen)
{
    return int(std::count(pens.begin(), pens.end(), pen));
}

TEST(ProgressModel, ZeroUnitsPaintEveryColumnBlackAndRepaintTheWholeBar)
{
    FakeBar bar(0, 499);
    ProgressModel model(bar);
    EXPECT_THAT(bar.invalidated, testing::ElementsAre(std::pair{0, 500}));
    const auto pens = bar.pens(model);
    ASSERT_EQ(pens.size(), 500u);
    EXPECT_EQ(countPen(pens, kPenBlack), 500);

    // A new file clears the bar again after an upload.
    model.setUnitCount(100);
    model.markWritten(0, 100);
    model.setUnitCount(0);
    EXPECT_EQ(countPen(bar.pens(model), kPenBlack), 500);
}

// 1000 units on a control 500 pixels wide: the bar maps them onto W = 501
// columns (0 to 500, the last one just outside the client area).
TEST(ProgressModel, ThousandUnitsOnFiveHundredPixels)
{
    FakeBar bar(0, 500);
    ProgressModel model(bar);
    model.setUnitCount(1000);
    EXPECT_EQ(countPen(bar.pens(model), kPenBlack), 501);

    model.markWritten(0, 1000);
    EXPECT_EQ(countPen(bar.pens(model), kPenGrey), 501);

    for (uint64_t u = 0; u < 1000; ++u)
        model.markVerified(u);
    EXPECT_EQ(countPen(bar.pens(model), kPenGreen), 501);

    model.markVerifyFailed(500);
    const auto pens = bar.pens(model);
    EXPECT_EQ(countPen(pens, kPenRed), 1);
    EXPECT_EQ(countPen(pens, kPenGreen), 500);
    // The column that shows unit 500 lies near 500 / upp = 250.5, and the
    // invalidation of that one mark covers it: floor(250.5) to ceil(250.5).
    const int red = int(std::find(pens.begin(), pens.end(), kPenRed) - pens.begin());
    EXPECT_TRUE(red == 250 || red == 251) << red;
    EXPECT_EQ(bar.invalidated.back(), (std::pair{250, 252}));
}

struct MixCase {
    const char* name;
    std::vector<UnitState> states; // the units of one column
    uint8_t pen;
};

// Two units per column (4 units on 2 columns): the pen of the first column
// for each mix of the two units' states.
TEST(ProgressModel, PenOfAColumnFollowsTheStatesOfItsUnits)
{
    const MixCase cases[] = {
        {"written and failed is grey", {UnitState::Written, UnitState::VerifyFailed}, kPenGrey},
        {"failed and written is grey", {UnitState::VerifyFailed, UnitState::Written}, kPenGrey},
        {"not written and verified is black", {UnitState::NotWritten, UnitState::Verified}, kPenBlack},
        {"verified and failed is red", {UnitState::Verified, UnitState::VerifyFailed}, kPenRed},
        {"both failed is red", {UnitState::VerifyFailed, UnitState::VerifyFailed}, kPenRed},
        {"both verified is green", {UnitState::Verified, UnitState::Verified}, kPenGreen},
        {"not written and failed is black", {UnitState::NotWritten, UnitState::VerifyFailed}, kPenBlack},
    };
    for (const MixCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBar bar(0, 1);
        ProgressModel model(bar);
        model.setUnitCount(4);
        for (std::size_t u = 0; u < c.states.size(); ++u) {
            switch (c.states[u]) {
            case UnitState::Written: model.markWritten(u, 1); break;
            case UnitState::Verified: model.markVerified(u); break;
            case UnitState::VerifyFailed: model.markVerifyFailed(u); break;
            case UnitState::NotWritten: break;
            }
            EXPECT_EQ(model.unitState(u), c.states[u]);
        }
        EXPECT_EQ(bar.pens(model)[0], c.pen);
    }
}

TEST(ProgressModel, MarkWrittenOfNoUnitsChangesAndRepaintsNothing)
{
    FakeBar bar(0, 99);
    ProgressModel model(bar);
    model.setUnitCount(50);
    const auto before = bar.invalidated.size();
    model.markWritten(10, 0);
    EXPECT_EQ(bar.invalidated.size(), before);
    EXPECT_EQ(model.unitState(10), UnitState::NotWritten);
    EXPECT_EQ(countPen(bar.pens(model), kPenBlack), 100);
}

// Fewer units than columns: neighbouring columns show the same unit and the
// columns past the last unit stay black.
TEST(ProgressModel, FewerUnitsThanColumns)
{
    FakeBar bar(0, 9); // W = 10
    ProgressModel model(bar);
    model.setUnitCount(4); // upp = 0.4
    model.markWritten(0, 4);
    const auto pens = bar.pens(model);
    // fx = 0, 0.4, 0.8, 1.2, ... ; every column shows unit floor(fx).
    EXPECT_THAT(pens, testing::ElementsAre(1, 1, 1, 1, 1, 1, 1, 1, 1, 1));
    model.markVerified(3);
    // Unit 3 is shown by the columns with 3 <= fx < 4: x = 8, 9.
    EXPECT_THAT(bar.pens(model), testing::ElementsAre(1, 1, 1, 1, 1, 1, 1, 1, 2, 2));
    // Invalidation of unit 3: floor(3 / 0.4) = 7 to ceil(3 / 0.4) = 8.
    EXPECT_EQ(bar.invalidated.back(), (std::pair{7, 9}));

    // The painting starts at left x upp: with the client's left edge at 5
    // and two units on ten columns, the five columns past unit 1 are black.
    FakeBar shifted(5, 14);
    ProgressModel few(shifted);
    few.setUnitCount(2); // upp = 0.2, fx from 1.0
    few.markVerified(0);
    few.markVerified(1);
    EXPECT_THAT(shifted.pens(few), testing::ElementsAre(2, 2, 2, 2, 2, 0, 0, 0, 0, 0));
}

TEST(ProgressModel, ColumnRangesFollowTheClientLeftEdge)
{
    struct Case {
        uint64_t units;
        int columns;
        uint64_t first, last;
        ColumnRange expected;
    };
    const Case cases[] = {
        {0, 501, 0, 0, {0, 500}},          // no units: the whole bar
        {1000, 500, 0, 999, {0, 500}},     // upp 2: last / upp rounds up
        {1000, 500, 998, 999, {499, 500}},
        {4, 10, 0, 0, {0, 0}},
        {4, 10, 1, 2, {2, 5}},
        {0x10000, 433, 0x8000, 0x8000, {216, 217}},
    };
    for (const Case& c : cases) {
        const ColumnRange r = columnsForUnits(c.units, c.columns, c.first, c.last);
        EXPECT_EQ(r.x0, c.expected.x0) << c.units << " " << c.first;
        EXPECT_EQ(r.x1, c.expected.x1) << c.units << " " << c.last;
    }
    // The model adds the client's left edge.
    FakeBar bar(5, 14);
    ProgressModel model(bar);
    model.setUnitCount(10);
    model.markVerified(4);
    EXPECT_EQ(bar.invalidated.back(), (std::pair{9, 10}));
}

// The upload's worker marks while the UI thread paints: every column ends in
// the state of its units, and nothing tears (ThreadSanitizer checks the rest).
TEST(ProgressModel, MarksFromAWorkerWhilePainting)
{
    FakeBar bar(0, 199);
    ProgressModel model(bar);
    model.setUnitCount(0x10000);
    std::thread worker([&] {
        for (uint64_t u = 0; u < 0x10000; u += 26)
            model.markWritten(u, std::min<uint64_t>(26, 0x10000 - u));
        for (uint64_t u = 0; u < 0x10000; ++u)
            model.markVerified(u);
    });
    for (int i = 0; i < 20; ++i) {
        const auto pens = bar.pens(model);
        EXPECT_EQ(pens.size(), 200u);
    }
    worker.join();
    EXPECT_EQ(countPen(bar.pens(model), kPenGreen), 200);
}

} // namespace
} // namespace tarv
