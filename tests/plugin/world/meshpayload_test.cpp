/*
 * Writes mesh payloads to bytes, reads bytes back into meshes and compares chunk order, geometry,
 * materials and edge bits. The current form is checked by writing a small four-triangle world and
 * reading the result into a second world, while the older forms 0200 and 0100 are assembled by
 * hand, field by field. A mesh has to be added to a world before it is read, since its material
 * indices resolve to that world's materials. The mesh coder is a program-wide setting, so tests
 * that swap it hold a scope object that puts the old one back. Whatever the input, a read must
 * leave the mesh no longer loading.
 */
#include "materialnode.h"
#include "meshcoder.h"
#include "meshobject.h"
#include "worldtesting.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace {

using CTriple = std::array<uint32_t, 3>;

// The tags of the sub-chunks after the flags word of a current payload.
std::vector<std::string> ChunkTags(const std::vector<uint8_t> &bytes)
{
    std::vector<std::string> tags;
    // The walk starts behind the four-byte flags word. The 0200 and 0100 forms have longer
    // headers, so their payloads can't be listed with this.
    size_t at = 4;
    while (at + 8 <= bytes.size()) {
        tags.emplace_back(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 4);
        const uint32_t length = GetU32LE(&bytes[at + 4]);
        // The length counts the content alone, so the eight bytes of tag and length are added. A
        // chunk of 12 bytes at offset 4 puts the next tag at 24.
        at += 8 + length;
    }
    return tags;
}

// A world with materials of indices 0 and 1 and a mesh of four triangles
// that alternate between them.
struct CMeshWorld
{
    CMeshWorld()
    {
        for (uint32_t i = 0; i < 2; ++i) {
            Materials[i] = new CMaterialNode;
            Materials[i]->SetIndex(i);
            // Both calls are made for each material, as the tests later expect a payload's index 0
            // or 1 to resolve to these very nodes.
            World.AddMaterial(Materials[i]);
            World.RegisterMaterial(Materials[i]);
        }
        Mesh = new CMeshObject;
        World.AddNode(Mesh);
        const std::vector<float> points = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0, 2, 1, 0};
        const std::vector<float> uvs = {0, 0, 1, 0, 1, 1, 0, 1};
        Mesh->SetVertices(points.data(), 6);
        Mesh->SetUVs(uvs.data(), 4);
        const uint32_t t[4][3] = {{0, 1, 2}, {1, 4, 5}, {0, 2, 3}, {1, 5, 2}};
        // Four texture points serve six vertices, so texture indices differ from vertex indices
        // and a mix-up of the two would show.
        const uint32_t uv[4][3] = {{0, 1, 2}, {0, 1, 2}, {0, 2, 3}, {0, 2, 3}};
        auto *chain = new CMeshPolygon(3, true, t[0], uv[0], 1, Materials[1], true);
        // The first triangle has material 1, so the order is 1, 0, 1, 0 with smooth values 1, 2,
        // 3, 4. Sorting by material therefore has to move triangles, which the round trip tests
        // rely on.
        for (int i = 1; i < 4; ++i)
            chain->Append(new CMeshPolygon(3, true, t[i], uv[i], static_cast<uint32_t>(i + 1),
                                           Materials[i % 2 ? 0 : 1], true));
        Mesh->SetPolygons(chain);
        // The chain still belongs to this constructor after SetPolygons, so it is freed here and
        // the mesh must not be expected to refer to it.
        delete chain;
        Mesh->RecomputeBoundingBox();
    }
    CWorldContainer World;
    CMaterialNode *Materials[2];
    CMeshObject *Mesh;
};

// A triangle with its corner positions written out in place of indices, so that two meshes compare
// equal even if their vertices are numbered differently.
struct CFlatTriangle
{
    std::array<float, 9> Points;
    uint32_t Material;
    bool operator<(const CFlatTriangle &other) const
    {
        return std::tie(Material, Points) < std::tie(other.Material, other.Points);
    }
    bool operator==(const CFlatTriangle &other) const
    {
        return Material == other.Material && Points == other.Points;
    }
};

