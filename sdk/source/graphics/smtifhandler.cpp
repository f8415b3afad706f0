#include "smtifhandler.h"

#include "smbitmap.h"
#include "smimagereader.h"
#include "smopenfile.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <unistd.h>
#include <vector>

namespace {

// Directory entries looked at before giving up on finding the byte counts;
// a classic directory holds at most this many.
constexpr uint64_t SMTIF_MAX_DIRECTORY_ENTRIES = 65535;

// The library's complaints stay with the result codes, not on the console.
int Quiet(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

struct TIFFCloser
{
    void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};
using TIFFHandle = std::unique_ptr<TIFF, TIFFCloser>;

// Opens for reading and checks that the library can give RGBA pixels:
// SM_OK, SM_ERROR_OPEN or SM_ERROR_NOT_RECOGNISED.
int OpenForRGBA(const char *fileName, TIFFHandle &handle)
{
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (options == nullptr)
        return SM_ERROR_OUT_OF_MEMORY;
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    // Opened by us, so that a named pipe is refused rather than waited on;
    // the handle closes the descriptor once it holds it.
    const int descriptor = fileName ? SMOpenFileDescriptor(fileName, O_RDONLY) : -1;
    if (descriptor >= 0)
        handle.reset(TIFFFdOpenExt(descriptor, fileName, "r", options));
    TIFFOpenOptionsFree(options);
    if (!handle) {
        if (descriptor >= 0)
            close(descriptor);
        return SM_ERROR_OPEN;
    }
    char message[1024];
    if (!TIFFRGBAImageOK(handle.get(), message))
        return SM_ERROR_NOT_RECOGNISED;
    return SM_OK;
}

// Raw bytes of the file through the library's own input procedures.
bool ReadAt(TIFF *tiff, uint64_t offset, void *buffer, tmsize_t size)
{
    thandle_t client = TIFFClientdata(tiff);
    return TIFFGetSeekProc(tiff)(client, toff_t(offset), SEEK_SET) == toff_t(offset) &&
           TIFFGetReadProc(tiff)(client, buffer, size) == size;
}

// Whether the current directory really holds the strip or tile byte
// counts. The library makes them up from the image size when they are
// missing, so a few hundred bytes could claim a picture of a gigabyte and
// decode it from whatever lies in the file: such files are not trusted.
bool HasByteCounts(TIFF *tiff)
{
    const bool big = TIFFIsBigTIFF(tiff);
    const bool swapped = TIFFIsByteSwapped(tiff);
    const uint16_t wanted = TIFFIsTiled(tiff) ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
    uint64_t offset = TIFFCurrentDirOffset(tiff);
    uint64_t count;
    if (big) {
        if (!ReadAt(tiff, offset, &count, 8))
            return false;
        if (swapped)
            TIFFSwabLong8(&count);
        offset += 8;
    } else {
        uint16_t shortCount;
        if (!ReadAt(tiff, offset, &shortCount, 2))
            return false;
        if (swapped)
            TIFFSwabShort(&shortCount);
        count = shortCount;
        offset += 2;
    }
    const uint64_t entrySize = big ? 20 : 12;
    for (uint64_t i = 0; i < count && i < SMTIF_MAX_DIRECTORY_ENTRIES; i++) {
        uint16_t tag;
        if (!ReadAt(tiff, offset + i * entrySize, &tag, 2))
            return false;
        if (swapped)
            TIFFSwabShort(&tag);
        if (tag == wanted)
            return true;
    }
    return false;
}

// The kind of the first extra sample; none when the file has no alpha.
uint16_t AlphaKind(TIFF *tiff)
{
    uint16_t count = 0;
    uint16_t *kinds = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) || count == 0 || kinds == nullptr)
        return EXTRASAMPLE_UNSPECIFIED;
    return kinds[0];
}

// The library hands out red, green, blue, alpha bytes; the bitmap holds blue,
// green, red, alpha. Colours of unassociated alpha that are not read as
// stored (turned pictures, more than eight samples) come multiplied by their
// alpha: they are divided back, as near as the library's rounding lets.
void ToBitmapOrder(SMBitmap &bitmap, bool unpremultiply)
{
    const int width = bitmap.GetWidth();
    for (int y = 0; y < bitmap.GetHeight(); y++) {
        uint8_t *p = bitmap.GetScanLine(y);
        for (int x = 0; x < width; x++, p += 4) {
            std::swap(p[0], p[2]);
            const unsigned alpha = p[3];
            if (!unpremultiply || alpha == 0 || alpha == 255)
                continue;
            for (int c = 0; c < 3; c++)
                p[c] = uint8_t(std::min(255u, (p[c] * 255u + alpha / 2) / alpha));
        }
    }
}

