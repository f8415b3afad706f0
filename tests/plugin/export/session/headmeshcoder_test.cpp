// The built-in head's mesh through the geometry coder both ways: written as
// "MCPS" and read back, every triangle within the coder's quantisation.

#include "meshcoder.h"
#include "meshobject.h"
#include "worldcontainer.h"
#include "worldtesting.h"

#include "smfile.h"
#include "smmemorystream.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smsolhandler.h"
#include "smstream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// The model file inside the shipped head data: a version, then the model
// file of its objects in a memory-stream block.
bool LoadBuiltInScene(SMScene &scene)
{
    const std::string path = std::string(SM_TEST_SOURCE_DIR) + "/data/Data/0.dat";
    SMFile file;
    uint32_t version = 0;
    if (!file.Open(path.c_str(), "rb") || !ReadU32(&file, version))
        return false;
    SMMemoryStream block;
    if (block.LoadFromStream(&file) != SM_OK || (block.IsCompressed() && !block.Decompress()))
        return false;
    block.SetPosition(0);
    SMSOLHandler handler;
    return handler.LoadFromStream(&block, &scene) == SM_OK;
}

// A mesh that keeps the coder's face order of its last compressed write.
class COrderedMesh : public CMeshObject
{
  public:
    void OnGeometryReordered(uint32_t faceCount, const uint32_t *faceOrder, uint32_t, const int32_t *,
                             uint32_t, const uint32_t *) override
    {
        FaceOrder.assign(faceOrder, faceOrder + faceCount);
    }
    std::vector<uint32_t> FaceOrder;
};

// Half a grid step of the given bits over the widest side of the values'
// box (components values per point).
double HalfStep(const float *values, int32_t count, int components, uint32_t bits)
{
    double side = 0;
    for (int k = 0; k < components; ++k) {
        float lo = values[k], hi = values[k];
        for (int32_t i = 0; i < count; ++i) {
            lo = std::min(lo, values[i * components + k]);
            hi = std::max(hi, values[i * components + k]);
        }
        side = std::max(side, static_cast<double>(hi) - lo);
    }
    // The coder's grid: 2^b - 1 steps below 10 bits, 2^b - 2^(b-10) from there.
    const double steps =
        bits < 10 ? (1u << bits) - 1.0 : (1u << bits) - static_cast<double>(1u << (bits - 10));
    return 0.5 * side / steps + 1e-6;
}

double Distance(const float *a, const float *b, int components)
{
    double d = 0;
    for (int k = 0; k < components; ++k)
        d = std::max(d, std::fabs(static_cast<double>(a[k]) - b[k]));
    return d;
}

} // namespace

