/*
 * Reads and writes Windows and OS/2 bitmap images through an SMStream. Loading checks the 14-byte
 * file header, then hands the rest of the stream to ReadDIB, which parses the info header and
 * palette, reads the pixel data into memory and only then creates the bitmap. Every header and
 * pixel read in ReadDIB goes through one Source, whose byte budget stops damaged sizes from
 * reaching past the end. Indexed images are first decoded to 8-bit indices and then converted to
 * 24 bits through the palette. Saving takes a separate, simpler path that writes uncompressed
 * 24-bit rows.
 */
#include "smbmphandler.h"

#include "smbitmap.h"
#include "smimagereader.h"
#include "smstream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int SMBMP_FILE_HEADER_SIZE = 14;
constexpr int SMBMP_INFO_SIZE = 40;
constexpr int SMBMP_OS2_INFO_SIZE = 12;
// The longest info header whose fields we use (Windows' fifth version).
constexpr int SMBMP_MAX_INFO_SIZE = 124;
constexpr int SMBMP_MAX_PALETTE = 256;
constexpr uint32_t SMBMP_RGB = 0;
constexpr uint32_t SMBMP_RLE8 = 1;
constexpr uint32_t SMBMP_RLE4 = 2;
constexpr uint32_t SMBMP_BITFIELDS = 3;