// Keeps the mesh's triangle order and the corner order within a triangle, so a reordered or
// rotated triangle compares as different.
std::vector<CFlatTriangle> Flatten(const CMeshObject &mesh)
{
    std::vector<CFlatTriangle> out;
    for (int32_t t = 0; t < mesh.GetPolygonCount(); ++t) {
        const CMeshTriangle &triangle = mesh.GetPolygons()[t];
        CFlatTriangle flat{};
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                flat.Points[c * 3 + k] = mesh.GetVertices()[triangle.Index[c] * 3 + k];
        // 99 marks a triangle without material, a value that the indices 0 and 1 of the test world
        // can't produce.
        flat.Material = triangle.Material ? triangle.Material->GetIndex() : 99;
        out.push_back(flat);
    }
    return out;
}

// A stand-in geometry coder: block 0 holds the vertices, block 1 the faces,
// each face started at its second corner; blocks 4 and 5 the texture data.
int32_t gStubResult = 0;
int32_t StubCompress(const CMeshCoderModel &model, uint32_t, uint32_t, CMeshCoderOutput &out)
{
    // A nonzero result is returned before any output is written, so the caller has nothing but the
    // code to go by.
    if (gStubResult != 0)
        return gStubResult;
    // Copies the floats bit for bit in the byte order of the machine, so the matching read gives
    // back exactly the same values.
    auto floats = [](const std::vector<float> &values, std::vector<uint8_t> &block) {
        block.resize(values.size() * 4);
        std::memcpy(block.data(), values.data(), block.size());
    };
    // Texture points go to block 2 and texture faces to block 3, the places StubDecompress reads
    // them from.
    floats(model.Vertices, out.Blocks[0]);
    floats(model.UVs, out.Blocks[2]);
    // Faces are stored as three corners and a closing -1, hence the stride of four. Face 0, 1, 2,
    // -1 goes out as 1, 2, 0, -1.
    for (size_t f = 0; f * 4 < model.CoordIndex.size(); ++f) {
        const int32_t *face = &model.CoordIndex[f * 4];
        for (int32_t value : {face[1], face[2], face[0], -1}) {
            // The rotated corners are also reported in OutIndex, which tells the writer where each
            // face now starts so that it can turn its edge bits to match.
            out.OutIndex.push_back(value);
            PutU32(out.Blocks[1], static_cast<uint32_t>(value));
        }
        // A mesh without texture indices has an empty list, and taking the address of an element
        // would then be invalid. Texture corners are rotated like the vertex corners so the pairs
        // stay together.
        if (!model.TexIndex.empty()) {
            const int32_t *tex = &model.TexIndex[f * 4];
            for (int32_t value : {tex[1], tex[2], tex[0], -1})
                PutU32(out.Blocks[3], static_cast<uint32_t>(value));
        }
        // Faces keep their order here. The stub changes the starting corner alone.
        out.FaceOrder.push_back(static_cast<uint32_t>(f));
    }
    return 0;
}
// Reverses StubCompress but leaves the rotation in place. Indices are appended, so the model has
// to arrive with empty index lists. The separator is stored as 0xFFFFFFFF and becomes -1 again in
// the cast.
int32_t StubDecompress(const std::vector<uint8_t> (&blocks)[ZWORLD_MESH_BLOCKS], CMeshCoderModel &model)
{
    model.Vertices.resize(blocks[0].size() / 4);
    std::memcpy(model.Vertices.data(), blocks[0].data(), model.Vertices.size() * 4);
    model.UVs.resize(blocks[2].size() / 4);
    std::memcpy(model.UVs.data(), blocks[2].data(), model.UVs.size() * 4);
    for (size_t i = 0; i + 4 <= blocks[1].size(); i += 4)
        model.CoordIndex.push_back(static_cast<int32_t>(GetU32LE(&blocks[1][i])));
    for (size_t i = 0; i + 4 <= blocks[3].size(); i += 4)
        model.TexIndex.push_back(static_cast<int32_t>(GetU32LE(&blocks[3][i])));
    return 0;
}
const CMeshCoder gStubCoder = {StubCompress, StubDecompress};

