// The mesh node's own payload, its skin table and its copies.

#include "chunkwalker.h"
#include "meshnode.h"
#include "worldnodes.h"
#include "worldtesting.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {
// A unit square of two triangles.
void FillSquare(CMeshNode &mesh)
{
    const float points[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    // A failed ASSERT in a helper leaves only the helper, so the calling test would run on with an
    // incomplete mesh.
    ASSERT_TRUE(mesh.CopyVertices(points, 4));
    const uint32_t corners[] = {0, 1, 2, 3};
    // The quad has one edge bit for each of its four edges. The mesh stores triangles, so this one
    // polygon counts as two there.
    CMeshPolygon quad(4, false, corners, nullptr, 0xF, nullptr, false);
    ASSERT_TRUE(mesh.CopyPolygonArray(&quad, 1));
}

CSkinEntry *Entry(uint8_t kind, CChunkNode *target = nullptr, float weight = 1.0f)
{
    auto *entry = new CSkinEntry;
    entry->Kind = kind;
    entry->Target = target;
    entry->Weight = weight;
    return entry;
}
} // namespace

// A mesh with neither skin nor morph targets is written as a single "UMES" chunk. Asking for
// compression does not change that: the setting reads back as off.
TEST(MeshNode, WithoutSkinOrMorphsWritesOneUncompressedChunk)
{
    CMeshNode mesh;
    // HasTag() also answers to the more general tag, while GetTag() gives only the node's own.
    EXPECT_TRUE(mesh.HasTag(ChunkTag("MESH")));
    EXPECT_EQ(mesh.GetTag(), ChunkTag("MMES"));
    FillSquare(mesh);
    mesh.SetName("Head");
    mesh.SetLinkValue(5);
    ASSERT_NE(mesh.GetLinkPart(), nullptr);
    EXPECT_EQ(mesh.GetLinkPart()->Link, 5);
    mesh.SetGeometryCompression(true, 3, 3);
    const auto chunks = WalkChunks(PayloadOf(mesh));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].Tag, "UMES");
    // Twelve bytes stand before the inner chunks: the link 5, a zero and the flags word. The rest
    // is therefore cut at offset 12.
    CFieldReader umes(chunks[0].Payload);
    EXPECT_EQ(umes.I32(), 5);
    EXPECT_EQ(umes.I32(), 0);
    uint32_t p0, p4;
    EXPECT_FALSE(mesh.GetGeometryCompression(p0, p4));
    // After the link: the mesh object's flags word, "NODE", "BBOX", geometry.
    std::vector<uint8_t> rest(chunks[0].Payload.begin() + 12, chunks[0].Payload.end());
    const auto inner = WalkChunks(rest);
    ASSERT_GE(inner.size(), 3u);
    EXPECT_EQ(inner[0].Tag, "NODE");
    EXPECT_EQ(inner[1].Tag, "BBOX");
}

TEST(MeshNode, SkinAndMorphTargetsFollowTheMesh)
{
    CMeshNode mesh;
    FillSquare(mesh);
    CDummyNode bone;
    bone.SetLinkValue(9);
    CSkinTable *skin = mesh.GetSkin(true);
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->GetVertexCount(), 4);
    // Only vertices 0 and 2 get an entry, so the written table must show a gap at 1 and at 3.
    skin->Add(0, Entry(1, &bone));
    skin->Add(2, Entry(1, &bone));
    // The mode is worked out from the entries, so this has to follow the last Add(). With kind 1
    // throughout it becomes rigid.
    skin->UpdateMode();
    auto *target = new CMorphTarget;
    target->SetName("Phoneme_Ox");
    target->Allocate(1);
    target->GetEntry(0)->Vertex = 2;
    mesh.GetMorphTargets().Append(target);

    const auto chunks = WalkChunks(PayloadOf(mesh));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[1].Tag, "SKIN");
    // A rigid table holds no weights or entry counts: a mode byte, the vertex count and one link
    // for each vertex, 1 + 4 + 4 * 4 = 21 bytes. The links are the bone's 9 or -1.
    CFieldReader s(chunks[1].Payload);
    EXPECT_EQ(s.U8(), ZWORLD_SKIN_RIGID);
    EXPECT_EQ(s.U32(), 4u);
    EXPECT_EQ(s.I32(), 9);
    EXPECT_EQ(s.I32(), -1) << "a vertex without entry";
    EXPECT_EQ(s.I32(), 9);
    EXPECT_EQ(s.I32(), -1);
    EXPECT_TRUE(s.AtEnd());
    EXPECT_EQ(chunks[2].Tag, "MMMS");
    const auto morphs = WalkChunks(chunks[2].Payload);
    ASSERT_EQ(morphs.size(), 1u);
    EXPECT_EQ(morphs[0].Tag, "MMMP");

    // WriteParts() gives the parts without the geometry chunk. The box is six floats, hence 24
    // bytes.
    const auto parts = WalkChunks(BytesWritten([&](CChunkStream &out) { mesh.WriteParts(out); }));
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].Tag, "NODE");
    EXPECT_EQ(parts[1].Tag, "BBOX");
    EXPECT_EQ(parts[1].Payload.size(), 24u);
    EXPECT_EQ(parts[2].Tag, "SKIN");
    EXPECT_EQ(parts[3].Tag, "MMMS");

    // A table set in replaces the mesh's (the old one is deleted); none
    // leaves the mesh without a skin.
    auto *replacement = new CSkinTable(4);
    // This time just vertex 1 has an entry, so the links come out as -1, 9 and so on, which cannot
    // be confused with the old table.
    replacement->Add(1, Entry(1, &bone));
    replacement->UpdateMode();
    mesh.SetSkin(replacement);
    EXPECT_EQ(mesh.GetSkin(false), replacement);
    const auto swapped = WalkChunks(PayloadOf(mesh));
    ASSERT_EQ(swapped.size(), 3u);
    CFieldReader r(swapped[1].Payload);
    r.U8();
    EXPECT_EQ(r.U32(), 4u);
    EXPECT_EQ(r.I32(), -1);
    EXPECT_EQ(r.I32(), 9);
    mesh.SetSkin(nullptr);
    EXPECT_EQ(mesh.GetSkin(false), nullptr);
    // Without a skin the mesh chunk and the morph targets remain.
    EXPECT_EQ(WalkChunks(PayloadOf(mesh)).size(), 2u);
}

