#pragma once
// A test-side reader of written chunks: splits bytes into (tag, payload)
// records and reads little-endian fields from a payload, so that tests check
// golden bytes field by field without the writers' own code.

#include "blockbuffer.h"
#include "chunkstream.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

struct CWalkedChunk
{
    std::string Tag;
    std::vector<uint8_t> Payload;
};

inline std::vector<uint8_t> BytesWritten(const std::function<void(CChunkStream &)> &write)
{
    CBlockBuffer buffer;
    {
        CChunkStream stream(&buffer, true);
        write(stream);
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(buffer.GetSize()));
    if (!bytes.empty())
        buffer.ReadOut(bytes.data());
    return bytes;
}

// Every record in order; a record running past the end ends the walk with
// an entry tagged "!BAD".
inline std::vector<CWalkedChunk> WalkChunks(const std::vector<uint8_t> &bytes)
{
    std::vector<CWalkedChunk> chunks;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        CWalkedChunk chunk;
        chunk.Tag.assign(reinterpret_cast<const char *>(&bytes[at]), 4);
        const uint32_t length =
            static_cast<uint32_t>(bytes[at + 4]) | static_cast<uint32_t>(bytes[at + 5]) << 8 |
            static_cast<uint32_t>(bytes[at + 6]) << 16 | static_cast<uint32_t>(bytes[at + 7]) << 24;
        at += 8;
        if (length > bytes.size() - at) {
            chunks.push_back({"!BAD", {}});
            return chunks;
        }
        chunk.Payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        chunks.push_back(std::move(chunk));
    }
    if (at != bytes.size())
        chunks.push_back({"!BAD", {}});
    return chunks;
}

// Reads fields in order; reading past the end gives zeros and sets Short.
class CFieldReader
{
  public:
    explicit CFieldReader(const std::vector<uint8_t> &bytes) : FBytes(bytes) {}
    uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
    uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    float F32()
    {
        const uint32_t raw = U32();
        float value;
        std::memcpy(&value, &raw, 4);
        return value;
    }
    double F64()
    {
        const uint64_t raw = Take(8);
        double value;
        std::memcpy(&value, &raw, 8);
        return value;
    }
    std::string String()
    {
        const uint32_t length = U32();
        if (length > FBytes.size() - FAt) {
            Short = true;
            return {};
        }
        std::string text(reinterpret_cast<const char *>(FBytes.data() + FAt), length);
        FAt += length;
        return text;
    }
    bool AtEnd() const { return FAt == FBytes.size(); }
    bool Short = false;

  private:
    uint64_t Take(size_t n)
    {
        if (n > FBytes.size() - FAt) {
            Short = true;
            FAt = FBytes.size();
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < n; ++i)
            value |= static_cast<uint64_t>(FBytes[FAt + i]) << (8 * i);
        FAt += n;
        return value;
    }

    const std::vector<uint8_t> &FBytes;
    size_t FAt = 0;
};
