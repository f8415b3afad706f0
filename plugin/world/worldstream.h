#pragma once
// Sub-chunks of the world nodes' payloads and bounded reads of counted
// arrays. A count read from a file is never trusted for an allocation: the
// arrays grow with the bytes that really arrive.

#include "blockbuffer.h"
#include "chunkstream.h"

#include <cstdint>
#include <string>
#include <vector>

// Pack methods admitted for the packed sub-chunks of a mesh: stored or word runs.
constexpr uint32_t ZWORLD_SUBCHUNK_PACK_MASK = 5;

// Collects what fill writes, then writes tag, u32 length and the bytes.
template <typename Fill> bool WriteSubChunk(CChunkStream &stream, uint32_t tag, Fill &&fill)
{
    CBlockBuffer buffer;
    {
        CChunkStream writer(&buffer, true);
        writer.SetVersion(stream.GetVersion());
        fill(writer);
        if (writer.GetError() != CChunkStream::ZMODEL_ERROR_NONE)
            stream.SetError(writer.GetError());
    }
    buffer.Flatten();
    stream.WriteULong(tag);
    stream.WriteULong(static_cast<uint32_t>(buffer.GetSize()));
    buffer.CopyToStream(stream);
    return stream.GetError() == CChunkStream::ZMODEL_ERROR_NONE;
}

// Like WriteSubChunk, the content packed with the smallest admitted method:
// tag, u32 length = packed size + 1, u8 method, packed bytes.
template <typename Fill>
bool WritePackedSubChunk(CChunkStream &stream, uint32_t tag, uint32_t mask, Fill &&fill)
{
    CBlockBuffer buffer;
    {
        CChunkStream writer(&buffer, true);
        writer.SetVersion(stream.GetVersion());
        fill(writer);
        if (writer.GetError() != CChunkStream::ZMODEL_ERROR_NONE)
            stream.SetError(writer.GetError());
    }
    if (!buffer.Pack(mask)) {
        stream.SetError(CChunkStream::ZMODEL_ERROR_SHORT);
        return false;
    }
    stream.WriteULong(tag);
    stream.WriteULong(static_cast<uint32_t>(buffer.GetSize()) + 1u);
    stream.WriteUChar(buffer.GetPackMethod());
    buffer.CopyToStream(stream);
    return stream.GetError() == CChunkStream::ZMODEL_ERROR_NONE;
}

// Reads count u32 (or f32 bit patterns) into out, growing with what
// arrives; false when the stream ended or failed first.
bool ReadU32Array(CChunkStream &stream, uint32_t count, std::vector<uint32_t> &out);
bool ReadF32Array(CChunkStream &stream, uint32_t count, std::vector<float> &out);
bool ReadByteArray(CChunkStream &stream, uint64_t count, std::vector<uint8_t> &out);

inline bool StreamOk(const CChunkStream &stream)
{
    return stream.GetError() == CChunkStream::ZMODEL_ERROR_NONE;
}
