// A node that joins a world, from a free pool or from another live world,
// is taken into it as an added node is; a node that leaves a world (detached,
// swapped or replaced out, its world deleted) keeps nothing of that world and
// writes with the methods of the world it is in. Each row builds two worlds
// as a host builds them (the step scene, drawn through a view on the
// software device and one on the Direct3D device, started), adds what its
// road needs, takes the road, and then every world left is stepped, drawn,
// picked, clicked, ticked and saved, and a plain container that took a node
// is saved. Under AddressSanitizer a pointer into a world that is gone reads
// freed memory; each row also checks what its nodes answer and, where the
// road is about compression methods, what the saved file holds.

#include "stepworld.h"

#include "chunkwalker.h"
#include "keyframenode.h"
#include "keytrack.h"
#include "particlenode.h"
#include "smtestrenderwindow.h"
#include "smtestsupport.h"
#include "soundresource.h"
#include "vertexanimation.h"
#include "vertexkeys.h"
#include "worldeventlist.h"
#include "worldfilereader.h"
#include "worldhooks.h"
#include "worldview.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int W = 96, H = 64;
constexpr uint32_t STEP_MS = 50;

// A world as its host runs it: the step scene drawn through a view on each
// device, started.
struct CHostWorld
{
    CHostWorld()
    {
        Scene = BuildStepScene(*World);
        Views[0] = World->Frames().AddView(&Windows[0], 1, ZRENDER_DISPLAY_PALETTE);
        Views[1] = World->Frames().AddView(&Windows[1], 1, ZRENDER_DISPLAY_DIRECT3D);
        for (CWorldView *view : Views)
            view->SetCameraNode(Scene.Camera);
        RunStepWorld(*World, Scene);
    }
    CWorldContainer &Container() const { return *World->GetContainer(); }
    CCompressionMethodList &Methods() const { return *World->GetCompressionMethods(); }

    SMTestRenderWindow Windows[2] = {{W, H}, {W, H}};
    std::unique_ptr<CStepWorld> World = std::make_unique<CStepWorld>();
    CStepScene Scene;
    CWorldView *Views[2] = {};
};

// The two worlds of a row, the plain container a row may fill and the nodes
// the row follows.
struct CRoads
{
    CRoads()
    {
        for (auto &host : Hosts)
            host = std::make_unique<CHostWorld>();
        Step();
    }

    CHostWorld &First() const { return *Hosts[0]; }
    CHostWorld &Second() const { return *Hosts[1]; }
    // Deletes a world, as its host does when it closes it.
    void Close(int index) { Hosts[index].reset(); }

    void Step()
    {
        Clock.Ms += STEP_MS;
        for (auto &host : Hosts)
            if (host)
                host->World->Frames().Step(true, true);
    }

    // What a host does with its worlds after the road: frames on both
    // devices, a pick and a click at the middle, a tick and a save of every
    // world, and a save of the plain container.
    void Use()
    {
        Step();
        for (size_t i = 0; i < std::size(Hosts); ++i) {
            if (!Hosts[i])
                continue;
            CHostWorld &host = *Hosts[i];
            for (CWorldView *view : host.Views)
                host.World->Frames().PickNode(view, W / 2, H / 2);
            host.World->Input().QueueClick(ZRUNTIME_BUTTON_LEFT, W / 2, H / 2);
        }
        Step();
        for (size_t i = 0; i < std::size(Hosts); ++i) {
            if (!Hosts[i])
                continue;
            CHostWorld &host = *Hosts[i];
            // The world's own textured quad is drawn at the middle on both
            // devices (a quad that came from another world lost its
            // material with that world, and is not drawn).
            for (int view = 0; view < 2 && ShowsOwnQuad[i]; ++view)
                EXPECT_NE(host.Windows[view].Pixel(W / 2, H / 2) & 0xFFFFFFu, STEPWORLD_BACKGROUND)
                    << "world " << i << " view " << view;
            host.Container().Tick();
            EXPECT_TRUE(host.World->SaveToFile(Saved(i).c_str())) << "world " << i;
        }
        if (Plain) {
            Plain->Tick();
            EXPECT_TRUE(Plain->SaveWorld(Folder.File("plain.znt")));
        }
    }
    std::string Saved(size_t index) const { return Folder.File("world" + std::to_string(index) + ".znt"); }

