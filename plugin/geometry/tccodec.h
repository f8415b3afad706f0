// The geometry codec: compresses indexed face sets into a set of bit-stream
// blocks and rebuilds face sets from them. All coder state lives in the call,
// so two meshes may be coded at once on two threads.
#pragma once

#include "tcbitstream.h"
#include "tcfaceset.h"

#include <array>
#include <cstdint>
#include <vector>

constexpr uint32_t TC_PARAMETER_COUNT = 10;
constexpr uint32_t TC_SLOT_COUNT = 10;

// One block: the 8-byte header and the bit stream. The bytes are allocated
// with new[]; the block takes them without copying and frees them only in
// FreeData (destruction leaves them alone).
class TCBlock
{
  public:
    // TC_ERR (and an empty block, the bytes left with the caller) when the
    // bytes do not begin with the block signature.
    uint32_t SetData(uint32_t length, uint8_t *bytes);
    uint32_t GetType() const { return FType; }
    uint32_t GetLength() const { return FLength; }
    uint32_t GetData(uint32_t &length, uint8_t *&bytes) const;
    uint32_t FreeData();
    // A little-endian u32 length and the bytes; TC_ERR on a failed stream,
    // a short read or bytes without the signature.
    uint32_t ReadFromStream(std::vector<uint8_t> &stream, size_t &position, bool &failed);
    uint32_t WriteToStream(std::vector<uint8_t> &stream, bool failed) const;

  private:
    uint32_t FLength = 0;
    uint8_t *FBytes = nullptr;
    uint32_t FType = 0;
};

// Ten slots; slot = header type - 1. Destruction leaves the blocks alone.
class TCBlockSet
{
  public:
    uint32_t SetBlock(uint32_t slot, TCBlock *block);
    uint32_t GetBlock(uint32_t slot, TCBlock *&block) const;
    // Frees the bytes and the block of every occupied slot.
    uint32_t Release();

  private:
    std::array<TCBlock *, TC_SLOT_COUNT> FBlocks = {};
};

// Vertex order (map 0), face order (map 1) and corner sources (map 2).
class TCReorderMaps
{
  public:
    uint32_t SetMap(uint32_t index, std::vector<int32_t> map);
    uint32_t GetMap(uint32_t index, uint32_t &count, const int32_t *&array) const;
    const std::vector<int32_t> &Map(uint32_t index) const { return FMaps[index]; }
    uint32_t Free();

  private:
    std::vector<int32_t> FMaps[3];
};

class TCCodec
{
  public:
    // Stores the models (the caller's during compression) and resets every
    // parameter to its default.
    uint32_t Init(uint32_t count, TCIndexedFaceSet **models);
    uint32_t SetParam(uint32_t index, uint32_t value);
    uint32_t SetModelParam(uint32_t index, uint32_t value, uint32_t model);
    uint32_t GetParam(uint32_t index, uint32_t model, uint32_t &value) const;
    uint32_t GetModelCount(uint32_t &count) const;
    uint32_t GetModels(uint32_t &count, TCIndexedFaceSet **&models);
    uint32_t SetReleaseModels(uint8_t flag);

    // Fills the block set (nothing is put into it on failure); `maps` may be null.
    uint32_t Compress(TCBlockSet &blocks, TCReorderMaps *maps);
    // The decoded models become the codec's until ReleaseModels.
    uint32_t Decompress(const TCBlockSet &blocks);
    // Deletes the models and forgets the array; the caller has called each
    // model's Release before.
    uint32_t ReleaseModels();

  private:
    uint32_t ResetParameters();
    std::vector<TCIndexedFaceSet *> FModels;
    std::vector<std::array<uint32_t, TC_PARAMETER_COUNT>> FParameters;
    uint8_t FRelease = 0;
    bool FOwnsModels = false; // true for decoded models
};
