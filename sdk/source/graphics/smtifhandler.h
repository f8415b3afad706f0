#pragma once
// TIFF images for SMBitmap, read only and by file name, through libtiff's
// RGBA interface: whatever the library can turn into 8-bit red, green,
// blue and alpha (grey, palette, 16-bit, LZW, Deflate, ...) loads as a
// 32-bit bitmap with the top row first. Red, green and blue under an
// unassociated alpha in 8- or 16-bit samples are read as stored (strips or
// tiles, contiguous or planar), so that colours and alpha come back exactly,
// 16 bits rounded to 8 as the RGBA interface does; associated
// (premultiplied) alpha is kept as it is.

#include "smfilehandler.h"

#include <cstdint>

class SMTIFHandler : public SMFileHandler
{
  public:
    int32_t GetExtensionCount() override;
    const char *GetExtension(int32_t index) override;
    const char *GetDescription() override;
    uint32_t GetCapabilities() override;
    // SM_OK, SM_ERROR_OPEN, or SM_ERROR_NOT_RECOGNISED when the library
    // cannot read the file as RGBA.
    int IdentifyFile(const char *fileName) override;
    // Also SM_ERROR_UNSUPPORTED when a required tag is missing (the strip
    // or tile byte counts among them), SM_ERROR_CORRUPT for a size beyond
    // the readers' limit (or tiles far larger than the picture), and
    // SM_ERROR_READ when the pixels cannot be decoded or a strip or tile
    // holds too few bytes, which leaves the bitmap empty. The pixels are decoded
    // straight into the bitmap.
    int LoadFromFile(const char *fileName, void *object) override;
};
