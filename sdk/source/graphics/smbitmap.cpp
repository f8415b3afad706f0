/*
 * Holds an image as rows of 1, 3 or 4 bytes a pixel and converts, scales, flips, blends and
 * streams it. The pixels are either a malloc block of its own or borrowed from the caller, as
 * FFlags records; resizing, depth changes, flips and the red-blue swap refuse a borrowed block.
 * Colours pass between methods as 0xAARRGGBB through ReadPixel and WritePixel, whatever the depth.
 * Resizing, depth changes and loading finish the new block before the old one goes, so their
 * failure leaves the image in place, while Create frees first.
 */
#include "smbitmap.h"

#include "smfilehandler.h"
#include "smformathandler.h"
#include "smstream.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Pixel blocks larger than this are refused: sizes, pitches and offsets are
// 32-bit throughout the SDK.
constexpr int64_t SMBITMAP_MAX_BLOCK_BYTES = std::numeric_limits<int32_t>::max();

// Depths other than 8, 24 and 32 fall back to 4 bytes: asking for 16 gives a 32-bit bitmap.
int BytesForBits(int bitsPerPixel)
{
    if (bitsPerPixel == 8 || bitsPerPixel == 24 || bitsPerPixel == 32)
        return bitsPerPixel / 8;
    return 4;
}

