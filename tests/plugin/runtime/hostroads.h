#pragma once
// The two worlds of a host road test, as their host builds them (the step
// scene, drawn through a view on the software device and one on the
// Direct3D device, started), what the host does with them once the road was
// taken, and what a row holds and asks of its worlds and nodes.

#include "hostload.h"
#include "stepworld.h"

#include "chunkwalker.h"
#include "cursor.h"
#include "expression.h"
#include "keyframenode.h"
#include "keytrack.h"
#include "objectmotion.h"
#include "particlenode.h"
#include "property.h"
#include "smtestrenderwindow.h"
#include "smtestsupport.h"
#include "soundresource.h"
#include "tooltip.h"
#include "vertexanimation.h"
#include "vertexkeys.h"
#include "worldeventlist.h"
#include "worldhooks.h"
#include "worldfilereader.h"
#include "worldview.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// How often the counting action ran.
inline int &CountedRuns()
{
    static int runs = 0;
    return runs;
}

inline void CountAction(CEvent *, CEventRegistry *, CTriggerValue, void *)
{
    ++CountedRuns();
}

// An action that counts its runs.
inline CActionType *CountingType()
{
    static CActionType count("Count", 33, CountAction);
    return &count;
}

inline CProperty *AddSpeed(CNamedNode &node, float value)
{
    auto *property = new CProperty(ZWORLD_VALUE_FLOAT);
    property->SetName("Speed");
    property->SetAll(value);
    CNamedItem *item = property;
    node.Add(item);
    return property;
}

inline float SpeedOf(CNamedNode &node)
{
    float value = -1.0f;
    auto *speed = dynamic_cast<CProperty *>(node.CNamedItemList::FindByName("Speed"));
    EXPECT_TRUE(speed && speed->GetCurrentAsFloat(value));
    return value;
}

// ---------------------------------------------------------------------------
// The worlds of a row.

// A world as its host runs it: the step scene drawn through a view on each
// device, started.
struct CHostWorld
{
    static constexpr int W = 96, H = 64;

    CHostWorld()
    {
        Scene = BuildStepScene(World);
        Views[0] = World.Frames().AddView(&Windows[0], 1, ZRENDER_DISPLAY_PALETTE);
        Views[1] = World.Frames().AddView(&Windows[1], 1, ZRENDER_DISPLAY_DIRECT3D);
        for (CWorldView *view : Views)
            view->SetCameraNode(Scene.Camera);
        RunStepWorld(World, Scene);
    }
    CWorldContainer &Container() { return *World.GetContainer(); }
    CCompressionMethodList &Methods() { return *World.GetCompressionMethods(); }

    SMTestRenderWindow Windows[2] = {{W, H}, {W, H}};
    CStepWorld World;
    CStepScene Scene;
    CWorldView *Views[2] = {};
};

// The two worlds of a row, the plain container a row may fill, and what the
// row holds and follows. The first world's quad and camera each carry a
// float property "Speed" (3 and 5).
struct CRoads
{
    static constexpr int W = CHostWorld::W, H = CHostWorld::H;
    static constexpr uint32_t STEP_MS = 50;

    CRoads()
    {
        StartRenderSystem();
        CountedRuns() = 0;
        for (auto &host : Hosts)
            host = std::make_unique<CHostWorld>();
        QuadSpeed = AddSpeed(*First().Scene.Quad, 3.0f);
        CameraSpeed = AddSpeed(*First().Scene.Camera, 5.0f);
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
                host->World.Frames().Step(true, true);
    }

    // What a host does with its worlds after the road: frames on both
    // devices, a pick and a click at the middle, a tick and a save of every
    // world, a save of the plain container, a step more, and every saved
    // file loaded again.
    void Use()
    {
        Step();
        for (auto &host : Hosts) {
            if (!host)
                continue;
            for (CWorldView *view : host->Views)
                host->World.Frames().PickNode(view, W / 2, H / 2);
            host->World.Input().QueueClick(ZRUNTIME_BUTTON_LEFT, W / 2, H / 2);
        }
        Step();
        for (size_t i = 0; i < std::size(Hosts); ++i) {
            if (!Hosts[i])
                continue;
            CHostWorld &host = *Hosts[i];
            for (int view = 0; view < 2; ++view) {
                // Both devices drew the frame: its corner has the background.
                EXPECT_LE(SMColourDistance(host.Windows[view].Pixel(1, 1) & 0xFFFFFFu, STEPWORLD_BACKGROUND),
                          8)
                    << "world " << i << " view " << view;
                // The world's own textured quad is drawn at the middle (a
                // quad that came from another world lost its material with
                // that world, and is not drawn).
                if (ShowsOwnQuad[i]) {
                    EXPECT_NE(host.Windows[view].Pixel(W / 2, H / 2) & 0xFFFFFFu, STEPWORLD_BACKGROUND)
                        << "world " << i << " view " << view;
                }
            }
            host.Container().Tick();
            EXPECT_TRUE(host.World.SaveToFile(Saved(i).c_str())) << "world " << i;
        }
        if (Plain) {
            Plain->Tick();
            EXPECT_TRUE(Plain->SaveWorld(Folder.File("plain.znt")));
        }
        Step();
        for (size_t i = 0; i < std::size(Hosts); ++i)
            if (Hosts[i]) {
                CStepWorld again;
                EXPECT_TRUE(LoadWorldFile(again, Saved(i))) << "world " << i;
            }
        if (Plain) {
            CWorldContainer again;
            EXPECT_TRUE(again.LoadWorld(Folder.File("plain.znt")));
        }
    }
    std::string Saved(size_t index) const { return Folder.File("world" + std::to_string(index) + ".znt"); }