    CHandClock Clock;
    SMTempFolder Folder;
    std::unique_ptr<CHostWorld> Hosts[2];
    std::unique_ptr<CWorldContainer> Plain;
    bool ShowsOwnQuad[2] = {true, true};
    // The nodes the row moves, and a node of each world the row needs.
    std::vector<CChunkNode *> Moved;
    CChunkNode *Mine[2] = {};
    CKeyTrack *Track = nullptr;
};

// ---------------------------------------------------------------------------
// What the movable nodes answer, whatever their kind.

CNamedNode *RuntimeOf(CChunkNode *node)
{
    if (auto *mesh = dynamic_cast<CMeshNode *>(node))
        return mesh->GetRuntime();
    if (auto *camera = dynamic_cast<CCameraNode *>(node))
        return camera->GetRuntime();
    if (auto *dummy = dynamic_cast<CDummyNode *>(node))
        return dummy->GetRuntime();
    if (auto *bones = dynamic_cast<CBonesNode *>(node))
        return bones->GetRuntime();
    if (auto *particles = dynamic_cast<CParticleSystemNode *>(node))
        return particles->GetRuntime();
    ADD_FAILURE() << "not a movable node";
    return nullptr;
}

CWorldHost *WorldOf(CChunkNode *node)
{
    if (auto *mesh = dynamic_cast<CMeshNode *>(node))
        return mesh->GetWorld();
    if (auto *camera = dynamic_cast<CCameraNode *>(node))
        return camera->GetWorld();
    if (auto *dummy = dynamic_cast<CDummyNode *>(node))
        return dummy->GetWorld();
    if (auto *bones = dynamic_cast<CBonesNode *>(node))
        return bones->GetWorld();
    if (auto *particles = dynamic_cast<CParticleSystemNode *>(node))
        return particles->GetWorld();
    ADD_FAILURE() << "not a movable node";
    return nullptr;
}

// The node belongs to the world as a node the world added: the world's own
// run-time object moves it, and it writes through the world.
void ExpectTakenInto(CHostWorld &host, CChunkNode *node)
{
    CNamedNode *runtime = RuntimeOf(node);
    ASSERT_NE(runtime, nullptr);
    // Only an object of the world is followed: another may be gone.
    ASSERT_TRUE(host.World->HasObject(runtime));
    if (auto *movable = dynamic_cast<CMovable *>(runtime)) {
        EXPECT_EQ(movable->GetShape(), node);
    }
    EXPECT_EQ(WorldOf(node), static_cast<CWorldHost *>(host.World.get()));
}

// The nodes a row moves: a quad, a camera, a dummy, a bone marker and a
// particle system, added to the first world as a host adds them.
void BuildMovers(CRoads &r)
{
    CHostWorld &first = r.First();
    auto *quad = MakeQuadMesh(first.Container().FindMaterial("skin"));
    quad->SetName("Mover");
    auto *eye = new CCameraNode;
    eye->SetName("Eye");
    auto *dummy = new CDummyNode;
    dummy->SetName("Dummy");
    auto *bones = new CBonesNode;
    bones->SetName("Bones");
    auto *sparks = new CParticleSystemNode;
    sparks->SetName("Sparks");
    r.Moved = {quad, eye, dummy, bones, sparks};
    for (CChunkNode *node : r.Moved) {
        first.Container().AddNode(node);
        ExpectTakenInto(first, node);
    }
}

// The first chunk of each record of the tag in a saved world file.
std::vector<std::string> FirstChunks(const std::string &path, const std::string &tag, size_t at = 0)
{
    std::vector<std::string> tags;
    for (const CFileRecord &record : ReadWorldFile(path).Records)
        if (record.Tag == tag) {
            const std::vector<CWalkedChunk> chunks = WalkChunks(record.Payload);
            tags.push_back(chunks.size() > at ? chunks[at].Tag : "");
        }
    return tags;
}

// Makes the method of the tag its kind's only default in the list.
void MakeDefault(CCompressionMethodList &methods, const char (&tag)[5])
{
    CCompressionMethod *chosen = methods.FindByTag(ChunkTag(tag));
    ASSERT_NE(chosen, nullptr);
    for (CCompressionMethod *method = methods.GetFirst(); method;
         method = CCompressionMethodList::Next(method))
        if (method->GetKind() == chosen->GetKind())
            method->SetDefault(method == chosen);
}

