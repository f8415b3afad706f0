/*
 * Converts between packed pixels of blue, green and red bytes (or single grey bytes) and separate
 * planes of 16-bit words. The forward functions take WAVELET_PLANE_OFFSET off each sample,
 * transform it and have PadPlane fill the plane out to its padded size. The inverse functions read
 * just the picture's own area of the planes, add the offset their caller passes and store bytes;
 * PlanesToPixels picks one of them from the stream's fields. Where a row has vector code, that
 * code does the leading pixels and a scalar loop goes on from the x it reached, so both have to
 * give the same bytes.
 */
#include "colourconversion.h"

#include "waveletstream.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Taken off each sample on the way into the planes. The inverse functions do not use it: they add
// the offset passed to them, which PlanesToPixels takes from plane 0.
constexpr int32_t o = WAVELET_PLANE_OFFSET;

#if defined(__SSE2__)
// One channel of eight pixels: luma + ((a * i + b * q) >> 10), saturated to
// 16 bits. The products are summed exactly in 32 bits; the saturating pack to
// bytes that follows then clamps as ClampByte does.
inline __m128i ChannelOf(__m128i lumaLow, __m128i lumaHigh, __m128i pairsLow, __m128i pairsHigh,
                         __m128i weights)
{
    // The multiply-add yields a * i + b * q for each pair. The arithmetic shift rounds down, not
    // towards zero: with i = 100 and q = -50 the blue sum is -113300 - 87200 = -200500, which
    // becomes -196.
    const __m128i low = _mm_add_epi32(lumaLow, _mm_srai_epi32(_mm_madd_epi16(pairsLow, weights), 10));
    const __m128i high = _mm_add_epi32(lumaHigh, _mm_srai_epi32(_mm_madd_epi16(pairsHigh, weights), 10));
    return _mm_packs_epi32(low, high);
}

// Builds the weight pair for the multiply-add: a in the low half of each lane, where the
// interleaved pairs hold i, and b in the high half, where they hold q. The cast through uint16_t
// keeps the sign bits of a negative a out of b's half: -1133 and 1744 give 0x06D0FB93.
inline __m128i Weights(int16_t a, int16_t b)
{
    return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(a)) | (static_cast<int32_t>(b) << 16));
}

// The three channels of eight pixels from x on, as 16-bit words.
struct ChannelWords
{
    __m128i Blue, Green, Red;
};

// Reads eight words from each plane without needing alignment. The offset arrives as 32-bit lanes
// and joins the luma before the chroma terms, so no 16-bit sum can wrap.
inline ChannelWords YiqWords(const int16_t *y, const int16_t *i, const int16_t *q, __m128i offset)
{
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y));
    const __m128i ii = _mm_loadu_si128(reinterpret_cast<const __m128i *>(i));
    const __m128i qq = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
    // Pairing a word with itself puts it in the top half of a 32-bit lane, and the shift by 16
    // brings it back down with its sign: -5 is 0xFFFB, then 0xFFFBFFFB, then -5 again.
    const __m128i lumaLow = _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(luma, luma), 16), offset);
    const __m128i lumaHigh = _mm_add_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(luma, luma), 16), offset);
    const __m128i pairsLow = _mm_unpacklo_epi16(ii, qq), pairsHigh = _mm_unpackhi_epi16(ii, qq);
    // Weights in 1024ths: blue takes about -1.106 i + 1.703 q, green -0.272 i - 0.646 q and red
    // 0.956 i + 0.621 q. YiqRowWide repeats these numbers, so a change here must be made there
    // too, or the colours would depend on the processor.
    return {ChannelOf(lumaLow, lumaHigh, pairsLow, pairsHigh, Weights(-1133, 1744)),
            ChannelOf(lumaLow, lumaHigh, pairsLow, pairsHigh, Weights(-279, -662)),
            ChannelOf(lumaLow, lumaHigh, pairsLow, pairsHigh, Weights(979, 636))};
}

