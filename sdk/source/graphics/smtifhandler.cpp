#include "smtifhandler.h"

#include "smbitmap.h"
#include "smimagereader.h"

#include <tiffio.h>

#include <memory>

namespace {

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
    handle.reset(TIFFOpenExt(fileName, "r", options));
    TIFFOpenOptionsFree(options);
    if (!handle)
        return SM_ERROR_OPEN;
    char message[1024];
    if (!TIFFRGBAImageOK(handle.get(), message))
        return SM_ERROR_NOT_RECOGNISED;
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
    uint16_t bitsPerSample, samplesPerPixel, photometric;
    uint32_t width, length;
    if (!TIFFGetField(handle.get(), TIFFTAG_BITSPERSAMPLE, &bitsPerSample) ||
        !TIFFGetField(handle.get(), TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel) ||
        !TIFFGetField(handle.get(), TIFFTAG_PHOTOMETRIC, &photometric) ||
        !TIFFGetField(handle.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(handle.get(), TIFFTAG_IMAGELENGTH, &length))
        return SM_ERROR_UNSUPPORTED;
    if (!SMImageSizeAllowed(width, length))
        return SM_ERROR_CORRUPT;
    // Decoded into a bitmap of our own, so that a failure leaves the
    // caller's as it was.
    SMBitmap image;
    if (!image.Create(int(width), int(length), 32))
        return SM_ERROR_OUT_OF_MEMORY;
    if (!TIFFReadRGBAImage(handle.get(), width, length, reinterpret_cast<uint32_t *>(image.GetPixels()), 1))
        return SM_ERROR_READ;
    handle.reset();
    // The library gives red, green, blue, alpha bytes, bottom row first.
    for (uint32_t y = 0; y < length; y++) {
        uint8_t *row = image.GetScanLine(int(y));
        for (uint32_t x = 0; x < width; x++)
            std::swap(row[x * 4], row[x * 4 + 2]);
    }
    image.FlipVertical();
    if (!bitmap->Create(int(width), int(length), 32))
        return SM_ERROR_OUT_OF_MEMORY;
    for (uint32_t y = 0; y < length; y++)
        std::copy(image.GetScanLine(int(y)), image.GetScanLine(int(y)) + size_t(width) * 4,
                  bitmap->GetScanLine(int(y)));
    return SM_OK;
}