// Puts a coder in place of the installed one for a test.
struct CCoderScope
{
    // The old coder is saved in the initializer, before the body installs the new one. A null
    // coder is allowed and means that none is installed.
    explicit CCoderScope(const CMeshCoder *coder) : FOld(GetMeshCoder()) { SetMeshCoder(coder); }
    ~CCoderScope()
    {
        SetMeshCoder(FOld);
        // The result code is global too, and a code left over from one test would make the next
        // use of the stub fail.
        gStubResult = 0;
    }
    const CMeshCoder *FOld;
};

} // namespace

// Two points and no triangles: the geometry, material and smoothing chunks are all left out, not
// written empty.
TEST(MeshPayload, VerticesWithoutTrianglesWriteNoGeometry)
{
    CMeshObject mesh;
    const std::vector<float> points = {0, 0, 0, 1, 1, 1};
    mesh.SetVertices(points.data(), 2);
    EXPECT_EQ(ChunkTags(PayloadOf(mesh)), (std::vector<std::string>{"NODE", "BBOX"}));
}

TEST(MeshPayload, RawFormRoundTripsSortedByMaterial)
{
    CMeshWorld source;
    // A mesh asks for compression unless told otherwise, as the tests below show, so the raw form
    // has to be chosen here.
    source.Mesh->SetGeometryCompression(false, 0, 0);
    const std::vector<uint8_t> bytes = PayloadOf(*source.Mesh);
    EXPECT_EQ(ChunkTags(bytes), (std::vector<std::string>{"NODE", "BBOX", "MRAW", "MMAT", "MSMO"}));

    CMeshWorld target;
    auto *copy = new CMeshObject;
    target.World.AddNode(copy);
    ASSERT_TRUE(ReadPayload(*copy, bytes));
    EXPECT_FALSE(copy->IsLoading());
    std::vector<CFlatTriangle> expected = Flatten(*source.Mesh);
    // The sort must be stable, because triangles of one material keep their relative order in the
    // payload. Triangles 0 to 3 with materials 1, 0, 1, 0 come back in the order 1, 3, 0, 2.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const CFlatTriangle &a, const CFlatTriangle &b) { return a.Material < b.Material; });
    EXPECT_EQ(Flatten(*copy), expected);
    EXPECT_EQ(copy->GetUVCount(), 4);
    EXPECT_EQ(copy->GetPolygons()[0].Smooth, 2u); // the second triangle, first of material 0
}

TEST(MeshPayload, WithoutCoderTheCompressedFormFallsBackToRaw)
{
    CCoderScope scope(nullptr);
    CMeshWorld source;
    const std::vector<uint8_t> bytes = PayloadOf(*source.Mesh);
    EXPECT_EQ(ChunkTags(bytes), (std::vector<std::string>{"NODE", "BBOX", "MRAW", "MMAT", "MSMO"}));
    // Having no coder is not an error, so the code stays 0 although the raw form was written.
    EXPECT_EQ(source.Mesh->GetLastCoderError(), 0);
}