// Four pixels held as blue, green, red, 0 in each 32-bit lane, packed into
// the low 12 bytes: within each 64-bit lane the second pixel moves down one
// byte, then the upper lane's six bytes move down next to the lower lane's.
inline __m128i PackPixels(__m128i pixels)
{
    // Keeps bytes 0 to 2 of each 64-bit lane, the first pixel of its pair.
    const __m128i first = _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF);
    const int32_t top = static_cast<int32_t>(0xFF000000u);
    // Keeps bytes 3 to 5 of each lane, where the second pixel's bytes 4 to 6 lie after the shift
    // by 8. Bytes 6 and 7 of the lane end up zero.
    const __m128i second = _mm_set_epi32(0xFFFF, top, 0xFFFF, top);
    const __m128i lanes =
        _mm_or_si128(_mm_and_si128(pixels, first), _mm_and_si128(_mm_srli_epi64(pixels, 8), second));
    // Selects bytes 6 to 11, where the upper lane's bytes 8 to 13 arrive after the shift by two
    // bytes. The top four bytes of the result are zero.
    const __m128i upper = _mm_set_epi32(0, -1, static_cast<int32_t>(0xFFFF0000u), 0);
    return _mm_or_si128(_mm_move_epi64(lanes), _mm_and_si128(_mm_srli_si128(lanes, 2), upper));
}

// Sixteen pixels from their channels' bytes into 48 bytes of out. Each
// 16-byte store runs 4 bytes past its 12 into the next pixels, which the
// next store (or the caller) writes, so out must hold 52 bytes.
inline void StorePixels(uint8_t *out, __m128i blue, __m128i green, __m128i red)
{
    const __m128i zero = _mm_setzero_si128();
    // Interleaving blue with green and red with zero, then both as 16-bit units, gives blue,
    // green, red, 0 per pixel, the layout PackPixels expects.
    const __m128i blueGreenLow = _mm_unpacklo_epi8(blue, green),
                  blueGreenHigh = _mm_unpackhi_epi8(blue, green);
    const __m128i redLow = _mm_unpacklo_epi8(red, zero), redHigh = _mm_unpackhi_epi8(red, zero);
    // The four stores must run in rising order: each one also writes four zero bytes past its own
    // twelve, and the next store replaces them with pixels.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), PackPixels(_mm_unpacklo_epi16(blueGreenLow, redLow)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 12),
                     PackPixels(_mm_unpackhi_epi16(blueGreenLow, redLow)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 24),
                     PackPixels(_mm_unpacklo_epi16(blueGreenHigh, redHigh)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 36),
                     PackPixels(_mm_unpackhi_epi16(blueGreenHigh, redHigh)));
}
#endif

#if defined(__x86_64__)
// Tells whether the processor has AVX2, asking it once and keeping the answer. The functions
// marked with the avx2 target are compiled in whatever the build's baseline is, so they may be
// called only after this returns true; elsewhere their instructions would fault.
bool HaveWideVectors()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// The sixteen-pixel form of ChannelOf, with the same shift and saturation. It works within 128-bit
// halves, so the low inputs hold pixels 0..3 and 8..11, the high ones 4..7 and 12..15, and the
// pack puts them back in order.
__attribute__((target("avx2"))) inline __m256i
ChannelOf16(__m256i lumaLow, __m256i lumaHigh, __m256i pairsLow, __m256i pairsHigh, int16_t a, int16_t b)
{
    const __m256i weights =
        _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(a)) | (static_cast<int32_t>(b) << 16));
    const __m256i low =
        _mm256_add_epi32(lumaLow, _mm256_srai_epi32(_mm256_madd_epi16(pairsLow, weights), 10));
    const __m256i high =
        _mm256_add_epi32(lumaHigh, _mm256_srai_epi32(_mm256_madd_epi16(pairsHigh, weights), 10));
    return _mm256_packs_epi32(low, high);
}