// Blue comes first in memory, so the bytes 0x33, 0x22, 0x11 read as 0x00112233 on a host of either
// byte order. One-byte pixels are grey and spread to three channels: 0x80 becomes 0x808080. Below
// 32 bits the alpha reads as 0.
inline uint32_t ReadPixel(const uint8_t *p, int pixelSize)
{
    switch (pixelSize) {
    case 1:
        return uint32_t(p[0]) * 0x010101u;
    case 3:
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    default:
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
}

// A plain average without weights: pure red 0xFF0000 gives 255 / 3 = 85.
uint8_t GreyOf(uint32_t colour)
{
    return uint8_t((((colour >> 16) & 0xFF) + ((colour >> 8) & 0xFF) + (colour & 0xFF)) / 3);
}

inline void WritePixel(uint8_t *p, int pixelSize, uint32_t colour)
{
    switch (pixelSize) {
    case 1:
        p[0] = GreyOf(colour);
        break;
    case 3:
        p[0] = uint8_t(colour);
        p[1] = uint8_t(colour >> 8);
        p[2] = uint8_t(colour >> 16);
        break;
    default:
        p[0] = uint8_t(colour);
        p[1] = uint8_t(colour >> 8);
        p[2] = uint8_t(colour >> 16);
        p[3] = uint8_t(colour >> 24);
        break;
    }
}

template <int From, int To> void ConvertRowAs(const uint8_t *source, uint8_t *target, int width)
{
    for (int x = 0; x < width; ++x)
        WritePixel(target + size_t(x) * To, To, ReadPixel(source + size_t(x) * From, From));
}

// One row from one depth to another; the sizes are fixed per loop so that
// each pair compiles to its own tight loop.
void ConvertRow(const uint8_t *source, int from, uint8_t *target, int to, int width)
{
    // The key is unique for each pair of sizes: 3 to 4 is 28, 4 to 3 is 35.
    switch (from * 8 + to) {
    case 1 * 8 + 3:
        return ConvertRowAs<1, 3>(source, target, width);
    case 1 * 8 + 4:
        return ConvertRowAs<1, 4>(source, target, width);
    case 3 * 8 + 1:
        return ConvertRowAs<3, 1>(source, target, width);
    case 3 * 8 + 4:
        return ConvertRowAs<3, 4>(source, target, width);
    case 4 * 8 + 1:
        return ConvertRowAs<4, 1>(source, target, width);
    case 4 * 8 + 3:
        return ConvertRowAs<4, 3>(source, target, width);
    default:
        for (int x = 0; x < width; ++x)
            WritePixel(target + size_t(x) * size_t(to), to,
                       ReadPixel(source + size_t(x) * size_t(from), from));
    }
}

// Palette entries start with red, green and blue.
void ConvertPaletteRow(const uint8_t *source, uint8_t *target, int width, int to, const uint8_t *palette,
                       int entrySize)
{
    for (int x = 0; x < width; ++x) {
        // Each source byte is an index, so the palette needs an entry for every value in the
        // image, 256 at the most. Alpha is left 0.
        const uint8_t *entry = palette + size_t(source[x]) * size_t(entrySize);
        WritePixel(target + size_t(x) * size_t(to), to,
                   uint32_t(entry[0]) << 16 | uint32_t(entry[1]) << 8 | entry[2]);
    }
}

// Reverses the order of a row's pixels; the size is fixed per loop so that
// each compiles to its own tight loop.
template <size_t PixelSize> void ReverseRowAs(uint8_t *row, int width)
{
    uint8_t *left = row;
    // The pointers close in from both ends and stop when they meet: with 5 pixels, 0 and 4, then 1
    // and 3 change places, and 2 stays. Width must be at least 1.
    uint8_t *right = row + size_t(width - 1) * PixelSize;
    uint8_t held[PixelSize];
    for (; left < right; left += PixelSize, right -= PixelSize) {
        std::memcpy(held, left, PixelSize);
        std::memcpy(left, right, PixelSize);
        std::memcpy(right, held, PixelSize);
    }
}

// Exchanges two rows, which do not overlap, a stretch at a time.
void SwapBytes(uint8_t *a, uint8_t *b, size_t count)
{
    uint8_t held[4096];
    while (count > 0) {
        const size_t part = std::min(count, sizeof(held));
        std::memcpy(held, a, part);
        std::memcpy(a, b, part);
        std::memcpy(b, held, part);
        a += part;
        b += part;
        count -= part;
    }
}

// Allocates pitch x height bytes; false when the size is out of range or the
// heap refuses. An empty block is a null pointer and succeeds.
bool AllocateBlock(int64_t pitch, int64_t height, uint8_t *&block)
{
    block = nullptr;
    // Dividing the limit by the height tests the product without forming it, so the multiplication
    // below cannot overflow.
    if (pitch < 0 || height < 0 || pitch > SMBITMAP_MAX_BLOCK_BYTES ||
        (height > 0 && pitch > SMBITMAP_MAX_BLOCK_BYTES / height))
        return false;
    const int64_t bytes = pitch * height;
    if (bytes == 0)
        return true;
    // The memory is not cleared, so new pixels have no set value until written.
    block = static_cast<uint8_t *>(std::malloc(size_t(bytes)));
    return block != nullptr;
}

} // namespace

SMBitmap::SMBitmap() = default;