TEST(MeshPayload, GeometryCoderIsInstalledAndRoundTrips)
{
    // A world read or written by any program codes its compressed meshes
    // with the geometry coder, without a step that installs it.
    ASSERT_NE(GetMeshCoder(), nullptr);
    EXPECT_EQ(GetMeshCoder(), GetGeometryCoder());
    CMeshWorld source;
    source.Mesh->SetGeometryCompression(true, 8, 6);
    const std::vector<uint8_t> bytes = PayloadOf(*source.Mesh);
    EXPECT_EQ(source.Mesh->GetLastCoderError(), 0);
    EXPECT_EQ(ChunkTags(bytes), (std::vector<std::string>{"NODE", "BBOX", "MCPS", "MMAT", "MSMO"}));
    CMeshWorld target;
    auto *copy = new CMeshObject;
    target.World.AddNode(copy);
    ASSERT_TRUE(ReadPayload(*copy, bytes));
    // Counts alone are compared for the real coder. Positions and face order are left to the tests
    // that use the raw form or the stub.
    EXPECT_EQ(copy->GetPolygonCount(), 4);
    EXPECT_EQ(copy->GetVertexCount(), 6);
    EXPECT_EQ(copy->GetUVCount(), 4);

    // Cut and flipped coded payloads read as whatever survives, never a crash.
    uint32_t seed = 7;
    // While cut is below the payload size the copy is a shortened prefix, starting with an empty
    // one. The last 200 values of cut, in steps of three, use the full length with one bit
    // flipped.
    for (size_t cut = 0; cut < bytes.size() + 200; cut += 3) {
        std::vector<uint8_t> damaged(bytes.begin(),
                                     bytes.begin() + static_cast<long>(std::min(cut, bytes.size())));
        if (cut >= bytes.size() && !damaged.empty()) {
            // A fixed seed makes every run damage the same bits. The first step turns 7 into
            // 3429651764, whose top bits give 12 & 7 = 4, so bit 4 of the chosen byte is flipped.
            seed = seed * 1103515245u + 12345u;
            damaged[(seed >> 8) % damaged.size()] ^= static_cast<uint8_t>(1u << (seed >> 28 & 7));
        }
        auto *mesh = new CMeshObject;
        target.World.AddNode(mesh);
        // The result is ignored, since a damaged payload may still be readable. What counts is
        // that the call returns and the loading state ends.
        ReadPayload(*mesh, damaged);
        EXPECT_FALSE(mesh->IsLoading());
    }
}

TEST(MeshPayload, CoderFailureIsReportedAndTheMeshStoredRaw)
{
    CCoderScope scope(&gStubCoder);
    for (const int32_t code : {1, 9, 12}) {
        // Set before the payload is written, as the stub looks at the code when it is called.
        gStubResult = code;
        CMeshWorld source;
        const std::vector<uint8_t> bytes = PayloadOf(*source.Mesh);
        EXPECT_EQ(ChunkTags(bytes), (std::vector<std::string>{"NODE", "BBOX", "MRAW", "MMAT", "MSMO"}));
        EXPECT_EQ(source.Mesh->GetLastCoderError(), code);
    }
    EXPECT_EQ(MeshCoderErrorName(1), "TC_EMPTYBITSTREAM");
    EXPECT_EQ(MeshCoderErrorName(9), "TCERR_VERSIONMISMATCH");
    EXPECT_EQ(MeshCoderErrorName(12), "Bizzarro!");
}

TEST(MeshPayload, CompressedFormRotatesEdgeBitsWithTheFaces)
{
    CCoderScope scope(&gStubCoder);
    CMeshWorld source;
    const std::vector<uint8_t> bytes = PayloadOf(*source.Mesh);
    EXPECT_EQ(ChunkTags(bytes), (std::vector<std::string>{"NODE", "BBOX", "MCPS", "MMAT", "MSMO"}));

    CMeshWorld target;
    auto *copy = new CMeshObject;
    target.World.AddNode(copy);
    ASSERT_TRUE(ReadPayload(*copy, bytes));
    ASSERT_EQ(copy->GetPolygonCount(), 4);
    // Each face comes back started at its second corner with its edge bits
    // rotated along, so every edge keeps its own bit.
    std::set<std::pair<std::pair<uint32_t, uint32_t>, uint32_t>> before, after;
    auto edges = [](const CMeshObject &mesh, auto &out) {
        for (int32_t t = 0; t < mesh.GetPolygonCount(); ++t) {
            const CMeshTriangle &tri = mesh.GetPolygons()[t];
            // Bit k belongs to the edge from corner k to corner k + 1. Triangle 0, 1, 2 with
            // smooth value 1 marks edge 0-1. Rotated to 1, 2, 0 that edge is number 2, so the
            // value has to become 4.
            for (uint32_t k = 0; k < 3; ++k)
                out.insert({{tri.Index[k], tri.Index[(k + 1) % 3]}, (tri.Smooth >> k) & 1u});
        }
    };
    edges(*source.Mesh, before);
    edges(*copy, after);
    EXPECT_EQ(before, after);
    EXPECT_EQ(copy->GetUVCount(), 4);
    // The pointer is compared with the target world's material, which shows that the index was
    // resolved there and not in the source world.
    EXPECT_EQ(copy->GetPolygons()[0].Material, target.Materials[0]);
}