// Sixteen pixels a step with AVX2; returns how many pixels of the row it
// wrote. The unpacks and packs work within 128-bit halves and undo each
// other, so the words come out in pixel order; a byte shuffle per half then
// interleaves eight pixels into 24 bytes.
__attribute__((target("avx2"))) int32_t YiqRowWide(const int16_t *y, const int16_t *i, const int16_t *q,
                                                   uint8_t *p, int32_t width, int32_t offset)
{
    const __m256i shift = _mm256_set1_epi32(offset);
    constexpr int8_t Z = -128; // a shuffle index that gives 0
    // Pixels 0..7 of a half from blue bytes 0..7, green bytes 8..15 and red
    // bytes 0..7 of the other register: output bytes 0..15, then 16..23.
    const __m256i fromBlueGreen0 = _mm256_setr_epi8(0, 8, Z, 1, 9, Z, 2, 10, Z, 3, 11, Z, 4, 12, Z, 5, 0, 8,
                                                    Z, 1, 9, Z, 2, 10, Z, 3, 11, Z, 4, 12, Z, 5);
    // The red table has an index exactly where the blue and green table gives 0, and the other way
    // round, so the two shuffles can simply be combined with OR. Pixel 5 straddles the 16-byte
    // boundary: its blue is output byte 15, and its green and red open the second table pair.
    const __m256i fromRed0 = _mm256_setr_epi8(Z, Z, 0, Z, Z, 1, Z, Z, 2, Z, Z, 3, Z, Z, 4, Z, Z, Z, 0, Z, Z,
                                              1, Z, Z, 2, Z, Z, 3, Z, Z, 4, Z);
    const __m256i fromBlueGreen1 = _mm256_setr_epi8(13, Z, 6, 14, Z, 7, 15, Z, Z, Z, Z, Z, Z, Z, Z, Z, 13, Z,
                                                    6, 14, Z, 7, 15, Z, Z, Z, Z, Z, Z, Z, Z, Z);
    const __m256i fromRed1 = _mm256_setr_epi8(Z, 5, Z, Z, 6, Z, Z, 7, Z, Z, Z, Z, Z, Z, Z, Z, Z, 5, Z, Z, 6,
                                              Z, Z, 7, Z, Z, Z, Z, Z, Z, Z, Z);
    int32_t x = 0;
    // Needs no margin at the row's end, unlike the loop around StorePixels: the four stores below
    // cover exactly bytes 0..15, 16..23, 24..39 and 40..47.
    for (; x + 16 <= width; x += 16) {
        const __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(y + x));
        const __m256i ii = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(i + x));
        const __m256i qq = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + x));
        const __m256i lumaLow =
            _mm256_add_epi32(_mm256_srai_epi32(_mm256_unpacklo_epi16(luma, luma), 16), shift);
        const __m256i lumaHigh =
            _mm256_add_epi32(_mm256_srai_epi32(_mm256_unpackhi_epi16(luma, luma), 16), shift);
        const __m256i pairsLow = _mm256_unpacklo_epi16(ii, qq), pairsHigh = _mm256_unpackhi_epi16(ii, qq);
        const __m256i blue = ChannelOf16(lumaLow, lumaHigh, pairsLow, pairsHigh, -1133, 1744);
        const __m256i green = ChannelOf16(lumaLow, lumaHigh, pairsLow, pairsHigh, -279, -662);
        const __m256i red = ChannelOf16(lumaLow, lumaHigh, pairsLow, pairsHigh, 979, 636);
        // The unsigned pack clamps to 0..255. Each half then holds eight blue bytes followed by
        // eight green ones; red is packed with itself only to fill the register, and the shuffles
        // read its lower eight bytes.
        const __m256i blueGreen = _mm256_packus_epi16(blue, green), reds = _mm256_packus_epi16(red, red);
        const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(blueGreen, fromBlueGreen0),
                                              _mm256_shuffle_epi8(reds, fromRed0));
        const __m256i second = _mm256_or_si256(_mm256_shuffle_epi8(blueGreen, fromBlueGreen1),
                                               _mm256_shuffle_epi8(reds, fromRed1));
        uint8_t *out = p + 3 * x;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(first));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 16), _mm256_castsi256_si128(second));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 24), _mm256_extracti128_si256(first, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 40), _mm256_extracti128_si256(second, 1));
    }
    // The 128-bit code that finishes the row must not find the upper halves
    // in use.
    _mm256_zeroupper();
    // A multiple of 16, or 0 for a row narrower than that; the caller converts the remaining
    // pixels, 15 at most.
    return x;
}

