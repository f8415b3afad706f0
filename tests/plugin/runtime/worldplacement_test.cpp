// Nodes a host places before they join a world stay where it put them: a
// mesh, a dummy, a camera, a bones marker and a particle system, each placed
// by its own matrix, keep that place on their run-time object and on the
// node through a start, steps, a stop, a second start and the resets; the
// mesh is drawn there (by the software and the Direct3D device) and a saved
// world holds the placed matrices.

#include "stepworld.h"

#include "displaylist.h"
#include "particlenode.h"
#include "renderdevice.h"
#include "smplugindirectdraw.h"
#include "smtestrenderwindow.h"
#include "smtestsupport.h"
#include "worldfilereader.h"
#include "worldview.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int W = 160, H = 120;

struct CPixelPointF
{
    float X, Y;
};

CMatrix4 Placement(float angle, int axis, float x, float y, float z)
{
    CMatrix4 m;
    if (angle != 0.0f)
        m.SetRotationX(angle, axis);
    m.SetTranslation(CVector3(x, y, z));
    return m;
}

// A 2 x 2 checker-textured quad facing +z, the camera's side.
CMeshNode *MakeQuad(CWorldContainer &container)
{
    CTextureNode *texture = MakeCheckerTexture();
    container.AddTexture(texture);
    auto *material = new CMaterialNode;
    material->SetName("skin");
    material->SetShadingType(ZWORLD_SHADING_GOURAUD);
    material->SetColorA(0.3f, 1, 1, 1);
    material->SetColorB(0.7f, 1, 1, 1);
    material->SetColorC(0, 0, 0, 0);
    material->SetTextureName("checker");
    material->ResolveTexture(texture);
    container.AddMaterial(material);
    return MakeQuadMesh(material);
}

// One placed node of the table: its record tag, its name, the matrix the
// host gave it before attaching, and its run-time object once attached.
struct CPlaced
{
    const char *Tag;
    const char *Name;
    CMatrix4 Matrix;
    CSceneNode *Node = nullptr;
    CMovable *Runtime = nullptr;
};

// The local matrix of the named node's record in a saved world, read with
// the test-side reader; false when there is no such record.
bool SavedMatrix(const CWorldFile &file, const CPlaced &placed, CMatrix4 &out)
{
    for (const CFileRecord &record : file.Records) {
        if (record.Tag != placed.Tag)
            continue;
        std::vector<CWalkedChunk> chunks = WalkChunks(record.Payload);
        if (record.Tag == "MMES") {
            // The mesh's form: the link pair and the flag word, then its
            // chunks.
            if (chunks.empty() || chunks[0].Payload.size() < 12)
                continue;
            chunks =
                WalkChunks(std::vector<uint8_t>(chunks[0].Payload.begin() + 12, chunks[0].Payload.end()));
        }
        const CWalkedChunk *node = FindChunk(chunks, "NODE");
        if (!node)
            continue;
        CFieldReader r(node->Payload);
        if (r.String() != placed.Name)
            continue;
        for (float &value : out.m)
            value = r.F32();
        return true;
    }
    return false;
}

void ExpectMatrix(const CMatrix4 &actual, const CMatrix4 &expected, const std::string &what)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected.m[i], 1e-5f) << what << " element " << i;
}

class WorldPlacement : public ::testing::TestWithParam<uint8_t>
{
  protected:
    void SetUp() override
    {
        if (!DisplayAvailable(GetParam()))
            GTEST_SKIP() << "no off-screen GL context";
        StartRenderSystem();
    }

    CPixelPointF Project(const CVector3 &point) const
    {
        const float in[4] = {point.x, point.y, point.z, 1.0f};
        float out[4];
        View->GetDisplays()->GetDevice()->GetViewMatrix().TransformVector(out, in);
        return {0.5f * W * (1.0f - out[0] / out[2]), 0.5f * H * (1.0f + out[1] / out[2])};
    }

    uint32_t At(const CPixelPointF &p) const { return Window.Pixel(int(p.X), int(p.Y)) & 0xFFFFFFu; }

    CStepWorld World;
    SMTestRenderWindow Window{W, H};
    CWorldView *View = nullptr;
};