// Red, green, blue and alpha of a pixel go to these bytes of the bitmap's
// blue, green, red, alpha pixel.
constexpr int SMTIF_BITMAP_BYTE[4] = {2, 1, 0, 3};
// Per pixel at most this many samples are read as stored; files with more
// extra samples go through the library's RGBA interface.
constexpr uint16_t SMTIF_MAX_STORED_SAMPLES = 8;
// Tiles may reach past a small picture up to this side.
constexpr uint32_t SMTIF_SMALL_TILE_SIDE = 256;

// How the samples of a picture with unassociated alpha lie in the file.
struct StoredLayout
{
    uint32_t Width = 0;
    uint32_t Length = 0;
    uint16_t Bits = 8;
    uint16_t Samples = 4;
    bool Planar = false;
};

// Whether a picture of red, green, blue and an unassociated alpha (its
// first extra sample) is read as stored: 8- or 16-bit unsigned samples, top
// row first. The library's RGBA interface multiplies such colours by alpha,
// and the values cannot be divided back out exactly. The layout's size,
// bits and samples are filled in already; this adds the planes.
bool ReadsStoredSamples(TIFF *tiff, StoredLayout &layout)
{
    uint16_t sampleFormat = 0, planar = 0, orientation = 0, extraCount = 0;
    uint16_t *extraKinds = nullptr;
    TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    layout.Planar = planar == PLANARCONFIG_SEPARATE;
    return sampleFormat == SAMPLEFORMAT_UINT && (layout.Bits == 8 || layout.Bits == 16) &&
           layout.Samples == 3 + extraCount && layout.Samples <= SMTIF_MAX_STORED_SAMPLES &&
           (planar == PLANARCONFIG_CONTIG || layout.Planar) && orientation == ORIENTATION_TOPLEFT;
}

// One stored sample in 8 bits; 16-bit values are rounded to the nearest of
// 255 steps, as the library's RGBA interface does for opaque pixels.
uint8_t SampleAt(const uint8_t *samples, size_t index, uint16_t bits)
{
    if (bits == 8)
        return samples[index];
    uint16_t value;
    std::memcpy(&value, samples + 2 * index, 2);
    return uint8_t((value + 128u) / 257u);
}

// Puts count pixels of the given samples (the first four of each pixel's,
// or one plane's) into a bitmap row. Contiguous samples give every channel,
// a plane gives the channel of its sample.
void PutSamples(const StoredLayout &layout, const uint8_t *samples, uint32_t count, uint16_t plane,
                uint8_t *row)
{
    for (uint32_t x = 0; x < count; x++) {
        uint8_t *pixel = row + size_t(x) * 4;
        if (layout.Planar) {
            pixel[SMTIF_BITMAP_BYTE[plane]] = SampleAt(samples, x, layout.Bits);
            continue;
        }
        for (int c = 0; c < 4; c++)
            pixel[SMTIF_BITMAP_BYTE[c]] =
                SampleAt(samples, size_t(x) * layout.Samples + size_t(c), layout.Bits);
    }
}

// Reads strips scanline by scanline, each plane in turn, into the bitmap.
// A strip that is damaged or holds fewer bytes than its rows need fails.
int ReadStoredStrips(TIFF *tiff, const StoredLayout &layout, SMBitmap &bitmap)
{
    std::vector<uint8_t> line;
    try {
        line.resize(size_t(TIFFScanlineSize64(tiff)));
    } catch (const std::bad_alloc &) {
        return SM_ERROR_OUT_OF_MEMORY;
    }
    const size_t needed = size_t(layout.Width) * (layout.Planar ? 1 : layout.Samples) * (layout.Bits / 8);
    if (line.size() < needed)
        return SM_ERROR_READ;
    for (uint16_t plane = 0; plane < (layout.Planar ? 4 : 1); plane++)
        for (uint32_t y = 0; y < layout.Length; y++) {
            if (TIFFReadScanline(tiff, line.data(), y, plane) < 0)
                return SM_ERROR_READ;
            PutSamples(layout, line.data(), layout.Width, plane, bitmap.GetScanLine(int(y)));
        }
    return SM_OK;
}

