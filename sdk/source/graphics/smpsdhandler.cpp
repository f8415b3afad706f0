/*
 * Reads and writes PSD files as flat 8-bit pictures of three or four channels. Loading takes the
 * header, skips the three sections behind it, reads the rest of the stream whole and has
 * ReadPlanes turn it into one plane per channel; the planes are then interleaved into a 32-bit
 * bitmap. Saving writes the planes straight from the bitmap, uncompressed. The order of the reads
 * matters, as each starts where the previous one left the stream. Numbers in the file are
 * big-endian, hence the small helpers at the top.
 */
#include "smpsdhandler.h"

#include "smbitmap.h"
#include "smimagereader.h"
#include "smstream.h"

#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace {

uint16_t BigU16(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

uint32_t BigU32(const uint8_t *p)
{
    // Widened before shifting: as a plain int, a first byte of 0x80 or more would be shifted into
    // the sign bit.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void PutBigU16(uint8_t *p, uint16_t value)
{
    p[0] = uint8_t(value >> 8);
    p[1] = uint8_t(value);
}

void PutBigU32(uint8_t *p, uint32_t value)
{
    PutBigU16(p, uint16_t(value >> 16));
    PutBigU16(p + 2, uint16_t(value));
}

// The colour mode data, the resources and the layers: a length and as
// many bytes, passed over unread.
int SkipSection(SMStream *stream)
{
    uint8_t length[4];
    if (!ReadBytes(stream, length, 4))
        return SM_ERROR_READ;
    uint32_t size = BigU32(length);
    if (size == 0)
        return SM_OK;
    // A negative remainder means that the size is unknown, and the seek then decides. Sizes above
    // INT32_MAX are refused because the offset is cast to a signed 32-bit number.
    int64_t remaining = SMRemainingBytes(stream);
    if (size > uint32_t(INT32_MAX) || (remaining >= 0 && size > remaining))
        return SM_ERROR_READ;
    return stream->SeekCurrent(int32_t(size)) ? SM_OK : SM_ERROR_READ;
}

// The channel planes from the image data after the compression word.
int ReadPlanes(const std::vector<uint8_t> &data, const SMPSDHeader &header, std::vector<uint8_t> &planes)
{
    // The caller has made sure of at least two bytes and of allowed dimensions; without that the
    // subtraction below would wrap and the products could overflow.
    const size_t width = header.Columns, height = header.Rows, channels = header.Channels;
    const size_t planeSize = width * height;
    const uint8_t *body = data.data() + 2;
    const size_t bodySize = data.size() - 2;
    uint16_t compression = BigU16(data.data());
    if (compression == 0) {
        if (bodySize < planeSize * channels)
            return SM_ERROR_CORRUPT;
        planes.assign(body, body + planeSize * channels);
        return SM_OK;
    }
    // The packed form starts with a table of 16-bit lengths, one for each row of each channel,
    // with the first channel's rows first.
    const size_t rows = channels * height;
    if (bodySize < rows * 2)
        return SM_ERROR_CORRUPT;
    // Every packed row must lie in the data before anything is unpacked,
    // so that a damaged table cannot make us allocate for nothing.
    size_t packedTotal = 0;
    for (size_t r = 0; r < rows; r++)
        packedTotal += BigU16(body + r * 2);
    // Two packed bytes give at most 128: rows that cannot hold their width
    // are refused before the planes are made.
    if (packedTotal > bodySize - rows * 2 || planeSize * channels > packedTotal * 64)
        return SM_ERROR_CORRUPT;
    // For three channels of 1000 x 10, which are 30000 samples, the test above lets through no
    // fewer than 469 packed bytes.
    planes.resize(planeSize * channels);
    size_t offset = rows * 2;
    for (size_t r = 0; r < rows; r++) {
        uint16_t packed = BigU16(body + r * 2);
        if (SMPSDHandler::UnpackBits(planes.data() + r * width, body + offset, packed, int32_t(width)) < 0)
            return SM_ERROR_CORRUPT;
        // The table, not the decoder, says where the next row starts.
        offset += packed;
    }
    return SM_OK;
}

} // namespace

int32_t SMPSDHandler::GetExtensionCount()
{
    return 2;
}

const char *SMPSDHandler::GetExtension(int32_t index)
{
    return index == 1 ? ".8bps" : ".psd";
}

const char *SMPSDHandler::GetDescription()
{
    return "Adobe PhotoShop";
}

uint32_t SMPSDHandler::GetCapabilities()
{
    return SMCAP_IDENTIFY | SMCAP_LOAD | SMCAP_SAVE | SMCAP_STREAM;
}

int SMPSDHandler::ReadHeader(SMStream *stream, SMPSDHeader &header)
{
    uint8_t bytes[SMPSD_HEADER_SIZE];
    // Too short a stream counts as another format, not as a read error.
    if (!ReadBytes(stream, bytes, SMPSD_HEADER_SIZE))
        return SM_ERROR_NOT_RECOGNISED;
    std::memcpy(header.Signature, bytes, 4);
    header.Version = BigU16(bytes + 4);
    header.Channels = BigU16(bytes + 12);
    header.Rows = BigU32(bytes + 14);
    header.Columns = BigU32(bytes + 18);
    header.Depth = BigU16(bytes + 22);
    header.Mode = BigU16(bytes + 24);
    if (std::memcmp(header.Signature, "8BPS", 4) != 0 || header.Version != 1)
        return SM_ERROR_NOT_RECOGNISED;
    return SM_OK;
}

int SMPSDHandler::IdentifyStream(SMStream *stream)
{
    SMPSDHeader header;
    return ReadHeader(stream, header);
}

// Unpacks one row of count bytes and returns how many source bytes it used, or -1 when a run would
// pass the end of either side. A control byte of 0 to 127 copies the next n + 1 bytes, -1 to -127
// repeats the next byte 1 - n times, and -128 does nothing. With count 5, the bytes 02 10 20 30 FF
// 07 give 10 20 30 07 07 and the result 6.
int32_t SMPSDHandler::UnpackBits(uint8_t *destination, const uint8_t *source, int32_t sourceSize,
                                 int32_t count)
{
    int32_t in = 0, out = 0;
    while (out < count) {
        if (in >= sourceSize)
            return -1;
        int n = int8_t(source[in++]);
        if (n == -128)
            continue;
        if (n >= 0) {
            int32_t length = n + 1;
            // Compared with what is left on both sides before copying, so a run that crosses the
            // row's end fails instead of spilling into the next row.
            if (length > sourceSize - in || length > count - out)
                return -1;
            std::memcpy(destination + out, source + in, size_t(length));
            in += length;
            out += length;
        } else {
            int32_t length = 1 - n;
            if (in >= sourceSize || length > count - out)
                return -1;
            std::memset(destination + out, source[in++], size_t(length));
            out += length;
        }
    }
    return in;
}

int SMPSDHandler::LoadFromStream(SMStream *stream, void *object)
{
    SMBitmap *bitmap = static_cast<SMBitmap *>(object);
    SMPSDHeader header;
    int result = ReadHeader(stream, header);
    if (result != SM_OK)
        return result;
    if (header.Rows == 0 || header.Columns == 0)
        return SM_ERROR_CORRUPT;
    for (int section = 0; section < 3; section++) {
        result = SkipSection(stream);
        if (result != SM_OK)
            return result;
    }
    std::vector<uint8_t> data;
    result = SMReadRestOfStream(stream, data);
    if (result != SM_OK)
        return result;
    if (data.size() < 2)
        return SM_ERROR_CORRUPT;
    if (header.Depth != 8 || (header.Channels != 3 && header.Channels != 4))
        return SM_ERROR_UNSUPPORTED;
    // Comes before the plane sizes and the int casts below, which rely on its bound of 2^28
    // pixels.
    if (!SMImageSizeAllowed(header.Columns, header.Rows))
        return SM_ERROR_CORRUPT;

    std::vector<uint8_t> planes;
    try {
        result = ReadPlanes(data, header, planes);
    } catch (const std::bad_alloc &) {
        result = SM_ERROR_OUT_OF_MEMORY;
    }
    if (result != SM_OK)
        return result;
    const int width = int(header.Columns), height = int(header.Rows);
    // Made only once the planes are complete, so the failures above leave the caller's bitmap as
    // it was.
    if (!bitmap->Create(width, height, 32))
        return SM_ERROR_OUT_OF_MEMORY;
    const size_t planeSize = size_t(width) * size_t(height);
    // The planes lie one after another. In a 100 x 50 picture, x 5 of row 2 is at 205 for red,
    // 5205 for green and 10205 for blue.
    const uint8_t *red = planes.data(), *green = red + planeSize, *blue = green + planeSize;
    const uint8_t *alpha = header.Channels == 4 ? blue + planeSize : nullptr;
    for (int y = 0; y < height; y++) {
        uint8_t *row = bitmap->GetScanLine(y);
        size_t at = size_t(y) * size_t(width);
        for (int x = 0; x < width; x++, at++) {
            row[x * 4] = blue[at];
            row[x * 4 + 1] = green[at];
            row[x * 4 + 2] = red[at];
            row[x * 4 + 3] = alpha ? alpha[at] : 0xFF;
        }
    }
    return SM_OK;
}

int SMPSDHandler::SaveToStream(SMStream *stream, void *object)
{
    SMBitmap *bitmap = static_cast<SMBitmap *>(object);
    const int width = bitmap->GetWidth(), height = bitmap->GetHeight();
    const int channels = bitmap->GetPixelSize() == 4 ? 4 : 3;
    uint8_t header[SMPSD_HEADER_SIZE + 3 * 4 + 2] = {};
    std::memcpy(header, "8BPS", 4);
    PutBigU16(header + 4, 1);
    PutBigU16(header + 12, uint16_t(channels));
    PutBigU32(header + 14, uint32_t(height));
    PutBigU32(header + 18, uint32_t(width));
    PutBigU16(header + 22, 8);
    PutBigU16(header + 24, 3);
    // The three empty sections and compression 0 are the zeros that follow.
    if (!WriteBytes(stream, header, sizeof(header)))
        return SM_ERROR_WRITE;
    std::vector<uint8_t> row(size_t(width > 0 ? width : 0));
    // Brings down red, green, blue and alpha in the order of the file's planes: a pixel of
    // 0x80FF4020 gives FF, 40, 20 and 80.
    const int shifts[4] = {16, 8, 0, 24};
    for (int channel = 0; channel < channels; channel++)
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++)
                row[size_t(x)] = uint8_t(bitmap->GetPixel(x, y) >> shifts[channel]);
            if (!WriteBytes(stream, row.data(), width))
                return SM_ERROR_WRITE;
        }
    return SM_OK;
}
