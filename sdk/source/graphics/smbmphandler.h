#pragma once
// Windows and OS/2 bitmap files for SMBitmap over any SMStream. Reading
// takes 1, 4, 8, 16, 24 and 32 bits per pixel, uncompressed or run-length
// encoded (RLE8, RLE4), 16-bit pixels as 5-5-5 or through their bit
// fields, with Windows (40 bytes or longer) or OS/2 (12 bytes) info
// headers. Writing always gives an uncompressed 24-bit bottom-up file.
// SMDIBHandler is the same handler under ".dib".

#include "smfilehandler.h"

#include <cstdint>

class SMBitmap;

class SMBMPHandler : public SMFileHandler
{
  public:
    int32_t GetExtensionCount() override;
    const char *GetExtension(int32_t index) override;
    const char *GetDescription() override;
    uint32_t GetCapabilities() override;
    // SM_OK when 14 bytes begin with "BM"; SM_ERROR_READ when fewer.
    int IdentifyStream(SMStream *stream) override;
    int LoadFromStream(SMStream *stream, void *object) override;
    // SM_OK, or SM_ERROR_WRITE when the stream takes fewer bytes.
    int SaveToStream(SMStream *stream, void *object) override;

    // The info header, palette and pixels that follow the file header;
    // byteCount is what is left of the stream. Damaged files (palettes of
    // more than 256 entries, pixel data shorter than the image, run-length
    // data that leave the image) and bit counts or compressions the reader
    // does not know are refused with a result code.
    static int ReadDIB(SMBitmap *bitmap, SMStream *stream, int64_t byteCount);

    // ((width x bits + alignment - 1) rounded down to a multiple of
    // alignment) / 8.
    static int64_t GetRowBytes(int64_t width, int bits, int alignment);
    // 2^bits for 1, 4 and 8 bits, else 0.
    static int GetPaletteSize(int bits);
};

class SMDIBHandler : public SMBMPHandler
{
  public:
    int32_t GetExtensionCount() override;
    const char *GetExtension(int32_t index) override;
    const char *GetDescription() override;
};
