// The image buffer both coder directions work on, and the decoded bitmap
// layout (file and info header records, palette for 8-bit images, rows padded
// to 4 bytes).
#pragma once

#include "arithmeticcoder.h"
#include "mediancutquantizer.h"
#include "waveletstream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t WAVELET_RECORD_HEADER = 44; // 11 words

// Header records at the start of a decoded bitmap: the file header (5 words)
// and the info header (11 words), each word u32 little-endian. The palette of
// an 8-bit image follows them; the pixel rows, each padded to 4 bytes, lie at
// PixelOffset.
struct WaveletBitmap
{
    uint32_t Magic = 19778; // the bytes "BM", 0, 0
    uint32_t TotalSize = 0; // pixel offset + image size
    uint32_t Reserved1 = 0, Reserved2 = 0;
    uint32_t PixelOffset = 0;
    uint32_t InfoSize = WAVELET_RECORD_HEADER;
    uint32_t Width = 0, Height = 0;
    uint32_t Planes = 1;
    uint32_t BitsPerPixel = 0;
    uint32_t Compression = 0;
    uint32_t ImageSize = 0; // row bytes x height
    uint32_t XResolution = 0, YResolution = 0;
    uint32_t ColoursUsed = 0, ColoursImportant = 0;

    // The headers of a width x height image of 24 bits, or of 8 bits over the
    // 256-entry grey ramp.
    static WaveletBitmap For(uint32_t width, uint32_t height, uint32_t bits);
    // `bitmap` holds at least WAVELET_BITMAP_HEADER bytes.
    static WaveletBitmap Read(const uint8_t *bitmap);
    void Write(uint8_t *bitmap) const;
    uint32_t RowBytes() const { return (Width * BitsPerPixel + 31) / 32 * 4; }
    bool operator==(const WaveletBitmap &) const = default;
};

class CWaveletImage
{
  public:
    // Encoder: the pixel rows as loaded (nothing changes them, so the
    // conversions and the quantiser share one copy) and the index rows of an
    // expanded 8-bit colour image or a pyramid.
    std::vector<uint8_t> WorkingRows;
    std::vector<uint8_t> IndexRows;
    // Decoder: the pixel rows inside the decoded bitmap.
    uint8_t *Rows = nullptr;

    uint16_t Width = 0, Height = 0, BitsPerPixel = 0;
    uint16_t ColourFlag = 65535, ExpansionFlag = 65535;
    CMedianCutQuantizer Quantizer;
    CArithmeticCoder Coder;
    uint8_t Palette[256 * 4] = {};
    uint32_t HeaderWords[11] = {};
    uint16_t RowPadding24 = 0, RowPadding8 = 0;

    uint32_t RowBytes() const { return BitsPerPixel == 24 ? 3u * Width + RowPadding24 : Width + RowPadding8; }
};

inline uint16_t RowPadding(uint32_t rowBytes)
{
    return static_cast<uint16_t>((4 - rowBytes % 4) % 4);
}

// Fills an image from an image record: 11 header words (44, width, height,
// planes, bits, compression, image size, 0, 0, colours used, colours
// important), the palette of an 8-bit image, then rows padded to 4 bytes.
bool LoadImage(CWaveletImage &image, const uint8_t *record, size_t size);
// 1 for 24 bits; for 8 bits, 1 when any palette entry is not grey.
uint16_t IsColour(const CWaveletImage &image);

// Writes the bitmap headers (and the grey ramp for 8-bit images) for a
// width x height image of `bits` bits into `bitmap` and points the image's
// rows at its pixels. `bitmap` must hold the headers, palette and rows.
void PrepareBitmapFor(CWaveletImage &image, uint8_t *bitmap, uint32_t width, uint32_t height, uint32_t bits);
// Pixel offset and bits of a decoded bitmap.
uint32_t BitmapPixelOffset(const uint8_t *bitmap);
uint32_t BitmapBits(const uint8_t *bitmap);
