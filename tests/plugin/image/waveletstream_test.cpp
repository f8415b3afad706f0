/*
 * Checks the stream container: header fields, derived sizes, rejection of bad headers, the search
 * for a marker and the allocation of coefficient planes. Most tests encode a gradient, then read
 * bytes at fixed offsets or hand the stream to CWaveletStream. ReadHeader has to succeed before
 * the reader's sizes, levels and planes mean anything, and AllocatePlanes builds on what it read.
 * The free functions take the raw bytes instead and need no reader.
 */
#include "imagetesthelpers.h"
#include "waveletstream.h"

#include <gtest/gtest.h>

using namespace imagetest;

namespace {

// Returns the stream even when encoding fails, since only a non-fatal EXPECT is possible in a
// function with a result; callers then fail on their own checks.
std::vector<uint8_t> Encoded(int32_t width, int32_t height, int32_t quality)
{
    const Image image = Gradient(width, height);
    std::vector<uint8_t> stream;
    EXPECT_EQ(EncodeRgbImage(width, height, image.Pixels.data(), quality, stream), WAVELET_OK);
    return stream;
}

} // namespace

TEST(WaveletStream, HeaderLayoutAndLengths)
{
    const std::vector<uint8_t> colour = Encoded(64, 48, 60);
    EXPECT_EQ(std::memcmp(colour.data(), "CIS3.0\n\0", 8), 0);
    EXPECT_EQ(colour[29], 4) << "levels of a 64 x 48 image";
    // With four levels this is 41 + 16 + 6 = 63.
    EXPECT_EQ(GetU16LE(colour.data() + 8), 63) << "41 + 4L + 2 x 3 planes";
    EXPECT_EQ(colour.size(), size_t(GetU16LE(colour.data() + 8)) + GetU32LE(colour.data() + 10));
    uint32_t levels = 0;
    // There is one size more than there are levels, so five 32-bit values lie at bytes 30 to 49.
    for (int l = 0; l <= 4; ++l)
        levels += GetU32LE(colour.data() + 30 + 4 * l);
    EXPECT_EQ(levels, GetU32LE(colour.data() + 10)) << "level sizes add up to the data";
    EXPECT_EQ(colour[16], 64);
    EXPECT_EQ(colour[20], 24);
    EXPECT_EQ(colour[21], 1);
    EXPECT_EQ(colour[24], 1);
    EXPECT_EQ(colour[25], 1);
    EXPECT_EQ(colour[26], 1);
    EXPECT_EQ(colour[27], 1);
    EXPECT_EQ(colour[28], 1);

    int32_t width = 0, height = 0;
    EXPECT_EQ(GetImageSize(colour.data(), colour.size(), width, height), WAVELET_OK);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    EXPECT_EQ(GetStreamLength(colour.data(), colour.size()), int32_t(colour.size()));
    // The 192-byte rows need no padding. The extra 1088 bytes equal the pixel offset of an 8-bit
    // bitmap with its palette, more than the 64 that a 24-bit one uses.
    EXPECT_EQ(GetDecodedSize(colour.data(), colour.size()), 64 * 3 * 48 + 1088);
    EXPECT_EQ(GetProgressiveBufferSize(colour.data(), colour.size()), 6 * 64 * 48 + 1078);

    // The header with its reserved bytes, and the data after it, make up the
    // stream.
    CWaveletStream reader;
    ASSERT_TRUE(reader.ReadHeader(colour.data(), colour.size()));
    EXPECT_EQ(reader.TotalLength(), 63u + reader.ReservedLength);
    EXPECT_EQ(size_t(reader.TotalLength()) + reader.DataLength, colour.size());
}

// Three levels halve each side three times, so both are rounded up to a multiple of 8: 100 to 104
// and 37 to 40.
TEST(WaveletStream, ReaderRecomputesThePaddingFromSizeAndLevels)
{
    const std::vector<uint8_t> stream = Encoded(100, 37, 50);
    CWaveletStream reader;
    ASSERT_TRUE(reader.ReadHeader(stream.data(), stream.size()));
    EXPECT_EQ(reader.Levels, 3);
    EXPECT_EQ(reader.PaddedWidth, 104u);
    EXPECT_EQ(reader.PaddedHeight, 40u);
    EXPECT_EQ(GetDecodedSize(stream.data(), stream.size()), 300 * 37 + 1088);
}

