// Colour conversion between pixel rows (3 bytes blue, green, red, or 1 byte
// grey, rows padded to 4 bytes) and the i16 planes of a wavelet stream:
// YIQ-proportioned luminance and chrominance (optionally with 2 x 2 chroma
// subsampling), an exactly reversible integer transform, and grey.
#pragma once

#include <cstdint>

class CWaveletStream;

constexpr int32_t WAVELET_PLANE_OFFSET = 128;

// Encoder side: planes of W x H (chroma W/2 x H/2 when subsampled), padded
// by repeating the last column and row.
void RgbToYiq(int16_t *y, int16_t *i, int16_t *q, const uint8_t *pixels, int32_t planeWidth, int32_t width,
              int32_t height, int32_t rowPadding, int32_t planeHeight);
void RgbToYiqSubsampled(int16_t *y, int16_t *i, int16_t *q, const uint8_t *pixels, int32_t planeWidth,
                        int32_t width, int32_t height, int32_t rowPadding, int32_t planeHeight);
void RgbToReversible(int16_t *p0, int16_t *p1, int16_t *p2, const uint8_t *pixels, int32_t planeWidth,
                     int32_t width, int32_t height, int32_t rowPadding, int32_t planeHeight);
void GreyToPlane(int16_t *plane, const uint8_t *pixels, int32_t planeWidth, int32_t width, int32_t height,
                 int32_t rowPadding, int32_t planeHeight);

// Decoder side: only the width x height pixels are written.
void YiqToRgb(const int16_t *y, const int16_t *i, const int16_t *q, uint8_t *pixels, int32_t planeWidth,
              int32_t width, int32_t height, int32_t rowPadding, int32_t offset);
void YiqToRgbSubsampled(const int16_t *y, const int16_t *i, const int16_t *q, uint8_t *pixels,
                        int32_t planeWidth, int32_t width, int32_t height, int32_t rowPadding,
                        int32_t offset);
void ReversibleToRgb(const int16_t *p0, const int16_t *p1, const int16_t *p2, uint8_t *pixels,
                     int32_t planeWidth, int32_t width, int32_t height, int32_t rowPadding, int32_t offset);
void PlaneToGrey(const int16_t *plane, uint8_t *pixels, int32_t planeWidth, int32_t width, int32_t height,
                 int32_t rowPadding, int32_t offset);

inline uint8_t ClampByte(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Inverse YIQ of one pixel from luminance y (offset added) and chrominance.
inline void YiqPixel(int32_t y, int32_t i, int32_t q, uint8_t &blue, uint8_t &green, uint8_t &red)
{
    blue = ClampByte(y + ((1744 * q - 1133 * i) >> 10));
    green = ClampByte(y + ((-279 * i - 662 * q) >> 10));
    red = ClampByte(y + ((979 * i + 636 * q) >> 10));
}

// Decoded planes of a stream to pixel rows of its width and height, through
// the conversion its planes call for: grey, subsampled YIQ, the reversible
// transform or full YIQ.
void PlanesToPixels(const CWaveletStream &stream, uint8_t *rows, int32_t padding24, int32_t padding8);

// A row of 3-byte pixels to 4-byte pixels: the same three bytes, then 255,
// or 0 for a pixel whose three bytes are all 0 (black shows through).
void PixelsToOpaqueExceptBlack(const uint8_t *pixels, uint8_t *out, int32_t width);
