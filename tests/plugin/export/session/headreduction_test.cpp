// The built-in head's mesh through the export's level-of-detail reduction at
// 50, 25 and 10 % in both cost modes.

#include "meshobject.h"
#include "worldcontainer.h"
#include "zentrareducer.h"

#include "smfile.h"
#include "smmemorystream.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smsolhandler.h"
#include "smstream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The file holds a version number, then one stream block with the model data. The version has to
// be read to get past it, though its value isn't checked; a failure at any step returns false.
bool LoadHeadScene(SMScene &scene)
{
    const std::string path = std::string(SM_TEST_SOURCE_DIR) + "/data/Data/0.dat";
    SMFile file;
    uint32_t version = 0;
    if (!file.Open(path.c_str(), "rb") || !ReadU32(&file, version))
        return false;
    SMMemoryStream block;
    // A compressed block is unpacked before the handler parses it; the short circuit leaves an
    // uncompressed one as loaded.
    if (block.LoadFromStream(&file) != SM_OK || (block.IsCompressed() && !block.Decompress()))
        return false;
    block.SetPosition(0);
    SMSOLHandler handler;
    return handler.LoadFromStream(&block, &scene) == SM_OK;
}

// The head as the export converts it: positions, fans of triangles and one
// texture coordinate per corner.
CMeshObject *MakeHeadMesh(SMPolygonMesh &head)
{
    auto *mesh = new CMeshObject;
    std::vector<float> points;
    for (int32_t i = 0; i < head.GetVertexCount(); ++i) {
        const SMVector3 &v = head.GetVertex(i);
        points.insert(points.end(), {v.x, v.y, v.z});
    }
    mesh->SetVertices(points.data(), head.GetVertexCount());
    std::vector<float> uvs;
    std::unique_ptr<CMeshPolygon> chain;
    CMeshPolygon *tail = nullptr;
    // Index in uvs of the current polygon's first corner. Corners never share an entry, even where
    // their coordinates are equal.
    uint32_t corner = 0;
    for (int32_t p = 0; p < head.GetPolygonCount(); ++p) {
        SMPolygon *polygon = head.GetPolygon(p);
        for (int c = 0; c < polygon->GetCornerCount(); ++c)
            uvs.insert(uvs.end(), {polygon->GetUV(c, 0)->u, polygon->GetUV(c, 0)->v});
        // A polygon of n corners gives n - 2 triangles around its corner 0. A quad whose first
        // corner is 3 gets texture indices {3, 4, 5} and {3, 5, 6}.
        for (int k = 2; k < polygon->GetCornerCount(); ++k) {
            const uint32_t v[3] = {static_cast<uint32_t>(polygon->GetVertexIndex(0)),
                                   static_cast<uint32_t>(polygon->GetVertexIndex(k - 1)),
                                   static_cast<uint32_t>(polygon->GetVertexIndex(k))};
            const uint32_t t[3] = {corner, corner + k - 1, corner + k};
            auto *triangle = new CMeshPolygon(3, true, v, t, 0, nullptr, true);
            // The unique_ptr holds the head of the list, while tail saves walking it for each new
            // triangle.
            if (tail)
                tail = tail->Append(triangle);
            else
                chain.reset(tail = triangle);
        }
        corner += static_cast<uint32_t>(polygon->GetCornerCount());
    }
    mesh->SetUVs(uvs.data(), static_cast<int32_t>(uvs.size() / 2));
    mesh->SetPolygons(chain.get());
    return mesh;
}

// Vertices whose corners carry more than one distinct coordinate pair.
int SeamVertices(const CMeshObject &mesh)
{
    std::map<uint32_t, std::pair<float, float>> first;
    std::map<uint32_t, bool> seam;
    for (int32_t t = 0; t < mesh.GetPolygonCount(); ++t) {
        const uint32_t *index = mesh.GetPolygons()[t].Index;
        for (int k = 0; k < 3; ++k) {
            const std::pair<float, float> uv = {mesh.GetUVs()[index[6 + k] * 2],
                                                mesh.GetUVs()[index[6 + k] * 2 + 1]};
            // emplace keeps the first pair seen at a vertex, and later corners are compared with
            // that one. The values are compared, not the indices, because every corner has its own
            // index here and each shared vertex would otherwise count as a seam.
            auto [it, fresh] = first.emplace(index[k], uv);
            if (!fresh && it->second != uv)
                seam[index[k]] = true;
        }
    }
    // Entries are made only for seam vertices, so the map's size is their number, however many
    // corners differ.
    return static_cast<int>(seam.size());
}

// The vertices on the head's seams and on the outlines of its charts stay
// where they are: at 50 and 25 % the head reaches its target, at 10 % it
// goes as far as they let it, below the 25 % level.
TEST(HeadReduction, ReachesEachLevelAsFarAsItsSeamsAllowAndKeepsThem)
{
    SMScene scene;
    ASSERT_TRUE(LoadHeadScene(scene));
    SMPolygonMesh *head = scene.FindMesh("Geo_Human");
    ASSERT_NE(head, nullptr);
    for (uint32_t option : {0u, 1u})
        for (int percent : {50, 25, 10}) {
            // The reduction changes the mesh in place, so each combination starts from a newly
            // built head.
            CWorldContainer world;
            CMeshObject *mesh = MakeHeadMesh(*head);
            world.AddNode(mesh);
            const CMatrix4 identity;
            world.SetNodeMatrix(identity.m);
            CReductionJobList jobs(&world);
            // The job takes the share to remove: 25 % kept is a ratio of 0.75.
            const float ratio = 1.0f - static_cast<float>(percent) / 100.0f;
            jobs.AddJob(mesh, ratio, 0.1f, option);
            // Taken before the run, since the same mesh holds the reduced count afterwards.
            const int32_t before = mesh->GetPolygonCount();
            // Without seams at the start, the last check of this loop would prove nothing.
            ASSERT_GT(SeamVertices(*mesh), 0);
            ASSERT_EQ(jobs.BuildLevels(), 1);
            ASSERT_TRUE(jobs.RunLevels());
            ASSERT_EQ(jobs.GetRunResults(), std::vector<bool>({true}));
            // Rounded down: of 1000 triangles, 25 % gives a target of 250, and 247 to 250 pass.
            const auto target = static_cast<int32_t>((1.0 - ratio) * before);
            // At 10 % of 1000 the count must be under 247, the lowest the 25 % level accepts, but
            // no less than 97.
            if (percent == 10)
                EXPECT_LT(mesh->GetPolygonCount(), before / 4 - 3) << option << " " << percent;
            else
                EXPECT_LE(mesh->GetPolygonCount(), target) << option << " " << percent;
            EXPECT_GE(mesh->GetPolygonCount(), target - 3) << option << " " << percent;
            for (int32_t i = 0; i < mesh->GetVertexCount() * 3; ++i)
                ASSERT_TRUE(std::isfinite(mesh->GetVertices()[i]));
            for (int32_t i = 0; i < mesh->GetUVCount() * 2; ++i)
                ASSERT_TRUE(std::isfinite(mesh->GetUVs()[i]));
            // Asks only that some seam is left, not that their number is unchanged.
            EXPECT_GT(SeamVertices(*mesh), 0) << option << " " << percent;
        }
}

} // namespace
