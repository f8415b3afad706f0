// Feeds arbitrary bytes to the geometry decoder: the input is a sequence of
// blocks, each a little-endian u32 length and the block's bytes; every block
// goes into the slot of its type and the set is decompressed.
#include "tccodec.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> stream(data, data + size);
    TCBlockSet blocks;
    size_t position = 0;
    bool failed = false;
    std::vector<TCBlock *> made;
    while (position < stream.size() && made.size() < 16) {
        TCBlock *block = new TCBlock();
        if (block->ReadFromStream(stream, position, failed) != TC_OK) {
            delete block;
            if (failed)
                break;
            continue;
        }
        made.push_back(block);
        TCBlock *old = nullptr;
        const uint32_t slot = block->GetType() - 1;
        if (blocks.GetBlock(slot, old) == TC_OK && old == nullptr)
            blocks.SetBlock(slot, block);
    }
    TCCodec codec;
    if (codec.Decompress(blocks) == TC_OK) {
        uint32_t count = 0;
        TCIndexedFaceSet **models = nullptr;
        codec.GetModels(count, models);
        for (uint32_t i = 0; i < count; ++i)
            models[i]->Release();
        codec.ReleaseModels();
    }
    for (TCBlock *block : made) {
        block->FreeData();
        delete block;
    }
    return 0;
}
