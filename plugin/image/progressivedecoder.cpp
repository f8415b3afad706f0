#include "progressivedecoder.h"

#include "colourconversion.h"

#include <algorithm>
#include <new>

CWaveletDecoder::CWaveletDecoder(const uint8_t *stream, uint32_t *pixels) : FPixels(pixels), FStream(stream)
{
}

int32_t CWaveletDecoder::Prepare()
{
    if (FHeaderRead)
        return 1;
    if (FAvailable < 10 || FAvailable < GetU16LE(FStream + 8))
        return 0;
    if (!FHeader.ReadHeader(FStream, FAvailable))
        return WAVELET_FAILED;
    FWidth = FHeader.Width;
    FHeight = FHeader.Height;
    FTotalLength = GetStreamLength(FStream, FAvailable);
    if (FTotalLength < 0)
        return WAVELET_FAILED;
    FProgressive = FHeader.CodingMode != 2 && FHeader.ColourTransform == 1 && FHeader.ColourFlag == 1;
    if (!FPixels) {
        try {
            FOwnedPixels.assign(size_t(FWidth) * FHeight, 0);
        } catch (const std::bad_alloc &) {
            return WAVELET_FAILED;
        }
        FPixels = FOwnedPixels.data();
    }
    if (FProgressive) {
        FPaddedWidth = FHeader.PaddedWidth;
        FPaddedHeight = FHeader.PaddedHeight;
        try {
            FWorking.Planes.assign(3 * size_t(FPaddedWidth) * FPaddedHeight, 0);
        } catch (const std::bad_alloc &) {
            return WAVELET_FAILED;
        }
    }
    FHeaderRead = true;
    return 1;
}

int32_t CWaveletDecoder::Decode()
{
    if (FFailure != 0)
        return FFailure;
    if (FDone)
        return WAVELET_OK;
    const int32_t prepared = Prepare();
    if (prepared == 0)
        return WAVELET_NEED_INPUT;
    if (prepared < 0) {
        FFailure = WAVELET_FAILED;
        return FFailure;
    }
    if (!FProgressive) {
        if (FAvailable < static_cast<uint32_t>(FTotalLength))
            return WAVELET_NEED_INPUT;
        return DecodeWhole();
    }
    uint32_t shown = 0;
    int32_t r;
    do {
        r = DecodeLevel(FStream, FAvailable, FWorking, FLevelCounter);
        if (r == WAVELET_FAILED || r == WAVELET_NOT_PROGRESSIVE) {
            std::vector<int16_t>().swap(FWorking.Planes);
            FFailure = r;
            return r;
        }
        if ((r == WAVELET_MORE_LEVELS || r == WAVELET_OK) && FHeader.Levels - FLevelCounter + 1 < 5)
            ++shown;
    } while (r != WAVELET_NEED_INPUT && r != WAVELET_OK && shown < 3);
    if (shown == 0)
        return r;
    const uint32_t s = FHeader.Levels - FLevelCounter + 1;
    const size_t area = size_t(FPaddedWidth) * FPaddedHeight;
    const int16_t *planes = FWorking.Planes.data();
    const uint32_t chromaShift = FHeader.Planes[1].SubsamplingShift;
    RenderPreview(planes, planes + area, planes + 2 * area, FPaddedWidth, FPaddedWidth >> chromaShift,
                  chromaShift, FPixels, FWidth, FHeight, FWidth >> s, FHeight >> s, s);
    if (r != WAVELET_OK)
        return WAVELET_MORE_LEVELS;
    FDone = true;
    std::vector<int16_t>().swap(FWorking.Planes);
    return WAVELET_OK;
}

int32_t CWaveletDecoder::DecodeWhole()
{
    if (FDone)
        return WAVELET_OK;
    std::vector<uint8_t> bitmap;
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;
    const int32_t code = DecodeRgbImage(FStream, static_cast<size_t>(FTotalLength), width, height, pixels);
    if (code != WAVELET_OK) {
        FFailure = code;
        return code;
    }
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        const uint8_t *p = &pixels[3 * i];
        FPixels[i] = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    FDone = true;
    return WAVELET_OK;
}

namespace {

uint32_t Half(uint32_t a, uint32_t b)
{
    uint32_t result = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
        result |= std::min<uint32_t>(x / 2 + y / 2 + 1, 255) << shift;
    }
    return result;
}

} // namespace

