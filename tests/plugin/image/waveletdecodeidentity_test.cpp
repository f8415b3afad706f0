// Pins the bytes of a few streams and of what the decoder makes of them, so
// that work on the decoder's speed provably leaves every decoded pixel as it
// was. The checksums were taken from the straightforward decoder.
#include "imagetesthelpers.h"
#include "waveletdecoder.h"
#include "waveletencoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace imagetest;

namespace {

// Computes the 64-bit FNV-1a hash, letting the multiplication wrap modulo 2^64 as unsigned
// arithmetic does. The result depends on byte order as well as byte values, and an empty vector
// gives the starting constant.
uint64_t Fnv1a(const std::vector<uint8_t> &bytes)
{
    uint64_t hash = 14695981039346656037ull;
    for (uint8_t b : bytes) {
        // The XOR has to come before the multiplication: swapped, this would be FNV-1 and every
        // pinned checksum would change.
        hash ^= b;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Smooth shading, a few hard edges and grain: enough detail that the high
// qualities code large alphabets and long runs of symbols.
Image PhotoLike(int32_t width, int32_t height, uint32_t seed)
{
    Image image{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
    // The standard fixes the output sequence of mt19937, and the raw draws are reduced with %
    // because the standard distributions may differ between libraries. That keeps the image the
    // same on each platform.
    std::mt19937 random(seed);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t *p = &image.Pixels[3 * (size_t(y) * width + x)];
            const double shade = 0.5 + 0.5 * std::sin(x * 0.11) * std::cos(y * 0.07);
            // Blocks of 13 x 9 pixels are brightened when their column and row numbers sum to a
            // multiple of 3: block (0,0) is, block (1,0) is not.
            const bool edge = ((x / 13) + (y / 9)) % 3 == 0;
            for (int c = 0; c < 3; ++c) {
                // One draw per channel, so loop order is part of the pinned data. The cast
                // precedes the subtraction because the draw is unsigned and would wrap below zero.
                const int grain = int(random() % 21) - 10;
                // Before clamping the value can run from -10 up to 220 + 60 + 10 = 290 in the
                // third channel.
                const int v = int(shade * (120 + 50 * c)) + (edge ? 60 : 0) + grain;
                p[c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
        }
    return image;
}

struct PinnedCase
{
    const char *Name;
    int32_t Width, Height;
    uint32_t Mode;
    int32_t Quality;
    // A changed StreamHash points at the encoder or its input; a changed PixelHash beside an
    // unchanged StreamHash points at the decoder.
    uint64_t StreamHash, PixelHash;
};

TEST(WaveletDecodeIdentity, DecodedPixelsMatchPinnedChecksums)
{
    const PinnedCase cases[] = {
        {"colour q30", 96, 80, WAVELET_FIXED_QUALITY, 30, 0x6809539ba871cd1full, 0x60740a8f05e5eca9ull},
        {"colour q60", 96, 80, WAVELET_FIXED_QUALITY, 60, 0xceb9633f70348811ull, 0x359b6e7a7bbc95e5ull},
        {"colour q90", 96, 80, WAVELET_FIXED_QUALITY, 90, 0xffb31b6115db03aaull, 0x79748731d002b5e9ull},
        {"colour q100", 96, 80, WAVELET_FIXED_QUALITY, 100, 0x980c9ff2fe72b187ull, 0xff14bdbe64d46c29ull},
        {"odd size q75", 37, 29, WAVELET_FIXED_QUALITY, 75, 0x886fa25f6157bd98ull, 0xd12bf62c2daeb2bfull},
        {"subsampled q80", 96, 80, WAVELET_FIXED_QUALITY_SUBSAMPLED, 80, 0x78918ede731a5f05ull,
         0xf9622a02186c9c81ull},
        {"lossless bytes", 40, 24, WAVELET_LOSSLESS_BYTES, 0, 0xefb709f7abf4d670ull, 0x0bf53230b8fd9e79ull},
        {"lossless wavelet", 64, 48, WAVELET_LOSSLESS_WAVELET, 0, 0x4260acde1588f70cull,
         0x1e01a8fa6f0627d5ull},
        {"palette pyramid", 64, 48, WAVELET_PALETTE_PYRAMID, 0, 0xe3d34c275072cfafull, 0x5378d1a71bcadabdull},
    };
    for (const PinnedCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const Image image = PhotoLike(c.Width, c.Height, 7);
        const std::vector<uint8_t> record = ColourRecord(image);
        const std::vector<uint8_t> stream = EncodeRecord(record, c.Width, c.Height, c.Mode, c.Quality);
        std::vector<uint8_t> bitmap;
        ASSERT_EQ(DecodeImage(stream.data(), stream.size(), bitmap), WAVELET_OK);
        std::vector<uint8_t> pixels;
        int32_t w = 0, h = 0;
        ASSERT_EQ(DecodeRgbImage(stream.data(), stream.size(), w, h, pixels), WAVELET_OK);
        // PixelHash covers the RGB pixels followed by the whole bitmap, headers included, so
        // swapping the two would invalidate the table.
        pixels.insert(pixels.end(), bitmap.begin(), bitmap.end());
        EXPECT_EQ(Fnv1a(stream), c.StreamHash);
        EXPECT_EQ(Fnv1a(pixels), c.PixelHash);
    }
}

TEST(WaveletDecodeIdentity, GreyStreamsMatchPinnedChecksums)
{
    std::vector<uint8_t> grey(size_t(72) * 56);
    std::mt19937 random(3);
    // A horizontal ramp with grain that reaches 213 + 55 + 16 = 284 at most, hence the clamp.
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] =
            static_cast<uint8_t>(std::clamp(int(i % 72) * 3 + int(i / 72) + int(random() % 17), 0, 255));
    const std::vector<uint8_t> record = GreyRecord(72, 56, grey);
    const int32_t qualities[] = {40, 85};
    // Rows follow the qualities; the first column is the stream hash, the second the hash of the
    // RGB pixels alone, without a bitmap.
    const uint64_t expected[2][2] = {{0x7aa65dc61418ed4dull, 0x8211c3d6a1bd1371ull},
                                     {0x6d529751859363d7ull, 0xa31b47ed4021c08aull}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(qualities[i]);
        const std::vector<uint8_t> stream = EncodeRecord(record, 72, 56, WAVELET_FIXED_QUALITY, qualities[i]);
        std::vector<uint8_t> pixels;
        int32_t w = 0, h = 0;
        ASSERT_EQ(DecodeRgbImage(stream.data(), stream.size(), w, h, pixels), WAVELET_OK);
        EXPECT_EQ(Fnv1a(stream), expected[i][0]);
        EXPECT_EQ(Fnv1a(pixels), expected[i][1]);
    }
}

} // namespace