    // The host deletes the first world's quad (its shape with it).
    void DeleteQuad()
    {
        Gone = {First().Scene.Quad, QuadSpeed};
        First().World.DeleteObject(First().Scene.Quad);
        ShowsOwnQuad[0] = false;
    }

    // An event of the first world that counts its runs each time it fires.
    CEvent *CountingEvent(uint32_t type)
    {
        CEvent *event = First().World.CreateEvent(type);
        event->AddAction(CountingType());
        return event;
    }

    // An event of the first world firing at every step with one action of
    // the code.
    CAction *StepAction(int32_t code)
    {
        CEvent *event = First().World.CreateEvent(ZANIMATION_EVENT_WORLD_STEP);
        return event->AddAction(First().World.GetActionPalette().FindActionType(code));
    }

    // An expression of the first world's list, run at every step.
    CExpression *StepExpression(const char *text, const char *target)
    {
        auto *expression = new CExpression(&First().World);
        expression->SetText(text);
        expression->SetTargetReference(target);
        First().World.GetExpressions().Add(expression);
        StepAction(35)->AddParameter(expression, ZANIMATION_PARAM_OBJECT, false);
        return expression;
    }

    // An event that runs one action of the code on the first world's quad
    // at the next step, once.
    CAction *QuadAction(int32_t code)
    {
        Event = First().World.CreateEvent(0, ZANIMATION_EVENT_TIMER);
        Event->SetInterval(50);
        Event->Rearm();
        Action = Event->AddAction(First().World.GetActionPalette().FindActionType(code));
        Action->AddParameter("Quad", ZANIMATION_PARAM_TEXT, true);
        return Action;
    }

    // A key track that walks the first world's quad along x, a twentieth of
    // a unit a key.
    void AddWalk(uint32_t keys = 5)
    {
        auto *track = new CKeyTrack;
        for (uint32_t key = 0; key <= keys; ++key) {
            CMatrix4 m;
            m.SetTranslation(CVector3(0.05f * static_cast<float>(key), 0, 0));
            track->AddKey(key, m.m, true);
        }
        First().Scene.Quad->AddKeyTrack(track);
    }

    // The actions the first world's quad's object motion runs.
    std::vector<const void *> QuadActivities() const
    {
        auto *motion =
            dynamic_cast<CObjectMotion *>(First().Scene.Quad->FindOrCreateMotion(&First().World, false));
        if (!motion)
            return {};
        return {motion->GetTranslation(), motion->GetRotation(), motion->GetJump(), motion->GetPlaying()};
    }

    CHandClock Clock;
    SMTempFolder Folder;
    // The window of a third view of the first world, which a row's drag is
    // made in; it outlives the worlds.
    SMTestRenderWindow DragWindow{W, H};
    std::unique_ptr<CHostWorld> Hosts[2];
    std::unique_ptr<CWorldContainer> Plain;
    bool ShowsOwnQuad[2] = {true, true};
    CProperty *QuadSpeed = nullptr;
    CProperty *CameraSpeed = nullptr;
    // The targets the road took away.
    std::vector<const void *> Gone;
    // What the row's holder is, bound by the row.
    CEvent *Event = nullptr;
    CExpression *Expression = nullptr;
    CConditionalTestAction *Test = nullptr;
    CAction *Action = nullptr;
    // The motion whose completion event the host set, and that event.
    TNodeLink<CMotion> Motion;
    CEvent *Done = nullptr;
    CWorldView *DragView = nullptr;
    // A node the host put in the place of the gone quad.
    CNamedNode *NewQuad = nullptr;
    // The nodes the row moves, and a node of each world the row needs.
    std::vector<CChunkNode *> Moved;
    CChunkNode *Mine[2] = {};
    CKeyTrack *Track = nullptr;
    // A compression method the row hands from one list to another.
    CCompressionMethod *Method = nullptr;
    // An expression the host keeps outside its world's list.
    std::unique_ptr<CExpression> Held;
    // World parts the host made for the first world and keeps.
    std::unique_ptr<CExpressionList> HeldExpressions;
    std::unique_ptr<CTooltipList> HeldTooltips;
    std::unique_ptr<CCursorList> HeldCursors;
    std::unique_ptr<CPickNode> HeldPicker;
};

