// Nodes a host places before they join a world stay where it put them: a
// mesh, a dummy, a camera, a bones marker and a particle system, each placed
// by its own matrix, keep that place on their run-time object and on the
// node through a start, steps, a stop, a second start and the resets; the
// mesh is drawn there (by the software and the Direct3D device) and a saved
// world holds the placed matrices. Moved off that place by its own key
// track, each comes back to it through the world's events: the transform
// reset, the full reset and the jump-to motion bring it home, and a
// keyframe motion's lead-in leads it there.

#include "stepworld.h"

#include "actionmotions.h"
#include "displaylist.h"
#include "keytrack.h"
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
#include <iterator>
#include <string>
#include <tuple>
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

// ---------------------------------------------------------------------------
// The way home

// The node kinds whose run-time object the world makes at the node's place
// when the node joins: mesh, dummy, camera, bones marker, particle system.
struct CNodeKind
{
    const char *Name;
    CSceneNode *(*Make)(CWorldContainer &container);
};

const CNodeKind NODE_KINDS[] = {
    {"Mesh", [](CWorldContainer &c) -> CSceneNode * { return MakeQuad(c); }},
    {"Dummy", [](CWorldContainer &) -> CSceneNode * { return new CDummyNode; }},
    {"Camera", [](CWorldContainer &) -> CSceneNode * { return new CCameraNode; }},
    {"Bones", [](CWorldContainer &) -> CSceneNode * { return new CBonesNode; }},
    {"Particles", [](CWorldContainer &) -> CSceneNode * { return new CParticleSystemNode; }},
};

// The node's key track walks it, key by key, along WALK in its own frame.
constexpr uint32_t WALK_KEYS = 3;
const CVector3 WALK(2.25f, 4.5f, -1.5f);

CMatrix4 Walked(const CMatrix4 &from, float share)
{
    CMatrix4 step, out;
    step.SetTranslation(CVector3(WALK.x * share, WALK.y * share, WALK.z * share));
    from.Multiply(out, step);
    return out;
}

// An action that brings a walked node back, the steps the host makes after
// the one that fires it (each by that many ms of its clock), and how much of
// the walk is still to go then.
struct CWayHome
{
    const char *Name;
    int32_t Code;
    void (*Setup)(CAction &action);
    std::vector<uint32_t> Steps;
    float Left;
};

const CWayHome WAYS_HOME[] = {
    {"TransformReset",
     34,
     [](CAction &a) {
         auto &reset = static_cast<CResetAction &>(a);
         reset.A = 1;
         reset.B = 1;
         reset.D = 0;
     },
     {0},
     0.0f},
    {"FullReset", 34, [](CAction &a) { static_cast<CResetAction &>(a).D = 1; }, {0}, 0.0f},
    // Carries the node in 300 ms to where the first key puts it.
    {"JumpTo",
     47,
     [](CAction &a) {
         auto *jump = static_cast<CJumpToMotion *>(static_cast<CMotionAction &>(a).Motion.get());
         jump->SetKeyTime(0);
         jump->SetDuration(300.0f);
     },
     {0, 100, 100, 100, 100},
     0.0f},
    // A lead-in of 1000 ms before the keys: half-way through it, the node
    // has come half the way back.
    {"KeyframeLeadIn",
     44,
     [](CAction &a) {
         auto *keys = static_cast<CKeyframeMotion *>(static_cast<CMotionAction &>(a).Motion.get());
         keys->SetFirstKey(0);
         keys->SetLastKey(WALK_KEYS);
         keys->SetStart(1000.0f);
     },
     {0, 500},
     0.5f},
};

class WorldPlacementReturn : public ::testing::TestWithParam<std::tuple<size_t, size_t>>
{
  protected:
    const CNodeKind &Kind() const { return NODE_KINDS[std::get<0>(GetParam())]; }
    const CWayHome &Way() const { return WAYS_HOME[std::get<1>(GetParam())]; }

    // Fires a timer event with one action of that code on the node at the
    // next step, as the world's events do.
    CAction *Fire(int32_t code, const std::function<void(CAction &)> &setup)
    {
        CEvent *event = World.CreateEvent(0, ZANIMATION_EVENT_TIMER);
        event->SetInterval(100);
        event->Rearm();
        CAction *action = event->AddAction(World.GetActionPalette().FindActionType(code));
        if (!action)
            return nullptr;
        action->AddParameter(Kind().Name, ZANIMATION_PARAM_TEXT, true);
        setup(*action);
        Clock.Ms += 100;
        World.Frames().Step(true, false);
        return event->IsFired() ? action : nullptr;
    }

    size_t MotionsOf(const CAction &action)
    {
        size_t n = 0;
        for (CMotion *m = World.GetMotionList().GetFirst(); m; m = World.GetMotionList().GetNext(m))
            n += m->OwnerActionId == action.Id ? 1 : 0;
        return n;
    }

    CHandClock Clock;
    CStepWorld World;
};

// A node placed before it joins and then walked off its place by its key
// track comes back to that place by an action an event fires: the place is
// the node's initial transform, which the world took when the node joined.
TEST_P(WorldPlacementReturn, ANodeMovedOffItsPlaceComesBackToIt)
{
    const CMatrix4 place = Placement(0.6f, 1, 3.0f, 1.0f, -2.0f);
    CWorldContainer *container = World.GetContainer();
    CSceneNode *node = Kind().Make(*container);
    node->SetName(Kind().Name);
    node->SetMatrix(place.m);
    container->AddNode(node);
    CMovable *runtime = World.FindNodeByShape(World.GetRootNode(), node);
    ASSERT_NE(runtime, nullptr);
    auto *track = new CKeyTrack;
    for (uint32_t key = 0; key <= WALK_KEYS; ++key)
        track->AddKey(key, Walked(CMatrix4(), static_cast<float>(key) / WALK_KEYS).m, true);
    runtime->AddKeyTrack(track);
    World.Initialize();
    World.SetRunning(true, false);
    World.Frames().Step(true, false);

    // The track walks the node off its place.
    CAction *walk = Fire(44, [](CAction &a) {
        static_cast<CKeyframeMotion *>(static_cast<CMotionAction &>(a).Motion.get())->SetLastKey(WALK_KEYS);
    });
    ASSERT_NE(walk, nullptr);
    for (int steps = 0; MotionsOf(*walk) > 0 && steps < 100; ++steps) {
        Clock.Ms += 50;
        World.Frames().Step(true, false);
    }
    ASSERT_EQ(MotionsOf(*walk), 0u);
    ExpectMatrix(runtime->LocalMatrix, Walked(place, 1.0f), "walked");

    ASSERT_NE(Fire(Way().Code, Way().Setup), nullptr);
    for (uint32_t ms : Way().Steps) {
        Clock.Ms += ms;
        World.Frames().Step(true, false);
    }
    const CMatrix4 expected = Walked(place, Way().Left);
    ExpectMatrix(runtime->LocalMatrix, expected, "run-time object");
    ExpectMatrix(runtime->WorldMatrix, expected, "run-time world");
    ExpectMatrix(node->LocalMatrix(), expected, "node");
}

INSTANTIATE_TEST_SUITE_P(KindsAndWays, WorldPlacementReturn,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(NODE_KINDS)),
                                            ::testing::Range<size_t>(0, std::size(WAYS_HOME))),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, size_t>> &info) {
                             return std::string(NODE_KINDS[std::get<0>(info.param)].Name) +
                                    WAYS_HOME[std::get<1>(info.param)].Name;
                         });

} // namespace
