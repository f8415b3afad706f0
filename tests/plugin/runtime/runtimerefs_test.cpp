// The run-time world's own holders of nodes it does not own: the run-time
// objects' shapes, the views' scenes and backgrounds, the sounds queued for
// the next step, the sound list, the motions' nodes, the hotspots'
// textures, the tooltips' sprite layer and the loading state's meshes. Each
// is bound as the world binds it, its node then leaves by one of the roads
// a node is deleted on (a host detaches it and deletes it, swaps another in
// and deletes it, the world replaces the object container that holds it, or
// it moves to another world that is then deleted), and the world is used as
// a host uses it: frames stepped and drawn, a pick, a save, a stop. The
// holder must have let the node go: nothing follows a freed node and what
// the holder answers names no node.

#include "hostedworld.h"

#include "chunkregistry.h"
#include "containers.h"
#include "hotspot.h"
#include "particlemotion.h"
#include "particlenode.h"
#include "rampmotion.h"
#include "smtestrenderwindow.h"
#include "smtestsupport.h"
#include "soundresource.h"
#include "spritelayer.h"
#include "tooltip.h"
#include "worldview.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int W = CHostedStepWorld::W, H = CHostedStepWorld::H;

enum class ERoad
{
    DetachDelete,
    SwapDelete,
    ContainerReplaced,
    MovedWorldDeleted
};

const char *RoadName(ERoad road)
{
    switch (road) {
    case ERoad::DetachDelete:
        return "DetachDelete";
    case ERoad::SwapDelete:
        return "SwapDelete";
    case ERoad::ContainerReplaced:
        return "ContainerReplaced";
    case ERoad::MovedWorldDeleted:
        return "MovedToAWorldDeleted";
    }
    return "";
}

// The step world drawn into a window, started and stepped once.
struct CRefsWorld : CHostedStepWorld
{
    // Takes the node out of the world by the road; it is deleted.
    void Remove(CChunkNode *node, ERoad road)
    {
        switch (road) {
        case ERoad::DetachDelete:
            node->Detach();
            delete node;
            return;
        case ERoad::SwapDelete: {
            // A stand-in of the same kind takes its place.
            CChunkNode *stand = CChunkRegistry::Create(node->GetTag());
            if (!stand)
                stand = new CChunkNode;
            node->SwapWith(stand);
            delete node;
            return;
        }
        case ERoad::ContainerReplaced: {
            // The node rides on the first object container, which a second
            // one read into the world replaces (deleting it with its
            // attachments).
            CChunkNode *objects = World.GetContainer()->GetObjectContainer();
            ASSERT_NE(objects, nullptr);
            if (node != objects) {
                node->Detach();
                objects->AddAttachment(node);
            }
            World.GetContainer()->AddChild(CreateObjectContainer());
            return;
        }
        case ERoad::MovedWorldDeleted: {
            CWorld other;
            node->Detach();
            other.GetContainer()->AddChild(node);
            return;
        }
        }
    }
};

// One kind of holder: binds it to a node of the world (returned), says what
// the holder answers as soon as the node is gone, and what after the
// world's use.
struct CHolderCase
{
    const char *Id;
    const char *Name;
    std::vector<ERoad> Roads;
    std::function<CChunkNode *(CRefsWorld &)> Bind;
    std::function<void(CRefsWorld &)> Gone;
    std::function<void(CRefsWorld &)> Check;
};

void Nothing(CRefsWorld &) {}

CSoundResource *AddSound(CRefsWorld &w, const char *name)
{
    auto *sound = new CSoundResource(name, nullptr);
    w.World.GetContainer()->AddChild(sound);
    return sound;
}

