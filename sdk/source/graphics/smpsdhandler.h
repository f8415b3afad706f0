#pragma once
// Photoshop images (".psd", ".8bps") for SMBitmap over any SMStream: the
// flattened composite only, 8 bits per channel, three or four channels
// (red, green, blue, alpha), raw or PackBits when reading, raw when
// writing. Colour mode data, resources and layers are skipped on reading
// and written empty. All numbers big-endian.

#include "smfilehandler.h"

#include <cstdint>

struct SMPSDHeader
{
    uint8_t Signature[4] = {'8', 'B', 'P', 'S'};
    uint16_t Version = 1;
    uint16_t Channels = 3;
    uint32_t Rows = 0;
    uint32_t Columns = 0;
    uint16_t Depth = 8;
    uint16_t Mode = 3;
};

inline constexpr int SMPSD_HEADER_SIZE = 26;

class SMPSDHandler : public SMFileHandler
{
  public:
    int32_t GetExtensionCount() override;
    const char *GetExtension(int32_t index) override;
    const char *GetDescription() override;
    uint32_t GetCapabilities() override;
    int IdentifyStream(SMStream *stream) override;
    // Damaged files (planes or packed rows shorter than the header
    // promises, rows that unpack beyond their width) are refused with
    // SM_ERROR_CORRUPT.
    int LoadFromStream(SMStream *stream, void *object) override;
    // SM_OK, or SM_ERROR_WRITE when the stream takes fewer bytes.
    int SaveToStream(SMStream *stream, void *object) override;

    // PackBits decoding of one row into exactly count bytes, reading at most
    // sourceSize bytes: the bytes consumed, or -1 when the row would run
    // past either end.
    static int32_t UnpackBits(uint8_t *destination, const uint8_t *source, int32_t sourceSize, int32_t count);
    static int ReadHeader(SMStream *stream, SMPSDHeader &header);
};