void RenderPreview(const int16_t *y, const int16_t *i, const int16_t *q, uint32_t stride,
                   uint32_t chromaStride, uint32_t chromaShift, uint32_t *pixels, uint32_t width,
                   uint32_t height, uint32_t shownWidth, uint32_t shownHeight, uint32_t s)
{
    if (shownWidth == 0 || shownHeight == 0)
        return;
    // Chroma planes of half resolution are one level behind: at the finest
    // scale each chroma value serves a 2 x 2 block.
    const int32_t cs = static_cast<int32_t>(s) - static_cast<int32_t>(chromaShift);
    const uint32_t chromaDown = cs < 0 ? static_cast<uint32_t>(-cs) : 0;
    auto colour = [&](uint32_t r, uint32_t c) {
        const size_t at = size_t(r) * stride + c;
        const size_t chroma = size_t(r >> chromaDown) * chromaStride + (c >> chromaDown);
        const int32_t luma = (y[at] >> s) + WAVELET_PLANE_OFFSET;
        const int32_t ii = cs > 0 ? i[chroma] >> cs : i[chroma];
        const int32_t qq = cs > 0 ? q[chroma] >> cs : q[chroma];
        uint8_t blue, green, red;
        YiqPixel(luma, ii, qq, blue, green, red);
        return uint32_t(red) << 16 | uint32_t(green) << 8 | blue;
    };
    auto P = [&](uint32_t r, uint32_t c) -> uint32_t & { return pixels[size_t(r) * width + c]; };
    if (s == 0) {
        for (uint32_t r = 0; r < height; ++r)
            for (uint32_t c = 0; c < width; ++c)
                P(r, c) = colour(r, c);
        return;
    }
    if (s == 1) {
        for (uint32_t yy = 0; yy < shownHeight; ++yy)
            for (uint32_t x = 0; x < shownWidth; ++x) {
                const uint32_t C = colour(yy, x);
                if (yy == 0) {
                    if (x == 0) {
                        P(0, 0) = P(0, 1) = P(1, 0) = P(1, 1) = C;
                    } else {
                        P(0, 2 * x) = P(1, 2 * x) = Half(colour(0, x - 1), C);
                        P(0, 2 * x + 1) = P(1, 2 * x + 1) = C;
                    }
                    continue;
                }
                if (x == 0) {
                    P(2 * yy, 0) = P(2 * yy, 1) = Half(P(2 * yy - 1, 0), C);
                    P(2 * yy + 1, 0) = P(2 * yy + 1, 1) = C;
                    continue;
                }
                P(2 * yy, 2 * x + 1) = Half(P(2 * yy - 1, 2 * x + 1), C);
                P(2 * yy, 2 * x) = Half(P(2 * yy, 2 * x - 1), P(2 * yy, 2 * x + 1));
                P(2 * yy + 1, 2 * x) = Half(colour(yy, x - 1), C);
                P(2 * yy + 1, 2 * x + 1) = C;
            }
    } else {
        const uint32_t b = 1u << s;
        const uint32_t m = (((1u << (8 - s)) - 1) * 0x010101u) << s;
        auto down = [&](uint32_t v) { return (v & m) >> s; };
        auto mid = [](uint32_t a, uint32_t c) { return ((a & 0xFEFEFEu) + (c & 0xFEFEFEu)) >> 1; };
        for (uint32_t r = 0; r < b; ++r)
            for (uint32_t c = 0; c < b; ++c)
                P(r, c) = colour(0, 0);
        for (uint32_t x = 1; x < shownWidth; ++x) {
            uint32_t v = P(0, b * x - 1);
            const uint32_t C = colour(0, x);
            const uint32_t step = down(C) - down(v);
            for (uint32_t c = b * x; c < b * x + b; ++c) {
                v += step;
                for (uint32_t r = 0; r < b; ++r)
                    P(r, c) = v & 0xFFFFFFu;
            }
            P(0, b * x + b - 1) = C;
        }
        for (uint32_t yy = 1; yy < shownHeight; ++yy) {
            uint32_t v = P(b * yy - 1, 0);
            const uint32_t C = colour(yy, 0);
            const uint32_t step = down(C) - down(v);
            for (uint32_t r = b * yy; r < b * yy + b; ++r) {
                v += step;
                for (uint32_t c = 0; c < b; ++c)
                    P(r, c) = v & 0xFFFFFFu;
            }
            P(b * yy + b - 1, 0) = C;
        }
        for (uint32_t yy = 1; yy < shownHeight; ++yy)
            for (uint32_t x = 1; x < shownWidth; ++x) {
                const uint32_t C = colour(yy, x);
                const uint32_t A = P(b * yy - 1, b * x - 1), T = P(b * yy - 1, b * x + b - 1),
                               L = P(b * yy + b - 1, b * x - 1);
                const uint32_t sl = down(L) - down(A), sr = down(C) - down(T);
                uint32_t l = mid(A, L) - (sl << (s - 1)) + 0x010101u;
                uint32_t rr = mid(T, C) - (sr << (s - 1)) + 0x010101u;
                for (uint32_t row = b * yy; row < b * yy + b; ++row) {
                    l += sl;
                    rr += sr;
                    const uint32_t sh = down(rr) - down(l);
                    uint32_t v = mid(rr, l) - (sh << (s - 1)) + 0x010101u;
                    for (uint32_t c = b * x; c < b * x + b; ++c) {
                        v += sh;
                        P(row, c) = v & 0xFFFFFFu;
                    }
                }
                P(b * yy + b - 1, b * x + b - 1) = C;
            }
    }
    const uint32_t paintedWidth = std::min(width, (s == 1 ? 2 : 1u << s) * shownWidth);
    const uint32_t paintedHeight = std::min(height, (s == 1 ? 2 : 1u << s) * shownHeight);
    for (uint32_t r = 0; r < paintedHeight; ++r)
        for (uint32_t c = paintedWidth; c < width; ++c)
            P(r, c) = P(r, c - 1);
    for (uint32_t r = paintedHeight; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c)
            P(r, c) = P(r - 1, c);
}
