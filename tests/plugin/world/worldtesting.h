/*
 * Runs a node's Write and Read in memory and assembles by hand the bytes to feed them. PayloadOf
 * returns what a node writes, ReadPayload hands bytes to a node behind a length word, and both set
 * the stream's version before the node sees it. The Put functions append little-endian fields to a
 * vector; a nested chunk is built from the inside out, since PutChunk needs its finished content
 * to know the length.
 */
#pragma once
// Helpers of the world-node tests: payloads written to and read from byte
// vectors, and a world container that readers can resolve materials in.

#include "blockbuffer.h"
#include "byteorder.h"
#include "chunknode.h"
#include "chunkstream.h"
#include "worldcontainer.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline std::vector<uint8_t> PayloadOf(CChunkNode &node, uint32_t version = ZMODEL_VERSION_0300)
{
    CBlockBuffer buffer;
    {
        // The writer has a block of its own, so it is destroyed before the buffer's size is taken
        // and its bytes are copied.
        CChunkStream writer(&buffer, true);
        writer.SetVersion(version);
        node.Write(writer);
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(buffer.GetSize()));
    if (!bytes.empty())
        buffer.ReadOut(bytes.data());
    return bytes;
}

inline bool ReadPayload(CChunkNode &node, const std::vector<uint8_t> &bytes, uint32_t version = ZMODEL_VERSION_0300)
{
    // The buffer gets the byte count, low byte first, and then the bytes; the inner chunk is
    // opened on that count. The result is whatever the node's Read returns.
    CBlockBuffer buffer;
    uint8_t length[4];
    for (int i = 0; i < 4; ++i)
        length[i] = static_cast<uint8_t>(bytes.size() >> (8 * i));
    buffer.Write(length, 4);
    if (!bytes.empty())
        buffer.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    CChunkStream raw(&buffer, false);
    raw.SetVersion(version);
    // A chunk limited to the bytes, as a record's payload is.
    CChunkStream payload(&raw);
    return node.Read(payload);
}

// The array type admits literals of exactly four characters; the fifth element, the terminating
// zero, is not written.
inline void PutTag(std::vector<uint8_t> &out, const char (&tag)[5])
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(tag[i]));
}

inline void PutU32(std::vector<uint8_t> &out, uint32_t value)
{
    // Low byte first: 0x0102 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void PutF32(std::vector<uint8_t> &out, float value)
{
    uint32_t raw;
    std::memcpy(&raw, &value, 4);
    PutU32(out, raw);
}

inline void PutString(std::vector<uint8_t> &out, const std::string &text)
{
    // The length counts bytes, and no terminating zero follows the text.
    PutU32(out, static_cast<uint32_t>(text.size()));
    for (char c : text)
        out.push_back(static_cast<uint8_t>(c));
}

inline void PutChunk(std::vector<uint8_t> &out, const char (&tag)[5], const std::vector<uint8_t> &content)
{
    PutTag(out, tag);
    // The length covers the content alone, without the eight bytes of tag and length.
    PutU32(out, static_cast<uint32_t>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
}

// Four-byte pixels of a test picture: a gradient with some structure.
inline std::vector<uint8_t> TestPixels(uint32_t width, uint32_t height, bool alpha)
{
    // Widening before the multiplication keeps large sizes from wrapping in 32 bits.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t *p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            // Runs from 0 to 255 across the row: a width of 5 gives 0, 63, 127, 191, 255. A width
            // of 1 divides by 1 instead of 0.
            p[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
            p[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
            p[2] = static_cast<uint8_t>((x * 7 + y * 3) & 0xFF);
            // Wraps past 255: x + y = 29 gives 261, stored as 5.
            p[3] = alpha ? static_cast<uint8_t>((x + y) * 9) : 255;
        }
    return pixels;
}