TEST(MeshPayload, ReadNeedsAWorldAndNeverStaysLoading)
{
    CMeshWorld source;
    // This mesh is never added to a world, so even an intact payload must be refused.
    CMeshObject orphan;
    EXPECT_FALSE(ReadPayload(orphan, PayloadOf(*source.Mesh)));
    EXPECT_FALSE(orphan.IsLoading());
    std::vector<uint8_t> version2;
    PutU32(version2, 1);
    PutU32(version2, 3);
    PutU32(version2, 0);
    PutU32(version2, 1);
    PutChunk(version2, "VERT", {9, 0, 0, 0}); // claims 9 points, holds none
    CMeshWorld target;
    auto *copy = new CMeshObject;
    target.World.AddNode(copy);
    EXPECT_FALSE(ReadPayload(*copy, version2, ChunkTag("0200")));
    EXPECT_FALSE(copy->IsLoading());
}

TEST(MeshPayload, Version0200Form)
{
    std::vector<uint8_t> bytes;
    PutU32(bytes, 2); // vertex and texture indices
    PutU32(bytes, 4); // corners
    PutU32(bytes, 0);
    PutU32(bytes, 1); // polygons
    std::vector<uint8_t> vert;
    PutU32(vert, 300);
    // With 300 points, indices such as 272 and 288 are valid and too large for one byte, so the
    // index coding is tested beyond single-byte values.
    for (int i = 0; i < 300; ++i) {
        PutF32(vert, static_cast<float>(i));
        PutF32(vert, 0);
        PutF32(vert, 0);
    }
    PutChunk(bytes, "VERT", vert);
    std::vector<uint8_t> uv;
    PutU32(uv, 2);
    for (float v : {0.0f, 0.0f, 1.0f, 1.0f})
        PutF32(uv, v);
    PutChunk(bytes, "VTUV", uv);
    PutChunk(bytes, "VIDX", {0x24, 0x05, 0x10, 0x01, 0x20, 0x01, 0x00, 0x7F});
    PutChunk(bytes, "UVI1", {0x00, 0, 1, 1, 0});
    std::vector<uint8_t> pgon;
    // The top byte is the corner count and the low part the material index: 0x04000001 is a group
    // of quads with material 1. The next word is the number of polygons in the group.
    PutU32(pgon, 4u << 24 | 1u);
    PutU32(pgon, 1);
    pgon.push_back(0x05);
    PutChunk(bytes, "PGON", pgon);
    CMeshWorld world;
    auto *mesh = new CMeshObject;
    world.World.AddNode(mesh);
    ASSERT_TRUE(ReadPayload(*mesh, bytes, ChunkTag("0200")));
    ASSERT_EQ(mesh->GetPolygonCount(), 2);
    const uint32_t *a = mesh->GetPolygons()[0].Index;
    const uint32_t *b = mesh->GetPolygons()[1].Index;
    // The quad 5, 272, 288, 127 is split along its diagonal from 5 to 288. The second triangle
    // starts at the third corner and ends at the first.
    EXPECT_EQ((CTriple{a[0], a[1], a[2]}), (CTriple{5, 272, 288}));
    EXPECT_EQ((CTriple{b[0], b[1], b[2]}), (CTriple{288, 127, 5}));
    EXPECT_EQ(a[7], 1u);
    EXPECT_EQ(mesh->GetPolygons()[0].Material, world.Materials[1]);
    EXPECT_EQ(mesh->GetPolygons()[0].Smooth, 5u);
    // This payload has no stored box, so the reader has to derive it from the points. Point 299 is
    // in no triangle and still counts.
    EXPECT_FLOAT_EQ(mesh->GetBoundingBox()->xMax, 299.0f);
}