// A sound of a short wave file, added to the world's container as a host
// adds a node.
CSoundResource *AddSound(CRoads &r, CHostWorld &host, const char *name)
{
    const std::string path = r.Folder.File(std::string(name) + ".wav");
    EXPECT_TRUE(SMWriteTestWave(path, std::vector<int16_t>(800, 1000), 8000));
    auto *sound = new CSoundResource(name, path.c_str());
    host.Container().AddChild(sound);
    EXPECT_EQ(sound->GetManager(), host.World->GetSoundList());
    return sound;
}

// A keyframe node of three keys for the world's quad.
CNodeMEBK *AddKeyframes(CHostWorld &host, CKeyTrack **track = nullptr)
{
    CKeyTrack *made = host.World->CreateVertexAnimation(host.Scene.Quad);
    CMatrix4 place;
    for (uint32_t frame = 0; frame < 3; ++frame) {
        place.SetTranslation(CVector3(0.1f * float(frame), 0, 0));
        made->AddKey(frame * 10, place.m, false);
    }
    if (track)
        *track = made;
    for (CChunkNode *node = host.Container().GetFirstChild(); node; node = node->GetNextSibling())
        if (auto *keyframes = dynamic_cast<CNodeMEBK *>(node); keyframes && keyframes->Track == made)
            return keyframes;
    ADD_FAILURE() << "no keyframe node";
    return nullptr;
}

// A vertex-animation node of two keys for the world's quad.
CNodeVEBK *AddVertexAnimation(CHostWorld &host)
{
    auto *keys = new CVertexKeys;
    const int32_t vertices = host.Scene.QuadShape->GetVertexCount();
    keys->Allocate(2, vertices);
    for (int32_t k = 0; k < 2; ++k)
        for (int32_t v = 0; v < vertices; ++v) {
            const float *p = host.Scene.QuadShape->GetVertices() + 3 * v;
            keys->SetVertex(k, v, p[0], p[1], p[2] + 0.1f * float(k));
        }
    host.Scene.Quad->SetVertexKeys(keys);
    auto *node = new CNodeVEBK;
    node->SetMovable(host.Scene.Quad);
    host.Container().AddChild(node);
    EXPECT_EQ(node->GetWorld(), static_cast<CWorldHost *>(host.World.get()));
    return node;
}

CWorldEventListNode *EventsNode(CHostWorld &host)
{
    for (CChunkNode *node = host.Container().GetFirstChild(); node; node = node->GetNextSibling())
        if (auto *events = dynamic_cast<CWorldEventListNode *>(node))
            return events;
    return nullptr;
}

// ---------------------------------------------------------------------------
// The rows.

struct CRoadRow
{
    const char *Name;
    // Adds what the road needs to the worlds, as a host adds it.
    void (*Build)(CRoads &);
    // The road; what the nodes answer right after it.
    void (*Road)(CRoads &);
    // What the nodes answer, and the saved files hold, after the use.
    void (*Check)(CRoads &);
};

void NoBuild(CRoads &) {}
void NoCheck(CRoads &) {}

