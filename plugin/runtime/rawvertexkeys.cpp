/*
 * Writes a mesh's vertex keys as plain numbers, adds up the size of that output without writing
 * it, and smooths float curves. The writer and the size function share one key walk, so they agree
 * on the keys; a change to the written layout must be made in both.
 */
#include "rawvertexkeys.h"

#include "chunkstream.h"
#include "movable.h"
#include "vertexkeys.h"

#include <cstring>
#include <vector>

namespace {

CVertexKeys *KeysOf(CMovable &node)
{
    if (!(node.GetFlags() & ZWORLD_NODE_MESH))
        return nullptr;
    return node.GetVertexKeys();
}

// Calls written(j) for every key the raw stream holds.
template <typename F> void ForEachWrittenKey(int32_t keys, int32_t step, F written)
{
    // A step below 1 would never come round again.
    const int32_t s = step < 1 ? 1 : step;
    int32_t c = s;
    for (int32_t j = 0; j < keys; ++j) {
        if (c == s) {
            written(j);
            c = 0;
            // With 10 keys and step 4, keys 0, 4 and 8 are written. At 8 the next step would pass
            // the end, so c becomes 3 and key 9 follows.
            if (j + s >= keys)
                c = s - 1;
        }
        ++c;
    }
}

} // namespace

bool WriteVertexKeysRaw(CMovable &node, CChunkStream &stream)
{
    CVertexKeys *keys = KeysOf(node);
    if (!keys)
        return false;
    const int32_t count = keys->GetVertexCount();
    stream.WriteString(node.GetName());
    stream.WriteULong(static_cast<uint32_t>(count));
    stream.WriteULong(static_cast<uint32_t>(keys->KeyStep));
    for (int32_t i = 0; i < count; ++i)
        stream.WriteULong(static_cast<uint32_t>(i));
    ForEachWrittenKey(keys->GetKeyCount(), keys->KeyStep, [&](int32_t j) {
        for (int32_t i = 0; i < count; ++i) {
            const CVector3 p = keys->GetVertex(j, i);
            stream.WriteFloat(p.x);
            stream.WriteFloat(p.y);
            stream.WriteFloat(p.z);
        }
    });
    return true;
}

void GetVertexKeysRawSize(CMovable &node, uint64_t &counter)
{
    CVertexKeys *keys = KeysOf(node);
    if (!keys)
        return;
    const auto count = static_cast<uint64_t>(keys->GetVertexCount());
    counter += 4;
    if (const char *name = node.GetName())
        counter += std::strlen(name);
    // The 8 covers vertex count and key step, 4 * count the index table.
    counter += 8 + 4 * count;
    ForEachWrittenKey(keys->GetKeyCount(), keys->KeyStep, [&](int32_t) { counter += 12 * count; });
}

void Smooth3(float *values, int32_t n)
{
    if (!values || n < 3)
        return;
    // Without the copy, each mean would take in its already smoothed left neighbour.
    const std::vector<float> c(values, values + n);
    for (int32_t i = 1; i <= n - 2; ++i)
        values[i] = (c[i - 1] + c[i] + c[i + 1]) / 3.0f;
}

void Smooth5(float *values, int32_t n)
{
    if (!values || n < 5)
        return;
    const std::vector<float> c(values, values + n);
    // The weights add up to 9, so a constant curve keeps its value.
    for (int32_t i = 2; i <= n - 3; ++i)
        values[i] = (c[i - 2] + 2.0f * c[i - 1] + 3.0f * c[i] + 2.0f * c[i + 1] + c[i + 2]) / 9.0f;
}