// Four pixels a step while two more follow, so that each 16-byte load stays
// within the row; returns how many pixels it wrote.
__attribute__((target("avx2"))) int32_t OpaqueRowWide(const uint8_t *pixels, uint8_t *out, int32_t width)
{
    constexpr int8_t Z = -128;
    // Opens each three-byte pixel out to four bytes and leaves the fourth zero, which the
    // comparison with black below relies on.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, Z, 3, 4, 5, Z, 6, 7, 8, Z, 9, 10, 11, Z);
    const __m128i opaque = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
    int32_t x = 0;
    // Four pixels use 12 bytes but the load takes 16. Five pixels left would be 15 bytes, one too
    // few, hence the bound of six. The store fills exactly four output pixels.
    for (; x + 6 <= width; x += 4) {
        const __m128i colours =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + 3 * x)), spread);
        // A lane is all ones only when its three colour bytes are all zero. The and-not then
        // withholds the 255 from the fourth byte of just those pixels.
        const __m128i black = _mm_cmpeq_epi32(colours, _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * x),
                         _mm_or_si128(colours, _mm_andnot_si128(black, opaque)));
    }
    return x;
}
#endif

// The weights add up to 1024, so a grey pixel keeps its value exactly: r = g = b = 50 gives 51200
// >> 10 = 50.
inline int32_t LumaOf(int32_t r, int32_t g, int32_t b)
{
    return (306 * r + 601 * g + 117 * b) >> 10;
}
// Built from differences, so grey gives 0 and the offset taken off the samples cancels out. For
// byte samples the result stays within about 152 either side of zero and fits a plane word.
inline int32_t InPhaseOf(int32_t r, int32_t g, int32_t b)
{
    return ((r - b) * 330 + (r - g) * 280) >> 10;
}
// Also made of differences: a grey pixel gives 0 here too, and with both chroma words 0 the
// inverse returns the luma in all three channels.
inline int32_t QuadratureOf(int32_t r, int32_t g, int32_t b)
{
    return ((b - g) * 320 + (r - g) * 216) >> 10;
}

// Repeats the last of `used` columns across each row and the last of `rows`
// rows (padding included) down to the plane's height.
void PadPlane(int16_t *plane, int32_t planeWidth, int32_t used, int32_t rows, int32_t planeHeight)
{
    // Needs at least one used column and one row, since it reads row[used - 1] and row rows - 1.
    // With 5 columns used of 8, row[4] is repeated into columns 5 to 7. Repeating the edge avoids
    // a sharp step at the border of the picture.
    for (int32_t r = 0; r < rows; ++r) {
        int16_t *row = plane + static_cast<size_t>(r) * planeWidth;
        std::fill(row + used, row + planeWidth, row[used - 1]);
    }
    const int16_t *last = plane + static_cast<size_t>(rows - 1) * planeWidth;
    // Runs after the columns are padded, so the copied rows are complete and the corner takes the
    // value of the last used sample.
    for (int32_t r = rows; r < planeHeight; ++r)
        std::copy(last, last + planeWidth, plane + static_cast<size_t>(r) * planeWidth);
}

// The distance between rows is width * bytes plus the padding: at width 5 with 3 bytes a pixel and
// 1 byte of padding, row 2 starts at byte 32. The product is formed in size_t so that large
// pictures do not overflow 32 bits.
inline const uint8_t *PixelRow(const uint8_t *pixels, int32_t width, int32_t rowPadding, int32_t row,
                               int32_t bytes)
{
    return pixels + static_cast<size_t>(row) * (static_cast<size_t>(width) * bytes + rowPadding);
}

} // namespace

// Writes three full-size planes of planeWidth by planeHeight words each. The pixel rows are
// rowPadding bytes apart, while the plane rows follow each other directly.
void RgbToYiq(int16_t *y, int16_t *i, int16_t *q, const uint8_t *pixels, int32_t planeWidth, int32_t width,
              int32_t height, int32_t rowPadding, int32_t planeHeight)
{
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t *p = PixelRow(pixels, width, rowPadding, r, 3);
        const size_t base = static_cast<size_t>(r) * planeWidth;
        for (int32_t x = 0; x < width; ++x, p += 3) {
            // Bytes come in the order blue, green, red, but the transform functions take red
            // first.
            const int32_t b = p[0] - o, g = p[1] - o, rd = p[2] - o;
            y[base + x] = static_cast<int16_t>(LumaOf(rd, g, b));
            i[base + x] = static_cast<int16_t>(InPhaseOf(rd, g, b));
            q[base + x] = static_cast<int16_t>(QuadratureOf(rd, g, b));
        }
    }
    for (int16_t *plane : {y, i, q})
        PadPlane(plane, planeWidth, width, height, planeHeight);
}