// In plain mode a vertex is written as its number of entries followed by a target and a weight for
// each, in the order they were added. Here that makes 1 + 4 + 4 + 4 + 2 * 8 = 29 bytes, with a
// bare 0 for the first vertex.
TEST(SkinTable, PlainModeWritesEveryEntryWithItsWeight)
{
    CNamedNode named;
    named.SetId(12);
    CChunkNode other;
    CSkinTable skin(2);
    skin.Add(1, Entry(0, nullptr, 0.25f));
    // Vertex 1 has a single entry at this point, so GetFirst() is the one just added. It gets a
    // named target in place of a node.
    skin.GetFirst(1)->TargetNamed = &named;
    skin.Add(1, Entry(0, &other, 0.75f));
    skin.UpdateMode();
    EXPECT_EQ(skin.GetMode(), ZWORLD_SKIN_PLAIN);
    const std::vector<uint8_t> bytes = BytesWritten([&](CChunkStream &out) { skin.Write(out); });
    CFieldReader s(bytes);
    EXPECT_EQ(s.U8(), 0);
    EXPECT_EQ(s.U32(), 2u);
    EXPECT_EQ(s.U32(), 0u);
    EXPECT_EQ(s.U32(), 2u);
    EXPECT_EQ(s.I32(), 12) << "a named target writes its id";
    EXPECT_EQ(s.F32(), 0.25f);
    EXPECT_EQ(s.I32(), -1) << "a node that is not movable writes none";
    EXPECT_EQ(s.F32(), 0.75f);
    EXPECT_TRUE(s.AtEnd());
}

TEST(SkinTable, EmptyTableAndBadVerticesAreHarmless)
{
    CSkinTable empty(0);
    EXPECT_FALSE(empty.Add(0, Entry(1)));
    EXPECT_EQ(empty.GetFirst(0), nullptr);
    // An empty table still writes its mode byte and a vertex count of zero, five bytes in all.
    EXPECT_EQ(BytesWritten([&](CChunkStream &out) { empty.Write(out); }),
              (std::vector<uint8_t>{0, 0, 0, 0, 0}));
    CSkinTable skin(3);
    // The valid vertices are 0 to 2, so -1 and 3 are the nearest values outside on either side.
    EXPECT_FALSE(skin.Add(-1, Entry(1)));
    EXPECT_FALSE(skin.Add(3, Entry(1)));
    EXPECT_EQ(skin.GetFirst(-1), nullptr);
    EXPECT_EQ(skin.GetFirst(3), nullptr);
    EXPECT_FALSE(skin.Add(0, nullptr));
}