uint16_t GetU16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t GetU32(const uint8_t *p)
{
    // Each byte is widened before its shift, because a promoted int could not hold a top byte of
    // 0x80 or more shifted by 24.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct InfoHeader
{
    uint32_t Size = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    uint16_t Planes = 0;
    uint16_t Bits = 0;
    uint32_t Compression = SMBMP_RGB;
    uint32_t ImageSize = 0;
    // Zero means the full palette for the bit depth, for example 16 entries at 4 bits.
    uint32_t ColoursUsed = 0;
    // Red, green, blue masks of 16-bit bit-field pixels.
    uint32_t Masks[3] = {0x7C00, 0x03E0, 0x001F};
};

// What is left of the stream, kept in step with every read.
struct Source
{
    SMStream *Stream;
    // Bytes that may still be consumed; it drops only after a read or skip has succeeded.
    int64_t Left;

    bool Read(void *buffer, int64_t count)
    {
        // The INT32_MAX test comes before the cast, since the stream calls take 32-bit counts and
        // a larger value would be cut.
        if (count < 0 || count > Left || count > INT32_MAX || !ReadBytes(Stream, buffer, int32_t(count)))
            return false;
        Left -= count;
        return true;
    }
    bool Skip(int64_t count)
    {
        if (count < 0 || count > Left || count > INT32_MAX || !Stream->SeekCurrent(int32_t(count)))
            return false;
        Left -= count;
        return true;
    }
};

// Leaves the source at the first byte after the header and after any masks that follow it, which
// is where the palette starts. Fields that a short header lacks end up zero, because the buffer is
// cleared first.
int ReadInfoHeader(Source &source, InfoHeader &info)
{
    uint8_t size[4];
    if (!source.Read(size, 4))
        return SM_ERROR_READ;
    info.Size = GetU32(size);
    uint8_t bytes[SMBMP_MAX_INFO_SIZE] = {};
    if (info.Size == SMBMP_OS2_INFO_SIZE) {
        // The OS/2 form has unsigned 16-bit dimensions, so its height is never negative and its
        // rows are never top-down. Compression keeps its default, uncompressed.
        if (!source.Read(bytes, 8))
            return SM_ERROR_READ;
        info.Width = GetU16(bytes);
        info.Height = GetU16(bytes + 2);
        info.Planes = GetU16(bytes + 4);
        info.Bits = GetU16(bytes + 6);
        return SM_OK;
    }
    // Shorter headers lack the fields every image needs.
    if (info.Size < 16)
        return SM_ERROR_CORRUPT;
    // The size field counts its own 4 bytes, which are already read. A 40-byte header gives 36
    // bytes to read and none to skip; a 200-byte one gives 120 to read and 76 to skip. Offsets
    // into the buffer are therefore 4 less than offsets in the header.
    int64_t used = std::min<int64_t>(info.Size, SMBMP_MAX_INFO_SIZE) - 4;
    if (!source.Read(bytes, used) || !source.Skip(int64_t(info.Size) - 4 - used))
        return SM_ERROR_READ;
    info.Width = int32_t(GetU32(bytes));
    info.Height = int32_t(GetU32(bytes + 4));
    info.Planes = GetU16(bytes + 8);
    info.Bits = GetU16(bytes + 10);
    info.Compression = GetU32(bytes + 12);
    info.ImageSize = GetU32(bytes + 16);
    info.ColoursUsed = GetU32(bytes + 28);
    if (info.Compression == SMBMP_BITFIELDS && (info.Bits == 16 || info.Bits == 32)) {
        // Headers from 52 bytes on carry the masks; the 40-byte one is
        // followed by them.
        const uint8_t *masks = bytes + 36;
        uint8_t following[12];
        if (info.Size == SMBMP_INFO_SIZE) {
            if (!source.Read(following, 12))
                return SM_ERROR_READ;
            masks = following;
        } else if (info.Size < 52) {
            return SM_ERROR_CORRUPT;
        }
        for (int i = 0; i < 3; i++)
            info.Masks[i] = GetU32(masks + i * 4);
    }
    return SM_OK;
}

// Pairs each bit depth with the compressions that can be decoded for it. ReadDIB relies on this
// check: afterwards the depth is one of 1, 4, 8, 16, 24 or 32, and run-length data occur only with
// 4 or 8 bits.
bool IsKnownEncoding(const InfoHeader &info)
{
    switch (info.Bits) {
    case 1:
    case 24:
        return info.Compression == SMBMP_RGB;
    case 4:
        return info.Compression == SMBMP_RGB || info.Compression == SMBMP_RLE4;
    case 8:
        return info.Compression == SMBMP_RGB || info.Compression == SMBMP_RLE8;
    case 16:
    case 32:
        return info.Compression == SMBMP_RGB || info.Compression == SMBMP_BITFIELDS;
    default:
        return false;
    }
}

// Palette indices of one uncompressed row of 1, 4 or 8 bits.
void ExpandIndices(const uint8_t *row, int bits, int width, uint8_t *indices)
{
    for (int x = 0; x < width; x++) {
        if (bits == 8)
            indices[x] = row[x];
        else if (bits == 4)
            indices[x] = (x & 1) ? row[x / 2] & 0x0F : row[x / 2] >> 4;
        else
            indices[x] = (row[x / 8] >> (7 - (x & 7))) & 1;
    }
}

// Run-length data into the rows of an 8-bit index bitmap: a count byte n
// repeats the next byte n times (for four bits its two nibbles by turns);
// an escape 0 then 0 ends the line, 1 ends the bitmap, 2 (a jump) ends
// decoding, and 3 or more gives that many literal pixels padded to an even
// number of bytes. Pixels beyond a row's end are dropped (an odd row's
// padding nibble); a row beyond the last one is a damaged file.
int DecodeRunLength(const uint8_t *data, size_t size, bool four, SMBitmap *bitmap)
{
    const int width = bitmap->GetWidth(), height = bitmap->GetHeight();
    int x = 0, y = 0;
    // Stores one index and moves right. It fails only when the row lies outside the bitmap; x
    // keeps counting past the width without writing.
    auto put = [&](uint8_t value) {
        if (y >= height)
            return false;
        if (x < width)
            bitmap->GetScanLine(y)[x] = value;
        x++;
        return true;
    };
    size_t in = 0;
    // Written as a subtraction so that it cannot overflow; it needs "in" never to exceed the size,
    // or the unsigned result would wrap. A single byte left over ends decoding without an error.
    while (size - in >= 2) {
        uint8_t count = data[in++], value = data[in++];
        if (count > 0) {
            // With four bits, count 5 and value 0x12 give the indices 1, 2, 1, 2, 1.
            for (int i = 0; i < count; i++)
                if (!put(four ? ((i & 1) ? value & 0x0F : value >> 4) : value))
                    return SM_ERROR_CORRUPT;
        } else if (value == 0) {
            x = 0;
            y++;
        } else if (value == 1 || value == 2) {
            break;
        } else {
            // Five 4-bit literals take 3 bytes, and one padding byte then brings the step to 4.
            size_t bytes = four ? (value + 1u) / 2u : value;
            if (size - in < bytes)
                return SM_ERROR_READ;
            for (int i = 0; i < value; i++) {
                uint8_t byte = data[in + size_t(four ? i / 2 : i)];
                if (!put(four ? ((i & 1) ? byte & 0x0F : byte >> 4) : byte))
                    return SM_ERROR_CORRUPT;
            }
            in += bytes + (bytes & 1);
            // The padding byte may be absent at the very end of the data, so the position is held
            // at the end to keep the loop's subtraction valid.
            if (in > size)
                in = size;
        }
    }
    return SM_OK;
}

// A channel of a bit-field pixel widened to 8 bits by repeating its bits,
// so that full scale stays full scale (5 bits: v << 3 | v >> 2).
uint8_t MaskedChannel(uint32_t pixel, uint32_t mask)
{
    // An absent channel reads as black; the search for the lowest set bit below would never end on
    // a zero mask.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0)
        shift++;
    int bits = 0;
    while (shift + bits < 32 && ((mask >> (shift + bits)) & 1) != 0)
        bits++;
    uint64_t value = (pixel & mask) >> shift, widened = 0;
    int filled = 0;
    // Repeats the value until at least 8 bits are filled, then keeps the top 8. Five bits of 10000
    // become 1000010000, and dropping two gives 10000100, or 132. A channel wider than 8 bits
    // passes once and loses its low bits.
    while (filled < 8) {
        widened = widened << bits | value;
        filled += bits;
    }
    return uint8_t(widened >> (filled - 8));
}

} // namespace