// Reads every tile (of each plane in turn) into the bitmap. Tiles larger
// than the picture needs are refused, so that a small file cannot claim a
// huge buffer; a tile that does not decode whole fails.
int ReadStoredTiles(TIFF *tiff, const StoredLayout &layout, SMBitmap &bitmap)
{
    uint32_t tileWidth = 0, tileLength = 0;
    if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth) ||
        !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength))
        return SM_ERROR_UNSUPPORTED;
    const auto reach = [](uint32_t side) {
        return std::max<uint64_t>((uint64_t(side) + 15) / 16 * 16, SMTIF_SMALL_TILE_SIDE);
    };
    if (!SMImageSizeAllowed(tileWidth, tileLength) || tileWidth > reach(layout.Width) ||
        tileLength > reach(layout.Length))
        return SM_ERROR_CORRUPT;
    const tmsize_t tileSize = TIFFTileSize(tiff);
    const size_t needed =
        size_t(tileWidth) * tileLength * (layout.Planar ? 1 : layout.Samples) * (layout.Bits / 8);
    if (tileSize <= 0 || size_t(tileSize) < needed)
        return SM_ERROR_READ;
    std::vector<uint8_t> tile;
    try {
        tile.resize(size_t(tileSize));
    } catch (const std::bad_alloc &) {
        return SM_ERROR_OUT_OF_MEMORY;
    }
    const size_t rowSamples = size_t(tileWidth) * (layout.Planar ? 1 : layout.Samples);
    for (uint16_t plane = 0; plane < (layout.Planar ? 4 : 1); plane++)
        for (uint32_t top = 0; top < layout.Length; top += tileLength)
            for (uint32_t left = 0; left < layout.Width; left += tileWidth) {
                if (TIFFReadTile(tiff, tile.data(), left, top, 0, plane) != tileSize)
                    return SM_ERROR_READ;
                const uint32_t rows = std::min(tileLength, layout.Length - top);
                const uint32_t columns = std::min(tileWidth, layout.Width - left);
                for (uint32_t y = 0; y < rows; y++)
                    PutSamples(layout, tile.data() + y * rowSamples * (layout.Bits / 8), columns, plane,
                               bitmap.GetScanLine(int(top + y)) + size_t(left) * 4);
            }
    return SM_OK;
}

} // namespace

int32_t SMTIFHandler::GetExtensionCount()
{
    return 2;
}

const char *SMTIFHandler::GetExtension(int32_t index)
{
    return index == 1 ? ".tiff" : ".tif";
}

const char *SMTIFHandler::GetDescription()
{
    return "Tagged Image File Format";
}

uint32_t SMTIFHandler::GetCapabilities()
{
    return SMCAP_IDENTIFY | SMCAP_LOAD;
}

int SMTIFHandler::IdentifyFile(const char *fileName)
{
    TIFFHandle handle;
    return OpenForRGBA(fileName, handle);
}

int SMTIFHandler::LoadFromFile(const char *fileName, void *object)
{
    SMBitmap *bitmap = static_cast<SMBitmap *>(object);
    TIFFHandle handle;
    int result = OpenForRGBA(fileName, handle);
    if (result != SM_OK)
        return result;
    TIFF *tiff = handle.get();
    uint16_t bitsPerSample, samplesPerPixel, photometric;
    uint32_t width, length;
    if (!TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample) ||
        !TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel) ||
        !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &length) || !HasByteCounts(tiff))
        return SM_ERROR_UNSUPPORTED;
    if (!SMImageSizeAllowed(width, length))
        return SM_ERROR_CORRUPT;
    // The library multiplies the colours of red, green and blue samples by an
    // unassociated alpha (such pictures are mostly read as stored below);
    // grey ones it leaves as stored.
    const bool unassociated = photometric == PHOTOMETRIC_RGB && AlphaKind(tiff) == EXTRASAMPLE_UNASSALPHA;
    // Decoded straight into the caller's bitmap, top row first: a large
    // picture is held once. Pixels that fail to decode are not shown as a
    // picture; the bitmap is then left empty.
    if (!bitmap->Create(int(width), int(length), 32))
        return SM_ERROR_OUT_OF_MEMORY;
    StoredLayout layout{width, length, bitsPerSample, samplesPerPixel};
    if (unassociated && ReadsStoredSamples(tiff, layout)) {
        result = TIFFIsTiled(tiff) ? ReadStoredTiles(tiff, layout, *bitmap)
                                   : ReadStoredStrips(tiff, layout, *bitmap);
        if (result != SM_OK)
            bitmap->Create(0, 0, 32);
        return result;
    }
    if (!TIFFReadRGBAImageOriented(tiff, width, length, reinterpret_cast<uint32_t *>(bitmap->GetPixels()),
                                   ORIENTATION_TOPLEFT, 1)) {
        bitmap->Create(0, 0, 32);
        return SM_ERROR_READ;
    }
    ToBitmapOrder(*bitmap, unassociated);
    return SM_OK;
}