uint64_t SMBitmap::NextSerial()
{
    // Bitmaps are made on worker threads too (bakes, exports).
    static std::atomic<uint64_t> last{0};
    // Serials start at 1, as fetch_add returns the value before adding. Relaxed order is enough
    // because just the uniqueness of each number matters.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

SMBitmap::SMBitmap(int width, int height, int bitsPerPixel)
{
    Create(width, height, bitsPerPixel);
}

// A copy of a borrowing bitmap borrows the same memory, so the caller's block must outlive both.
// An owned block is duplicated; if the heap refuses, the copy becomes empty rather than claiming a
// size without pixels. The change count is not carried over.
SMBitmap::SMBitmap(const SMBitmap &other)
    : FFlags(other.FFlags), FWidth(other.FWidth), FHeight(other.FHeight), FPitch(other.FPitch),
      FPixelSize(other.FPixelSize), FName(other.FName)
{
    if (other.FFlags & SMBITMAP_BORROWS_PIXELS) {
        FPixels = other.FPixels;
        return;
    }
    if (other.FPixels && AllocateBlock(other.FPitch, other.FHeight, FPixels) && FPixels) {
        std::memcpy(FPixels, other.FPixels, size_t(other.FPitch) * size_t(other.FHeight));
        return;
    }
    if (other.FPixels) {
        FWidth = 0;
        FHeight = 0;
        FPitch = 0;
    }
}

SMBitmap::~SMBitmap()
{
    FreePixels();
}

// The size fields stay as they were, so a caller that goes on using the bitmap must set them.
void SMBitmap::FreePixels()
{
    if (FFlags & SMBITMAP_OWNS_PIXELS)
        std::free(FPixels);
    FPixels = nullptr;
}

// Takes ownership of pixels, which must come from malloc, and keeps FFlags and FPixelSize. Callers
// turn away borrowing bitmaps beforehand, as their flags would keep the new block from being
// freed.
void SMBitmap::TakeBlock(uint8_t *pixels, int width, int height, int pitch)
{
    FreePixels();
    FPixels = pixels;
    FWidth = width;
    FHeight = height;
    FPitch = pitch;
    ++FChangeCount;
}

// The flags travel with the pixels, so ownership stays right on both sides. Names and change
// counts stay behind, which is why LoadFromStream counts the change itself.
void SMBitmap::Swap(SMBitmap &other)
{
    std::swap(FFlags, other.FFlags);
    std::swap(FWidth, other.FWidth);
    std::swap(FHeight, other.FHeight);
    std::swap(FPitch, other.FPitch);
    std::swap(FPixelSize, other.FPixelSize);
    std::swap(FPixels, other.FPixels);
}

bool SMBitmap::Create(int width, int height, int bitsPerPixel)
{
    return Create(nullptr, width, height, 0, bitsPerPixel);
}

bool SMBitmap::Create(uint8_t *pixels, int width, int height, int pitch, int bitsPerPixel)
{
    // Must come before FFlags changes, since the flags of the old block decide whether it is
    // freed.
    FreePixels();
    ++FChangeCount;
    width = std::max(width, 0);
    height = std::max(height, 0);
    FPixelSize = BytesForBits(bitsPerPixel);
    const int64_t packed = int64_t(width) * FPixelSize;
    FFlags = pixels ? SMBITMAP_BORROWS_PIXELS : SMBITMAP_OWNS_PIXELS;
    if (packed > SMBITMAP_MAX_BLOCK_BYTES) {
        FWidth = FHeight = FPitch = 0;
        return false;
    }
    FWidth = width;
    FHeight = height;
    // A pitch too small for a row is raised to the packed width: 10 pixels of 3 bytes give 30 with
    // pitch 0, while a pitch of 32 is kept.
    FPitch = int(std::max<int64_t>(pitch, packed));
    if (pixels) {
        FPixels = pixels;
        return true;
    }
    if (!AllocateBlock(FPitch, FHeight, FPixels)) {
        FWidth = FHeight = FPitch = 0;
        return false;
    }
    return true;
}

uint8_t *SMBitmap::GetScanLine(int y) const
{
    if (y < 0 || y >= FHeight || !FPixels)
        return nullptr;
    return FPixels + size_t(y) * size_t(FPitch);
}

uint32_t SMBitmap::GetPixel(int x, int y) const
{
    if (x < 0 || x >= FWidth || y < 0 || y >= FHeight || !FPixels)
        return 0;
    return ReadPixel(FPixels + size_t(y) * size_t(FPitch) + size_t(x) * size_t(FPixelSize), FPixelSize);
}

bool SMBitmap::SetPixel(int x, int y, uint32_t colour)
{
    if (x < 0 || x >= FWidth || y < 0 || y >= FHeight || !FPixels)
        return false;
    WritePixel(FPixels + size_t(y) * size_t(FPitch) + size_t(x) * size_t(FPixelSize), FPixelSize, colour);
    return true;
}

bool SMBitmap::SetPixelAlpha(int x, int y, uint8_t alpha)
{
    // The pixel is read first, so its colour stays. Below 32 bits there is no alpha to store, and
    // the write leaves the pixel as it was.
    return SetPixel(x, y, (GetPixel(x, y) & 0x00FFFFFFu) | uint32_t(alpha) << 24);
}

void SMBitmap::Fill(uint32_t colour)
{
    ++FChangeCount;
    if (FPixelSize == 4 && FPixels) {
        for (int y = 0; y < FHeight; ++y) {
            uint8_t *row = GetScanLine(y);
            for (int x = 0; x < FWidth; ++x)
                WritePixel(row + size_t(x) * 4, 4, colour);
        }
        return;
    }
    for (int y = 0; y < FHeight; ++y)
        for (int x = 0; x < FWidth; ++x)
            SetPixel(x, y, colour);
}

bool SMBitmap::SetBitsPerPixel(int bitsPerPixel)
{
    return SetBitsPerPixel(bitsPerPixel, nullptr, 4);
}

bool SMBitmap::SetBitsPerPixel(int bitsPerPixel, const uint8_t *palette, int paletteEntrySize)
{
    if (FFlags & SMBITMAP_BORROWS_PIXELS)
        return false;
    const int newSize = BytesForBits(bitsPerPixel);
    // A palette counts just for 8-bit pixels. It forces a conversion even from 8 to 8 bits, which
    // turns indices into grey levels.
    const bool usePalette = FPixelSize == 1 && palette != nullptr;
    if (newSize == FPixelSize && !usePalette)
        return true;
    const int64_t newPitch = int64_t(FWidth) * newSize;
    uint8_t *block = nullptr;
    if (!AllocateBlock(newPitch, FHeight, block))
        return false;
    // An empty bitmap gets a null block; the loop is skipped and the depth still changes.
    for (int y = 0; y < FHeight && block; ++y) {
        const uint8_t *source = FPixels + size_t(y) * size_t(FPitch);
        uint8_t *target = block + size_t(y) * size_t(newPitch);
        if (usePalette)
            ConvertPaletteRow(source, target, FWidth, newSize, palette, paletteEntrySize);
        else
            ConvertRow(source, FPixelSize, target, newSize, FWidth);
    }
    std::free(FPixels);
    FPixels = block;
    FPitch = int(newPitch);
    FPixelSize = newSize;
    ++FChangeCount;
    return true;
}

bool SMBitmap::SetSize(int width, int height, int pitch)
{
    if (FFlags & SMBITMAP_BORROWS_PIXELS)
        return false;
    // A width, height or pitch of zero or less empties the bitmap and counts as success.
    if (width <= 0 || height <= 0 || pitch <= 0) {
        TakeBlock(nullptr, 0, 0, 0);
        return true;
    }
    const int64_t newPitch = std::max<int64_t>(pitch, int64_t(width) * FPixelSize);
    uint8_t *block = nullptr;
    if (!AllocateBlock(newPitch, height, block))
        return false;
    // The shared top left part is kept: going from 100x50 to 60x80 copies 50 rows of 60 pixels.
    const int rows = std::min(FHeight, height);
    const size_t rowBytes = size_t(std::min(FWidth, width)) * size_t(FPixelSize);
    for (int y = 0; y < rows && FPixels; ++y)
        std::memcpy(block + size_t(y) * size_t(newPitch), FPixels + size_t(y) * size_t(FPitch), rowBytes);
    TakeBlock(block, width, height, int(newPitch));
    return true;
}

bool SMBitmap::Resize(int width, int height, int pitch)
{
    if (FFlags & SMBITMAP_BORROWS_PIXELS)
        return false;
    if (width == FWidth && height == FHeight && pitch == FPitch)
        return true;
    if (FWidth == 0 || FHeight == 0 || width <= 0 || height <= 0)
        return SetSize(width, height, pitch);
    const int64_t newPitch = std::max<int64_t>(pitch, int64_t(width) * FPixelSize);
    uint8_t *block = nullptr;
    if (!AllocateBlock(newPitch, height, block))
        return false;
    // 20.12 fixed point, nearest neighbour: shrinking drops pixels, enlarging
    // repeats them.
    const int64_t stepX = (int64_t(FWidth) * 4096) / width;
    const int64_t stepY = (int64_t(FHeight) * 4096) / height;
    for (int j = 0; j < height; ++j) {
        const uint8_t *source = FPixels + size_t((j * stepY) >> 12) * size_t(FPitch);
        uint8_t *target = block + size_t(j) * size_t(newPitch);
        for (int i = 0; i < width; ++i)
            std::memcpy(target + size_t(i) * size_t(FPixelSize),
                        source + size_t((i * stepX) >> 12) * size_t(FPixelSize), size_t(FPixelSize));
    }
    TakeBlock(block, width, height, int(newPitch));
    return true;
}

bool SMBitmap::FlipHorizontal()
{
    if (FFlags & SMBITMAP_BORROWS_PIXELS)
        return false;
    if (!FPixels || FWidth < 2)
        return true;
    ++FChangeCount;
    for (int y = 0; y < FHeight; ++y) {
        uint8_t *row = GetScanLine(y);
        switch (FPixelSize) {
        case 1:
            ReverseRowAs<1>(row, FWidth);
            break;
        case 3:
            ReverseRowAs<3>(row, FWidth);
            break;
        default:
            ReverseRowAs<4>(row, FWidth);
            break;
        }
    }
    return true;
}

bool SMBitmap::FlipVertical()
{
    if (FFlags & SMBITMAP_BORROWS_PIXELS)
        return false;
    if (!FPixels)
        return true;
    ++FChangeCount;
    // Whole rows change places, so that a large image is not walked pixel
    // by pixel.
    for (int y = 0; y < FHeight / 2; ++y)
        SwapBytes(GetScanLine(y), GetScanLine(FHeight - 1 - y), size_t(FPitch));
    return true;
}

bool SMBitmap::SwapRedBlue()
{
    if (FFlags & SMBITMAP_BORROWS_PIXELS)
        return false;
    ++FChangeCount;
    for (int y = 0; y < FHeight; ++y)
        for (int x = 0; x < FWidth; ++x) {
            const uint32_t c = GetPixel(x, y);
            // Alpha and green stay in place under the mask, and the other two trade bytes:
            // 0xFF112233 becomes 0xFF332211.
            SetPixel(x, y, (c & 0xFF00FF00u) | (c & 0xFF) << 16 | ((c >> 16) & 0xFF));
        }
    return true;
}

void SMBitmap::DrawTransparent(int x, int y, const SMBitmap &source, uint32_t keyColour)
{
    ++FChangeCount;
    for (int sy = 0; sy < source.FHeight; ++sy)
        for (int sx = 0; sx < source.FWidth; ++sx) {
            // The comparison covers all 32 bits, so for a 32-bit source the key must match in
            // alpha too, and for lower depths its alpha must be 0. Pixels that fall outside the
            // target are dropped by SetPixel.
            const uint32_t colour = source.GetPixel(sx, sy);
            if (colour != keyColour)
                SetPixel(x + sx, y + sy, colour);
        }
}

void SMBitmap::DrawBlended(int x, int y, const SMBitmap &source)
{
    ++FChangeCount;
    for (int sy = 0; sy < source.FHeight; ++sy)
        for (int sx = 0; sx < source.FWidth; ++sx) {
            const uint32_t s = source.GetPixel(sx, sy);
            const uint32_t d = GetPixel(x + sx, y + sy);
            // The source's alpha is the weight. The target's own alpha is put back, as
            // BlendColours leaves the top byte 0.
            SetPixel(x + sx, y + sy, BlendColours(s, d, int(s >> 24)) | (d & 0xFF000000u));
        }
}

// Weights are in 256ths and should sum to at most 256, or a channel can wrap past 8 bits. Weights
// 128 and 127 turn 200 and 100 into (25600 + 12700) >> 8 = 149.
uint32_t SMBitmap::BlendColours(uint32_t a, uint32_t b, int weightA, int weightB)
{
    uint32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int channel = (int((a >> shift) & 0xFF) * weightA + int((b >> shift) & 0xFF) * weightB) >> 8;
        result |= (uint32_t(channel) & 0xFF) << shift;
    }
    return result;
}

