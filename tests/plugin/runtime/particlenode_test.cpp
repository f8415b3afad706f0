/*
 * Checks how a particle system node is written and how its tracks are flagged. The helpers write a
 * node into memory, split the bytes into chunks and pick the matrix out of the "NODE" chunk. The
 * tests use them to check the order and payload of the chunks, and which matrix is written with
 * and without a run-time object.
 */
#include "particlenode.h"

#include "chunkwalker.h"
#include "movable.h"
#include "property.h"
#include "rampmotion.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

std::vector<CWalkedChunk> Written(CParticleSystemNode &node)
{
    return WalkChunks(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(node.Write(s)); }));
}

// Elements 3, 7 and 11 take the translation, the last entry of each of the first three rows; the
// others stay as CMatrix4 sets them.
CMatrix4 Moved(float x, float y, float z)
{
    CMatrix4 m;
    m.m[3] = x;
    m.m[7] = y;
    m.m[11] = z;
    return m;
}

// The local matrix as the "NODE" chunk writes it after the (empty) name.
CMatrix4 WrittenMatrix(const std::vector<CWalkedChunk> &chunks)
{
    // Returned as constructed if no "NODE" chunk turns up.
    CMatrix4 m;
    for (const CWalkedChunk &chunk : chunks)
        if (chunk.Tag == "NODE") {
            CFieldReader r(chunk.Payload);
            r.U32(); // no name
            for (float &value : m.m)
                value = r.F32();
        }
    return m;
}

} // namespace

TEST(ParticleSystemNode, WritesLinkSystemAndFourteenTracksInParameterOrder)
{
    CParticleSystemNode node;
    EXPECT_TRUE(node.HasTag(ChunkTag("PSDY")));
    EXPECT_TRUE(node.HasTag(ChunkTag("PSYS")));
    node.SetLinkValue(7);
    // Listed in track order, since entry i is compared with the value written for track i.
    const float expected[ZRUNTIME_PARTICLE_TRACKS] = {
        node.GetSpinSpeed(),          node.GetDrift(),       node.GetMinAngle(), node.GetMaxAngle(),
        node.GetSpeedSpread(),        node.GetSpeed(),       node.GetLifetime(), node.GetSize(),
        node.GetParticlesPerSecond(), node.GetGravity(),     node.GetJitter(),   node.GetDamping(),
        node.GetTextureAlpha(),       node.GetEmissionRate()};
    const auto chunks = Written(node);
    // Three chunks, "MMOV", "NODE" and "PSYS", come before the tracks, so track i is chunk 3 + i.
    // The count is asserted because the indexing below relies on it.
    ASSERT_EQ(chunks.size(), 3u + ZRUNTIME_PARTICLE_TRACKS);
    EXPECT_EQ(chunks[0].Tag, "MMOV");
    CFieldReader link(chunks[0].Payload);
    EXPECT_EQ(link.I32(), 7);
    EXPECT_EQ(link.I32(), 0);
    EXPECT_TRUE(link.AtEnd());
    EXPECT_EQ(chunks[1].Tag, "NODE");
    EXPECT_EQ(chunks[2].Tag, "PSYS");
    for (int32_t i = 0; i < ZRUNTIME_PARTICLE_TRACKS; ++i) {
        const CWalkedChunk &outer = chunks[3u + static_cast<size_t>(i)];
        ASSERT_EQ(outer.Tag, "7452") << i;
        // A track's payload is itself a chunk stream with a single "7450" chunk, which holds the
        // track's index, its value as a float and a double of zero.
        const auto inner = WalkChunks(outer.Payload);
        ASSERT_EQ(inner.size(), 1u) << i;
        EXPECT_EQ(inner[0].Tag, "7450") << i;
        CFieldReader r(inner[0].Payload);
        EXPECT_EQ(r.U32(), static_cast<uint32_t>(i));
        EXPECT_EQ(r.F32(), expected[i]) << i;
        EXPECT_EQ(r.F64(), 0.0) << i;
        EXPECT_TRUE(r.AtEnd()) << i;
    }
    // The defaults the table names, so that the order cannot drift.
    EXPECT_EQ(expected[0], 1.25664f);
    EXPECT_EQ(expected[6], 1.1f);
    EXPECT_EQ(expected[8], 250.0f);
    EXPECT_EQ(expected[13], 1.0f);
}

TEST(ParticleSystemNode, TracksAreFlaggedAndMarkedAgain)
{
    CParticleSystemNode node;
    for (int32_t i = 0; i < ZRUNTIME_PARTICLE_TRACKS; ++i) {
        ASSERT_NE(node.GetTrack(i), nullptr);
        EXPECT_EQ(node.GetTrack(i)->GetHasDuration(), 1);
        // Cleared here so that the check after MarkTracks proves the call sets the flag again.
        node.GetTrack(i)->SetHasDuration(0);
    }
    // The indexes just outside both ends give null.
    EXPECT_EQ(node.GetTrack(-1), nullptr);
    EXPECT_EQ(node.GetTrack(ZRUNTIME_PARTICLE_TRACKS), nullptr);
    node.MarkTracks();
    for (int32_t i = 0; i < ZRUNTIME_PARTICLE_TRACKS; ++i)
        EXPECT_EQ(node.GetTrack(i)->GetHasDuration(), 1);
}

TEST(ParticleSystemNode, MatrixComesFromTheRuntimeTransform)
{
    const CMatrix4 own = Moved(1, 2, 3);
    const CMatrix4 played = Moved(-4, 5, 6);
    struct Case
    {
        const char *what;
        bool runtime;
        bool transform;
        CMatrix4 expected;
    };
    // In the last case the node's own matrix does not come back: once a run-time object is set, a
    // missing transform gives the default CMatrix4.
    const Case cases[] = {
        {"no run-time object keeps its own", false, false, own},
        {"run-time transform", true, true, played},
        {"run-time object without transform", true, false, CMatrix4()},
    };
    for (const Case &c : cases) {
        CParticleSystemNode node;
        // Every case starts from the same own matrix, so a different result can come only from the
        // run-time object.
        node.SetMatrix(own.m);
        CMovable runtime;
        auto *transform = dynamic_cast<CProperty *>(runtime.CNamedItemList::FindByName("Transform"));
        ASSERT_NE(transform, nullptr);
        // Set even when the property is removed next, so the third case also shows that the
        // removed value is not written.
        transform->SetAll(played);
        if (!c.transform)
            runtime.CNamedItemList::Remove(transform);
        if (c.runtime)
            node.SetRuntime(&runtime);
        const CMatrix4 got = WrittenMatrix(Written(node));
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(got.m[i], c.expected.m[i]) << c.what << " element " << i;
    }
}
