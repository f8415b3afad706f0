#include "imagetesthelpers.h"
#include "waveletencoder.h"

#include <gtest/gtest.h>

TEST(WaveletEncoder, QuantisersInterpolateBetweenQualityRows)
{
    WaveletEncodeParams params;
    params.Levels = 5;
    params.Quality = 75;
    SetQuantizers(params);
    EXPECT_EQ(params.Planes[0].Q[0], 16) << "12 + trunc(8 x 5 / 10)";
    EXPECT_EQ(params.Planes[0].T[0], 13) << "14 + trunc(-3 x 5 / 10)";
    EXPECT_EQ(params.Planes[0].Discarded, 0);
    EXPECT_EQ(params.Planes[1].Discarded, 2);
    EXPECT_EQ(params.Planes[2].Discarded, 2);

    params.Quality = 99;
    SetQuantizers(params);
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k <= 15; ++k) {
            EXPECT_EQ(params.Planes[c].Q[k], 100);
            EXPECT_EQ(params.Planes[c].T[k], 0);
        }

    params.Quality = 5;
    params.Levels = 3;
    SetQuantizers(params);
    EXPECT_EQ(params.Planes[0].Discarded, 1);
    EXPECT_EQ(params.Planes[1].Discarded, 3) << "capped at the level count";
    EXPECT_EQ(params.Planes[2].Discarded, 3);

    WaveletEncodeParams untouched;
    untouched.Quality = 100;
    untouched.Levels = 5;
    SetQuantizers(untouched);
    EXPECT_EQ(untouched.Planes[0].Q[0], 0) << "quality 100 sets nothing";
}

TEST(WaveletEncoder, LevelsFollowTheImageSize)
{
    struct Case
    {
        int32_t Width, Height;
        int Levels;
        int Mode;
    };
    const Case cases[] = {{100, 100, 5, 1}, {100, 99, 4, 1}, {45, 45, 4, 1}, {44, 200, 3, 1},
                          {23, 23, 3, 1},   {12, 22, 2, 1},  {7, 7, 1, 1},   {7, 6, 0, 2}};
    for (const Case &c : cases) {
        const imagetest::Image image = imagetest::Gradient(c.Width, c.Height);
        std::vector<uint8_t> stream;
        ASSERT_EQ(EncodeRgbImage(c.Width, c.Height, image.Pixels.data(), 60, stream), WAVELET_OK);
        EXPECT_EQ(stream[24], c.Mode) << c.Width << "x" << c.Height;
        if (c.Mode == 1) {
            EXPECT_EQ(stream[29], c.Levels) << c.Width << "x" << c.Height;
        }
    }
}

TEST(WaveletEncoder, SubsampledModeDropsTheFinestChromaLevel)
{
    const imagetest::Image image = imagetest::Gradient(64, 64);
    const std::vector<uint8_t> stream =
        imagetest::EncodeRecord(imagetest::ColourRecord(image), 64, 64, WAVELET_FIXED_QUALITY_SUBSAMPLED, 60);
    const size_t descriptors = 30 + 4 * (4 + 1);
    EXPECT_EQ(stream[descriptors + 1], 0) << "luminance at full resolution";
    EXPECT_EQ(stream[descriptors + 3], 1);
    EXPECT_EQ(stream[descriptors + 5], 1);
    EXPECT_EQ(stream[descriptors + 2], 1) << "two discarded levels less one";
}
