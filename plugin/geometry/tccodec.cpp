/*
 * Wraps the geometry coder in objects that report by result code. A codec takes models through
 * Init, gets its parameters set and compresses into a set of blocks, one per slot; Decompress goes
 * the other way and leaves the codec owning the models it made. Blocks and their bytes are plain
 * heap memory that passes from hand to hand, so much of the code settles who frees what. A block
 * can also travel through a byte stream behind a length prefix.
 */
#include "tccodec.h"

#include "byteorder.h"
#include "tcmodel.h"

#include <cstring>
#include <new>

// Takes the pointer without copying, and FreeData releases it with delete[], so the bytes must
// come from new[]. After a failure the block is empty and the bytes remain the caller's to free.
// Bytes held before are not freed here.
uint32_t TCBlock::SetData(uint32_t length, uint8_t *bytes)
{
    uint32_t type = 0;
    if (TCGetBlockType(bytes, length, type) != TC_OK) {
        FLength = 0;
        FBytes = nullptr;
        FType = 0;
        return TC_ERR;
    }
    FLength = length;
    FBytes = bytes;
    FType = type;
    return TC_OK;
}

uint32_t TCBlock::GetData(uint32_t &length, uint8_t *&bytes) const
{
    length = FLength;
    bytes = FBytes;
    return TC_OK;
}

uint32_t TCBlock::FreeData()
{
    delete[] FBytes;
    FBytes = nullptr;
    FLength = 0;
    return TC_OK;
}

// Running out of stream sets failed, which makes later reads with the same flag return at once. A
// bad header does not: the position is already behind that block, so the next one can still be
// read. The position must not lie beyond the stream's end, as the subtractions are unsigned.
uint32_t TCBlock::ReadFromStream(std::vector<uint8_t> &stream, size_t &position, bool &failed)
{
    if (failed)
        return TC_ERR;
    if (stream.size() - position < 4) {
        failed = true;
        return TC_ERR;
    }
    const uint32_t length = GetU32LE(stream.data() + position);
    position += 4;
    if (stream.size() - position < length) {
        failed = true;
        return TC_ERR;
    }
    // A zero length is not a short stream; it gets a one-byte allocation and is then refused by
    // SetData, which wants a whole header.
    uint8_t *bytes = new (std::nothrow) uint8_t[length == 0 ? 1 : length];
    if (bytes == nullptr)
        return TCERR_OUTOFMEMORY;
    std::memcpy(bytes, stream.data() + position, length);
    position += length;
    if (SetData(length, bytes) != TC_OK) {
        delete[] bytes;
        return TC_ERR;
    }
    return TC_OK;
}

uint32_t TCBlock::WriteToStream(std::vector<uint8_t> &stream, bool failed) const
{
    if (failed)
        return TC_ERR;
    // An empty block writes just the prefix 0, which keeps a sequence of blocks in step for the
    // reader.
    AppendU32LE(stream, FLength);
    stream.insert(stream.end(), FBytes, FBytes + FLength);
    return TC_OK;
}

uint32_t TCBlockSet::SetBlock(uint32_t slot, TCBlock *block)
{
    if (slot >= TC_SLOT_COUNT)
        return TCERR_INVALIDPARAMETER;
    // Only the pointer is replaced; a block already in the slot is not deleted.
    FBlocks[slot] = block;
    return TC_OK;
}

uint32_t TCBlockSet::GetBlock(uint32_t slot, TCBlock *&block) const
{
    if (slot >= TC_SLOT_COUNT) {
        block = nullptr;
        return TCERR_INVALIDPARAMETER;
    }
    block = FBlocks[slot];
    return TC_OK;
}

// Deletes the blocks as well as their bytes, so they must come from new, and pointers got from
// GetBlock or GetData end here. The cleared slots make a second call harmless.
uint32_t TCBlockSet::Release()
{
    for (TCBlock *&block : FBlocks) {
        if (block == nullptr)
            continue;
        block->FreeData();
        delete block;
        block = nullptr;
    }
    return TC_OK;
}

uint32_t TCReorderMaps::SetMap(uint32_t index, std::vector<int32_t> map)
{
    if (index >= 3)
        return TCERR_INVALIDPARAMETER;
    FMaps[index] = std::move(map);
    return TC_OK;
}

// The array is the map's own storage and lasts until that map is set again or freed.
uint32_t TCReorderMaps::GetMap(uint32_t index, uint32_t &count, const int32_t *&array) const
{
    if (index >= 3)
        return TCERR_INVALIDPARAMETER;
    count = static_cast<uint32_t>(FMaps[index].size());
    array = FMaps[index].data();
    return TC_OK;
}

uint32_t TCReorderMaps::Free()
{
    for (std::vector<int32_t> &map : FMaps)
        map = std::vector<int32_t>();
    return TC_OK;
}

uint32_t TCCodec::Init(uint32_t count, TCIndexedFaceSet **models)
{
    // The pointers are copied, so the caller's array may go after the call, but the models must
    // live as long as the codec uses them. A null array counts as no models, whatever the count
    // says.
    std::vector<TCIndexedFaceSet *> given(models, models + (models == nullptr ? 0 : count));
    if (FOwnsModels)
        ReleaseModels();
    FModels = std::move(given);
    // Parameters set before Init are lost here, so they have to be set after it.
    return ResetParameters();
}