const CRoadRow ROWS[] = {
    {"NodesReplacedIntoAWorldAfterTheirWorldWent", BuildMovers,
     [](CRoads &r) {
         // Stand-ins of the second world make room; its quad gives way to
         // the first world's.
         std::vector<CSceneNode *> places = {r.Second().Scene.QuadShape};
         for (size_t i = 1; i < r.Moved.size(); ++i) {
             auto *stand = new CDummyNode;
             r.Second().Container().AddNode(stand);
             places.push_back(stand);
         }
         for (CChunkNode *node : r.Moved)
             node->Detach();
         r.Close(0);
         for (size_t i = 0; i < r.Moved.size(); ++i) {
             r.Second().Container().ReplaceNode(places[i], r.Moved[i]);
             delete places[i];
         }
         r.ShowsOwnQuad[1] = false;
         for (CChunkNode *node : r.Moved)
             ExpectTakenInto(r.Second(), node);
     },
     [](CRoads &r) {
         for (CChunkNode *node : r.Moved)
             ExpectTakenInto(r.Second(), node);
         // The quad drawn at the middle is the one that came in.
         for (CWorldView *view : r.Second().Views)
             EXPECT_EQ(r.Second().World->Frames().PickNode(view, W / 2, H / 2), RuntimeOf(r.Moved[0]));
     }},
    {"NodesPutIntoAPlainContainerAfterTheirWorldWent", BuildMovers,
     [](CRoads &r) {
         for (CChunkNode *node : r.Moved)
             node->Detach();
         r.Close(0);
         r.Plain = std::make_unique<CWorldContainer>();
         for (CChunkNode *node : r.Moved)
             r.Plain->AddNode(node);
     },
     [](CRoads &r) {
         for (CChunkNode *node : r.Moved) {
             EXPECT_EQ(RuntimeOf(node), nullptr);
             EXPECT_EQ(WorldOf(node), nullptr);
         }
         // Without a world the mesh writes itself.
         EXPECT_EQ(FirstChunks(r.Folder.File("plain.znt"), "MMES"), std::vector<std::string>{"UMES"});
     }},
    {"NodesLeaveALiveWorldForAPlainContainer",
     [](CRoads &r) {
         BuildMovers(r);
         MakeDefault(r.First().Methods(), "IMES");
     },
     [](CRoads &r) {
         r.Plain = std::make_unique<CWorldContainer>();
         for (CChunkNode *node : r.Moved) {
             node->Detach();
             EXPECT_EQ(WorldOf(node), nullptr);
             r.Plain->AddNode(node);
         }
     },
     [](CRoads &r) {
         for (CChunkNode *node : r.Moved)
             EXPECT_EQ(WorldOf(node), nullptr);
         // Not with the methods of the world it left.
         EXPECT_EQ(FirstChunks(r.Folder.File("plain.znt"), "MMES"), std::vector<std::string>{"UMES"});
     }},
    {"SoundDeletedAfterItsWorldWent", [](CRoads &r) { r.Moved = {AddSound(r, r.First(), "bell")}; },
     [](CRoads &r) {
         auto *sound = static_cast<CSoundResource *>(r.Moved[0]);
         sound->Detach();
         EXPECT_EQ(sound->GetManager(), nullptr);
         EXPECT_EQ(sound->GetWorld(), nullptr);
         r.Close(0);
         delete sound;
         r.Moved.clear();
     },
     NoCheck},
    {"SoundJoinsAWorldAfterItsWorldWent", [](CRoads &r) { r.Moved = {AddSound(r, r.First(), "bell")}; },
     [](CRoads &r) {
         auto *sound = static_cast<CSoundResource *>(r.Moved[0]);
         sound->Detach();
         r.Close(0);
         r.Second().Container().AddChild(sound);
     },
     [](CRoads &r) {
         auto *sound = static_cast<CSoundResource *>(r.Moved[0]);
         EXPECT_EQ(sound->GetManager(), r.Second().World->GetSoundList());
         EXPECT_EQ(sound->GetWorld(), static_cast<CWorldHost *>(r.Second().World.get()));
         EXPECT_EQ(FirstChunks(r.Saved(1), "7403", 2), std::vector<std::string>{"7499"});
     }},
    {"MeshesSwappedBetweenLiveWorlds", NoBuild,
     [](CRoads &r) {
         CMeshNode *first = r.First().Scene.QuadShape;
         CMeshNode *second = r.Second().Scene.QuadShape;
         first->SwapWith(second);
         ExpectTakenInto(r.First(), second);
         ExpectTakenInto(r.Second(), first);
         r.Moved = {second};
         r.Close(1);
         r.ShowsOwnQuad[0] = false;
     },
     [](CRoads &r) {
         ExpectTakenInto(r.First(), r.Moved[0]);
         for (CWorldView *view : r.First().Views)
             EXPECT_EQ(r.First().World->Frames().PickNode(view, W / 2, H / 2), RuntimeOf(r.Moved[0]));
     }},
    {"SoundsSwappedBetweenLiveWorlds",
     [](CRoads &r) {
         r.Mine[0] = AddSound(r, r.First(), "bell");
         r.Mine[1] = AddSound(r, r.Second(), "gong");
     },
     [](CRoads &r) {
         r.Mine[0]->SwapWith(r.Mine[1]);
         auto *came = static_cast<CSoundResource *>(r.Mine[1]);
         auto *went = static_cast<CSoundResource *>(r.Mine[0]);
         EXPECT_EQ(came->GetManager(), r.First().World->GetSoundList());
         EXPECT_EQ(came->GetWorld(), static_cast<CWorldHost *>(r.First().World.get()));
         EXPECT_EQ(went->GetManager(), r.Second().World->GetSoundList());
         EXPECT_EQ(went->GetWorld(), static_cast<CWorldHost *>(r.Second().World.get()));
         r.Moved = {came};
         r.Close(1);
     },
     [](CRoads &r) {
         auto *sound = static_cast<CSoundResource *>(r.Moved[0]);
         EXPECT_EQ(sound->GetWorld(), static_cast<CWorldHost *>(r.First().World.get()));
         EXPECT_EQ(FirstChunks(r.Saved(0), "7403", 2), std::vector<std::string>{"7499"});
     }},
    {"MeshWritesWithTheMethodsOfItsNewWorld", [](CRoads &r) { MakeDefault(r.Second().Methods(), "IMES"); },
     [](CRoads &r) {
         // The first save gives the mesh the first world's method.
         ASSERT_TRUE(r.First().World->SaveToFile(r.Saved(0).c_str()));
         CMeshNode *mesh = r.First().Scene.QuadShape;
         ASSERT_EQ(mesh->GetCompressionMethod(), r.First().Methods().FindByTag(ChunkTag("UMES")));
         mesh->Detach();
         r.Second().Container().AddNode(mesh);
         r.Close(0);
     },
     [](CRoads &r) {
         EXPECT_EQ(FirstChunks(r.Saved(1), "MMES"), (std::vector<std::string>{"IMES", "IMES"}));
     }},
    {"SoundWritesWithTheMethodsOfItsNewWorld",
     [](CRoads &r) {
         r.Moved = {AddSound(r, r.First(), "bell")};
         MakeDefault(r.Second().Methods(), "7498");
     },
     [](CRoads &r) {
         ASSERT_TRUE(r.First().World->SaveToFile(r.Saved(0).c_str()));
         auto *sound = static_cast<CSoundResource *>(r.Moved[0]);
         ASSERT_EQ(sound->GetCompressionMethod(), r.First().Methods().FindByTag(ChunkTag("7499")));
         sound->Detach();
         r.Second().Container().AddChild(sound);
         r.Close(0);
     },
     [](CRoads &r) { EXPECT_EQ(FirstChunks(r.Saved(1), "7403", 2), std::vector<std::string>{"7498"}); }},
    {"KeyframeTrackWritesWithTheMethodsOfItsNewWorld",
     [](CRoads &r) {
         r.Moved = {AddKeyframes(r.First(), &r.Track)};
         MakeDefault(r.Second().Methods(), "KSUN");
     },
     [](CRoads &r) {
         ASSERT_TRUE(r.First().World->SaveToFile(r.Saved(0).c_str()));
         ASSERT_EQ(r.Track->Method, r.First().Methods().FindByTag(ChunkTag("KWVS")));
         // The track stays with its node in the first world; the keyframe
         // node that writes it goes to the second.
         r.Moved[0]->Detach();
         r.Second().Container().AddChild(r.Moved[0]);
     },
     [](CRoads &r) {
         auto *keyframes = static_cast<CNodeMEBK *>(r.Moved[0]);
         EXPECT_EQ(keyframes->World, static_cast<CWorldHost *>(r.Second().World.get()));
         EXPECT_EQ(FirstChunks(r.Saved(1), "MEBK"), std::vector<std::string>{"KSUN"});
     }},
    {"KeyframeNodesSwappedAndTheirWorldWent",
     [](CRoads &r) {
         r.Mine[0] = AddKeyframes(r.First());
         r.Mine[1] = AddKeyframes(r.Second());
     },
     [](CRoads &r) {
         r.Mine[0]->SwapWith(r.Mine[1]);
         auto *came = static_cast<CNodeMEBK *>(r.Mine[0]);
         EXPECT_EQ(came->World, static_cast<CWorldHost *>(r.Second().World.get()));
         r.Moved = {came};
         r.Close(0);
         // Its track went with the node it animated.
         EXPECT_EQ(came->Track, nullptr);
     },
     [](CRoads &r) {
         auto *keyframes = static_cast<CNodeMEBK *>(r.Moved[0]);
         EXPECT_EQ(keyframes->World, static_cast<CWorldHost *>(r.Second().World.get()));
     }},
    {"KeyframeTrackRemovedByTheHost", [](CRoads &r) { r.Moved = {AddKeyframes(r.First(), &r.Track)}; },
     [](CRoads &r) {
         r.First().Scene.Quad->RemoveKeyTrack(r.Track);
         EXPECT_EQ(static_cast<CNodeMEBK *>(r.Moved[0])->Track, nullptr);
     },
     [](CRoads &r) { EXPECT_EQ(static_cast<CNodeMEBK *>(r.Moved[0])->Track, nullptr); }},
    {"VertexAnimationNodesSwappedAndTheirWorldWent",
     [](CRoads &r) {
         r.Mine[0] = AddVertexAnimation(r.First());
         r.Mine[1] = AddVertexAnimation(r.Second());
     },
     [](CRoads &r) {
         r.Mine[0]->SwapWith(r.Mine[1]);
         auto *came = static_cast<CNodeVEBK *>(r.Mine[0]);
         EXPECT_EQ(came->GetWorld(), static_cast<CWorldHost *>(r.Second().World.get()));
         r.Moved = {came};
         r.Close(0);
         EXPECT_EQ(came->GetMovable(), nullptr);
     },
     [](CRoads &r) {
         auto *node = static_cast<CNodeVEBK *>(r.Moved[0]);
         EXPECT_EQ(node->GetWorld(), static_cast<CWorldHost *>(r.Second().World.get()));
     }},
    {"WorldHookTakenToAnotherWorldAfterItsWorldWent",
     [](CRoads &r) {
         for (CChunkNode *node = r.First().Container().GetFirstAttachment(); node;
              node = node->GetNextSibling())
             if (dynamic_cast<CClockNode *>(node))
                 r.Mine[0] = node;
         ASSERT_NE(r.Mine[0], nullptr);
     },
     [](CRoads &r) {
         r.Mine[0]->Detach();
         r.Close(0);
         r.Second().Container().AddAttachment(r.Mine[0]);
         // The second world's own hook takes in what joins it; the one
         // that came along serves no world.
         auto *dummy = new CDummyNode;
         r.Second().Container().AddNode(dummy);
         r.Moved = {dummy};
         EXPECT_EQ(static_cast<CClockNode *>(r.Mine[0])->GetWorld(), nullptr);
     },
     [](CRoads &r) { ExpectTakenInto(r.Second(), r.Moved[0]); }},
    {"WorldEventNodesSwappedAndTheirWorldWent",
     [](CRoads &r) {
         // A world makes its events node when it is first saved.
         for (size_t i = 0; i < 2; ++i) {
             ASSERT_TRUE(r.Hosts[i]->World->SaveToFile(r.Saved(i).c_str()));
             r.Mine[i] = EventsNode(*r.Hosts[i]);
             ASSERT_NE(r.Mine[i], nullptr);
         }
     },
     [](CRoads &r) {
         r.Mine[0]->SwapWith(r.Mine[1]);
         auto *came = static_cast<CWorldEventListNode *>(r.Mine[0]);
         EXPECT_EQ(came->World, static_cast<CEventRegistry *>(r.Second().World.get()));
         r.Moved = {came};
         r.Close(0);
     },
     [](CRoads &r) {
         EXPECT_EQ(static_cast<CWorldEventListNode *>(r.Moved[0])->World,
                   static_cast<CEventRegistry *>(r.Second().World.get()));
     }},
};

void PrintTo(const CRoadRow &row, std::ostream *out)
{
    *out << row.Name;
}

class HostRoads : public ::testing::TestWithParam<CRoadRow>
{
  protected:
    void SetUp() override
    {
        if (!DisplayAvailable(ZRENDER_DISPLAY_DIRECT3D))
            GTEST_SKIP() << "no off-screen GL context";
        StartRenderSystem();
    }
};

TEST_P(HostRoads, ANodeKeepsNothingOfAWorldItLeft)
{
    const CRoadRow &row = GetParam();
    CRoads r;
    row.Build(r);
    if (HasFatalFailure())
        return;
    r.Step();
    // A road whose node was not taken in still goes on to the use: that is
    // where a pointer into a world that is gone is followed.
    row.Road(r);
    r.Use();
    row.Check(r);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostRoads, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<CRoadRow> &info) {
                             return std::string(info.param.Name);
                         });

} // namespace