const std::vector<CHolderCase> &HolderCases()
{
    static const std::vector<CHolderCase> cases = {
        {"ObjectShape",
         "a run-time object's shape",
         {ERoad::DetachDelete, ERoad::SwapDelete, ERoad::ContainerReplaced, ERoad::MovedWorldDeleted},
         [](CRefsWorld &w) -> CChunkNode * { return w.Scene.QuadShape; },
         Nothing,
         [](CRefsWorld &w) {
             EXPECT_EQ(w.Scene.Quad->GetShape(), nullptr);
             EXPECT_EQ(w.Scene.Quad->GetMeshShape(), nullptr);
             EXPECT_EQ(w.Scene.Quad->GetLiveVertices(), nullptr);
             EXPECT_EQ(w.Scene.Quad->GetShapeBox(), nullptr);
         }},
        {"CameraShape",
         "a run-time camera's shape",
         {ERoad::DetachDelete, ERoad::SwapDelete, ERoad::ContainerReplaced, ERoad::MovedWorldDeleted},
         [](CRefsWorld &w) -> CChunkNode * { return w.Scene.Camera->GetCameraShape(); },
         Nothing,
         [](CRefsWorld &w) {
             EXPECT_EQ(w.Scene.Camera->GetShape(), nullptr);
             EXPECT_EQ(w.Scene.Camera->GetCameraShape(), nullptr);
         }},
        {"ViewScene",
         "a view's scene",
         {ERoad::DetachDelete, ERoad::ContainerReplaced, ERoad::MovedWorldDeleted},
         [](CRefsWorld &w) -> CChunkNode * {
             CChunkNode *objects = w.World.GetContainer()->GetObjectContainer();
             w.View->SetScene(objects);
             return objects;
         },
         Nothing,
         [](CRefsWorld &w) { EXPECT_EQ(w.View->GetScene(), nullptr); }},
        {"ViewBackground",
         "a view's shown background",
         {ERoad::DetachDelete, ERoad::ContainerReplaced, ERoad::MovedWorldDeleted},
         [](CRefsWorld &w) -> CChunkNode * {
             CBackgroundNode *background = w.World.GetContainer()->GetBackground();
             EXPECT_EQ(w.View->GetShownBackground(), background);
             return background;
         },
         [](CRefsWorld &w) { EXPECT_EQ(w.View->GetShownBackground(), nullptr); },
         [](CRefsWorld &w) {
             EXPECT_EQ(w.View->GetShownBackground(), w.World.GetContainer()->GetBackground());
         }},
        {"SoundQueues",
         "sounds queued for the next step",
         {ERoad::DetachDelete, ERoad::ContainerReplaced, ERoad::MovedWorldDeleted},
         [](CRefsWorld &w) -> CChunkNode * {
             CSoundResource *sound = AddSound(w, "bell");
             w.World.Frames().QueueSoundOpen(sound);
             w.World.Frames().QueueSoundPlay(sound);
             w.World.Frames().QueueSoundStop(sound);
             w.World.Frames().QueueSoundRemove(sound);
             return sound;
         },
         Nothing,
         [](CRefsWorld &w) {
             EXPECT_TRUE(w.World.Frames().GetPlayQueue().empty());
             EXPECT_TRUE(w.World.Frames().GetOpenQueue().empty());
         }},
        {"SoundList",
         "the world's sound list",
         {ERoad::DetachDelete, ERoad::ContainerReplaced, ERoad::MovedWorldDeleted},
         [](CRefsWorld &w) -> CChunkNode * {
             auto *sound = new CSoundResource("gong", nullptr);
             w.World.GetSoundManager()->AddSound(sound);
             w.World.GetSoundManager()->QueueSoundCompletion(sound);
             return sound;
         },
         Nothing,
         [](CRefsWorld &w) {
             EXPECT_EQ(w.World.GetSoundManager()->FindSound("gong"), nullptr);
             EXPECT_EQ(w.World.GetSoundManager()->GetFirstSound(), nullptr);
         }},
        {"ParticleMotion",
         "a running particle motion's system",
         {ERoad::DetachDelete, ERoad::SwapDelete, ERoad::ContainerReplaced, ERoad::MovedWorldDeleted},
         [](CRefsWorld &w) -> CChunkNode * {
             auto *system = new CParticleSystemNode;
             w.World.GetContainer()->AddNode(system);
             for (int32_t i = 0; i < ZRUNTIME_PARTICLE_TRACKS; ++i)
                 system->GetTrack(i)->SetDuration(60000.0f);
             auto *motion = new CParticleMotion(system);
             motion->Play();
             w.World.AddRunningMotion(motion);
             return system;
         },
         Nothing,
         [](CRefsWorld &w) {
             for (CListItem *item = w.World.GetMotionList().GetFirst(); item; item = item->GetNext()) {
                 if (auto *motion = dynamic_cast<CParticleMotion *>(item)) {
                     EXPECT_EQ(motion->GetSystem(), nullptr);
                 }
             }
         }},
        {"MotionSound",
         "a running motion's sound",
         {ERoad::DetachDelete, ERoad::ContainerReplaced, ERoad::MovedWorldDeleted},
         [](CRefsWorld &w) -> CChunkNode * {
             CSoundResource *sound = AddSound(w, "drum");
             auto *system = new CParticleSystemNode;
             w.World.GetContainer()->AddNode(system);
             for (int32_t i = 0; i < ZRUNTIME_PARTICLE_TRACKS; ++i)
                 system->GetTrack(i)->SetDuration(60000.0f);
             auto *motion = new CParticleMotion(system);
             // The motion follows its sound while that plays, for ever.
             motion->SetSound(sound);
             motion->SetLoopForever(1);
             motion->Play();
             sound->SetPlaying(true);
             w.World.AddRunningMotion(motion);
             return sound;
         },
         [](CRefsWorld &w) {
             int motions = 0;
             for (CListItem *item = w.World.GetMotionList().GetFirst(); item; item = item->GetNext()) {
                 if (auto *motion = dynamic_cast<CParticleMotion *>(item)) {
                     EXPECT_EQ(motion->GetSound(), nullptr);
                     ++motions;
                 }
             }
             EXPECT_EQ(motions, 1);
         },
         Nothing},
        {"HotspotTexture",
         "a hotspot's texture with its alter ego shown",
         {ERoad::DetachDelete, ERoad::SwapDelete, ERoad::ContainerReplaced, ERoad::MovedWorldDeleted},
         [](CRefsWorld &w) -> CChunkNode * {
             auto *texture = new CTextureNode(16, 16, std::vector<uint8_t>(16 * 16 * 4, 0x40));
             texture->SetName("panel");
             w.World.GetContainer()->AddTexture(texture);
             auto *hotspot = new CHotspotNode;
             hotspot->SetName("Spot");
             hotspot->SetTexture(texture);
             hotspot->SetRegion(8, 8);
             const std::vector<uint8_t> ego(8 * 8 * 4, 0xC0);
             hotspot->SetAlterEgo(new CRgbImageNode("ego", 8, 8, ego.data()));
             w.World.AddObject(hotspot, nullptr);
             EXPECT_TRUE(hotspot->ShowAlterEgo(true));
             return texture;
         },
         Nothing,
         [](CRefsWorld &w) {
             auto *hotspot = dynamic_cast<CHotspotNode *>(w.World.FindRegisteredObject("Spot"));
             ASSERT_NE(hotspot, nullptr);
             // Nothing is left to put back.
             EXPECT_FALSE(hotspot->IsAlterEgoShown());
             EXPECT_FALSE(hotspot->ShowAlterEgo(false));
         }},
        {"LoadingMeshes",
         "meshes waiting in the loading state",
         {ERoad::DetachDelete, ERoad::SwapDelete, ERoad::ContainerReplaced, ERoad::MovedWorldDeleted},
         [](CRefsWorld &w) -> CChunkNode * {
             w.World.BeginLoad(0);
             auto *mesh = new CMeshNode;
             mesh->SetCloneLink(7);
             w.World.GetContainer()->AddNode(mesh);
             w.World.GetLoadingState()->AddSource(mesh);
             w.World.GetLoadingState()->AddWaiting(mesh);
             w.World.GetLoadingState()->SetSecondFlag();
             return mesh;
         },
         [](CRefsWorld &w) {
             ASSERT_NE(w.World.GetLoadingState(), nullptr);
             EXPECT_EQ(w.World.GetLoadingState()->GetSourceCount(), 0);
             EXPECT_EQ(w.World.GetLoadingState()->GetWaitingCount(), 0);
             w.World.GetLoadingState()->Purge();
         },
         [](CRefsWorld &w) { w.World.EndLoad(false); }},
    };
    return cases;
}