TEST(HeadMeshCoder, BuiltInHeadRoundTripsThroughTheGeometryCoder)
{
    ASSERT_EQ(GetMeshCoder(), GetGeometryCoder());
    SMScene scene;
    ASSERT_TRUE(LoadBuiltInScene(scene));
    SMPolygonMesh *head = scene.FindMesh("Geo_Human");
    ASSERT_NE(head, nullptr);

    // The head as the export converts it: positions, fans of triangles and
    // one texture coordinate per corner; edge bits that differ per triangle.
    CWorldContainer source;
    auto *mesh = new COrderedMesh;
    source.AddNode(mesh);
    std::vector<float> points;
    for (int32_t i = 0; i < head->GetVertexCount(); ++i) {
        const SMVector3 &v = head->GetVertex(i);
        points.insert(points.end(), {v.x, v.y, v.z});
    }
    mesh->SetVertices(points.data(), head->GetVertexCount());
    std::vector<float> uvs;
    std::unique_ptr<CMeshPolygon> chain;
    CMeshPolygon *tail = nullptr;
    uint32_t corner = 0;
    for (int32_t p = 0; p < head->GetPolygonCount(); ++p) {
        SMPolygon *polygon = head->GetPolygon(p);
        for (int c = 0; c < polygon->GetCornerCount(); ++c)
            uvs.insert(uvs.end(), {polygon->GetUV(c, 0)->u, polygon->GetUV(c, 0)->v});
        for (int k = 2; k < polygon->GetCornerCount(); ++k) {
            const uint32_t v[3] = {static_cast<uint32_t>(polygon->GetVertexIndex(0)),
                                   static_cast<uint32_t>(polygon->GetVertexIndex(k - 1)),
                                   static_cast<uint32_t>(polygon->GetVertexIndex(k))};
            const uint32_t t[3] = {corner, corner + k - 1, corner + k};
            auto *triangle = new CMeshPolygon(3, true, v, t, static_cast<uint32_t>(p + k) % 8, nullptr, true);
            if (tail)
                tail = tail->Append(triangle);
            else
                chain.reset(tail = triangle);
        }
        corner += static_cast<uint32_t>(polygon->GetCornerCount());
    }
    mesh->SetUVs(uvs.data(), static_cast<int32_t>(uvs.size() / 2));
    ASSERT_TRUE(mesh->SetPolygons(chain.get()));
    mesh->RecomputeBoundingBox();
    ASSERT_GT(mesh->GetPolygonCount(), 500);

    struct Case
    {
        int32_t PositionLevel;
        int32_t TextureLevel;
    };
    for (const Case c : {Case{0, 0}, Case{4, 3}, Case{8, 6}}) {
        mesh->SetGeometryCompression(true, c.PositionLevel, c.TextureLevel);
        uint32_t positionBits = 0, textureBits = 0;
        mesh->GetGeometryCompression(positionBits, textureBits);
        const std::vector<uint8_t> bytes = PayloadOf(*mesh);
        ASSERT_EQ(mesh->GetLastCoderError(), 0) << positionBits << " bits";
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_NE(text.find("MCPS"), std::string::npos);
        EXPECT_EQ(text.find("MRAW"), std::string::npos);

        CWorldContainer target;
        auto *copy = new CMeshObject;
        target.AddNode(copy);
        ASSERT_TRUE(ReadPayload(*copy, bytes));
        ASSERT_EQ(copy->GetPolygonCount(), mesh->GetPolygonCount()) << positionBits << " bits";
        ASSERT_EQ(mesh->FaceOrder.size(), static_cast<size_t>(copy->GetPolygonCount()));
        ASSERT_TRUE(copy->HasTextureWords());

        // Each read triangle is its source triangle, perhaps started at
        // another corner, with its corners within half a grid step and its
        // edge bits turned with them.
        const double positionStep = HalfStep(mesh->GetVertices(), mesh->GetVertexCount(), 3, positionBits);
        const double textureStep = HalfStep(mesh->GetUVs(), mesh->GetUVCount(), 2, textureBits);
        int misplaced = 0;
        for (int32_t t = 0; t < copy->GetPolygonCount(); ++t) {
            const CMeshTriangle &read = copy->GetPolygons()[t];
            const CMeshTriangle &written = mesh->GetPolygons()[mesh->FaceOrder[static_cast<size_t>(t)]];
            bool found = false;
            for (uint32_t r = 0; r < 3 && !found; ++r) {
                bool same = true;
                for (uint32_t k = 0; k < 3 && same; ++k) {
                    const uint32_t s = (k + r) % 3;
                    same = Distance(copy->GetVertices() + 3 * read.Index[k],
                                    mesh->GetVertices() + 3 * written.Index[s], 3) <= positionStep &&
                           Distance(copy->GetUVs() + 2 * read.Index[6 + k],
                                    mesh->GetUVs() + 2 * written.Index[6 + s], 2) <= textureStep;
                }
                const uint32_t turned = ((written.Smooth >> r) | (written.Smooth << (3 - r))) & 7u;
                found = same && read.Smooth == turned;
            }
            misplaced += found ? 0 : 1;
        }
        EXPECT_EQ(misplaced, 0) << positionBits << " position bits, " << textureBits << " texture bits";
    }
}