int32_t SMBMPHandler::GetExtensionCount()
{
    return 1;
}

const char *SMBMPHandler::GetExtension(int32_t)
{
    return ".bmp";
}

const char *SMBMPHandler::GetDescription()
{
    return "Windows or OS/2 Bitmap";
}

uint32_t SMBMPHandler::GetCapabilities()
{
    return SMCAP_IDENTIFY | SMCAP_LOAD | SMCAP_SAVE | SMCAP_STREAM;
}

// Bytes in a row padded up to a multiple of the alignment, which is given in bits. Five pixels at
// 24 bits are 120 bits, rounded up to 128 for an alignment of 32, so 16 bytes.
int64_t SMBMPHandler::GetRowBytes(int64_t width, int bits, int alignment)
{
    return (width * bits + alignment - 1) / alignment * alignment / 8;
}

// Returns 0 for depths whose pixels hold colours directly, so ReadDIB then expects no palette
// unless the header announces one.
int SMBMPHandler::GetPaletteSize(int bits)
{
    return bits == 1 || bits == 4 || bits == 8 ? 1 << bits : 0;
}

// Consumes the file header and does not rewind; LoadFromStream depends on this to arrive at the
// info header.
int SMBMPHandler::IdentifyStream(SMStream *stream)
{
    uint8_t header[SMBMP_FILE_HEADER_SIZE];
    if (!ReadBytes(stream, header, SMBMP_FILE_HEADER_SIZE))
        return SM_ERROR_READ;
    return header[0] == 'B' && header[1] == 'M' ? SM_OK : SM_ERROR_NOT_RECOGNISED;
}

int SMBMPHandler::LoadFromStream(SMStream *stream, void *object)
{
    int result = IdentifyStream(stream);
    if (result != SM_OK)
        return result;
    int64_t left = SMRemainingBytes(stream);
    if (left < 0)
        return SM_ERROR_READ;
    return ReadDIB(static_cast<SMBitmap *>(object), stream, left);
}