struct CHolderRow
{
    size_t Case;
    ERoad Road;
};

void PrintTo(const CHolderRow &row, std::ostream *out)
{
    *out << HolderCases()[row.Case].Id << " / " << RoadName(row.Road);
}

std::vector<CHolderRow> HolderRows()
{
    std::vector<CHolderRow> rows;
    for (size_t i = 0; i < HolderCases().size(); ++i)
        for (ERoad road : HolderCases()[i].Roads)
            rows.push_back({i, road});
    return rows;
}

class RuntimeRefs : public ::testing::TestWithParam<CHolderRow>
{
};

TEST_P(RuntimeRefs, AHolderLetsItsNodeGoOnEveryRoadAndTheWorldGoesOn)
{
    const CHolderCase &c = HolderCases()[GetParam().Case];
    SCOPED_TRACE(std::string(c.Name) + " / " + RoadName(GetParam().Road));
    CRefsWorld w;
    CChunkNode *node = c.Bind(w);
    ASSERT_NE(node, nullptr);
    w.Step();
    w.Remove(node, GetParam().Road);
    c.Gone(w);
    w.Use();
    c.Check(w);
}

INSTANTIATE_TEST_SUITE_P(Holders, RuntimeRefs, ::testing::ValuesIn(HolderRows()),
                         [](const ::testing::TestParamInfo<CHolderRow> &info) {
                             return std::string(HolderCases()[info.param.Case].Id) + "_" +
                                    RoadName(info.param.Road);
                         });