// Luma is kept for each pixel, while i and q get one word per 2 by 2 block, in planes of half the
// width and height. The colours are averaged before the transform, so each block is transformed
// once.
void RgbToYiqSubsampled(int16_t *y, int16_t *i, int16_t *q, const uint8_t *pixels, int32_t planeWidth,
                        int32_t width, int32_t height, int32_t rowPadding, int32_t planeHeight)
{
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t *p = PixelRow(pixels, width, rowPadding, r, 3);
        const size_t base = static_cast<size_t>(r) * planeWidth;
        for (int32_t x = 0; x < width; ++x, p += 3)
            y[base + x] = static_cast<int16_t>(LumaOf(p[2] - o, p[1] - o, p[0] - o));
    }
    PadPlane(y, planeWidth, width, height, planeHeight);
    const int32_t halfWidth = planeWidth / 2, halfHeight = planeHeight / 2;
    // Odd sizes round up so that the last column and row get a block of their own. A width of 5 in
    // a plane 8 wide gives 3 blocks, and PadPlane fills the fourth column of the half-width plane.
    const int32_t blocksWide = (width + 1) / 2, blocksHigh = (height + 1) / 2;
    for (int32_t by = 0; by < blocksHigh; ++by) {
        // A block at the bottom or right edge of an odd-sized picture covers one row or column
        // only; without these limits the sums would read beyond the picture.
        const int32_t rows = std::min(2, height - 2 * by);
        for (int32_t bx = 0; bx < blocksWide; ++bx) {
            const int32_t columns = std::min(2, width - 2 * bx);
            int32_t sum[3] = {0, 0, 0};
            for (int32_t dy = 0; dy < rows; ++dy) {
                const uint8_t *p = PixelRow(pixels, width, rowPadding, 2 * by + dy, 3) + 6 * bx;
                for (int32_t dx = 0; dx < columns; ++dx)
                    for (int32_t c = 0; c < 3; ++c)
                        sum[c] += p[3 * dx + c] - o;
            }
            // A block holds 4, 2 or 1 pixels, so a shift by 2, 1 or 0 is the division. It rounds
            // down for negative sums as well: -5 >> 1 is -3.
            const int32_t shift = (rows * columns == 4) ? 2 : (rows * columns == 2 ? 1 : 0);
            const int32_t b = sum[0] >> shift, g = sum[1] >> shift, rd = sum[2] >> shift;
            const size_t at = static_cast<size_t>(by) * halfWidth + bx;
            i[at] = static_cast<int16_t>(InPhaseOf(rd, g, b));
            q[at] = static_cast<int16_t>(QuadratureOf(rd, g, b));
        }
    }
    PadPlane(i, halfWidth, blocksWide, blocksHigh, halfHeight);
    PadPlane(q, halfWidth, blocksWide, blocksHigh, halfHeight);
}

// An integer transform that ReversibleToRgb can undo exactly, because both sides round the same
// halves the same way. The first plane reaches about twice the range of a sample, as it holds
// green plus the mean of red and blue.
void RgbToReversible(int16_t *p0, int16_t *p1, int16_t *p2, const uint8_t *pixels, int32_t planeWidth,
                     int32_t width, int32_t height, int32_t rowPadding, int32_t planeHeight)
{
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t *p = PixelRow(pixels, width, rowPadding, r, 3);
        const size_t base = static_cast<size_t>(r) * planeWidth;
        for (int32_t x = 0; x < width; ++x, p += 3) {
            const int32_t b = p[0] - o, g = p[1] - o, rd = p[2] - o;
            // With red 10, green -3 and blue 5 the luma is 7 - 3 = 4, and the other two planes get
            // 10 - 2 = 8 and 5 - 2 = 3.
            const int32_t luma = ((rd + b) >> 1) + g;
            p0[base + x] = static_cast<int16_t>(luma);
            p1[base + x] = static_cast<int16_t>(rd - (luma >> 1));
            p2[base + x] = static_cast<int16_t>(b - (luma >> 1));
        }
    }
    for (int16_t *plane : {p0, p1, p2})
        PadPlane(plane, planeWidth, width, height, planeHeight);
}

