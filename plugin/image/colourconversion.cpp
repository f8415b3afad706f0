#include "colourconversion.h"

#include "waveletstream.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int32_t o = WAVELET_PLANE_OFFSET;

#if defined(__SSE2__)
// One channel of eight pixels: luma + ((a * i + b * q) >> 10), clamped to a
// byte. The products are summed exactly in 32 bits; the two saturating packs
// clamp as ClampByte does.
inline __m128i ChannelOf(__m128i lumaLow, __m128i lumaHigh, __m128i pairsLow, __m128i pairsHigh, int16_t a,
                         int16_t b)
{
    const __m128i weights =
        _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(a)) | (static_cast<int32_t>(b) << 16));
    const __m128i low = _mm_add_epi32(lumaLow, _mm_srai_epi32(_mm_madd_epi16(pairsLow, weights), 10));
    const __m128i high = _mm_add_epi32(lumaHigh, _mm_srai_epi32(_mm_madd_epi16(pairsHigh, weights), 10));
    const __m128i words = _mm_packs_epi32(low, high);
    return _mm_packus_epi16(words, words);
}
#endif

inline int32_t LumaOf(int32_t r, int32_t g, int32_t b)
{
    return (306 * r + 601 * g + 117 * b) >> 10;
}
inline int32_t InPhaseOf(int32_t r, int32_t g, int32_t b)
{
    return ((r - b) * 330 + (r - g) * 280) >> 10;
}
inline int32_t QuadratureOf(int32_t r, int32_t g, int32_t b)
{
    return ((b - g) * 320 + (r - g) * 216) >> 10;
}

// Repeats the last of `used` columns across each row and the last of `rows`
// rows (padding included) down to the plane's height.
void PadPlane(int16_t *plane, int32_t planeWidth, int32_t used, int32_t rows, int32_t planeHeight)
{
    for (int32_t r = 0; r < rows; ++r) {
        int16_t *row = plane + static_cast<size_t>(r) * planeWidth;
        std::fill(row + used, row + planeWidth, row[used - 1]);
    }
    const int16_t *last = plane + static_cast<size_t>(rows - 1) * planeWidth;
    for (int32_t r = rows; r < planeHeight; ++r)
        std::copy(last, last + planeWidth, plane + static_cast<size_t>(r) * planeWidth);
}

inline const uint8_t *PixelRow(const uint8_t *pixels, int32_t width, int32_t rowPadding, int32_t row,
                               int32_t bytes)
{
    return pixels + static_cast<size_t>(row) * (static_cast<size_t>(width) * bytes + rowPadding);
}

} // namespace

void RgbToYiq(int16_t *y, int16_t *i, int16_t *q, const uint8_t *pixels, int32_t planeWidth, int32_t width,
              int32_t height, int32_t rowPadding, int32_t planeHeight)
{
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t *p = PixelRow(pixels, width, rowPadding, r, 3);
        const size_t base = static_cast<size_t>(r) * planeWidth;
        for (int32_t x = 0; x < width; ++x, p += 3) {
            const int32_t b = p[0] - o, g = p[1] - o, rd = p[2] - o;
            y[base + x] = static_cast<int16_t>(LumaOf(rd, g, b));
            i[base + x] = static_cast<int16_t>(InPhaseOf(rd, g, b));
            q[base + x] = static_cast<int16_t>(QuadratureOf(rd, g, b));
        }
    }
    for (int16_t *plane : {y, i, q})
        PadPlane(plane, planeWidth, width, height, planeHeight);
}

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
    const int32_t blocksWide = (width + 1) / 2, blocksHigh = (height + 1) / 2;
    for (int32_t by = 0; by < blocksHigh; ++by) {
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

void RgbToReversible(int16_t *p0, int16_t *p1, int16_t *p2, const uint8_t *pixels, int32_t planeWidth,
                     int32_t width, int32_t height, int32_t rowPadding, int32_t planeHeight)
{
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t *p = PixelRow(pixels, width, rowPadding, r, 3);
        const size_t base = static_cast<size_t>(r) * planeWidth;
        for (int32_t x = 0; x < width; ++x, p += 3) {
            const int32_t b = p[0] - o, g = p[1] - o, rd = p[2] - o;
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

void YiqToRgb(const int16_t *y, const int16_t *i, const int16_t *q, uint8_t *pixels, int32_t planeWidth,
              int32_t width, int32_t height, int32_t rowPadding, int32_t offset)
{
    // Each row in chunks: the channels first into small arrays (a loop the
    // compiler can run on vectors), then interleaved into the pixels.
    constexpr int32_t WAVELET_CHUNK = 256;
    uint8_t blue[WAVELET_CHUNK], green[WAVELET_CHUNK], red[WAVELET_CHUNK];
    for (int32_t r = 0; r < height; ++r) {
        uint8_t *p = pixels + static_cast<size_t>(r) * (static_cast<size_t>(width) * 3 + rowPadding);
        const int16_t *yr = y + static_cast<size_t>(r) * planeWidth;
        const int16_t *ir = i + static_cast<size_t>(r) * planeWidth;
        const int16_t *qr = q + static_cast<size_t>(r) * planeWidth;
        for (int32_t x0 = 0; x0 < width; x0 += WAVELET_CHUNK) {
            const int32_t count = std::min(WAVELET_CHUNK, width - x0);
            int32_t x = 0;
#if defined(__SSE2__)
            const __m128i shift = _mm_set1_epi32(offset);
            for (; x + 8 <= count; x += 8) {
                const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i *>(yr + x0 + x));
                const __m128i ii = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ir + x0 + x));
                const __m128i qq = _mm_loadu_si128(reinterpret_cast<const __m128i *>(qr + x0 + x));
                const __m128i lumaLow =
                    _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(luma, luma), 16), shift);
                const __m128i lumaHigh =
                    _mm_add_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(luma, luma), 16), shift);
                const __m128i pairsLow = _mm_unpacklo_epi16(ii, qq), pairsHigh = _mm_unpackhi_epi16(ii, qq);
                _mm_storel_epi64(reinterpret_cast<__m128i *>(blue + x),
                                 ChannelOf(lumaLow, lumaHigh, pairsLow, pairsHigh, -1133, 1744));
                _mm_storel_epi64(reinterpret_cast<__m128i *>(green + x),
                                 ChannelOf(lumaLow, lumaHigh, pairsLow, pairsHigh, -279, -662));
                _mm_storel_epi64(reinterpret_cast<__m128i *>(red + x),
                                 ChannelOf(lumaLow, lumaHigh, pairsLow, pairsHigh, 979, 636));
            }
#endif
            for (; x < count; ++x) {
                const int32_t luma = yr[x0 + x] + offset, ii = ir[x0 + x], qq = qr[x0 + x];
                blue[x] = ClampByte(luma + ((1744 * qq - 1133 * ii) >> 10));
                green[x] = ClampByte(luma + ((-279 * ii - 662 * qq) >> 10));
                red[x] = ClampByte(luma + ((979 * ii + 636 * qq) >> 10));
            }
            for (x = 0; x < count; ++x, p += 3) {
                p[0] = blue[x];
                p[1] = green[x];
                p[2] = red[x];
            }
        }
    }
}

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
            const int32_t c = p0[base + x] + 2 * offset;
            const int32_t blue = (c >> 1) + p2[base + x];
            const int32_t red = (c >> 1) + p1[base + x];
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

void PlanesToPixels(const CWaveletStream &stream, uint8_t *rows, int32_t padding24, int32_t padding8)
{
    const CWaveletPlane *p = stream.Planes;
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
