#pragma once
// Truevision Targa images for SMBitmap, read only, over any SMStream:
// uncompressed and run-length colour-mapped, true-colour and grey images of
// 8, 24 or 32 bits per pixel, either row order. Files of image type 0 (no
// image data) are refused: there is no picture to load. Targa files have no
// signature; identification rests on the header's values.

#include "smfilehandler.h"

#include <cstdint>

struct SMTGAHeader
{
    uint8_t IDLength = 0;
    uint8_t ColourMapType = 0;
    uint8_t ImageType = 0;
    uint16_t FirstEntry = 0;
    uint16_t ColourMapLength = 0;
    uint8_t ColourMapEntrySize = 0;
    uint16_t XOrigin = 0;
    uint16_t YOrigin = 0;
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint8_t PixelDepth = 0;
    uint8_t Descriptor = 0;
};

// Descriptor bits: rows run right to left; rows run top to bottom.
inline constexpr uint8_t SMTGA_RIGHT_TO_LEFT = 0x10;
inline constexpr uint8_t SMTGA_TOP_TO_BOTTOM = 0x20;

class SMTGAHandler : public SMFileHandler
{
  public:
    int32_t GetExtensionCount() override;
    const char *GetExtension(int32_t index) override;
    const char *GetDescription() override;
    uint32_t GetCapabilities() override;
    // Reads the header into FHeader: SM_OK, SM_ERROR_READ (short),
    // SM_ERROR_CORRUPT (colour map type) or SM_ERROR_UNSUPPORTED (image
    // type, type 0 included, or pixel depth).
    int IdentifyStream(SMStream *stream) override;
    // Pixel data shorter than the image are refused with SM_ERROR_READ; a
    // colour-mapped image without a usable map with SM_ERROR_CORRUPT, or
    // SM_ERROR_UNSUPPORTED for map entries other than 24 or 32 bits.
    int LoadFromStream(SMStream *stream, void *object) override;

    // The header of the last file read.
    SMTGAHeader FHeader;
};