uint32_t SMBitmap::BlendColours(uint32_t a, uint32_t b, int alpha)
{
    return BlendColours(a, b, alpha, 255 - alpha);
}

void SMBitmap::SaveToStream(SMStream *stream) const
{
    if (!stream)
        return;
    // The header is a 16-bit version, a reserved word, width, height and bits a pixel; the rows
    // follow without pitch padding. LoadFromStream reads the same order, so the two must change
    // together.
    WriteI16(stream, 1);
    WriteU32(stream, 0);
    WriteI32(stream, FWidth);
    WriteI32(stream, FHeight);
    WriteI32(stream, FPixelSize * 8);
    const int rowBytes = FWidth * FPixelSize;
    for (int y = 0; y < FHeight && rowBytes > 0; ++y)
        WriteBytes(stream, GetScanLine(y), rowBytes);
}

int SMBitmap::LoadFromStream(SMStream *stream)
{
    if (!stream)
        return SM_ERROR_INTERNAL;
    int16_t version;
    if (!ReadI16(stream, version))
        return SM_ERROR_UNEXPECTED_EOF;
    // A version below 1 ends the read at once: success, with the bitmap unchanged.
    if (version < 1)
        return SM_OK;
    uint32_t reserved, width, height, bits;
    if (!ReadU32(stream, reserved) || !ReadU32(stream, width) || !ReadU32(stream, height) ||
        !ReadU32(stream, bits))
        return SM_ERROR_UNEXPECTED_EOF;
    // The dimensions come from a file: a negative size, an unknown depth or
    // more pixels than the stream still holds are damage, not a request.
    if (int32_t(width) < 0 || int32_t(height) < 0 || (bits != 8 && bits != 24 && bits != 32))
        return SM_ERROR_CORRUPT;
    const int64_t rowBytes = int64_t(width) * (bits / 8);
    // The same limit as in AllocateBlock, tested first so that bad dimensions count as corrupt and
    // not as a lack of memory, and so that the product below cannot overflow.
    if (rowBytes > SMBITMAP_MAX_BLOCK_BYTES || (height > 0 && rowBytes > SMBITMAP_MAX_BLOCK_BYTES / height))
        return SM_ERROR_CORRUPT;
    const int64_t remaining = SMRemainingBytes(stream);
    if (remaining >= 0 && rowBytes * height > remaining)
        return SM_ERROR_UNEXPECTED_EOF;
    // Reading into a separate bitmap keeps the present image intact if a row fails.
    SMBitmap loaded;
    if (!loaded.Create(int(width), int(height), int(bits)))
        return SM_ERROR_OUT_OF_MEMORY;
    for (uint32_t y = 0; y < height && rowBytes > 0; ++y)
        if (!ReadBytes(stream, loaded.GetScanLine(int(y)), int32_t(rowBytes)))
            return SM_ERROR_UNEXPECTED_EOF;
    // The swap then passes just a null pointer to loaded, and the flags it brings make this bitmap
    // the owner even if it borrowed before.
    FreePixels();
    Swap(loaded);
    ++FChangeCount;
    return SM_OK;
}

int SMBitmap::LoadFromFile(const char *fileName)
{
    return GetFileHandlers().LoadFromFile(fileName, this);
}

bool SMBitmap::RegisterFileHandler(SMFileHandler *handler)
{
    if (!handler)
        return false;
    GetFileHandlers().RegisterHandler(handler);
    return true;
}

SMFormatHandler &SMBitmap::GetFileHandlers()
{
    // Built on first use, so that it exists before any handler registers
    // itself during start-up, and destroyed at exit with its handlers.
    static SMFormatHandler handlers;
    return handlers;
}
