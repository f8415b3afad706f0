/*
 * Tests vertex keys, which store vertex positions per key and fall back on a base shape, and the
 * motion that plays them into a mesh. The first group reads and writes keys with indices outside
 * the stored range, with a key table and with dropped keys. The second checks how a time becomes a
 * key index, then steps a motion and looks at the mesh's vertices. Play() comes before Step(), and
 * the time of the first step serves as the zero point for the later ones. The last test clones a
 * motion and reads back the chunks written by the clone.
 */
#include "chunkwalker.h"
#include "meshmotion.h"
#include "meshmovable.h"
#include "meshnode.h"
#include "vertexkeys.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

std::unique_ptr<CMeshNode> MakeMesh(const std::vector<float> &points)
{
    auto mesh = std::make_unique<CMeshNode>();
    // Three floats make a vertex, so the count is a third of the number of floats.
    mesh->CopyVertices(points.data(), static_cast<int32_t>(points.size() / 3));
    return mesh;
}

void ExpectVector(const CVector3 &got, float x, float y, float z, const char *what)
{
    EXPECT_EQ(got.x, x) << what;
    EXPECT_EQ(got.y, y) << what;
    EXPECT_EQ(got.z, z) << what;
}

// Key k puts vertex v at (k, v, k + v).
void FillKeys(CVertexKeys &keys)
{
    // The triple spells out its own key and vertex, so a read from the wrong place shows which one
    // was hit.
    for (int32_t k = 0; k < keys.GetKeyCount(); ++k)
        for (int32_t v = 0; v < keys.GetVertexCount(); ++v)
            keys.SetVertex(k, v, static_cast<float>(k), static_cast<float>(v), static_cast<float>(k + v));
}

} // namespace

