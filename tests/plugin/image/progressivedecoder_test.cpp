/*
 * Renders previews from small coefficient planes into 32-bit pixels and checks them in three ways:
 * against colours worked out by hand, against one constant colour, and against stored checksums.
 * At scale s a coefficient stands for a block of 2^s x 2^s pixels and carries 2^s times the
 * luminance. The width and height passed last count whole blocks, so pixels beyond them have to be
 * filled from the edge.
 */
#include "colourconversion.h"
#include "progressivedecoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Takes the luminance before the plane offset, which is added here because YiqPixel expects it
// included. The result is packed as red, green, blue from bit 23 down, with the top byte zero.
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
    // The filler has a non-zero top byte, so a pixel left unpainted fails the last check of this
    // test.
    std::vector<uint32_t> pixels(4 * 4, 0xDEADBEEF);
    RenderPreview({y.data(), i.data(), q.data(), stride, stride, 0}, {pixels.data(), 4, 4}, 2, 2, 1);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(pixels[c], pixels[4 + c]) << "the first two rows are identical";
    // The plane values halve at scale 1: -100 gives -50, 60 gives 30 and 200 gives 100.
    const uint32_t c00 = Colour(-50, 0, 0), c01 = Colour(30, 0, 0), c11 = Colour(100, 0, 0);
    EXPECT_EQ(pixels[0], c00);
    EXPECT_EQ(pixels[3], c01);
    EXPECT_EQ(pixels[3 * 4 + 3], c11);
    // half(a, b) = a/2 + b/2 + 1 per channel.
    const uint32_t grey00 = c00 & 0xFF, grey01 = c01 & 0xFF;
    // Pixel 2 lies between the coefficients shown at pixels 0 and 3. Each half is truncated before
    // the 1 is added, so the expected value must be computed in the same order.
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
    // 14 >> 2 and 13 >> 2 are both 3, so whole blocks cover 12 x 12 pixels. The last two columns
    // and the last row must come from the edge.
    RenderPreview({y.data(), i.data(), q.data(), stride, stride, 0}, {pixels.data(), 14, 13}, 14 >> 2,
                  13 >> 2, 2);
    const uint32_t expected = Colour(37, 0, 0);
    for (uint32_t p : pixels)
        EXPECT_EQ(p, expected);
}

namespace {

// FNV-1a over the painted pixels of random planes: pins the preview of every
// scale, with and without subsampled chroma, for sizes that do and do not
// fill whole blocks.
uint32_t PreviewChecksum(uint32_t scale, uint32_t chromaShift, uint32_t width, uint32_t height)
{
    // Planes of 64 x 64 hold the largest case, 37 x 34 at scale 0.
    const uint32_t stride = 64;
    std::vector<int16_t> y(stride * 64), i(stride * 64), q(stride * 64);
    uint32_t seed = 12345 + scale * 7 + chromaShift * 3 + width;
    // A fixed generator in 32-bit unsigned arithmetic repeats the same values on every platform,
    // which pinned checksums need. Values run from -1024 to 1023.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int16_t>((seed >> 16) % 2048) - 1024;
    };
    // The three draws per position share one sequence, so changing their order or number changes
    // every checksum. Dividing by 4 keeps chroma within -256..255.
    for (size_t k = 0; k < y.size(); ++k) {
        y[k] = next();
        i[k] = static_cast<int16_t>(next() / 4);
        q[k] = static_cast<int16_t>(next() / 4);
    }
    std::vector<uint32_t> pixels(size_t(width) * height, 0);
    // A chroma shift of 1 halves the chroma stride, from 64 to 32.
    RenderPreview({y.data(), i.data(), q.data(), stride, stride >> chromaShift, chromaShift},
                  {pixels.data(), width, height}, width >> scale, height >> scale, scale);
    uint32_t hash = 2166136261u;
    // Bytes are taken by shifting, lowest first, so the hash does not depend on the machine's byte
    // order.
    for (uint32_t p : pixels)
        for (int b = 0; b < 4; ++b)
            hash = (hash ^ ((p >> (8 * b)) & 0xFF)) * 16777619u;
    return hash;
}

} // namespace

TEST(ProgressiveDecoder, PreviewPixelsArePinned)
{
    struct Case
    {
        uint32_t Scale, ChromaShift, Width, Height, Checksum;
    };
    // Five scales, each with both chroma shifts and both sizes. 32 is a multiple of every block
    // size up to 16; at scale 3 width 37 leaves 5 pixels beyond its 4 whole blocks. Any change to
    // a painted pixel calls for new checksums.
    const Case cases[] = {
        {0, 0, 32, 29, 0x10B2F021u}, {0, 0, 37, 34, 0x912A851Eu}, {0, 1, 32, 29, 0x76ECAB50u},
        {0, 1, 37, 34, 0x71AD7C05u}, {1, 0, 32, 29, 0x42ECCE9Au}, {1, 0, 37, 34, 0x13E2C7F2u},
        {1, 1, 32, 29, 0xFF3B4E73u}, {1, 1, 37, 34, 0x65C894A7u}, {2, 0, 32, 29, 0x35FBB3AEu},
        {2, 0, 37, 34, 0xBB9CC4D3u}, {2, 1, 32, 29, 0x6BDAF6A4u}, {2, 1, 37, 34, 0x558887A2u},
        {3, 0, 32, 29, 0x3CF13825u}, {3, 0, 37, 34, 0x47B7171Bu}, {3, 1, 32, 29, 0x10E6F0EBu},
        {3, 1, 37, 34, 0x3C2D4C9Cu}, {4, 0, 32, 29, 0x19392B7Cu}, {4, 0, 37, 34, 0x17EEE588u},
        {4, 1, 32, 29, 0xAA64525Fu}, {4, 1, 37, 34, 0x85FCEFFCu},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PreviewChecksum(c.Scale, c.ChromaShift, c.Width, c.Height), c.Checksum)
            << "scale " << c.Scale << " chroma shift " << c.ChromaShift << " width " << c.Width;
}
