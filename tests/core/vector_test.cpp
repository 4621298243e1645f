#include "core/vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "heap_stand_ins.h"

namespace tarv {
namespace {

using test::ScopedHook;
using test::VectorHeap;

// Element with some size to it, so that byte counts show the element size.
struct Record {
    uint32_t id;
    char name[12];
};

std::vector<int> contents(const Vector<int>& vector)
{
    std::vector<int> values;
    for (auto it = vector.begin(); it != vector.end(); ++it)
        values.push_back(*it);
    return values;
}

class VectorTest : public ::testing::Test {
protected:
    void SetUp() override { VectorHeap::clear(); }
    void TearDown() override { VectorHeap::clear(); }
    ScopedHook<ReallocFunction> hook_{vectorRealloc, &VectorHeap::reallocate};
};

TEST_F(VectorTest, GrowsBySixteenElementsAndKeepsTheElements)
{
    struct Case {
        int pushes;
        std::size_t capacity;
        std::vector<std::size_t> requestedElements; // each reallocation, in elements
    };
    const Case cases[] = {
        {0, 0, {}},
        {1, 16, {16}},
        {16, 16, {16}},
        {17, 32, {16, 32}}, // the 17th push makes room for 32
        {33, 48, {16, 32, 48}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pushes);
        VectorHeap::clear();
        Vector<Record> vector;
        for (int i = 0; i < c.pushes; ++i) {
            Record record{uint32_t(i), {}};
            std::snprintf(record.name, sizeof record.name, "r%d", i);
            ASSERT_TRUE(vector.pushBack(record));
        }
        EXPECT_EQ(vector.size, std::size_t(c.pushes));
        EXPECT_EQ(vector.capacity, c.capacity);
        EXPECT_EQ(vector.data == nullptr, c.capacity == 0);
        std::vector<std::size_t> expectedBytes;
        for (std::size_t elements : c.requestedElements)
            expectedBytes.push_back(elements * sizeof(Record));
        EXPECT_EQ(VectorHeap::requests, expectedBytes);
        for (int i = 0; i < c.pushes; ++i) {
            char name[12];
            std::snprintf(name, sizeof name, "r%d", i);
            EXPECT_EQ(vector.data[i].id, uint32_t(i));
            EXPECT_STREQ(vector.data[i].name, name);
        }
    }
}

TEST_F(VectorTest, FailedGrowthLeavesTheVectorUnchanged)
{
    for (int filled : {0, 16, 32}) {
        SCOPED_TRACE(filled);
        Vector<int> vector;
        for (int i = 0; i < filled; ++i)
            ASSERT_TRUE(vector.pushBack(i * 7));
        int* const dataBefore = vector.data;
        const std::size_t capacityBefore = vector.capacity;

        VectorHeap::failing = true;
        EXPECT_FALSE(vector.pushBack(-1));
        EXPECT_EQ(vector.data, dataBefore);
        EXPECT_EQ(vector.size, std::size_t(filled));
        EXPECT_EQ(vector.capacity, capacityBefore);
        for (int i = 0; i < filled; ++i)
            EXPECT_EQ(vector.data[i], i * 7);

        // The heap recovers: the same vector grows again.
        VectorHeap::failing = false;
        EXPECT_TRUE(vector.pushBack(-1));
        EXPECT_EQ(vector.size, std::size_t(filled + 1));
        EXPECT_EQ(vector.data[filled], -1);
    }
}

TEST_F(VectorTest, GrowthThatWouldOverflowTheByteCountFails)
{
    struct Big {
        char bytes[1 << 20];
    };
    Vector<Big> vector;
    // A capacity whose next step no longer fits a size_t byte count; a wrapped
    // count would give a tiny block and a write far past it.
    vector.capacity = vector.size = SIZE_MAX / sizeof(Big) - 1;
    static Big element;
    EXPECT_FALSE(vector.pushBack(element));
    EXPECT_TRUE(VectorHeap::requests.empty());
    vector.capacity = vector.size = 0; // nothing to free
}

TEST_F(VectorTest, PushingAnElementOfTheVectorItselfSurvivesTheBlockMoving)
{
    ScopedHook<ReallocFunction> moving(vectorRealloc, &VectorHeap::move);
    Vector<int> vector;
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(vector.pushBack(100 + i));
    ASSERT_TRUE(vector.pushBack(vector.data[3])); // grows and moves the block
    ASSERT_EQ(vector.size, 17u);
    EXPECT_EQ(vector.data[16], 103);
    EXPECT_EQ(vector.data[3], 103);
    // Release the block through the heap that tracks it.
    VectorHeap::blockSizes.erase(vector.data);
}

TEST_F(VectorTest, RemoveAtClosesTheGap)
{
    struct Case {
        std::size_t index;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {0, {1, 2, 3, 4}},
        {2, {0, 1, 3, 4}},
        {4, {0, 1, 2, 3}},    // the last element: only the size shrinks
        {5, {0, 1, 2, 3, 4}}, // past the end: nothing changes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        Vector<int> vector;
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(vector.pushBack(i));
        int* const dataBefore = vector.data;
        vector.removeAt(c.index);
        EXPECT_EQ(contents(vector), c.expected);
        EXPECT_EQ(vector.data, dataBefore);
        EXPECT_EQ(vector.capacity, 16u); // never shrinks
    }
}

TEST_F(VectorTest, RemovingEveryElementKeepsTheBlockForReuse)
{
    Vector<int> vector;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(vector.pushBack(i));
    while (vector.size)
        vector.removeAt(vector.size / 2);
    EXPECT_EQ(vector.capacity, 32u);
    EXPECT_EQ(vector.begin(), vector.end());
    VectorHeap::requests.clear();
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(vector.pushBack(i));
    EXPECT_TRUE(VectorHeap::requests.empty());
}

TEST_F(VectorTest, IteratorsWalkTheElementsInOrder)
{
    Vector<int> vector;
    EXPECT_EQ(vector.begin(), vector.end()); // never stored anything
    EXPECT_EQ(vector.begin().position, nullptr);

    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(vector.pushBack(i * 10));
    EXPECT_EQ(vector.begin().position, vector.data);
    EXPECT_EQ(vector.end().position, vector.data + 4);

    // Every pair (a, b) with a before b, the way an inner loop starts at the
    // element after the outer one.
    std::vector<std::pair<int, int>> pairs;
    for (auto outer = vector.begin(); outer != vector.end(); ++outer) {
        const auto start = outer.next();
        EXPECT_EQ(start.position, outer.position + 1);
        for (auto inner = start; inner != vector.end(); ++inner)
            pairs.emplace_back(*outer, *inner);
    }
    const std::vector<std::pair<int, int>> expected = {{0, 10}, {0, 20}, {0, 30}, {10, 20}, {10, 30}, {20, 30}};
    EXPECT_EQ(pairs, expected);

    // Written through an iterator, seen in the vector.
    *vector.begin().next() = 99;
    EXPECT_EQ(vector.data[1], 99);

    // Emptied again: begin meets end at the start of the kept block.
    while (vector.size)
        vector.removeAt(0);
    EXPECT_EQ(vector.begin(), vector.end());
    EXPECT_FALSE(vector.begin() != vector.end());
}

} // namespace
} // namespace tarv
