#include "colourconversion.h"
#include "progressivedecoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

uint32_t Colour(int16_t y, int16_t i, int16_t q)
{
    uint8_t blue, green, red;
    YiqPixel(y + WAVELET_PLANE_OFFSET, i, q, blue, green, red);
    return uint32_t(red) << 16 | uint32_t(green) << 8 | blue;
}

} // namespace

TEST(ProgressiveDecoder, HalfScalePreviewInterpolatesBetweenCoefficients)
{
    // A 2 x 2 LL region at scale 1 (plane values carry twice the luminance).
    const uint32_t stride = 8;
    std::vector<int16_t> y(stride * 8, 0), i(stride * 8, 0), q(stride * 8, 0);
    const int16_t luma[2][2] = {{-100, 60}, {20, 200}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            y[r * stride + c] = luma[r][c];
    std::vector<uint32_t> pixels(4 * 4, 0xDEADBEEF);
    RenderPreview(y.data(), i.data(), q.data(), stride, stride, 0, pixels.data(), 4, 4, 2, 2, 1);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(pixels[c], pixels[4 + c]) << "the first two rows are identical";
    const uint32_t c00 = Colour(-50, 0, 0), c01 = Colour(30, 0, 0), c11 = Colour(100, 0, 0);
    EXPECT_EQ(pixels[0], c00);
    EXPECT_EQ(pixels[3], c01);
    EXPECT_EQ(pixels[3 * 4 + 3], c11);
    // half(a, b) = a/2 + b/2 + 1 per channel.
    const uint32_t grey00 = c00 & 0xFF, grey01 = c01 & 0xFF;
    EXPECT_EQ(pixels[2] & 0xFF, grey00 / 2 + grey01 / 2 + 1);
    for (uint32_t p : pixels)
        EXPECT_EQ(p >> 24, 0u);
}

TEST(ProgressiveDecoder, CoarseScalesFillWholeBlocksAndRepeatTheEdges)
{
    const uint32_t stride = 16;
    std::vector<int16_t> y(stride * 16, 0), i(stride * 16, 0), q(stride * 16, 0);
    // Scale 2: each coefficient covers 4 x 4 pixels; a constant LL gives a
    // constant picture, edges included.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            y[r * stride + c] = 4 * 37;
    std::vector<uint32_t> pixels(14 * 13, 0);
    RenderPreview(y.data(), i.data(), q.data(), stride, stride, 0, pixels.data(), 14, 13, 14 >> 2, 13 >> 2,
                  2);
    const uint32_t expected = Colour(37, 0, 0);
    for (uint32_t p : pixels)
        EXPECT_EQ(p, expected);
}