// Keeps one row of parameters per model. Entries 0, 2, 4 and 6 start at 10, 8, 8 and 6, the others
// at 0. When memory runs out there are no rows, and the per-model calls reject every model.
uint32_t TCCodec::ResetParameters()
{
    FParameters.clear();
    try {
        FParameters.resize(FModels.size());
    } catch (const std::bad_alloc &) {
        return TCERR_OUTOFMEMORY;
    }
    for (std::array<uint32_t, TC_PARAMETER_COUNT> &p : FParameters) {
        p.fill(0);
        p[0] = 10;
        p[2] = 8;
        p[6] = 6;
        p[4] = 8;
    }
    return TC_OK;
}

uint32_t TCCodec::SetParam(uint32_t index, uint32_t value)
{
    if (index >= TC_PARAMETER_COUNT)
        return TCERR_INVALIDPARAMETER;
    // Reaches only the models present now; without models nothing is stored and the call still
    // succeeds.
    for (std::array<uint32_t, TC_PARAMETER_COUNT> &p : FParameters)
        p[index] = value;
    return TC_OK;
}

uint32_t TCCodec::SetModelParam(uint32_t index, uint32_t value, uint32_t model)
{
    if (index >= TC_PARAMETER_COUNT || model >= FParameters.size())
        return TCERR_INVALIDPARAMETER;
    FParameters[model][index] = value;
    return TC_OK;
}

uint32_t TCCodec::GetParam(uint32_t index, uint32_t model, uint32_t &value) const
{
    if (index >= TC_PARAMETER_COUNT || model >= FParameters.size())
        return TCERR_INVALIDPARAMETER;
    value = FParameters[model][index];
    return TC_OK;
}

uint32_t TCCodec::GetModelCount(uint32_t &count) const
{
    count = static_cast<uint32_t>(FModels.size());
    return TC_OK;
}

uint32_t TCCodec::GetModels(uint32_t &count, TCIndexedFaceSet **&models)
{
    count = static_cast<uint32_t>(FModels.size());
    // This is the codec's own array, so it becomes stale with the next Init, successful Decompress
    // or ReleaseModels.
    models = FModels.empty() ? nullptr : FModels.data();
    return TC_OK;
}

uint32_t TCCodec::SetReleaseModels(uint8_t flag)
{
    FRelease = flag;
    return TC_OK;
}

uint32_t TCCodec::Compress(TCBlockSet &blocks, TCReorderMaps *maps)
{
    if (FModels.empty())
        return TC_EMPTYLIST;
    // The coder works into local buffers, so when it fails the caller's blocks and maps are
    // unchanged.
    TCBlockBytes bytes;
    TCReorderMapsData mapData;
    mapData.Wanted = maps != nullptr;
    TCStageLog log;
    uint32_t result = TC_OK;
    try {
        result = TCEncodeModel(FModels, FParameters, FRelease != 0, bytes, mapData, log);
    } catch (const std::bad_alloc &) {
        result = TCERR_OUTOFMEMORY;
    }
    if (result != TC_OK)
        return result;
    for (uint32_t slot = 0; slot < 9; ++slot) {
        const std::vector<uint8_t> &b = bytes.Slots[slot];
        if (b.empty())
            continue;
        // The copy is made with new[] because the block's FreeData will delete it that way.
        uint8_t *copy = new uint8_t[b.size()];
        std::memcpy(copy, b.data(), b.size());
        TCBlock *block = new TCBlock();
        block->SetData(static_cast<uint32_t>(b.size()), copy);
        blocks.SetBlock(slot, block);
    }
    if (maps != nullptr)
        for (uint32_t i = 0; i < 3; ++i)
            maps->SetMap(i, std::move(mapData.Maps[i]));
    return TC_OK;
}

uint32_t TCCodec::Decompress(const TCBlockSet &blocks)
{
    // The views point into the blocks' bytes without copying; an absent block leaves its view at
    // the default.
    std::array<TCBlockView, 9> views;
    for (uint32_t slot = 0; slot < 9; ++slot) {
        TCBlock *block = nullptr;
        blocks.GetBlock(slot, block);
        if (block == nullptr)
            continue;
        uint32_t length = 0;
        uint8_t *data = nullptr;
        block->GetData(length, data);
        // A block only counts in the slot of its own type.
        if (data == nullptr || block->GetType() != slot + 1)
            return TC_ERR;
        views[slot] = {data, length};
    }
    std::vector<TCIndexedFaceSet *> models;
    TCStageLog log;
    uint32_t result = TC_OK;
    try {
        result = TCDecodeModel(views, models, log);
    } catch (const std::bad_alloc &) {
        result = TCERR_OUTOFMEMORY;
    }
    if (result != TC_OK) {
        // Models decoded before the failure are deleted here, while those the codec already held
        // stay in place.
        for (TCIndexedFaceSet *m : models)
            delete m;
        return result;
    }
    // Must run while FOwnsModels still describes the old models; only then is the flag raised for
    // the new ones.
    ReleaseModels();
    FModels = std::move(models);
    FOwnsModels = true;
    return ResetParameters();
}

uint32_t TCCodec::ReleaseModels()
{
    // Models handed in for compression stay the caller's.
    if (FOwnsModels)
        for (TCIndexedFaceSet *m : FModels)
            delete m;
    FModels.clear();
    FOwnsModels = false;
    return TC_OK;
}