TEST(MeshPayload, OldestFormOfFans)
{
    std::vector<uint8_t> bytes = {'o', 'l', 'd', 0}; // strings of this form end with a zero
    // After the name this form has 22 floats, a 16-value matrix and six more, and then the hidden
    // word. The size has to match exactly or the chunks that follow are misread.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (float v : identity)
        PutF32(bytes, v);
    for (int i = 0; i < 6; ++i)
        PutF32(bytes, 0);
    PutU32(bytes, 1); // hidden
    std::vector<uint8_t> vert;
    PutU32(vert, 4);
    for (int i = 0; i < 12; ++i)
        PutF32(vert, static_cast<float>(i));
    PutChunk(bytes, "VERT", vert);
    std::vector<uint8_t> fan;
    PutU32(fan, 0);
    // Two 16-bit counts, low byte first: the number of fans, then the total of corners.
    fan.insert(fan.end(), {1, 0, 4, 0}); // one fan of four corners, no texture indices
    for (uint32_t corner : {0u, 1u, 2u, 3u})
        PutU32(fan, corner);
    PutU32(fan, 0x6);
    PutChunk(bytes, "PCHK", fan);
    CMeshWorld world;
    auto *mesh = new CMeshObject;
    world.World.AddNode(mesh);
    ASSERT_TRUE(ReadPayload(*mesh, bytes, ChunkTag("0100")));
    EXPECT_TRUE(mesh->IsHidden());
    EXPECT_EQ(mesh->GetName(), "old");
    ASSERT_EQ(mesh->GetPolygonCount(), 2);
    const uint32_t *a = mesh->GetPolygons()[0].Index;
    const uint32_t *b = mesh->GetPolygons()[1].Index;
    // Triangle i of a fan takes corners i + 1, i + 2 and then the shared corner 0, so the shared
    // corner comes last and not first.
    EXPECT_EQ((CTriple{a[0], a[1], a[2]}), (CTriple{1, 2, 0}));
    EXPECT_EQ((CTriple{b[0], b[1], b[2]}), (CTriple{2, 3, 0}));
    EXPECT_EQ(mesh->GetPolygons()[0].Smooth, 3u); // (6 >> 1) & 3
    EXPECT_EQ(mesh->GetPolygons()[1].Smooth, 1u); // (6 >> 2) & 3
    EXPECT_EQ(mesh->GetPolygons()[0].Material, world.Materials[0]);
}