void GreyToPlane(int16_t *plane, const uint8_t *pixels, int32_t planeWidth, int32_t width, int32_t height,
                 int32_t rowPadding, int32_t planeHeight)
{
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t *p = PixelRow(pixels, width, rowPadding, r, 1);
        int16_t *row = plane + static_cast<size_t>(r) * planeWidth;
        for (int32_t x = 0; x < width; ++x)
            row[x] = static_cast<int16_t>(p[x] - o);
    }
    PadPlane(plane, planeWidth, width, height, planeHeight);
}

// Reads width by height words from each plane and skips the padding to their right and below. The
// rowPadding bytes after each pixel row are left as they were.
void YiqToRgb(const int16_t *y, const int16_t *i, const int16_t *q, uint8_t *pixels, int32_t planeWidth,
              int32_t width, int32_t height, int32_t rowPadding, int32_t offset)
{
#if defined(__x86_64__)
    const bool wide = HaveWideVectors();
#endif
    for (int32_t r = 0; r < height; ++r) {
        uint8_t *p = pixels + static_cast<size_t>(r) * (static_cast<size_t>(width) * 3 + rowPadding);
        const int16_t *yr = y + static_cast<size_t>(r) * planeWidth;
        const int16_t *ir = i + static_cast<size_t>(r) * planeWidth;
        const int16_t *qr = q + static_cast<size_t>(r) * planeWidth;
        int32_t x = 0;
#if defined(__x86_64__)
        if (wide)
            x = YiqRowWide(yr, ir, qr, p, width, offset);
#endif
#if defined(__SSE2__)
        // Sixteen pixels a step while two more follow in the row, so that
        // the stores running past them stay within the row's pixels.
        const __m128i shift = _mm_set1_epi32(offset);
        // StorePixels touches 52 bytes; 17 pixels would give only 51, so 18 must remain. After
        // YiqRowWide fewer than 16 are left, so this loop does work only where AVX2 is absent.
        for (; x + 18 <= width; x += 16) {
            const ChannelWords a = YiqWords(yr + x, ir + x, qr + x, shift);
            const ChannelWords b = YiqWords(yr + x + 8, ir + x + 8, qr + x + 8, shift);
            StorePixels(p + 3 * x, _mm_packus_epi16(a.Blue, b.Blue), _mm_packus_epi16(a.Green, b.Green),
                        _mm_packus_epi16(a.Red, b.Red));
        }
#endif
        // Takes what the vector steps left over, or the whole row when there are none. How many
        // pixels come here depends on the width and the processor, so YiqPixel has to round and
        // clamp as the vector code does.
        for (; x < width; ++x)
            YiqPixel(yr[x] + offset, ir[x], qr[x], p[3 * x], p[3 * x + 1], p[3 * x + 2]);
    }
}

// Each chroma word is repeated over its 2 by 2 block without smoothing between blocks: the pixel
// at column 5 of row 3 uses column 2 of chroma row 1.
void YiqToRgbSubsampled(const int16_t *y, const int16_t *i, const int16_t *q, uint8_t *pixels,
                        int32_t planeWidth, int32_t width, int32_t height, int32_t rowPadding, int32_t offset)
{
    const int32_t halfWidth = planeWidth / 2;
    for (int32_t r = 0; r < height; ++r) {
        uint8_t *p = pixels + static_cast<size_t>(r) * (static_cast<size_t>(width) * 3 + rowPadding);
        const size_t base = static_cast<size_t>(r) * planeWidth;
        const size_t chroma = static_cast<size_t>(r / 2) * halfWidth;
        for (int32_t x = 0; x < width; ++x, p += 3)
            YiqPixel(y[base + x] + offset, i[chroma + x / 2], q[chroma + x / 2], p[0], p[1], p[2]);
    }
}

