#include "smtgahandler.h"

#include "smbitmap.h"
#include "smimagereader.h"
#include "smstream.h"

#include <cstring>
#include <vector>

namespace {

constexpr int SMTGA_MAX_MAP_ENTRIES = 256;

// Type 0 declares an image without data: nothing to show, and its header
// alone could make a bitmap of a gigabyte out of 18 bytes.
bool IsAcceptedType(uint8_t type)
{
    return (type >= 1 && type <= 3) || (type >= 9 && type <= 11);
}

// Run-length packets into the pixel block: a header byte whose low seven
// bits are the count less one, then one pixel repeated (top bit set) or
// count pixels. Packets may run across rows but not past the end of the
// block (SM_ERROR_CORRUPT); SM_ERROR_READ when the data end first.
int DecodeRunLength(const uint8_t *data, size_t size, uint8_t *block, size_t blockSize, size_t pixelSize)
{
    size_t in = 0, out = 0;
    while (out < blockSize) {
        if (in >= size)
            return SM_ERROR_READ;
        uint8_t header = data[in++];
        size_t count = size_t(header & 0x7F) + 1;
        if (count > (blockSize - out) / pixelSize)
            return SM_ERROR_CORRUPT;
        if (header & 0x80) {
            if (size - in < pixelSize)
                return SM_ERROR_READ;
            for (size_t i = 0; i < count; i++, out += pixelSize)
                std::memcpy(block + out, data + in, pixelSize);
            in += pixelSize;
        } else {
            if ((size - in) / pixelSize < count)
                return SM_ERROR_READ;
            std::memcpy(block + out, data + in, count * pixelSize);
            out += count * pixelSize;
            in += count * pixelSize;
        }
    }
    return SM_OK;
}

// The colour map as red, green, blue triples for the bitmap's palette
// conversion; entries the map does not fill stay black.
int ReadColourMap(const SMTGAHeader &header, const uint8_t *map, size_t mapSize, uint8_t *palette)
{
    if (header.ColourMapType != 1 || header.ColourMapLength == 0 ||
        header.ColourMapLength > SMTGA_MAX_MAP_ENTRIES)
        return SM_ERROR_CORRUPT;
    if (header.ColourMapEntrySize != 24 && header.ColourMapEntrySize != 32)
        return SM_ERROR_UNSUPPORTED;
    size_t entrySize = header.ColourMapEntrySize / 8;
    if (mapSize < header.ColourMapLength * entrySize)
        return SM_ERROR_READ;
    for (size_t i = 0; i < header.ColourMapLength; i++) {
        const uint8_t *entry = map + i * entrySize;
        palette[i * 3] = entry[2];
        palette[i * 3 + 1] = entry[1];
        palette[i * 3 + 2] = entry[0];
    }
    return SM_OK;
}

} // namespace

int32_t SMTGAHandler::GetExtensionCount()
{
    return 1;
}

const char *SMTGAHandler::GetExtension(int32_t)
{
    return ".tga";
}

const char *SMTGAHandler::GetDescription()
{
    return "Truevision Targa";
}

uint32_t SMTGAHandler::GetCapabilities()
{
    return SMCAP_IDENTIFY | SMCAP_LOAD | SMCAP_STREAM;
}

int SMTGAHandler::IdentifyStream(SMStream *stream)
{
    SMTGAHeader &h = FHeader;
    if (!ReadU8(stream, h.IDLength) || !ReadU8(stream, h.ColourMapType) || !ReadU8(stream, h.ImageType) ||
        !ReadU16(stream, h.FirstEntry) || !ReadU16(stream, h.ColourMapLength) ||
        !ReadU8(stream, h.ColourMapEntrySize) || !ReadU16(stream, h.XOrigin) || !ReadU16(stream, h.YOrigin) ||
        !ReadU16(stream, h.Width) || !ReadU16(stream, h.Height) || !ReadU8(stream, h.PixelDepth) ||
        !ReadU8(stream, h.Descriptor))
        return SM_ERROR_READ;
    if (h.ColourMapType > 1)
        return SM_ERROR_CORRUPT;
    if (!IsAcceptedType(h.ImageType))
        return SM_ERROR_UNSUPPORTED;
    if (h.PixelDepth != 8 && h.PixelDepth != 24 && h.PixelDepth != 32)
        return SM_ERROR_UNSUPPORTED;
    return SM_OK;
}

int SMTGAHandler::LoadFromStream(SMStream *stream, void *object)
{
    SMBitmap *bitmap = static_cast<SMBitmap *>(object);
    int result = IdentifyStream(stream);
    if (result != SM_OK)
        return result;
    const SMTGAHeader &h = FHeader;
    std::vector<uint8_t> data;
    result = SMReadRestOfStream(stream, data);
    if (result != SM_OK)
        return result;
    size_t mapOffset = h.IDLength;
    size_t mapSize =
        h.ColourMapType == 1 ? size_t(h.ColourMapLength) * ((h.ColourMapEntrySize + 7u) / 8u) : 0;
    size_t pixelOffset = mapOffset + mapSize;
    if (pixelOffset > data.size())
        return SM_ERROR_READ;

    uint8_t palette[SMTGA_MAX_MAP_ENTRIES * 3] = {};
    const bool mapped = (h.ImageType == 1 || h.ImageType == 9) && h.PixelDepth == 8;
    if (mapped) {
        result = ReadColourMap(h, data.data() + mapOffset, mapSize, palette);
        if (result != SM_OK)
            return result;
    }

    // Data that cannot fill the image are refused before its block is made:
    // uncompressed pixels must all be there, and a packet gives at most 128.
    const int64_t pixelCount = int64_t(h.Width) * h.Height;
    const int64_t dataBytes = int64_t(data.size() - pixelOffset);
    if (pixelCount > 0 && !SMImageSizeAllowed(h.Width, h.Height))
        return SM_ERROR_CORRUPT;
    if (h.ImageType >= 1 && h.ImageType <= 3 && pixelCount * (h.PixelDepth / 8) > dataBytes)
        return SM_ERROR_READ;
    if (h.ImageType >= 9 && pixelCount > dataBytes * 128)
        return SM_ERROR_READ;
    if (!bitmap->Create(h.Width, h.Height, h.PixelDepth))
        return SM_ERROR_OUT_OF_MEMORY;
    const size_t blockSize = size_t(bitmap->GetPitch()) * size_t(bitmap->GetHeight());
    uint8_t *block = bitmap->GetPixels();
    const uint8_t *pixels = data.data() + pixelOffset;
    const size_t available = data.size() - pixelOffset;
    if (h.ImageType <= 3) {
        if (available < blockSize)
            return SM_ERROR_READ;
        if (blockSize > 0)
            std::memcpy(block, pixels, blockSize);
    } else {
        result = DecodeRunLength(pixels, available, block, blockSize, size_t(bitmap->GetPixelSize()));
        if (result != SM_OK)
            return result;
    }

    if (mapped && !bitmap->SetBitsPerPixel(24, palette, 3))
        return SM_ERROR_OUT_OF_MEMORY;
    if ((h.Descriptor & SMTGA_TOP_TO_BOTTOM) == 0)
        bitmap->FlipVertical();
    if (h.Descriptor & SMTGA_RIGHT_TO_LEFT)
        bitmap->FlipHorizontal();
    return SM_OK;
}
