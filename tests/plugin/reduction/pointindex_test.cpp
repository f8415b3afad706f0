#include "pointindex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(PointIndex, InsertOrFindKeepsOnePayloadPerPoint)
{
    PrPointIndex index(64, 4);
    EXPECT_EQ(index.InsertOrFind({1, 2, 3}, 11), 0);
    EXPECT_EQ(index.InsertOrFind({4, 5, 6}, 22), 1);
    EXPECT_EQ(index.InsertOrFind({1, 2, 3}, 33), 0);
    EXPECT_EQ(index.GetCount(), 2);
    EXPECT_EQ(index.GetPayload(0), 11u);
    EXPECT_EQ(index.FindExact({4, 5, 6}), 1);
    EXPECT_EQ(index.FindExact({4, 5, 7}), -1);
    const float *box = index.GetBox();
    EXPECT_EQ(box[0], 1);
    EXPECT_EQ(box[5], 6);
}

TEST(PointIndex, SixtyFifthPointSplitsAndEveryPointStaysFindable)
{
    PrPointIndex index(64, 4);
    for (int i = 0; i < 64; ++i)
        index.InsertOrFind({static_cast<float>(i), 0, 0}, 0);
    EXPECT_EQ(index.GetRootAxis(), 3u);
    index.InsertOrFind({64, 0, 0}, 0);
    EXPECT_EQ(index.GetRootAxis(), 0u);
    EXPECT_EQ(index.GetRootSplit(), 31.5f);
    for (int i = 0; i <= 64; ++i)
        EXPECT_EQ(index.FindExact({static_cast<float>(i), 0, 0}), i);
}

TEST(PointIndex, SplitOnAHeavyMinimumMovesTowardsTheCentre)
{
    // 40 points share x = 0, 24 lie at 1..24: the middle pair averages to
    // the minimum, so the split goes halfway to the box centre (12).
    PrPointIndex index(64, 4);
    for (int i = 0; i < 40; ++i)
        index.InsertOrFind({0, static_cast<float>(i) * 0.01f, 0}, 0);
    for (int i = 1; i <= 24; ++i)
        index.InsertOrFind({static_cast<float>(i), 0, 0}, 0);
    index.InsertOrFind({25, 0, 0}, 0);
    EXPECT_EQ(index.GetRootAxis(), 0u);
    EXPECT_EQ(index.GetRootSplit(), 6.0f);
    // A point exactly on the split is found on the right side.
    EXPECT_EQ(index.InsertOrFind({6, 0, 0}, 0), 6 - 1 + 40);
}

TEST(PointIndex, IdenticalCoordinatesOnEveryAxisDoNotLoopForever)
{
    // Points that differ by less than the float step around their centre
    // cannot be split; the leaf grows instead.
    PrPointIndex index(4, 4);
    const float base = 1.0f;
    const float next = std::nextafter(base, 2.0f);
    for (int i = 0; i < 10; ++i)
        index.InsertOrFind({i % 2 ? next : base, static_cast<float>(i), 0}, 0);
    EXPECT_EQ(index.GetCount(), 10);
    PrPointIndex nan(4, 4);
    for (int i = 0; i < 20; ++i)
        nan.InsertOrFind({std::nanf(""), std::nanf(""), std::nanf("")}, 0);
    EXPECT_EQ(nan.GetCount(), 20);
}

TEST(PointIndex, RangeAndNearest)
{
    PrPointIndex index(4, 4);
    for (int i = 0; i < 100; ++i)
        index.InsertOrFind({static_cast<float>(i % 10), static_cast<float>(i / 10), 0},
                           static_cast<uintptr_t>(i));
    std::vector<int32_t> result;
    index.RangeQuery(PrPointQuery({5, 5, 0}, 1.01f), result);
    EXPECT_EQ(result.size(), 5u);
    // Radius 0 finds nothing: the test is strict.
    EXPECT_EQ(index.NearestWithin(PrPointQuery({5, 5, 0}, 0), result), -1);
    // Two points at equal distance: the first one met wins.
    const int32_t nearest = index.NearestWithin(PrPointQuery({5.5f, 5, 0}, 1), result);
    EXPECT_EQ(nearest, 55);
    EXPECT_EQ(index.NearestWithin(PrPointQuery({5.6f, 5, 0}, 1), result), 56);
}

} // namespace