TEST(WaveletStream, ReadHeaderRefusesWhatNoWriterProduces)
{
    const std::vector<uint8_t> good = Encoded(64, 48, 60);
    struct Case
    {
        const char *Name;
        size_t Offset;
        uint8_t Value;
    };
    // Each case changes one byte of a header that is otherwise accepted. With four levels the
    // plane descriptors start at 50, so 51 is the luminance shift, 52 and 53 the first chroma
    // plane's discarded levels and shift.
    const Case cases[] = {
        {"version byte", 3, '2'},
        {"minor version", 5, '1'},
        {"signature", 0, 'X'},
        {"colour transform", 25, 3},
        {"constant byte 26", 26, 0},
        {"constant byte 27", 27, 2},
        {"too many levels", 29, 10},
        {"coding mode 9", 24, 9},
        {"coding mode 4", 24, 4},
        {"zero width", 16, 0},
        {"bits", 20, 16},
        {"colour flag", 21, 2},
        {"header too short", 8, 20},
        {"luma subsampled", 51, 1},
        {"discarded beyond levels", 52, 5},
        {"chroma shift 2", 53, 2},
    };
    CWaveletStream reader;
    // Without this check a reader that refused everything would pass the loop below.
    ASSERT_TRUE(reader.ReadHeader(good.data(), good.size()));
    for (const Case &c : cases) {
        std::vector<uint8_t> bad = good;
        bad[c.Offset] = c.Value;
        // Width takes two bytes, so the high one is cleared as well to make it zero whatever the
        // sample's size.
        if (c.Offset == 16)
            bad[17] = 0;
        CWaveletStream other;
        EXPECT_FALSE(other.ReadHeader(bad.data(), bad.size())) << c.Name;
    }
    // Levels that would leave lines shorter than the filters take.
    std::vector<uint8_t> deep = good;
    // Halving 64 six times leaves a single sample, although six is below the level count refused
    // above.
    deep[29] = 6;
    CWaveletStream other;
    EXPECT_FALSE(other.ReadHeader(deep.data(), deep.size()));
    EXPECT_FALSE(other.ReadHeader(good.data(), 20)) << "short stream";
    EXPECT_EQ(GetStreamLength(good.data(), 5), WAVELET_UNKNOWN_STREAM);
    std::vector<uint8_t> older = good;
    // Size queries still accept version '2', while GetStreamLength treats the stream as unknown.
    older[3] = '2';
    int32_t width, height;
    EXPECT_EQ(GetImageSize(older.data(), older.size(), width, height), WAVELET_OK)
        << "older headers give sizes";
    EXPECT_EQ(GetDecodedSize(older.data(), older.size()), 64 * 3 * 48 + 1088);
    EXPECT_EQ(GetStreamLength(older.data(), older.size()), WAVELET_UNKNOWN_STREAM);
}

// The marker "cod" occupies bytes 6 to 8, and the position returned is the one just after it, 9.
// Stops from 5 to 10 find it, so the search looks both ahead of the stop and behind it.
TEST(WaveletStream, FindMarkerResynchronisesAroundTheDecoderStop)
{
    const uint8_t data[] = {'x', 'x', 'x', 'x', 'x', 'x', 'c', 'o', 'd', 'y', 'y', 'y'};
    const size_t size = sizeof data;
    for (size_t stop : {5, 6, 7, 8, 9, 10}) {
        EXPECT_EQ(FindMarker(data, 0, size, stop), 9u) << stop;
    }
    EXPECT_EQ(FindMarker(data, 0, size, 11), 11u) << "none within reach: unchanged";
    EXPECT_EQ(FindMarker(data, 0, size, 40), 40u) << "beyond the data: unchanged, no read";
    size_t position = 8;
    EXPECT_TRUE(FindMarkerNear(data, 0, size, position));
    EXPECT_EQ(position, 9u);
    // FindMarkerNear has a shorter reach: FindMarker still succeeds from stop 10, this does not.
    // The position is passed by reference and updated on success, hence the reset.
    position = 10;
    EXPECT_FALSE(FindMarkerNear(data, 0, size, position));
}

// Whole-image decoding into owned planes: each plane is laid out on the padded
// grid its subsampling gives and starts at zero, also when planes are
// allocated again over coefficients of an earlier decode.
TEST(WaveletStream, OwnedPlanesFollowThePaddedGridAndStartAtZero)
{
    const std::vector<uint8_t> stream = Encoded(100, 37, 50);
    CWaveletStream reader;
    ASSERT_TRUE(reader.ReadHeader(stream.data(), stream.size()));
    ASSERT_EQ(reader.PlaneCount(), 3);
    // The second round allocates over planes the first filled with non-zero values; i | 1 keeps
    // the lowest bit set, so no coefficient is zero by chance.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(reader.AllocatePlanes());
        for (int32_t p = 0; p < reader.PlaneCount(); ++p) {
            CWaveletPlane &plane = reader.Planes[p];
            // A shift of 1 would halve the padded grid to 52 x 20 and leave two of the three
            // levels, as the finest is then absent.
            const uint16_t shift = plane.SubsamplingShift;
            EXPECT_EQ(plane.Width, 104u >> shift) << "plane " << p;
            EXPECT_EQ(plane.Height, 40u >> shift) << "plane " << p;
            EXPECT_EQ(plane.Area, plane.Width * plane.Height);
            EXPECT_EQ(plane.Levels, 3 - shift);
            ASSERT_NE(plane.Coefficients, nullptr);
            // Coefficients points into OwnedBuffer, so the two must be renewed and released
            // together or the pointer would dangle.
            EXPECT_EQ(plane.Coefficients, plane.OwnedBuffer.data());
            ASSERT_EQ(plane.OwnedBuffer.size(), plane.Area);
            for (uint32_t i = 0; i < plane.Area; ++i)
                ASSERT_EQ(plane.Coefficients[i], 0) << "plane " << p << " coefficient " << i;
            // What a decode leaves behind must not show through the next allocation.
            for (uint32_t i = 0; i < plane.Area; ++i)
                plane.Coefficients[i] = static_cast<int16_t>(i | 1);
        }
    }
    reader.ReleasePlanes();
    for (int32_t p = 0; p < reader.PlaneCount(); ++p) {
        EXPECT_EQ(reader.Planes[p].Coefficients, nullptr);
        EXPECT_TRUE(reader.Planes[p].OwnedBuffer.empty());
    }
}
