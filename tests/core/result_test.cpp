/*
 * Checks Result<T>, which holds either a value or an Error with a kind and text. A failure passed
 * up through several calls with withContext at each level must collect each prefix, the outermost
 * first, while a successful result passes through withContext with its value intact. The remaining
 * tests cover moving a move-only value out of an rvalue Result, building a Result from a value
 * that converts to its type, and Result<void>, which is a success when default-constructed and
 * from which the Error can be moved out.
 */
#include <gtest/gtest.h>

#include "core/result.h"

#include <memory>

namespace tarv {
namespace {

// Odd inputs give an Invalid error whose text names the value; even inputs give the half.
Result<int> half(int value)
{
    if (value % 2 != 0)
        return Error(ErrorKind::Invalid, std::to_string(value) + " is odd");
    return value / 2;
}

// Context is added at each level on the way up, outermost first.
Result<int> quarter(int value)
{
    // quarter halves twice and adds a prefix naming the step that failed: 8 gives 4 then 2; 3
    // fails at the first step; 6 gives 3, which then fails at the second.
    Result<int> first = half(value);
    if (!first)
        return std::move(first).withContext("first half: ");
    return half(*first).withContext("second half: ");
}

TEST(Result, CarriesTheValueOrTheErrorWithTheContextOfEachLevel)
{
    struct Case {
        int value;
        bool ok;
        int quarter;
        const char* text;
    } cases[] = {
        {8, true, 2, ""},
        {3, false, 0, "first half: 3 is odd"},
        {6, false, 0, "second half: 3 is odd"},
    };
    for (const Case& c : cases) {
        // The outer prefix goes in front of the inner one, so 6 yields "quarter: second half: 3 is
        // odd".
        Result<int> result = quarter(c.value).withContext("quarter: ");
        ASSERT_EQ(result.ok(), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(*result, c.quarter);
            continue;
        }
        EXPECT_EQ(result.error().kind(), ErrorKind::Invalid);
        EXPECT_EQ(result.error().text(), std::string("quarter: ") + c.text);
    }
}

TEST(Result, MovesAnOwningValueOut)
{
    Result<std::unique_ptr<int>> made = std::make_unique<int>(7);
    ASSERT_TRUE(made);
    // value() on an rvalue Result hands over the unique_ptr itself, which a copy could not do.
    std::unique_ptr<int> owned = std::move(made).value();
    ASSERT_TRUE(owned);
    EXPECT_EQ(*owned, 7);
}

struct Shape {
    virtual ~Shape() = default;
    virtual int corners() const = 0;
};
struct Square final : Shape {
    int corners() const override { return 4; }
};

TEST(Result, TakesAValueThatConvertsToItsType)
{
    // A unique_ptr to the derived Square converts on construction, and the virtual call goes
    // through to Square; below, a string literal converts to std::string the same way.
    Result<std::unique_ptr<Shape>> made = std::make_unique<Square>();
    ASSERT_TRUE(made);
    EXPECT_EQ((*made)->corners(), 4);
    Result<std::string> text = "literal";
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "literal");
}

TEST(Result, VoidResultIsASuccessOrAnError)
{
    Result<void> fine;
    EXPECT_TRUE(fine.ok());
    // The context prefix is put in front of the error text while the kind, Busy, is kept.
    Result<void> failed = Result<void>(Error(ErrorKind::Busy, "in use")).withContext("/dev/hidraw3: ");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Busy);
    EXPECT_EQ(failed.error().text(), "/dev/hidraw3: in use");
    Error taken = std::move(failed).error();
    EXPECT_EQ(taken.text(), "/dev/hidraw3: in use");
}

} // namespace
} // namespace tarv