// Expects the stream at the info header, with byteCount counted from there. Failures before Create
// leave the bitmap untouched; later ones can leave it partly filled.
int SMBMPHandler::ReadDIB(SMBitmap *bitmap, SMStream *stream, int64_t byteCount)
{
    Source source{stream, byteCount};
    InfoHeader info;
    int result = ReadInfoHeader(source, info);
    if (result != SM_OK)
        return result;
    if (info.Planes != 1)
        return SM_ERROR_CORRUPT;
    if (!IsKnownEncoding(info))
        return SM_ERROR_UNSUPPORTED;

    // Palette: 4-byte entries (blue, green, red, unused), 3-byte in the OS/2 form.
    const int entrySize = info.Size == SMBMP_OS2_INFO_SIZE ? 3 : 4;
    uint32_t colours = info.ColoursUsed != 0 ? info.ColoursUsed : uint32_t(GetPaletteSize(info.Bits));
    // Entries the file does not supply stay black, so an index beyond the stored colours still has
    // a defined colour.
    uint8_t palette[SMBMP_MAX_PALETTE * 3] = {};
    if (info.Bits <= 8) {
        // Must precede the read, because the count comes from the file and the entry buffer holds
        // 256.
        if (colours > SMBMP_MAX_PALETTE)
            return SM_ERROR_CORRUPT;
        uint8_t entries[SMBMP_MAX_PALETTE * 4];
        if (!source.Read(entries, int64_t(colours) * entrySize))
            return SM_ERROR_READ;
        for (uint32_t i = 0; i < colours; i++) {
            // Stored as red, green, blue, the reverse of the file's order.
            palette[i * 3] = entries[i * entrySize + 2];
            palette[i * 3 + 1] = entries[i * entrySize + 1];
            palette[i * 3 + 2] = entries[i * entrySize];
        }
    } else if (!source.Skip(int64_t(colours) * entrySize)) {
        return SM_ERROR_READ;
    }

    const bool topDown = info.Height < 0;
    // Negated in 64 bits, since the lowest 32-bit height has no positive counterpart.
    const int64_t width = info.Width, height = topDown ? -int64_t(info.Height) : info.Height;
    if (!SMImageSizeAllowed(width, height))
        return SM_ERROR_CORRUPT;
    const int64_t rowBytes = GetRowBytes(width, info.Bits, 32);
    const bool runLength = info.Compression == SMBMP_RLE8 || info.Compression == SMBMP_RLE4;
    int64_t dataSize =
        runLength ? (info.ImageSize != 0 ? std::min<int64_t>(info.ImageSize, source.Left) : source.Left)
                  : rowBytes * height;
    std::vector<uint8_t> data;
    try {
        // Comparing with the bytes left before allocating keeps a false header from claiming more
        // memory than the stream could fill.
        if (dataSize > source.Left)
            return SM_ERROR_READ;
        data.resize(size_t(dataSize));
    } catch (const std::bad_alloc &) {
        return SM_ERROR_OUT_OF_MEMORY;
    }
    if (!source.Read(data.data(), dataSize))
        return SM_ERROR_READ;
    // Every row ends with a two-byte escape and two bytes give at most 255
    // pixels: data that cannot reach the last row or fill the image do not
    // describe it, however large the header says it is.
    if (runLength && (height > dataSize / 2 + 1 || width * height > dataSize * 128))
        return SM_ERROR_CORRUPT;

    const int bitmapBits = info.Bits <= 8 ? 8 : info.Bits == 32 ? 32 : 24;
    if (!bitmap->Create(int(width), int(height), bitmapBits))
        return SM_ERROR_OUT_OF_MEMORY;
    if (runLength) {
        // Run-length data may stop early or skip the rest of a row; those pixels keep index 0 and
        // show the first palette colour.
        std::memset(bitmap->GetPixels(), 0, size_t(bitmap->GetPitch()) * size_t(height));
        result = DecodeRunLength(data.data(), data.size(), info.Compression == SMBMP_RLE4, bitmap);
        if (result != SM_OK)
            return result;
    } else {
        for (int64_t y = 0; y < height; y++) {
            const uint8_t *row = data.data() + y * rowBytes;
            uint8_t *target = bitmap->GetScanLine(int(y));
            if (info.Bits <= 8) {
                ExpandIndices(row, info.Bits, int(width), target);
            } else if (info.Bits == 16) {
                for (int64_t x = 0; x < width; x++) {
                    uint32_t pixel = GetU16(row + x * 2);
                    target[x * 3] = MaskedChannel(pixel, info.Masks[2]);
                    target[x * 3 + 1] = MaskedChannel(pixel, info.Masks[1]);
                    target[x * 3 + 2] = MaskedChannel(pixel, info.Masks[0]);
                }
            } else {
                // Copies the pixels without the row's padding, as the target has its own pitch.
                std::memcpy(target, row, size_t(width) * (info.Bits / 8u));
            }
        }
    }
    if (info.Bits <= 8 && !bitmap->SetBitsPerPixel(24, palette, 3))
        return SM_ERROR_OUT_OF_MEMORY;
    // Rows were stored in file order, which is bottom row first unless the height is negative.
    if (!topDown)
        bitmap->FlipVertical();
    return SM_OK;
}