// ---------------------------------------------------------------------------
// What the movable nodes answer, whatever their kind.

// What answer gives for the node, as the movable kind it is.
template <class F>
auto AskMovable(CChunkNode *node, F answer) -> decltype(answer(std::declval<CMeshNode &>()))
{
    if (auto *mesh = dynamic_cast<CMeshNode *>(node))
        return answer(*mesh);
    if (auto *camera = dynamic_cast<CCameraNode *>(node))
        return answer(*camera);
    if (auto *dummy = dynamic_cast<CDummyNode *>(node))
        return answer(*dummy);
    if (auto *bones = dynamic_cast<CBonesNode *>(node))
        return answer(*bones);
    if (auto *particles = dynamic_cast<CParticleSystemNode *>(node))
        return answer(*particles);
    ADD_FAILURE() << "not a movable node";
    return {};
}

inline CNamedNode *RuntimeOf(CChunkNode *node)
{
    return AskMovable(node, [](auto &movable) -> CNamedNode * { return movable.GetRuntime(); });
}

inline CWorldHost *WorldOf(CChunkNode *node)
{
    return AskMovable(node, [](auto &movable) { return movable.GetWorld(); });
}

inline CWorldHost *HostOf(CHostWorld &host)
{
    return &host.World;
}

// The node belongs to the world as a node the world added: the world's own
// run-time object moves it, and it writes through the world.
inline void ExpectTakenInto(CHostWorld &host, CChunkNode *node)
{
    CNamedNode *runtime = RuntimeOf(node);
    ASSERT_NE(runtime, nullptr);
    // Only an object of the world is followed: another may be gone.
    ASSERT_TRUE(host.World.HasObject(runtime));
    if (auto *movable = dynamic_cast<CMovable *>(runtime)) {
        EXPECT_EQ(movable->GetShape(), node);
    }
    EXPECT_EQ(WorldOf(node), HostOf(host));
}

// The nodes a row moves: a quad, a camera, a dummy, a bone marker and a
// particle system, added to the first world as a host adds them.
inline void BuildMovers(CRoads &r)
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

// The first world's quad gives way to the second's, which stands where the
// first's stood.
inline void ShowsTheQuadThatCame(CRoads &r, CHostWorld &host)
{
    for (CWorldView *view : host.Views)
        EXPECT_EQ(host.World.Frames().PickNode(view, CHostWorld::W / 2, CHostWorld::H / 2),
                  RuntimeOf(r.Moved[0]));
}

// The first chunk of each record of the tag in a saved world file.
inline std::vector<std::string> FirstChunks(const std::string &path, const std::string &tag, size_t at = 0)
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
inline void MakeDefault(CCompressionMethodList &methods, const char (&tag)[5])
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
inline CSoundResource *AddSound(CRoads &r, CHostWorld &host, const char *name)
{
    const std::string path = r.Folder.File(std::string(name) + ".wav");
    EXPECT_TRUE(SMWriteTestWave(path, std::vector<int16_t>(800, 1000), 8000));
    auto *sound = new CSoundResource(name, path.c_str());
    host.Container().AddChild(sound);
    EXPECT_EQ(sound->GetManager(), host.World.GetSoundList());
    return sound;
}

inline CSoundResource *MovedSound(CRoads &r)
{
    return static_cast<CSoundResource *>(r.Moved[0]);
}

// A keyframe node of three keys for the world's quad.
inline CNodeMEBK *AddKeyframes(CHostWorld &host, CKeyTrack **track = nullptr)
{
    CKeyTrack *made = host.World.CreateVertexAnimation(host.Scene.Quad);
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
inline CNodeVEBK *AddVertexAnimation(CHostWorld &host)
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
    EXPECT_EQ(node->GetWorld(), HostOf(host));
    return node;
}

inline CWorldEventListNode *EventsNode(CHostWorld &host)
{
    for (CChunkNode *node = host.Container().GetFirstChild(); node; node = node->GetNextSibling())
        if (auto *events = dynamic_cast<CWorldEventListNode *>(node))
            return events;
    return nullptr;
}