TEST(VertexKeys, FallbacksWithoutData)
{
    CVertexKeys keys;
    ExpectVector(keys.GetVertex(0, 0), 0, 0, 0, "no base");
    EXPECT_EQ(keys.GetKeyVertices(0), nullptr);
    auto base = MakeMesh({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(keys.GetBaseShape(), nullptr);
    keys.SetBaseShape(base.get());
    EXPECT_EQ(keys.GetBaseShape(), base.get());
    // Without stored keys the base shape answers whatever the key is, and a vertex that the base
    // does not have either gives zero.
    ExpectVector(keys.GetVertex(3, 1), 4, 5, 6, "base");
    ExpectVector(keys.GetVertex(3, 7), 0, 0, 0, "past the base");
    // Starting at -1 makes sure the count checked below was really written by the call.
    int32_t count = -1;
    EXPECT_EQ(keys.GetKeyVertices(2, &count), base->GetVertices());
    EXPECT_EQ(count, 2);
}

TEST(VertexKeys, DenseKeysNegativeKeysAndVertices)
{
    // The base has three vertices and the keys have only two, so vertex 2 exists in the base alone
    // and shows the fallback.
    auto base = MakeMesh({9, 9, 9, 8, 8, 8, 7, 7, 7});
    CVertexKeys keys;
    keys.SetBaseShape(base.get());
    ASSERT_TRUE(keys.Allocate(4, 2));
    FillKeys(keys);
    ExpectVector(keys.GetVertex(2, 1), 2, 1, 3, "stored");
    // A negative key reads as key 0; before, it read before the key array.
    ExpectVector(keys.GetVertex(-3, 1), 0, 1, 1, "negative key");
    EXPECT_EQ(keys.GetKeyVertices(-1), keys.GetKeyVertices(0));
    // A negative vertex is out of range: the base shape answers.
    ExpectVector(keys.GetVertex(1, -1), 0, 0, 0, "negative vertex");
    ExpectVector(keys.GetVertex(1, 2), 7, 7, 7, "vertex past the keys");
    ExpectVector(keys.GetVertex(4, 0), 9, 9, 9, "key past the end");
    keys.SetVertex(1, -1, 5, 5, 5);
    // Writing treats a negative key like reading does, as key 0. A negative vertex is not changed
    // to 0; the write is ignored.
    keys.SetVertex(-1, 0, 6, 6, 6);
    ExpectVector(keys.GetVertex(0, 0), 6, 6, 6, "negative key written as key 0");
    ExpectVector(keys.GetVertex(1, 0), 1, 0, 1, "negative vertex not written");
    // A dropped key is still within the key count but has no data. Reads go to the base shape, and
    // writes do not bring the key back.
    keys.DropStoredKey(3);
    ExpectVector(keys.GetVertex(3, 0), 9, 9, 9, "dropped key");
    keys.SetVertex(3, 0, 1, 1, 1);
    ExpectVector(keys.GetVertex(3, 0), 9, 9, 9, "dropped key not written");
    EXPECT_EQ(keys.GetKeyVertices(3), base->GetVertices());
}

TEST(VertexKeys, KeyTableMissesGiveZeroNotBase)
{
    auto base = MakeMesh({9, 9, 9});
    CVertexKeys keys;
    keys.SetBaseShape(base.get());
    // The table lists the keys that have data: key 5 is in stored slot 0 and key 2 in slot 1. The
    // other keys below the count of 6 have none.
    const int32_t table[] = {5, 2};
    ASSERT_TRUE(keys.Allocate(6, 1, table, 2));
    keys.SetVertex(5, 0, 1, 2, 3);
    keys.SetVertex(3, 0, 4, 4, 4);
    ExpectVector(keys.GetVertex(5, 0), 1, 2, 3, "in table");
    EXPECT_EQ(keys.GetStoredKey(0)[2], 3.0f);
    // A key below the count but not in the table reads as zero, although the base holds 9. Only a
    // key past the count falls back on the base.
    ExpectVector(keys.GetVertex(3, 0), 0, 0, 0, "not in table");
    EXPECT_EQ(keys.GetKeyVertices(3), nullptr);
    ExpectVector(keys.GetVertex(6, 0), 9, 9, 9, "past the count");
    const int32_t bad[] = {6};
    // Table entries must be below the key count, here 0 to 5. A refused call leaves the earlier
    // keys in place, as the last check of this test shows.
    EXPECT_FALSE(keys.Allocate(6, 1, bad, 1));
    EXPECT_FALSE(keys.Allocate(-1, 1));
    ExpectVector(keys.GetVertex(5, 0), 1, 2, 3, "unchanged after refusal");
}

TEST(VertexKeys, EnabledAndName)
{
    CVertexKeys keys;
    EXPECT_EQ(keys.IsEnabled(), 1);
    keys.SetEnabled(0);
    EXPECT_EQ(keys.WasDisabled(), 1);
    keys.SetEnabled(1);
    EXPECT_EQ(keys.IsEnabled(), 1);
    EXPECT_EQ(keys.WasDisabled(), 0);
    keys.SetName("Smile");
    EXPECT_STREQ(keys.GetName(), "Smile");
    keys.SetName(nullptr);
    EXPECT_EQ(keys.GetName(), nullptr);
    CMovableMesh node;
    EXPECT_EQ(node.GetVertexKeys(), nullptr);
    auto *set = new CVertexKeys;
    node.SetVertexKeys(set);
    // Reading through the base class must give the same set as the one stored through the derived
    // class.
    EXPECT_EQ(static_cast<CMovable &>(node).GetVertexKeys(), set);
}

TEST(VertexKeyMotion, KeyAtCases)
{
    struct Case
    {
        int32_t first, last;
        float start, time;
        int32_t expected;
    };
    // Without a set duration the keys run at 30 a second, so 0..59 is at key 30 after 1000 ms.
    // Running down starts one below the first key: 20..10 gives 19 at time 0 and, three keys later
    // at 100 ms, 16. The start time is taken off first, so time 100 with start 100 is still key
    // 10.
    const Case cases[] = {
        {10, 20, 0, 0, 10},   {10, 20, 0, 333.33f, 20}, {20, 10, 0, 0, 19},
        {20, 10, 0, 100, 16}, {10, 20, 100, 100, 10},   {0, 59, 0, 1000, 30},
    };
    for (const Case &c : cases) {
        CVertexKeyMotion motion;
        motion.SetFirstKey(c.first);
        motion.SetLastKey(c.last);
        motion.SetStart(c.start);
        EXPECT_EQ(motion.KeyAt(c.time), c.expected) << c.first << ".." << c.last << " at " << c.time;
    }
    CVertexKeyMotion motion;
    motion.SetFirstKey(10);
    motion.SetLastKey(20);
    // Ten steps from key 10 to key 20 at 30 a second take 333.333 ms.
    EXPECT_NEAR(motion.GetDuration(), 333.333f, 1e-3f);
    EXPECT_EQ(motion.GetUseDuration(), 0);
    motion.SetUseDuration(1);
    motion.SetDuration(1000);
    EXPECT_EQ(motion.GetUseDuration(), 1);
    EXPECT_EQ(motion.GetKeyDuration(), 1000.0f);
    EXPECT_EQ(motion.GetDuration(), 1000.0f);
    // The set duration of 1000 ms now spreads over the keys 10 to 20, so about half of it leads to
    // key 15.
    EXPECT_EQ(motion.KeyAt(499.5f), 15);
    CVertexKeys keys;
    keys.Allocate(12, 1);
    motion.SetKeys(&keys);
    // The time alone would lead to a key near 20, but the set has only 12 keys, so the result is
    // held at the last one, 11.
    EXPECT_EQ(motion.KeyAt(999.5f), 11);
}

TEST(VertexKeyMotion, KindsAndDurations)
{
    CVertexKeyMotion motion;
    EXPECT_EQ(motion.GetKind(), ZANIMATION_KIND_VERTEX_KEYS);
    motion.SetKind(5);
    // SetKind(5) must leave the motion a vertex key motion.
    EXPECT_EQ(motion.GetKind(), ZANIMATION_KIND_VERTEX_KEYS);
    motion.SetStart(500);
    motion.SetKind(ZANIMATION_KIND_VERTEX_BLEND);
    // A blend lasts as long as its start time, because it consists of the lead-in to one key.
    EXPECT_EQ(motion.GetDuration(), 500.0f);
}

struct CKeyedMesh
{
    CKeyedMesh(int32_t meshVertices, int32_t keyVertices)
    {
        std::vector<float> points(3 * static_cast<size_t>(meshVertices), 0.0f);
        // Mesh coordinates begin at 100, well above those of the eight keys, so a vertex that was
        // not overwritten can be told apart.
        for (size_t i = 0; i < points.size(); ++i)
            points[i] = 100.0f + static_cast<float>(i);
        shape = MakeMesh(points);
        node.SetShape(shape.get());
        keys = new CVertexKeys;
        keys->Allocate(8, keyVertices);
        FillKeys(*keys);
        node.SetVertexKeys(keys);
        motion.SetOwner(&node);
        motion.SetKeys(keys);
    }
    std::vector<float> Vertices() const
    {
        const float *v = shape->GetVertices();
        return std::vector<float>(v, v + 3 * shape->GetVertexCount());
    }

    // The node gets a plain pointer to the shape. Members are destroyed in reverse order, so the
    // shape, declared first, outlives the node and the motion.
    std::unique_ptr<CMeshNode> shape;
    CMovableMesh node;
    CVertexKeys *keys;
    CVertexKeyMotion motion;
};

TEST(VertexKeyMotion, LeadInIsHalfwayAtHalfTheStart)
{
    CKeyedMesh head(2, 2);
    head.motion.SetKind(ZANIMATION_KIND_VERTEX_BLEND);
    head.motion.SetFirstKey(3);
    head.motion.SetStart(500);
    const std::vector<float> before = head.Vertices();
    head.motion.Play();
    // The first step fixes the zero point at 1000. The second is then 250 ms in, half of the 500
    // ms start time, and the first x becomes (100 + 3) / 2 = 51.5.
    head.motion.Step(1000);
    head.motion.Step(1250);
    const std::vector<float> after = head.Vertices();
    for (int32_t v = 0; v < 2; ++v) {
        const float key[3] = {3, static_cast<float>(v), static_cast<float>(3 + v)};
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(after[static_cast<size_t>(3 * v + c)],
                        (before[static_cast<size_t>(3 * v + c)] + key[c]) / 2, 1e-4f);
    }
    EXPECT_TRUE(head.motion.GetChanged());
}

TEST(VertexKeyMotion, PlaysKeysIntoTheMesh)
{
    CKeyedMesh head(2, 2);
    head.motion.SetFirstKey(2);
    head.motion.SetLastKey(6);
    head.motion.Play();
    head.motion.Step(0);
    head.motion.Step(100);
    // 100 ms are three keys at 30 a second, so the motion is at key 2 + 3 = 5.
    EXPECT_EQ(head.Vertices(), (std::vector<float>{5, 0, 5, 5, 1, 6}));
}

TEST(VertexKeyMotion, CopiesOnlyTheVerticesBothHave)
{
    // Before, the whole key was copied: a key set with more vertices than
    // the mesh wrote past the mesh's vertex array.
    for (auto [meshVertices, keyVertices] : {std::pair{2, 5}, std::pair{5, 2}}) {
        CKeyedMesh head(meshVertices, keyVertices);
        head.motion.SetFirstKey(4);
        head.motion.SetLastKey(7);
        head.motion.Play();
        head.motion.Step(0);
        const std::vector<float> v = head.Vertices();
        ASSERT_EQ(v.size(), 3u * static_cast<size_t>(meshVertices));
        EXPECT_EQ(v[3], 4.0f);
        EXPECT_EQ(v[4], 1.0f);
        if (meshVertices > keyVertices) {
            // This is the x of the third vertex, which the key set does not have, so the mesh
            // keeps its own 100 + 6.
            EXPECT_EQ(v[6], 106.0f);
        }
    }
}

TEST(VertexKeyMotion, CloneAndLayout)
{
    CVertexKeys keys;
    CVertexKeyMotion motion;
    motion.SetKeys(&keys);
    motion.SetStart(250);
    motion.SetFirstKey(3);
    motion.SetLastKey(9);
    motion.SetUseDuration(1);
    motion.SetDuration(800);
    motion.Option = 0;
    motion.Reserved = 0xABCDEF01u;
    std::unique_ptr<CMotion> copy(motion.Clone());
    auto *clone = static_cast<CVertexKeyMotion *>(copy.get());
    EXPECT_TRUE(clone->IsCopy());
    // The clone points to the same key set and does not copy it.
    EXPECT_EQ(clone->GetKeys(), &keys);
    // With a set duration the total is start plus duration, 250 + 800.
    EXPECT_EQ(clone->GetDuration(), 1050.0f);

    // The clone is written and not the original, so the fields read below also show that cloning
    // carried them over. They must be read in exactly this order and must use up the payload.
    const auto chunks = WalkChunks(BytesWritten([&](CChunkStream &s) { clone->Write(s); }));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].Tag, "7443");
    EXPECT_EQ(chunks[1].Tag, "7444");
    CFieldReader r(chunks[0].Payload);
    EXPECT_EQ(r.F64(), 250.0);
    EXPECT_EQ(r.U8(), 0);
    EXPECT_EQ(r.I32(), 3);
    EXPECT_EQ(r.I32(), 9);
    EXPECT_EQ(r.U8(), 1);
    EXPECT_EQ(r.F64(), 800.0);
    EXPECT_EQ(r.U32(), 0xABCDEF01u);
    EXPECT_TRUE(r.AtEnd());
}