// Writes 24 bits whatever the bitmap's pixel size, because GetPixel supplies the colours; alpha is
// not stored.
int SMBMPHandler::SaveToStream(SMStream *stream, void *object)
{
    SMBitmap *bitmap = static_cast<SMBitmap *>(object);
    const int width = bitmap->GetWidth(), height = bitmap->GetHeight();
    const int64_t rowBytes = GetRowBytes(width, 24, 32);
    const int64_t fileSize = rowBytes * height + SMBMP_FILE_HEADER_SIZE + SMBMP_INFO_SIZE;
    // A 5 by 2 image needs 2 rows of 16 bytes plus 54 of headers, 86 in all. The limit also keeps
    // the row size within the 32-bit count used for writing.
    if (fileSize > INT32_MAX)
        return SM_ERROR_UNSUPPORTED;
    bool written = WriteBytes(stream, "BM", 2) && WriteU32(stream, uint32_t(fileSize)) &&
                   WriteU32(stream, 0) && WriteU32(stream, SMBMP_FILE_HEADER_SIZE + SMBMP_INFO_SIZE) &&
                   WriteU32(stream, SMBMP_INFO_SIZE) && WriteI32(stream, width) && WriteI32(stream, height) &&
                   WriteU16(stream, 1) && WriteU16(stream, 24) && WriteU32(stream, SMBMP_RGB) &&
                   WriteU32(stream, 0) && WriteI32(stream, width) && WriteI32(stream, height) &&
                   WriteU32(stream, 0) && WriteU32(stream, 0);
    if (!written)
        return SM_ERROR_WRITE;
    // One buffer serves every row; its padding bytes are zeroed here and never touched again.
    std::vector<uint8_t> row(size_t(rowBytes), 0);
    // The positive height in the header promises the bottom row first.
    for (int y = height - 1; y >= 0; y--) {
        for (int x = 0; x < width; x++) {
            uint32_t colour = bitmap->GetPixel(x, y);
            row[size_t(x) * 3] = uint8_t(colour);
            row[size_t(x) * 3 + 1] = uint8_t(colour >> 8);
            row[size_t(x) * 3 + 2] = uint8_t(colour >> 16);
        }
        if (!WriteBytes(stream, row.data(), int32_t(rowBytes)))
            return SM_ERROR_WRITE;
    }
    return SM_OK;
}

int32_t SMDIBHandler::GetExtensionCount()
{
    return 1;
}

// The index is ignored, as the count above is one.
const char *SMDIBHandler::GetExtension(int32_t)
{
    return ".dib";
}

const char *SMDIBHandler::GetDescription()
{
    return "Windows or OS/2 DIB";
}
