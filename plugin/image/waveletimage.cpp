/*
 * Checks and copies an input record into a CWaveletImage, and lays out the headers and grey ramp
 * of a decoded bitmap. On the way in, LoadImage asks IsColour whether 8-bit rows are to be
 * expanded to 24 bits or mapped to grey levels. On the way out, PrepareBitmapFor has WaveletBitmap
 * compute and write the headers, then points the image at the rows inside the caller's buffer.
 * Reading and writing headers share one field table, so both directions keep the same word order.
 */
#include "waveletimage.h"

#include <cstring>
#include <iterator>
#include <new>

bool LoadImage(CWaveletImage &image, const uint8_t *record, size_t size)
{
    if (!record || size < WAVELET_RECORD_HEADER)
        return false;
    for (int i = 0; i < 11; ++i)
        image.HeaderWords[i] = GetU32LE(record + 4 * i);
    const uint32_t width = image.HeaderWords[1], height = image.HeaderWords[2], bits = image.HeaderWords[4];
    if (image.HeaderWords[5] != 0 || (bits != 8 && bits != 24))
        return false;
    if (width == 0 || height == 0 || width > 65535 || height > 65535)
        return false;
    size_t offset = WAVELET_RECORD_HEADER;
    if (bits == 8) {
        uint32_t entries = image.HeaderWords[9];
        // A count of zero or above 256 is taken as a full palette, which keeps the copy below
        // within the 1024 bytes of Palette.
        if (entries == 0 || entries > 256)
            entries = 256;
        if (size < offset + 4 * size_t(entries))
            return false;
        // Entries missing from a short palette become black, so every 8-bit index has a defined
        // colour. Black is also grey, so they cannot make IsColour report colour.
        std::memset(image.Palette, 0, sizeof image.Palette);
        std::memcpy(image.Palette, record + offset, 4 * size_t(entries));
        offset += 4 * size_t(entries);
        image.HeaderWords[9] = image.HeaderWords[10] = 256;
    }
    image.Width = static_cast<uint16_t>(width);
    image.Height = static_cast<uint16_t>(height);
    image.BitsPerPixel = static_cast<uint16_t>(bits);
    image.RowPadding24 = RowPadding(3 * width);
    image.RowPadding8 = RowPadding(width);
    // Width 5 gives 15 + 1 = 16 bytes per row at 24 bits and 5 + 3 = 8 at 8 bits.
    const size_t inputRow = size_t(bits / 8) * width + (bits == 24 ? image.RowPadding24 : image.RowPadding8);
    // Dividing avoids an overflow of row size times height, and the subtraction cannot wrap
    // because offset was already checked against size.
    if ((size - offset) / inputRow < height)
        return false;
    const uint8_t *rows = record + offset;
    // Must come after the palette and BitsPerPixel are set, since IsColour reads both, and before
    // the expansion below changes BitsPerPixel to 24.
    image.ColourFlag = IsColour(image);
    try {
        if (bits == 24) {
            image.WorkingRows.assign(rows, rows + inputRow * height);
        } else if (image.ColourFlag) {
            // An 8-bit colour image is expanded to 24 bits through its palette.
            image.ExpansionFlag = 10;
            image.BitsPerPixel = 24;
            image.IndexRows.assign(rows, rows + inputRow * height);
            const size_t row24 = 3 * size_t(width) + image.RowPadding24;
            image.WorkingRows.assign(row24 * height, 0);
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x) {
                    const uint8_t *entry = image.Palette + 4 * rows[y * inputRow + x];
                    std::memcpy(&image.WorkingRows[y * row24 + 3 * x], entry, 3);
                }
        } else {
            // A grey palette: each index becomes its grey level over the ramp.
            image.WorkingRows.assign(rows, rows + inputRow * height);
            // Has to finish before the ramp overwrites the palette. The three colour bytes of each
            // entry are equal here, so byte 2 serves for all; row padding is mapped too.
            for (uint8_t &value : image.WorkingRows)
                value = image.Palette[4 * value + 2];
            for (uint32_t i = 0; i < 256; ++i) {
                image.Palette[4 * i] = image.Palette[4 * i + 1] = image.Palette[4 * i + 2] =
                    static_cast<uint8_t>(i);
                image.Palette[4 * i + 3] = 0;
            }
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// The fourth byte of an entry plays no part in the test.
uint16_t IsColour(const CWaveletImage &image)
{
    if (image.BitsPerPixel == 24)
        return 1;
    for (int i = 0; i < 256; ++i) {
        const uint8_t *entry = image.Palette + 4 * i;
        if (entry[0] != entry[1] || entry[1] != entry[2])
            return 1;
    }
    return 0;
}

namespace {

// The header words in the order they lie in the bitmap.
constexpr uint32_t WaveletBitmap::*WAVELET_BITMAP_FIELDS[] = {
    &WaveletBitmap::Magic,           &WaveletBitmap::TotalSize,   &WaveletBitmap::Reserved1,
    &WaveletBitmap::Reserved2,       &WaveletBitmap::PixelOffset, &WaveletBitmap::InfoSize,
    &WaveletBitmap::Width,           &WaveletBitmap::Height,      &WaveletBitmap::Planes,
    &WaveletBitmap::BitsPerPixel,    &WaveletBitmap::Compression, &WaveletBitmap::ImageSize,
    &WaveletBitmap::XResolution,     &WaveletBitmap::YResolution, &WaveletBitmap::ColoursUsed,
    &WaveletBitmap::ColoursImportant};
static_assert(sizeof WAVELET_BITMAP_FIELDS / sizeof WAVELET_BITMAP_FIELDS[0] * 4 == WAVELET_BITMAP_HEADER);

} // namespace

WaveletBitmap WaveletBitmap::For(uint32_t width, uint32_t height, uint32_t bits)
{
    WaveletBitmap header;
    header.Width = width;
    header.Height = height;
    header.BitsPerPixel = bits;
    // RowBytes needs Width and BitsPerPixel set first. For 5 x 3 at 24 bits a row is (120 + 31) /
    // 32 * 4 = 16 bytes, ImageSize 48 and TotalSize 64 + 48 = 112.
    header.ImageSize = header.RowBytes() * height;
    header.PixelOffset = bits == 8 ? WAVELET_GREY_PIXEL_OFFSET : WAVELET_BITMAP_HEADER;
    header.TotalSize = header.PixelOffset + header.ImageSize;
    header.ColoursUsed = header.ColoursImportant = bits == 8 ? 256 : 0;
    return header;
}

WaveletBitmap WaveletBitmap::Read(const uint8_t *bitmap)
{
    WaveletBitmap header;
    for (size_t i = 0; i < std::size(WAVELET_BITMAP_FIELDS); ++i)
        header.*WAVELET_BITMAP_FIELDS[i] = GetU32LE(bitmap + 4 * i);
    return header;
}

void WaveletBitmap::Write(uint8_t *bitmap) const
{
    for (size_t i = 0; i < std::size(WAVELET_BITMAP_FIELDS); ++i)
        PutU32LE(bitmap + 4 * i, this->*WAVELET_BITMAP_FIELDS[i]);
}

// The image only borrows `bitmap`, so the buffer must outlive any use of Rows.
void PrepareBitmapFor(CWaveletImage &image, uint8_t *bitmap, uint32_t width, uint32_t height, uint32_t bits)
{
    const WaveletBitmap header = WaveletBitmap::For(width, height, bits);
    header.Write(bitmap);
    if (bits == 8)
        for (uint32_t i = 0; i < 256; ++i) {
            uint8_t *entry = bitmap + WAVELET_BITMAP_HEADER + 4 * i;
            entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
            entry[3] = 0;
        }
    image.Width = static_cast<uint16_t>(width);
    image.Height = static_cast<uint16_t>(height);
    image.BitsPerPixel = static_cast<uint16_t>(bits);
    image.RowPadding24 = RowPadding(3 * width);
    image.RowPadding8 = RowPadding(width);
    image.Rows = bitmap + header.PixelOffset;
}

// Parses the whole header for one word, so all 64 header bytes must be present.
uint32_t BitmapPixelOffset(const uint8_t *bitmap)
{
    return WaveletBitmap::Read(bitmap).PixelOffset;
}

uint32_t BitmapBits(const uint8_t *bitmap)
{
    return WaveletBitmap::Read(bitmap).BitsPerPixel;
}