void ReversibleToRgb(const int16_t *p0, const int16_t *p1, const int16_t *p2, uint8_t *pixels,
                     int32_t planeWidth, int32_t width, int32_t height, int32_t rowPadding, int32_t offset)
{
    for (int32_t r = 0; r < height; ++r) {
        uint8_t *p = pixels + static_cast<size_t>(r) * (static_cast<size_t>(width) * 3 + rowPadding);
        const size_t base = static_cast<size_t>(r) * planeWidth;
        for (int32_t x = 0; x < width; ++x, p += 3) {
            // Twice the offset, because the halving below passes it once to blue and red, and
            // green then keeps one of the two. For planes 4, 8, 3 and an offset of 100, c is 204,
            // blue 105, red 110 and green 204 - 107 = 97: the samples 5, 10 and -3, each raised by
            // 100.
            const int32_t c = p0[base + x] + 2 * offset;
            const int32_t blue = (c >> 1) + p2[base + x];
            const int32_t red = (c >> 1) + p1[base + x];
            // Must use blue and red before they are clamped; clamped values would change their
            // mean and so shift green.
            const int32_t green = c - ((blue + red) >> 1);
            p[0] = ClampByte(blue);
            p[1] = ClampByte(green);
            p[2] = ClampByte(red);
        }
    }
}

void PlaneToGrey(const int16_t *plane, uint8_t *pixels, int32_t planeWidth, int32_t width, int32_t height,
                 int32_t rowPadding, int32_t offset)
{
    for (int32_t r = 0; r < height; ++r) {
        uint8_t *p = pixels + static_cast<size_t>(r) * (static_cast<size_t>(width) + rowPadding);
        const int16_t *row = plane + static_cast<size_t>(r) * planeWidth;
        for (int32_t x = 0; x < width; ++x)
            p[x] = ClampByte(row[x] + offset);
    }
}

// The order of the tests matters. A grey stream is settled before planes 1 and 2 are looked at,
// and subsampled chroma is settled before the colour transform, so such a stream is converted as
// YIQ whatever its ColourTransform says. Plane 0's offset serves all channels, and padding8
// applies to grey rows, padding24 to colour rows.
void PlanesToPixels(const CWaveletStream &stream, uint8_t *rows, int32_t padding24, int32_t padding8)
{
    const CWaveletPlane *p = stream.Planes;
    // The distance between plane rows is the padded width, while w and h limit what is converted.
    const int32_t W = static_cast<int32_t>(stream.PaddedWidth);
    const int32_t w = stream.Width, h = stream.Height;
    if (!stream.ColourFlag)
        PlaneToGrey(p[0].Coefficients, rows, W, w, h, padding8, p[0].Offset);
    else if (p[1].SubsamplingShift == 1 && p[2].SubsamplingShift == 1)
        YiqToRgbSubsampled(p[0].Coefficients, p[1].Coefficients, p[2].Coefficients, rows, W, w, h, padding24,
                           p[0].Offset);
    else if (stream.ColourTransform == WAVELET_COLOUR_REVERSIBLE)
        ReversibleToRgb(p[0].Coefficients, p[1].Coefficients, p[2].Coefficients, rows, W, w, h, padding24,
                        p[0].Offset);
    else
        YiqToRgb(p[0].Coefficients, p[1].Coefficients, p[2].Coefficients, rows, W, w, h, padding24,
                 p[0].Offset);
}

// Turns one row of three-byte pixels into four-byte ones whose last byte is 0 for pure black and
// 255 otherwise. The output needs 4 * width bytes and must not start at the input, since writing a
// pixel would overwrite the next one before it is read.
void PixelsToOpaqueExceptBlack(const uint8_t *pixels, uint8_t *out, int32_t width)
{
    int32_t x = 0;
#if defined(__x86_64__)
    if (HaveWideVectors())
        x = OpaqueRowWide(pixels, out, width);
#endif
    for (; x < width; ++x) {
        const uint8_t *p = pixels + 3 * x;
        uint8_t *q = out + 4 * x;
        q[0] = p[0];
        q[1] = p[1];
        q[2] = p[2];
        // One non-zero channel is enough: 0, 0, 1 gives 255. The test has to agree with the lane
        // comparison in OpaqueRowWide, as both may work on the same row.
        q[3] = (p[0] | p[1] | p[2]) != 0 ? 255 : 0;
    }
}
