/*
 * Round-trips small meshes through the raw vertex key writer: Written puts a node into a block
 * buffer and CReader decodes the bytes, so the order of the reads in the first test spells out the
 * expected layout. The size function is held against those same bytes. The last test checks the
 * smoothing functions in place on arrays short enough to work out by hand.
 */
#include "rawvertexkeys.h"

#include "blockbuffer.h"
#include "chunkstream.h"
#include "meshmovable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Reads back what a stream wrote into a buffer, field by field.
struct CReader
{
    std::vector<uint8_t> Bytes;
    size_t At = 0;
    // Assembles the bytes low byte first whatever the machine's own order, so 03 00 00 00 gives 3.
    // Reading past the end throws from at() instead of returning junk.
    uint32_t U32()
    {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= static_cast<uint32_t>(Bytes.at(At + k)) << (8 * k);
        At += 4;
        return v;
    }
    float F32()
    {
        const uint32_t bits = U32();
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
};

CReader Written(CMovable &node, bool &ok)
{
    CBlockBuffer buffer;
    {
        // The inner scope destroys the stream before the buffer is measured, so nothing can still
        // be written through it.
        CChunkStream stream(&buffer, true);
        ok = WriteVertexKeysRaw(node, stream);
    }
    CReader reader;
    reader.Bytes.resize(static_cast<size_t>(buffer.GetSize()));
    if (!reader.Bytes.empty())
        buffer.ReadOut(reader.Bytes.data());
    return reader;
}

} // namespace

TEST(RawVertexKeys, KeyStepPicksTheKeysWrittenAndTheSizeAgrees)
{
    struct Case
    {
        int32_t keys, step;
        std::vector<int32_t> written;
    };
    // Every step-th key is written, and the last key is added when the step misses it: 10 keys by
    // 4 end with 9, while 9 keys by 4 already end on 8. A step of 0, or one above the key count,
    // writes every key.
    const Case cases[] = {
        {10, 4, {0, 4, 8, 9}},
        {10, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {9, 4, {0, 4, 8}},
        {3, 5, {0, 1, 2}},
        {1, 4, {0}},
        {4, 0, {0, 1, 2, 3}},
        {0, 2, {}},
    };
    for (const Case &c : cases) {
        CMovableMesh node;
        node.SetName("Jaw");
        auto *keys = new CVertexKeys;
        ASSERT_TRUE(keys->Allocate(c.keys, 2));
        keys->KeyStep = c.step;
        for (int32_t k = 0; k < c.keys; ++k)
            for (int32_t v = 0; v < 2; ++v)
                keys->SetVertex(k, v, float(k), float(v), float(k * 10 + v));
        node.SetVertexKeys(keys);
        bool ok = false;
        CReader r = Written(node, ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(r.U32(), 3u);
        r.At += 3;
        EXPECT_EQ(r.U32(), 2u);
        EXPECT_EQ(r.U32(), static_cast<uint32_t>(c.step));
        EXPECT_EQ(r.U32(), 0u);
        EXPECT_EQ(r.U32(), 1u);
        for (int32_t k : c.written)
            for (int32_t v = 0; v < 2; ++v) {
                EXPECT_EQ(r.F32(), float(k)) << c.keys << "/" << c.step;
                EXPECT_EQ(r.F32(), float(v));
                EXPECT_EQ(r.F32(), float(k * 10 + v));
            }
        EXPECT_EQ(r.At, r.Bytes.size()) << c.keys << "/" << c.step;
        // Starting from 5 shows that the size is added to, not overwritten. For 10 keys by 4 the
        // stream holds 23 bytes of header and 4 * 2 * 12 = 96 of positions, so the result is 124.
        uint64_t size = 5;
        GetVertexKeysRawSize(node, size);
        EXPECT_EQ(size, 5 + r.Bytes.size());
    }
}

TEST(RawVertexKeys, OnlyMeshNodesWithKeysWrite)
{
    CMovable plain;
    bool ok = true;
    EXPECT_TRUE(Written(plain, ok).Bytes.empty());
    EXPECT_FALSE(ok);
    CMovableMesh bare;
    EXPECT_TRUE(Written(bare, ok).Bytes.empty());
    uint64_t size = 0;
    GetVertexKeysRawSize(bare, size);
    EXPECT_EQ(size, 0u);
}

TEST(RawVertexKeys, SmoothingKeepsTheEndsAndShortArrays)
{
    std::vector<float> two = {1, 5};
    Smooth3(two.data(), 2);
    EXPECT_EQ(two, (std::vector<float>{1, 5}));
    std::vector<float> four = {1, 5, 9, 2};
    Smooth5(four.data(), 4);
    EXPECT_EQ(four, (std::vector<float>{1, 5, 9, 2}));
    // The second result is (0 + 6 + 9) / 3 = 5. Using the already smoothed 3 would give 6, so the
    // old neighbour has to be kept while working in place.
    std::vector<float> three = {3, 0, 6, 9};
    Smooth3(three.data(), 4);
    EXPECT_EQ(three, (std::vector<float>{3, 3, 5, 9}));
    // Two elements at each end stay. The inner ones fit the weights 1, 2, 3, 2, 1 over 9: (9 + 9)
    // / 9 = 2, then 2 * 9 / 9 = 2.
    std::vector<float> five = {9, 0, 0, 0, 9, 0};
    Smooth5(five.data(), 6);
    EXPECT_EQ(five, (std::vector<float>{9, 0, 2, 2, 9, 0}));
    Smooth3(nullptr, 5);
    Smooth5(nullptr, 5);
}
