/*
 * Fills vectors from a chunk stream in pieces of at most 16384 bytes, the float reader going
 * through the u32 one, and reports a cut read by returning false with the part that arrived left
 * in out.
 */
#include "worldstream.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint32_t ZWORLD_READ_PIECE = 4096;
} // namespace

bool ReadU32Array(CChunkStream &stream, uint32_t count, std::vector<uint32_t> &out)
{
    out.clear();
    std::vector<uint8_t> bytes;
    uint32_t left = count;
    while (left > 0) {
        const uint32_t piece = std::min(left, ZWORLD_READ_PIECE);
        bytes.resize(static_cast<size_t>(piece) * 4);
        const int32_t got = stream.ReadBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
        // A short piece is dropped whole: with 5000 values asked for and 4500 present, out keeps
        // the first 4096.
        if (got != static_cast<int32_t>(bytes.size()))
            return false;
        for (uint32_t i = 0; i < piece; ++i) {
            const uint8_t *b = bytes.data() + 4 * i;
            // Putting the value together by shifts reads the file as little-endian whatever the
            // host's byte order.
            out.push_back(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                          static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
        }
        left -= piece;
    }
    return true;
}

bool ReadF32Array(CChunkStream &stream, uint32_t count, std::vector<float> &out)
{
    std::vector<uint32_t> raw;
    const bool ok = ReadU32Array(stream, count, raw);
    // Runs after a failed read too, so out then holds the values of the pieces that came in whole.
    out.resize(raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
        std::memcpy(&out[i], &raw[i], sizeof(float));
    return ok;
}

bool ReadByteArray(CChunkStream &stream, uint64_t count, std::vector<uint8_t> &out)
{
    out.clear();
    uint64_t left = count;
    while (left > 0) {
        const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(left, ZWORLD_READ_PIECE * 4));
        const size_t at = out.size();
        out.resize(at + piece);
        const int32_t got = stream.ReadBytes(out.data() + at, static_cast<int32_t>(piece));
        if (got != static_cast<int32_t>(piece)) {
            // Unlike the u32 reader, this keeps a partial piece. A negative result counts as no
            // bytes, and the zeros that resize added beyond the data are cut off.
            out.resize(at + static_cast<size_t>(std::max(got, 0)));
            return false;
        }
        left -= piece;
    }
    return true;
}
