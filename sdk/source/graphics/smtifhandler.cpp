#include "smtifhandler.h"

#include "smbitmap.h"
#include "smimagereader.h"
#include "smopenfile.h"

#include <tiffio.h>

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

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
// green, red, alpha. Colours of unassociated alpha come multiplied by their
// alpha: they are divided back, so that a see-through pixel keeps the colour
// the file stores (as near as the library's rounding lets).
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
    // unassociated alpha; grey ones it leaves as stored.
    const bool unassociated = photometric == PHOTOMETRIC_RGB && AlphaKind(tiff) == EXTRASAMPLE_UNASSALPHA;
    // Decoded straight into the caller's bitmap, top row first: a large
    // picture is held once. Pixels that fail to decode are not shown as a
    // picture; the bitmap is then left empty.
    if (!bitmap->Create(int(width), int(length), 32))
        return SM_ERROR_OUT_OF_MEMORY;
    if (!TIFFReadRGBAImageOriented(tiff, width, length, reinterpret_cast<uint32_t *>(bitmap->GetPixels()),
                                   ORIENTATION_TOPLEFT, 1)) {
        bitmap->Create(0, 0, 32);
        return SM_ERROR_READ;
    }
    ToBitmapOrder(*bitmap, unassociated);
    return SM_OK;
}