// The world's sprite layer, with a tooltip's sprites in it, is deleted by a
// host: the tooltip keeps no sprite, the world no layer, and showing,
// hiding, preparing and deleting the tooltip touch nothing freed.
TEST(RuntimeRefsTooltips, ATooltipLetsItsSpritesGoWithTheirLayer)
{
    CRefsWorld w;
    const std::vector<uint8_t> pixels(8 * 4 * 4, 0xFF);
    auto *tooltip = new CTooltip;
    tooltip->SetWidth(8);
    tooltip->SetHeight(4);
    tooltip->SetImage(new CRgbaImageNode("tip", 8, 4, pixels.data()));
    tooltip->FadeInTime = 100.0;
    tooltip->AddNode(w.Scene.Quad);
    w.World.GetTooltips().Add(tooltip);
    w.World.GetTooltips().Prepare(tooltip);
    ASSERT_NE(tooltip->GetImageSprite(), nullptr);
    ASSERT_NE(tooltip->GetFaderSprite(), nullptr);
    tooltip->Show(true);
    w.Step();

    CChunkNode *layer = w.World.GetSpriteRenderLayer();
    ASSERT_NE(layer, nullptr);
    layer->Detach();
    delete layer;
    EXPECT_EQ(w.World.GetSpriteLayer(), nullptr);
    EXPECT_EQ(w.World.GetSpriteRenderLayer(), nullptr);
    EXPECT_EQ(tooltip->GetImageSprite(), nullptr);
    EXPECT_EQ(tooltip->GetFaderSprite(), nullptr);
    EXPECT_EQ(tooltip->GetCurrentSprite(), nullptr);
    tooltip->Hide(false);
    tooltip->Show(false);
    w.World.GetTooltips().PrepareAll();
    w.Use();
    w.World.GetTooltips().Remove(tooltip);
}

