#include "jitteraccumulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr float UNIT = 1.41f / 16.0f;

TEST(JitterAccumulator, OffsetsCoverEverySquarePerimeterPointOnce)
{
    CJitterAccumulator acc;
    float dx, dy;
    acc.GetOffset(0, &dx, &dy);
    EXPECT_EQ(dx, 0.0f);
    EXPECT_EQ(dy, 0.0f);
    acc.GetOffset(1, &dx, &dy); // the first point of square 4
    EXPECT_NEAR(dx, 4 * UNIT, 1e-6);
    EXPECT_NEAR(dy, -4 * UNIT, 1e-6);
    acc.GetOffset(5, &dx, &dy); // then square 6
    EXPECT_NEAR(dx, 6 * UNIT, 1e-6);
    EXPECT_NEAR(dy, -6 * UNIT, 1e-6);
    std::set<std::pair<int32_t, int32_t>> points;
    for (int32_t k = 1; k <= ZRENDER_JITTER_SAMPLES; ++k) {
        acc.GetOffset(k, &dx, &dy);
        int32_t a = static_cast<int32_t>(std::lround(dx / UNIT));
        int32_t b = static_cast<int32_t>(std::lround(dy / UNIT));
        EXPECT_NEAR(dx, a * UNIT, 1e-5);
        int32_t r = std::max(std::abs(a), std::abs(b));
        EXPECT_GE(r, 1);
        EXPECT_LE(r, 7);
        points.insert({a, b});
    }
    EXPECT_EQ(points.size(), 224u);
}

TEST(JitterAccumulator, OffsetPastTheTableIsNoShift)
{
    // The count stops at 225, one past the last offset; a display reads the
    // offset of every count it reaches.
    CJitterAccumulator acc;
    for (int32_t k : {225, 226, 255}) {
        float dx = 1, dy = 1;
        acc.GetOffset(k, &dx, &dy);
        EXPECT_EQ(dx, 0.0f) << k;
        EXPECT_EQ(dy, 0.0f) << k;
    }
}

TEST(JitterAccumulator, WeightsAreTruncatedReciprocals)
{
    CJitterAccumulator acc;
    const std::pair<int32_t, uint32_t> cases[] = {
        {0, 0x01010101u}, {1, 8421504u}, {2, 5614336u}, {223, 75192u}, {224, 74857u}};
    for (auto [k, w] : cases)
        EXPECT_EQ(acc.GetWeight(k), w) << k;
}

TEST(JitterAccumulator, RunningAverageOverTheSequence)
{
    const int32_t w = 3, h = 2, pitch = 4 * 4; // a row of padding per row
    std::vector<uint32_t> frame(4 * h);
    CJitterAccumulator acc;
    acc.SetFrame(frame.data(), w, h, pitch);
    auto render = [&](uint32_t pixel) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < 4; ++x)
                frame[y * 4 + x] = x < w ? pixel : 0xCAFEu;
    };
    // Frame 0 is shown itself: 255 stays 255; the fourth byte is not shown.
    render(0xFFFFFF10u);
    ASSERT_TRUE(acc.Accumulate());
    EXPECT_EQ(frame[0], 0x00FFFF10u);
    EXPECT_EQ(frame[3], 0xCAFEu); // padding untouched
    // Frame 1 shows frame 0 only.
    render(0x00000000u);
    acc.Accumulate();
    EXPECT_EQ(frame[5], 0x00FFFF10u);
    // Frame 2 shows the average of frames 0, 1 and 2: (255 + 0 + 30) / 3 = 95.
    render(0x001E1E00u);
    acc.Accumulate();
    EXPECT_EQ(frame[0], 0x005F5F05u);
    EXPECT_FALSE(acc.IsComplete());
    EXPECT_EQ(acc.GetCount(), 3);
    // Run to completion with grey 60: 224 samples in the sums at the end.
    for (int32_t k = 3; k < 224; ++k) {
        render(0x003C3C3Cu);
        acc.Accumulate();
    }
    EXPECT_FALSE(acc.IsComplete());
    render(0x00FFFFFFu);
    acc.Accumulate();
    EXPECT_TRUE(acc.IsComplete());
    EXPECT_EQ(acc.GetCount(), 225);
    uint32_t average = frame[0];
    // Sums: red 255 + 0 + 30 + 221 * 60 = 13545 over 224 samples -> 60.
    EXPECT_EQ(average, 0x003C3C3Bu);
    // Once complete, whatever is rendered the same average is shown.
    render(0x00123456u);
    acc.Accumulate();
    EXPECT_EQ(frame[4], average);
    EXPECT_EQ(acc.GetCount(), 225);
    // A restart shows the frame itself again.
    acc.Restart();
    render(0x00123456u);
    acc.Accumulate();
    EXPECT_EQ(frame[0], 0x00123456u);
}

TEST(JitterAccumulator, MissingFrameReleasesTheSums)
{
    std::vector<uint32_t> frame(16, 7);
    CJitterAccumulator acc;
    EXPECT_FALSE(acc.Accumulate());
    acc.SetFrame(frame.data(), 4, 4, 16);
    EXPECT_TRUE(acc.Accumulate());
    EXPECT_TRUE(acc.HasSums());
    acc.SetFrame(nullptr, 4, 4, 16);
    EXPECT_FALSE(acc.Accumulate());
    EXPECT_FALSE(acc.HasSums());
    // A new size restarts the sequence.
    acc.SetFrame(frame.data(), 4, 4, 16);
    acc.Accumulate();
    acc.Accumulate();
    EXPECT_EQ(acc.GetCount(), 2);
    acc.SetFrame(frame.data(), 2, 2, 16);
    EXPECT_EQ(acc.GetCount(), 0);
}

} // namespace