TEST_P(WorldPlacement, NodesPlacedBeforeJoiningKeepTheirPlaceThroughStartStopAndReset)
{
    std::vector<CPlaced> placed = {
        {"MMES", "Quad", Placement(0.4f, 2, 1.5f, 0.5f, 0.0f)},
        {"DMMY", "Pivot", Placement(0.7f, 0, -2.0f, 1.0f, 0.5f)},
        {"CMRA", "Eye", Placement(0.0f, 0, 0.0f, 0.0f, 7.0f)},
        {"BNEY", "Bone", Placement(-0.5f, 1, 0.25f, -3.0f, 1.0f)},
        {"PSDY", "Sparks", Placement(1.1f, 2, 0.0f, -2.0f, -1.5f)},
    };
    CWorldContainer *container = World.GetContainer();
    container->SetBackground(new CBackgroundNode(STEPWORLD_BACKGROUND));
    for (CPlaced &p : placed) {
        const std::string tag = p.Tag;
        CSceneNode *node = tag == "MMES"   ? static_cast<CSceneNode *>(MakeQuad(*container))
                           : tag == "DMMY" ? static_cast<CSceneNode *>(new CDummyNode)
                           : tag == "CMRA" ? static_cast<CSceneNode *>(new CCameraNode)
                           : tag == "BNEY" ? static_cast<CSceneNode *>(new CBonesNode)
                                           : static_cast<CSceneNode *>(new CParticleSystemNode);
        node->SetName(p.Name);
        node->SetMatrix(p.Matrix.m);
        container->AddNode(node);
        p.Node = node;
        p.Runtime = World.FindNodeByShape(World.GetRootNode(), node);
        ASSERT_NE(p.Runtime, nullptr) << p.Name;
    }
    View = World.Frames().AddView(&Window, 1, GetParam());
    View->SetCameraNode(placed[2].Runtime);
    World.Initialize();

    SMTempFolder folder;
    int saves = 0;
    auto check = [&](const std::string &after) {
        SCOPED_TRACE("after " + after);
        World.Frames().Step(true, true);
        for (const CPlaced &p : placed) {
            ExpectMatrix(p.Runtime->LocalMatrix, p.Matrix, std::string(p.Name) + " run-time object");
            ExpectMatrix(p.Runtime->WorldMatrix, p.Matrix, std::string(p.Name) + " run-time world");
            ExpectMatrix(p.Node->LocalMatrix(), p.Matrix, std::string(p.Name) + " node");
        }
        // The camera looks down the z axis at the origin, which shows the
        // background; the quad shows where it was placed.
        const CPixelPointF origin = Project(CVector3(0, 0, 0));
        EXPECT_NEAR(origin.X, 0.5f * W, 1.0f);
        EXPECT_NEAR(origin.Y, 0.5f * H, 1.0f);
        EXPECT_EQ(At(origin), STEPWORLD_BACKGROUND);
        int onQuad = 0;
        for (float u : {-0.6f, 0.0f, 0.6f})
            for (float v : {-0.6f, 0.0f, 0.6f}) {
                CVector3 point;
                placed[0].Matrix.TransformPoint(CVector3(u, v, 0), point);
                onQuad += SMColourDistance(At(Project(point)), STEPWORLD_BACKGROUND) > 0x30;
            }
        EXPECT_EQ(onQuad, 9);

        const std::string path = folder.File("placed" + std::to_string(++saves) + ".zo");
        ASSERT_TRUE(World.SaveToFile(path.c_str()));
        const CWorldFile file = ReadWorldFile(path);
        ASSERT_TRUE(file.EndFound);
        for (const CPlaced &p : placed) {
            CMatrix4 saved;
            ASSERT_TRUE(SavedMatrix(file, p, saved)) << p.Name;
            ExpectMatrix(saved, p.Matrix, std::string(p.Name) + " saved");
        }
    };

    check("the first step");
    World.SetRunning(true, false);
    check("a start");
    for (int i = 0; i < 3; ++i)
        World.Frames().Step(true, false);
    check("steps");
    World.SetRunning(false, false);
    check("a stop");
    World.SetRunning(true, false);
    check("a second start");
    World.ResetAnimation();
    check("a reset");
    for (const CPlaced &p : placed)
        World.ResetNodeAnimation(p.Runtime);
    check("a reset of each node");
}

INSTANTIATE_TEST_SUITE_P(Devices, WorldPlacement,
                         ::testing::Values(ZRENDER_DISPLAY_PALETTE, ZRENDER_DISPLAY_DIRECT3D),
                         [](const ::testing::TestParamInfo<uint8_t> &info) {
                             return info.param == ZRENDER_DISPLAY_DIRECT3D ? "Direct3D" : "Software";
                         });

} // namespace