// Named nodes the world deletes (DeleteObject) are let go by the world's
// clicked node, the arcball, the navigation and the views that follow them.
TEST(RuntimeRefsNamed, ADeletedObjectIsNoLongerClickedFollowedOrTurned)
{
    CRefsWorld w;
    w.World.Input().QueueClick(ZRUNTIME_BUTTON_LEFT, W / 2, H / 2);
    w.Step();
    w.World.Input().ArcballNode = w.Scene.Quad;
    w.World.Input().SetNavigatedNode(w.Scene.Quad);
    ASSERT_EQ(w.World.Clicked.size(), 1u);
    w.World.DeleteObject(w.Scene.Quad);
    EXPECT_EQ(w.World.TakeClickedNode(), nullptr);
    EXPECT_EQ(w.World.ClickedObject, nullptr);
    EXPECT_EQ(w.World.Input().ArcballNode, nullptr);

    w.World.DeleteObject(w.Scene.Camera);
    EXPECT_EQ(w.View->GetCameraNode(), nullptr);
    w.Use();
}

// A node the host took out of the world is the host's (Detach, SwapWith and
// ReplaceNode hand it over), and one the host moved into another world is
// that world's: the world deletes neither. Deleting the run-time object of
// a shape taken out leaves the shape alone; a world whose object container
// was taken out neither fills it with the nodes it is given next nor deletes
// it when another object container joins. The world goes on, and the host
// (or the other world) deletes the node at the end.
enum class ETakenOut
{
    Detached,
    SwappedOut,
    Moved
};

struct CTakenOutRow
{
    const char *Name;
    bool ObjectContainer;
    ETakenOut Road;
};

void PrintTo(const CTakenOutRow &row, std::ostream *out)
{
    *out << row.Name;
}

class RuntimeRefsTakenOut : public ::testing::TestWithParam<CTakenOutRow>
{
};

TEST_P(RuntimeRefsTakenOut, TheWorldDeletesNoNodeTheHostTookOut)
{
    const CTakenOutRow &row = GetParam();
    CRefsWorld w;
    CWorld other;
    CWorldContainer &container = *w.World.GetContainer();
    CChunkNode *node = row.ObjectContainer ? container.GetObjectContainer() : w.Scene.QuadShape;
    ASSERT_NE(node, nullptr);
    TNodeLink<CChunkNode> held;
    held = node;
    switch (row.Road) {
    case ETakenOut::Detached:
        node->Detach();
        break;
    case ETakenOut::SwappedOut:
        node->SwapWith(row.ObjectContainer ? CreateObjectContainer() : new CDummyNode);
        break;
    case ETakenOut::Moved:
        node->Detach();
        other.GetContainer()->AddChild(node);
        break;
    }
    ASSERT_NE(node->GetRoot(), &container);
    TNodeLink<CChunkNode> added;
    if (row.ObjectContainer) {
        CMeshNode *mesh = MakeQuadMesh(container.FindMaterial("skin"));
        added = mesh;
        container.AddNode(mesh);
        container.AddChild(CreateObjectContainer());
    } else {
        w.World.DeleteObject(w.Scene.Quad);
        w.Scene.Quad = nullptr;
    }
    EXPECT_EQ(held.Get(), node) << "the world deleted it";
    if (row.ObjectContainer) {
        ASSERT_NE(added.Get(), nullptr);
        EXPECT_EQ(added->GetRoot(), &container) << "the mesh went to the node taken out";
    }
    w.Use();
    EXPECT_EQ(held.Get(), node) << "the world deleted it";
    if (held && held->GetRoot() == nullptr)
        delete held.Get();
}

const CTakenOutRow TAKEN_OUT_ROWS[] = {
    {"ShapeDetached", false, ETakenOut::Detached},
    {"ShapeSwappedOut", false, ETakenOut::SwappedOut},
    {"ShapeMovedToAnotherWorld", false, ETakenOut::Moved},
    {"ObjectContainerDetached", true, ETakenOut::Detached},
    {"ObjectContainerSwappedOut", true, ETakenOut::SwappedOut},
    {"ObjectContainerMovedToAnotherWorld", true, ETakenOut::Moved},
};

INSTANTIATE_TEST_SUITE_P(Roads, RuntimeRefsTakenOut, ::testing::ValuesIn(TAKEN_OUT_ROWS),
                         [](const ::testing::TestParamInfo<CTakenOutRow> &info) {
                             return std::string(info.param.Name);
                         });

} // namespace