TEST(SkinTable, ModeFollowsTheKindsInOrder)
{
    struct Case
    {
        std::vector<std::vector<uint8_t>> Kinds;
        uint8_t Mode;
    };
    // Each outer list is a table and each inner list the kinds at one vertex. Kind 0 leaves the
    // starting mode 0 alone, so 0 then 1 ends as 1; but once a mode is set, a different known kind
    // makes it 3, so 1 then 0 ends as 3. The unknown kind 7 is passed over.
    const Case cases[] = {
        {{}, 0},         {{{0}}, 0},    {{{1}}, 1},      {{{2}}, 2},      {{{0}, {1}}, 1},
        {{{1}, {0}}, 3}, {{{2, 0}}, 3}, {{{1}, {2}}, 3}, {{{2}, {1}}, 3}, {{{1, 1}, {7}}, 1},
    };
    for (const Case &c : cases) {
        CSkinTable skin(static_cast<int32_t>(c.Kinds.size()));
        for (size_t v = 0; v < c.Kinds.size(); ++v)
            for (uint8_t kind : c.Kinds[v])
                skin.Add(static_cast<int32_t>(v), Entry(kind));
        skin.UpdateMode();
        EXPECT_EQ(skin.GetMode(), c.Mode) << "case with " << c.Kinds.size() << " vertices";
    }
}

TEST(MeshNode, CopyTakesGeometryNameLinkAndSkin)
{
    CMeshNode source;
    FillSquare(source);
    source.SetName("Head");
    source.SetLinkValue(3);
    // A move by 2 along x: the fourth number of each row of the matrix is the translation.
    float m[16] = {1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    source.SetMatrix(m);
    CDummyNode bone;
    source.GetSkin(true)->Add(1, Entry(1, &bone));
    source.GetSkin(false)->UpdateMode();

    // Copying prepares the source as well as the copy; neither was prepared by the test.
    CMeshNode copy(source);
    EXPECT_TRUE(source.IsPrepared());
    EXPECT_TRUE(copy.IsPrepared());
    EXPECT_EQ(copy.GetName(), "Head");
    EXPECT_EQ(copy.GetLinkValue(), 3);
    EXPECT_EQ(copy.LocalMatrix().m[3], 2.0f);
    ASSERT_EQ(copy.GetVertexCount(), 4);
    EXPECT_EQ(copy.GetPolygonCount(), 2);
    // Number 7 is the y of the third vertex: 2 * 3 + 1.
    EXPECT_EQ(copy.GetVertices()[7], 1.0f);
    ASSERT_NE(copy.GetSkin(false), nullptr);
    EXPECT_EQ(copy.GetSkin(false)->GetMode(), ZWORLD_SKIN_RIGID);
    ASSERT_NE(copy.GetSkin(false)->GetFirst(1), nullptr);
    // The entries are copied but point to no node, so whoever copies a skinned mesh has to set the
    // bones again.
    EXPECT_EQ(copy.GetSkin(false)->GetFirst(1)->Target, nullptr) << "copied entries have no targets";
    EXPECT_NE(copy.GetSkin(false), source.GetSkin(false));

    copy.ClearSkin();
    EXPECT_EQ(copy.GetSkin(false), nullptr);
}

TEST(MeshNode, LongPolygonChainsKeepTheirOrderThroughCopies)
{
    // A fan of triangles, each with its own last corner, so that order shows.
    constexpr int32_t COUNT = 2000;
    // A fan of COUNT triangles needs one common point and COUNT + 1 others, with three floats
    // each: 6006 floats here.
    std::vector<float> points(3 * (COUNT + 2));
    for (size_t i = 0; i < points.size(); i++)
        points[i] = static_cast<float>(i % 7);
    CMeshNode mesh;
    ASSERT_TRUE(mesh.CopyVertices(points.data(), COUNT + 2));
    // Polygons can be neither copied nor moved: an array of them is built in place.
    std::allocator<CMeshPolygon> allocator;
    CMeshPolygon *polygons = allocator.allocate(COUNT);
    for (uint32_t t = 0; t < COUNT; t++) {
        const uint32_t corners[] = {0, t + 1, t + 2};
        std::construct_at(polygons + t, 3, false, corners, nullptr, 0, nullptr, true);
    }
    // The result is kept and checked only after the array has been destroyed and freed, because a
    // failing ASSERT would return at once and leak it.
    const bool copied = mesh.CopyPolygonArray(polygons, COUNT);
    std::destroy_n(polygons, COUNT);
    allocator.deallocate(polygons, COUNT);
    ASSERT_TRUE(copied);
    CMeshNode copy(mesh);
    // The first copy went from an array to triangles, the second from mesh to mesh, so both are
    // checked. The third corner of triangle t is t + 2, which shows any swap.
    for (const CMeshNode *node : {&mesh, &copy}) {
        ASSERT_EQ(node->GetPolygonCount(), COUNT);
        const CMeshTriangle *triangles = node->GetPolygons();
        for (uint32_t t = 0; t < COUNT; t++)
            ASSERT_EQ(triangles[t].Index[2], t + 2) << t;
    }
}