TEST(MeshPayload, OversizedCountsAreRefused)
{
    // Version selects the form in which Bytes is read, and Name is printed with a failed check to
    // tell the cases apart.
    struct Case
    {
        const char *Name;
        uint32_t Version;
        std::vector<uint8_t> Bytes;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> raw = {0}; // stored
        raw.push_back(0);
        // The count promises over four billion corner-count bytes and three follow, so it has to
        // be checked against the bytes left before anything is reserved.
        PutU32(raw, 0xFFFFFFFFu); // polygons
        raw.insert(raw.end(), {3, 3, 3});
        std::vector<uint8_t> bytes;
        PutU32(bytes, 0);
        PutChunk(bytes, "MRAW", raw);
        cases.push_back({"raw polygon count", ZMODEL_VERSION_0300, bytes});
    }
    {
        std::vector<uint8_t> raw = {0, 0};
        PutU32(raw, 1);
        raw.push_back(255);
        // All 255 corners are present, so reading gets past the polygon and reaches the vertex
        // count. At 12 bytes a point, 0x7FFFFFFF points need far more than 32 bits can count.
        for (int i = 0; i < 255; ++i)
            PutU32(raw, 0);
        PutU32(raw, 0x7FFFFFFFu); // vertices
        std::vector<uint8_t> bytes;
        PutU32(bytes, 0);
        PutChunk(bytes, "MRAW", raw);
        cases.push_back({"raw vertex count", ZMODEL_VERSION_0300, bytes});
    }
    {
        std::vector<uint8_t> blocks;
        // The chunk ends right after this size. Adding 16 to it in 32 bits gives 0, so a check
        // that adds before comparing could pass by mistake.
        PutU32(blocks, 0xFFFFFFF0u);
        std::vector<uint8_t> bytes;
        PutU32(bytes, 0);
        PutChunk(bytes, "MCPS", blocks);
        cases.push_back({"coded block size", ZMODEL_VERSION_0300, bytes});
    }
    {
        std::vector<uint8_t> bytes;
        PutU32(bytes, 1);
        PutU32(bytes, 0xFFFFFFFFu); // corners
        PutU32(bytes, 0);
        PutU32(bytes, 0xFFFFFFFFu); // polygons
        std::vector<uint8_t> pgon;
        // Groups of zero and two corners yield no triangles and use up no corners, so the corner
        // data can't end a loop over their huge polygon counts.
        PutU32(pgon, 0); // groups of polygons without corners
        PutU32(pgon, 0xFFFFFFFFu);
        PutU32(pgon, 2u << 24);
        PutU32(pgon, 0xFFFFFFFFu);
        PutChunk(bytes, "PGON", pgon);
        PutChunk(bytes, "VIDX", {0xFF, 1, 2, 3});
        std::vector<uint8_t> vert;
        // 0x60000000 points of 12 bytes wrap to 0x80000000 in 32 bits, so the size has to be
        // worked out in a wider type or by division.
        PutU32(vert, 0x60000000u);
        PutChunk(bytes, "VERT", vert);
        cases.push_back({"version 0200 counts", ChunkTag("0200"), bytes});
    }
    {
        std::vector<uint8_t> bytes = {0};
        for (int i = 0; i < 22; ++i)
            PutF32(bytes, 0);
        PutU32(bytes, 0);
        std::vector<uint8_t> fan;
        PutU32(fan, 0);
        // Read as 16-bit counts this is 65535 fans with 511 corners, and no corner data follows.
        fan.insert(fan.end(), {0xFF, 0xFF, 0xFF, 1});
        PutChunk(bytes, "PCHK", fan);
        cases.push_back({"fan counts", ChunkTag("0100"), bytes});
    }
    {
        std::vector<uint8_t> bytes = {0};
        for (int i = 0; i < 22; ++i)
            PutF32(bytes, 0);
        PutU32(bytes, 0);
        std::vector<uint8_t> fan;
        PutU32(fan, 0);
        fan.insert(fan.end(), {3, 0, 0, 0}); // three fans of no corners
        // One word of smooth bits for each fan, all set, so a fan without corners has bits that
        // belong to no triangle.
        for (int i = 0; i < 3; ++i)
            PutU32(fan, 0xFFFFFFFFu);
        PutChunk(bytes, "PCHK", fan);
        cases.push_back({"fans without corners", ChunkTag("0100"), bytes});
    }
    for (const Case &c : cases) {
        CMeshWorld world;
        auto *mesh = new CMeshObject;
        world.World.AddNode(mesh);
        // The result is ignored because a form may skip a bad chunk or refuse the whole payload.
        // Either way no triangle may remain, and a new world for each case keeps them independent.
        ReadPayload(*mesh, c.Bytes, c.Version);
        EXPECT_EQ(mesh->GetPolygonCount(), 0) << c.Name;
        EXPECT_FALSE(mesh->IsLoading()) << c.Name;
    }
}
