// A world built in memory, loaded and started as a host does, runs timer
// events with the actions of its palette under a clock the test moves: each
// event fires at the world's step once its 100 ms have passed, and its
// action's effect shows on the world.
#include "stepworld.h"

#include "actionmotions.h"
#include "cursor.h"
#include "expression.h"
#include "gridmesh.h"
#include "hotspot.h"
#include "keytrack.h"
#include "materialnode.h"
#include "meshmovable.h"
#include "objectmotion.h"
#include "particlemotion.h"
#include "particlenode.h"
#include "property.h"
#include "smbeep.h"
#include "smtestrenderwindow.h"
#include "soundplayer.h"
#include "texturenodes.h"
#include "tooltip.h"
#include "worldnodes.h"
#include "worldview.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int W = 64, H = 48;

class CFixedLengthPlayer : public CSoundPlayer
{
  public:
    CFixedLengthPlayer() : CSoundPlayer(nullptr) {}
    uint32_t GetLength() const override { return 2000; }
    int16_t GetChannels() const override { return 1; }
    int16_t GetBitsPerSample() const override { return 16; }
    uint32_t GetSampleRate() const override { return 8000; }
    uint32_t GetPosition() const override { return 0; }
    bool Play(uint32_t, uint32_t) override { return true; }
    void Stop() override {}
};

class CHostWorld : public CWorld
{
  public:
    void SetPointerShape(void *shape) override { Pointer = shape; }
    void OnHostMessage(const char *text) override { Messages.emplace_back(text); }
    void *Pointer = nullptr;
    std::vector<std::string> Messages;
};

int GBeeps = 0;

void CountBeep(int frequency, int milliseconds)
{
    if (frequency == 3000 && milliseconds == 20)
        ++GBeeps;
}

struct CStep
{
    int32_t Code;
    // Fills the action (and the event's other actions); the default gives
    // the action the mesh's name as its target.
    std::function<void(CEvent &, CAction &)> Setup;
    std::function<void()> Check;
};

size_t CountMotions(CWorld &world)
{
    size_t n = 0;
    for (CMotion *m = world.GetMotionList().GetFirst(); m; m = world.GetMotionList().GetNext(m))
        ++n;
    return n;
}

// The motions running in the world that the action started.
size_t MotionsOf(CWorld &world, const CAction &action)
{
    size_t n = 0;
    for (CMotion *m = world.GetMotionList().GetFirst(); m; m = world.GetMotionList().GetNext(m))
        n += m->OwnerActionId == action.Id ? 1 : 0;
    return n;
}

void Target(CAction &action, const char *name)
{
    action.AddParameter(name, ZANIMATION_PARAM_TEXT, true);
}

} // namespace

// The world every case runs in: one view that looks through the camera
// "Eye", a second camera, a mesh with ten keyframes and a speed property, a
// texture and a material, a hotspot, a cursor, a tooltip for the mesh, a
// sound, a particle system, an expression and an event the event actions
// work on, loaded and started under a clock the test moves.
class WorldActions : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        GBeeps = 0;
        StartRenderSystem();

        // Both cameras look from the same place at the side of the mesh its
        // polygons face, so that the pointer stays on the mesh when an action
        // changes the view's camera.
        CMatrix4 place;
        place.SetRotationX(3.14159265f, 1);
        place.SetTranslation(CVector3(0.5f, 0.25f, -3.0f));
        auto *eyeShape = new CCameraNode;
        eyeShape->SetName("Eye");
        eyeShape->SetMatrix(place.m);
        container.AddNode(eyeShape);
        view = world.Frames().AddView(&window);
        eye = eyeShape->GetRuntime();
        view->SetCameraNode(eye);
        auto *cameraShape = new CCameraNode;
        cameraShape->SetName("Camera");
        cameraShape->SetMatrix(place.m);
        container.AddNode(cameraShape);
        camera = dynamic_cast<CMovable *>(world.GetRootNode()->FindByName("Camera"));
        ASSERT_NE(camera, nullptr);

        CMeshNode *meshShape = MakeGrid("Grid", 2);
        container.AddNode(meshShape);
        grid = meshShape->GetRuntime();
        ASSERT_NE(grid, nullptr);
        grid->Visible = 1;
        auto *track = new CKeyTrack;
        for (uint32_t frame = 0; frame <= 10; ++frame) {
            CMatrix4 m;
            m.m[3] = static_cast<float>(frame);
            track->AddKey(frame, m.m, true);
        }
        grid->AddKeyTrack(track);
        speed = new CProperty(ZWORLD_VALUE_FLOAT);
        speed->SetName("Speed");
        speed->SetAll(2.0f);
        CNamedItem *speedItem = speed;
        grid->Add(speedItem);

        const std::vector<uint8_t> skin(16 * 16 * 4, 1);
        container.AddTexture(new CRgbImageNode("skin", 16, 16, skin.data()));
        material = new CMaterialNode;
        material->SetName("paint");
        container.AddMaterial(material);
        hotspot = new CHotspotNode;
        hotspot->SetName("Door");
        world.AddObject(hotspot, nullptr);
        hotspot->SetTextureName("skin");
        hotspot->SetPosition(0.5f, 0.5f);
        const std::vector<uint8_t> ego(2 * 2 * 4, 200);
        hotspot->SetAlterEgo(new CRgbImageNode("ego", 2, 2, ego.data()));

        cursor = world.GetCursors().AddCursor();
        cursorId = cursor->GetId();

        tip = new CTooltip;
        std::vector<uint8_t> tipPixels(4 * 4 * 4, 255);
        tip->SetImage(new CRgbaImageNode("tip", 4, 4, tipPixels.data()));
        tip->SetWidth(4);
        tip->SetHeight(4);
        tip->FadeInTime = 400.0;
        // By name: the world finds the node when it prepares the tooltip.
        tip->AddNodeName("Grid");
        world.GetTooltips().Add(tip);

        bell = new CSoundResource("Bell", nullptr);
        world.GetSoundList()->AddSound(bell);
        bell->OpenWith(std::make_unique<CFixedLengthPlayer>());

        sparks = new CParticleSystemNode;
        sparks->SetName("Sparks");
        container.AddNode(sparks);

        expression.SetText("Grid.Speed*3+1");
        expression.SetTargetReference("node:Grid.Speed");
        expression.SetCompiled(false);

        // An event the event actions work on, never fired itself.
        other = world.CreateEvent(0, ZANIMATION_EVENT_MANUAL);
        other->SetName("Other");

        world.Initialize();
        world.SetRunning(true, false);
    }

    void TearDown() override { SMSetBeepOutput(FPreviousBeep); }

    // Fires one timer event per world step, the steps 100 ms apart, each
    // with the case's action, and checks its effect; the swap leaves its own
    // event unfired.
    void Run(const std::vector<CStep> &steps)
    {
        for (const CStep &step : steps) {
            SCOPED_TRACE(step.Code);
            CEvent *event = world.CreateEvent(0, ZANIMATION_EVENT_TIMER);
            current = event;
            event->SetInterval(100);
            event->Rearm();
            stepAction = event->AddAction(world.GetActionPalette().FindActionType(step.Code));
            ASSERT_NE(stepAction, nullptr);
            if (step.Setup)
                step.Setup(*event, *stepAction);
            else
                Target(*stepAction, "Camera");
            clock.Ms += 100;
            world.Frames().Step(true, false);
            EXPECT_EQ(event->IsFired(), step.Code != 38);
            step.Check();
        }
    }

    std::vector<CStep> HostSteps()
    {
        return {
            {5, nullptr, [&] { EXPECT_EQ(view->GetCameraNode(), camera); }},
            {37, [&](CEvent &, CAction &a) { Target(a, "Camera"); },
             [&] {
                 EXPECT_EQ(camera->Stereo, 1);
                 EXPECT_EQ(world.Display().StereoMark, 1);
             }},
            {6, nullptr, [&] { EXPECT_EQ(GBeeps, 1); }},
            {7, [&](CEvent &, CAction &a) { Target(a, "bell"); },
             [&] {
                 ASSERT_EQ(world.Frames().GetPlayQueue().size(), 1u);
                 EXPECT_EQ(world.Frames().GetPlayQueue()[0], bell);
                 EXPECT_EQ(bell->GetTo(), 2000u);
             }},
            {8, [&](CEvent &, CAction &a) { Target(a, "Bell"); },
             [&] {
                 ASSERT_EQ(world.Frames().GetStopQueue().size(), 1u);
                 EXPECT_EQ(world.Frames().GetStopQueue()[0], bell);
             }},
            {54, nullptr, [&] { EXPECT_FALSE(world.TakeWorldRequest()); }},
            {55, nullptr, [&] { EXPECT_FALSE(world.TakeWorldRequest()); }},
            {56, nullptr, [&] { EXPECT_FALSE(world.TakeWorldRequest()); }},
            {10,
             [&](CEvent &, CAction &a) {
                 Target(a, "http://example.org/");
                 Target(a, "_top");
             },
             [&] {
                 EXPECT_EQ(world.TakeLink(), "http://example.org/");
                 EXPECT_EQ(world.TakeTarget(), "_top");
             }},
            {20, [&](CEvent &, CAction &a) { Target(a, "next.zo"); },
             [&] { EXPECT_EQ(world.TakeWorldRequest(), "next.zo"); }},
            {40, [&](CEvent &, CAction &a) { Target(a, "hello"); },
             [&] {
                 ASSERT_EQ(world.Messages.size(), 1u);
                 EXPECT_EQ(world.Messages[0], "hello");
             }},
            {19,
             [&](CEvent &, CAction &a) {
                 auto &background = static_cast<CSetBackgroundAction &>(a);
                 background.Colour[0] = 0.0f;
                 background.Colour[1] = 1.0f;
                 background.Colour[2] = 0.0f;
             },
             [&] {
                 ASSERT_NE(container.GetBackground(), nullptr);
                 EXPECT_EQ(container.GetBackground()->GetColour() & 0xFFFFFFu, 0x00FF00u);
                 EXPECT_EQ(view->GetShownBackground(), container.GetBackground());
             }},
            {39,
             [&](CEvent &, CAction &a) {
                 ASSERT_NE(a.GetFirstParameter(), nullptr);
                 a.GetFirstParameter()->Set(&cursorId, ZANIMATION_PARAM_WORD, true);
             },
             [&] { EXPECT_EQ(world.Pointer, cursor); }},
        };
    }

    std::vector<CStep> EventSteps()
    {
        return {
            {11, [&](CEvent &, CAction &a) { Target(a, "Other"); }, [&] { EXPECT_TRUE(other->IsForced()); }},
            {12, [&](CEvent &, CAction &a) { Target(a, "Other"); }, [&] { EXPECT_FALSE(other->IsFired()); }},
            {14, [&](CEvent &, CAction &a) { Target(a, "Other"); }, [&] { EXPECT_FALSE(other->IsActive()); }},
            {13, [&](CEvent &, CAction &a) { Target(a, "Other"); }, [&] { EXPECT_TRUE(other->IsActive()); }},
            {15, [&](CEvent &, CAction &a) { Target(a, "Other"); }, [&] { EXPECT_FALSE(other->IsActive()); }},
            // The swap leaves the firing event inactive, which also clears its
            // fired flag.
            {38, [&](CEvent &, CAction &a) { Target(a, "Other"); },
             [&] {
                 EXPECT_TRUE(other->IsActive());
                 EXPECT_FALSE(current->IsActive());
             }},
        };
    }

    std::vector<CStep> NodeSteps()
    {
        return {
            {21, [&](CEvent &, CAction &a) { Target(a, "Grid"); }, [&] { EXPECT_EQ(grid->Visible, 0); }},
            {22, [&](CEvent &, CAction &a) { Target(a, "Grid"); }, [&] { EXPECT_EQ(grid->Visible, 1); }},
            {23,
             [&](CEvent &, CAction &a) {
                 const uint8_t on = 1;
                 a.AddParameter(&on, ZANIMATION_PARAM_BYTE, true);
             },
             [&] { EXPECT_NE(material->GetFlags() & 0x08u, 0u); }},
            {58, [&](CEvent &, CAction &a) { Target(a, "Door"); },
             [&] { EXPECT_TRUE(hotspot->IsAlterEgoShown()); }},
            {35, [&](CEvent &, CAction &a) { a.AddParameter(&expression, ZANIMATION_PARAM_OBJECT, false); },
             [&] {
                 float value = 0.0f;
                 ASSERT_TRUE(speed->GetCurrentAsFloat(value));
                 EXPECT_EQ(value, 7.0f);
             }},
            {25,
             [&](CEvent &e, CAction &a) {
                 auto &test = static_cast<CConditionalTestAction &>(a);
                 test.SetFirstOperand(speed);
                 test.Constant = std::bit_cast<uint32_t>(7.0f);
                 test.Mask = ZWORLD_COMPARE_EQUAL;
                 test.Flag = 0;
                 CAction *then = e.AddAction(world.GetActionPalette().FindActionType(20));
                 then->ThenLink = a.Id;
                 Target(*then, "then.zo");
                 CAction *otherwise = e.AddAction(world.GetActionPalette().FindActionType(20));
                 otherwise->ElseLink = a.Id;
                 Target(*otherwise, "else.zo");
             },
             [&] { EXPECT_EQ(world.TakeWorldRequest(), "then.zo"); }},
            {34,
             [&](CEvent &, CAction &a) {
                 Target(a, "Grid");
                 auto *transform = dynamic_cast<CProperty *>(grid->CNamedItemList::FindByName("Transform"));
                 ASSERT_NE(transform, nullptr);
                 transform->SetAll(stored);
                 CMatrix4 moved;
                 moved.m[3] = -1.0f;
                 grid->SetLocalMatrix(moved.m);
                 auto &reset = static_cast<CResetAction &>(a);
                 reset.D = 0;
             },
             [&] { EXPECT_EQ(grid->LocalMatrix.m[3], 42.0f); }},
        };
    }

    std::vector<CStep> ParticleSteps()
    {
        return {
            {48, [&](CEvent &, CAction &a) { Target(a, "Sparks"); },
             [&] {
                 EXPECT_TRUE(sparks->IsEmitting());
                 EXPECT_NE(dynamic_cast<CParticleMotion *>(world.GetMotionList().GetFirst()), nullptr);
             }},
            {49, [&](CEvent &, CAction &a) { Target(a, "Sparks"); },
             [&] {
                 EXPECT_FALSE(sparks->IsEmitting());
                 EXPECT_EQ(CountMotions(world), 0u);
             }},
        };
    }

    std::vector<CStep> AnimationSteps()
    {
        return {
            {32,
             [&](CEvent &, CAction &a) {
                 Target(a, "Grid");
                 static_cast<CAnimationJumpAction &>(a).C = 4;
             },
             [&] {
                 objectMotion = motionOfGrid();
                 ASSERT_NE(objectMotion, nullptr);
                 EXPECT_NE(objectMotion->GetJump(), nullptr);
             }},
            {2,
             [&](CEvent &, CAction &a) {
                 Target(a, "Grid");
                 static_cast<CAnimationPlayAction &>(a).J = 10;
                 playAction = &a;
             },
             [&] {
                 EXPECT_EQ(objectMotion->GetJump(), nullptr);
                 EXPECT_EQ(objectMotion->GetPlaying(), playAction);
                 EXPECT_EQ(playAction->Running, 1u);
             }},
            {3, [&](CEvent &, CAction &a) { Target(a, "Grid"); },
             [&] {
                 EXPECT_EQ(objectMotion->GetPlaying(), nullptr);
                 EXPECT_EQ(playAction->Running, 0u);
             }},
            {26, [&](CEvent &, CAction &a) { Target(a, "Grid"); },
             [&] { EXPECT_NE(objectMotion->GetTranslation(), nullptr); }},
            {28, [&](CEvent &, CAction &a) { Target(a, "Grid"); },
             [&] { EXPECT_EQ(objectMotion->GetTranslation(), nullptr); }},
            {27, [&](CEvent &, CAction &a) { Target(a, "Grid"); },
             [&] { EXPECT_NE(objectMotion->GetRotation(), nullptr); }},
            {29, [&](CEvent &, CAction &a) { Target(a, "Grid"); },
             [&] { EXPECT_EQ(objectMotion->GetRotation(), nullptr); }},
            {4, [&](CEvent &, CAction &a) { Target(a, "Camera"); },
             [&] {
                 EXPECT_EQ(world.Input().ArcballNode, camera);
                 EXPECT_EQ(world.Input().ArcballMode, 1);
             }},
        };
    }

    std::vector<CStep> MotionSteps()
    {
        // Checks that the step's action has that many motions of its own
        // running in the world.
        auto runs = [&](size_t count) {
            return [&, count] { EXPECT_EQ(MotionsOf(world, *stepAction), count); };
        };
        auto onGrid = [](CEvent &, CAction &a) { Target(a, "Grid"); };
        return {
            // Motion actions: the ramps run as the runner's own copy, the
            // others as a copy the handler starts on the node; the mesh has no
            // vertex keys, so the vertex animations start nothing.
            {41, onGrid, runs(1)},
            {42, onGrid, runs(1)},
            {43, onGrid, runs(1)},
            {53, onGrid, runs(1)},
            {60, onGrid, runs(1)},
            // Looping, so that it still runs when it is stopped below.
            {44,
             [&](CEvent &, CAction &a) {
                 Target(a, "Grid");
                 keyframeAction = &a;
                 static_cast<CMotionAction &>(a).Motion->SetLoopForever(1);
             },
             [&] {
                 EXPECT_EQ(MotionsOf(world, *keyframeAction), 1u);
                 EXPECT_EQ(keyframeAction->Running, 1u);
             }},
            {47, onGrid, runs(1)},
            {45, onGrid, runs(1)},
            {50, onGrid, runs(0)},
            {51, onGrid, runs(0)},
            {46,
             [&](CEvent &, CAction &a) {
                 ASSERT_EQ(MotionsOf(world, *keyframeAction), 1u);
                 Target(a, "Grid");
                 static_cast<CStopMotionAction &>(a).AddId(keyframeAction->Id);
             },
             [&] {
                 EXPECT_EQ(keyframeAction->Running, 0u);
                 for (CMotionEntry *e = grid->GetFirstMotion(); e;
                      e = static_cast<CMotionEntry *>(e->GetNext()))
                     EXPECT_NE(e->Motion->OwnerActionId, keyframeAction->Id);
             }},
        };
    }

    std::vector<CStep> SequenceSteps()
    {
        return {
            // A sequence of three steps waits on each; its stop ends it before
            // the third.
            {30,
             [&](CEvent &e, CAction &a) {
                 for (const char *text : {"first.zo", "second.zo", "third.zo"}) {
                     CAction *part = e.AddAction(world.GetActionPalette().FindActionType(20));
                     part->SequenceLink = a.Id;
                     part->Wait = 1;
                     Target(*part, text);
                 }
             },
             [&] {
                 ASSERT_EQ(world.GetSequences().GetCount(), 1);
                 sequence = static_cast<CSequenceEntry *>(world.GetSequences().GetFirst());
                 EXPECT_EQ(world.TakeWorldRequest(), "second.zo");
             }},
            {31,
             [&](CEvent &, CAction &a) {
                 ASSERT_NE(sequence, nullptr);
                 static_cast<CStopSequenceAction &>(a).AddId(sequence->Sequence->Id);
             },
             [&] {
                 EXPECT_EQ(world.GetSequences().GetCount(), 0);
                 EXPECT_FALSE(world.TakeWorldRequest());
             }},

        };
    }

    CHandClock clock;
    SMBeepOutput FPreviousBeep = SMSetBeepOutput(CountBeep);
    CHostWorld world;
    CWorldContainer &container = *world.GetContainer();
    SMTestRenderWindow window{W, H};
    CWorldView *view = nullptr;
    CMovable *eye = nullptr;
    CMovable *camera = nullptr;
    CMovableMesh *grid = nullptr;
    CProperty *speed = nullptr;
    CMaterialNode *material = nullptr;
    CHotspotNode *hotspot = nullptr;
    CCursor *cursor = nullptr;
    uint32_t cursorId = 0;
    CTooltip *tip = nullptr;
    CSoundResource *bell = nullptr;
    CParticleSystemNode *sparks = nullptr;
    CExpression expression{&world};
    CEvent *other = nullptr;

    // What one step leaves for a later one.
    CObjectMotion *objectMotion = nullptr;
    CAction *playAction = nullptr;
    CAction *keyframeAction = nullptr;
    CSequenceEntry *sequence = nullptr;
    CEvent *current = nullptr;
    CAction *stepAction = nullptr;
    const CMatrix4 stored = [] {
        CMatrix4 m;
        m.m[3] = 42.0f;
        return m;
    }();
    CObjectMotion *motionOfGrid()
    {
        return dynamic_cast<CObjectMotion *>(grid->FindOrCreateMotion(&world, false));
    }
};

// An event fires at the first step after its interval has passed, not
// before; the tooltip the pointer brings up fades in under the same clock.
TEST_F(WorldActions, TimerEventFiresOnceItsIntervalHasPassed)
{
    CEvent *event = world.CreateEvent(0, ZANIMATION_EVENT_TIMER);
    event->SetInterval(100);
    CAction *action = event->AddAction(world.GetActionPalette().FindActionType(5));
    ASSERT_NE(action, nullptr);
    Target(*action, "Camera");
    ASSERT_NE(eye, nullptr);
    // The pointer rests on the mesh when the world first checks what lies
    // under it, one hover interval after it was made: that check shows the
    // mesh's tooltip, starting its fade, as the event's clock starts.
    CWorldInputEvent move;
    move.Type = CWorldInputEvent::Move;
    move.X = W / 2;
    move.Y = H / 2;
    world.Input().OnWindowMessage(&window, move);
    clock.Ms += 66;
    event->Rearm();
    world.Frames().Step(true, false);
    ASSERT_TRUE(tip->IsShown());
    ASSERT_TRUE(tip->IsFading()) << "the world made the tooltip's fader";
    clock.Ms += 99;
    world.Frames().Step(true, false);
    EXPECT_FALSE(event->IsFired());
    EXPECT_EQ(view->GetCameraNode(), eye);
    clock.Ms += 1;
    world.Frames().Step(true, false);
    EXPECT_TRUE(event->IsFired());
    EXPECT_EQ(view->GetCameraNode(), camera);
    EXPECT_FLOAT_EQ(tip->GetLevel(), 0.25f) << "100 of 400 ms";
    clock.Ms += 300;
    world.Frames().Step(true, false);
    EXPECT_TRUE(tip->IsShown());
    EXPECT_FLOAT_EQ(tip->GetLevel(), 1.0f);
    EXPECT_FALSE(tip->IsFading());
}

// An animation played on the running world moves the mesh through its keys
// (key n at x = n) as the world steps, 30 frames a second, and ends on its
// last key, where it marks the mesh's motion as complete.
TEST_F(WorldActions, PlayedAnimationMovesTheMeshThroughItsKeysAsTheWorldSteps)
{
    CEvent *event = world.CreateEvent(0, ZANIMATION_EVENT_TIMER);
    event->SetInterval(100);
    event->Rearm();
    CAction *play = event->AddAction(world.GetActionPalette().FindActionType(2));
    ASSERT_NE(play, nullptr);
    Target(*play, "Grid");
    static_cast<CAnimationPlayAction &>(*play).J = 10;
    clock.Ms += 100;
    world.Frames().Step(true, false);
    ASSERT_TRUE(event->IsFired());
    ASSERT_EQ(play->Running, 1u);

    // 50 ms a step, the motion's time counted from its first step: frames
    // 0, 1, 3, 4, 6, 7 and 9, then the end of its 333 ms.
    const float frames[] = {0, 1, 3, 4, 6, 7, 9, 10, 10};
    for (size_t i = 0; i < std::size(frames); ++i) {
        clock.Ms += 50;
        world.Frames().Step(true, false);
        EXPECT_EQ(grid->WorldMatrix.m[3], frames[i]) << "step " << i + 1;
    }
    EXPECT_EQ(play->Running, 0u);
    EXPECT_EQ(grid->MotionCompletion, 1u);
}

// A motion an action started that ends by itself gives back the action's
// running count, as a stop would.
TEST_F(WorldActions, AMotionThatEndsGivesBackItsActionsRunningCount)
{
    CEvent *event = world.CreateEvent(0, ZANIMATION_EVENT_TIMER);
    event->SetInterval(100);
    event->Rearm();
    CAction *keyframes = event->AddAction(world.GetActionPalette().FindActionType(44));
    ASSERT_NE(keyframes, nullptr);
    Target(*keyframes, "Grid");
    clock.Ms += 100;
    world.Frames().Step(true, false);
    ASSERT_EQ(MotionsOf(world, *keyframes), 1u);
    EXPECT_EQ(keyframes->Running, 1u);
    for (int steps = 0; MotionsOf(world, *keyframes) > 0 && steps < 100; ++steps) {
        clock.Ms += 50;
        world.Frames().Step(true, false);
    }
    ASSERT_EQ(MotionsOf(world, *keyframes), 0u);
    EXPECT_EQ(keyframes->Running, 0u);
}

// Every action type the palette offers has its case below.
TEST_F(WorldActions, EveryPaletteActionHasItsCase)
{
    std::set<int32_t> codes;
    for (const std::vector<CStep> &group : {HostSteps(), EventSteps(), NodeSteps(), ParticleSteps(),
                                            AnimationSteps(), MotionSteps(), SequenceSteps()})
        for (const CStep &step : group)
            EXPECT_TRUE(codes.insert(step.Code).second) << step.Code;
    std::set<int32_t> offered;
    for (const auto &category : world.GetActionPalette().GetCategories())
        for (const auto &type : category->GetActions())
            offered.insert(type->GetCode());
    EXPECT_EQ(codes, offered);
}

// Camera, stereo, beep, sounds, links, world requests, host messages,
// background and cursor.
TEST_F(WorldActions, ViewSoundLinkAndHostActionsReachTheWorld)
{
    Run(HostSteps());
}

TEST_F(WorldActions, EventActionsForceUnfireActivateAndSwapAnotherEvent)
{
    Run(EventSteps());
}

TEST_F(WorldActions, NodeMaterialHotspotAndPropertyActions)
{
    Run(NodeSteps());
}

TEST_F(WorldActions, ParticleActionsStartAndStopEmission)
{
    Run(ParticleSteps());
}

TEST_F(WorldActions, AnimationJumpPlayStopTranslateRotateAndArcball)
{
    Run(AnimationSteps());
}

TEST_F(WorldActions, MotionActionsStartTheirMotionsAndStopByOwner)
{
    Run(MotionSteps());
}

TEST_F(WorldActions, SequenceWaitsOnEachPartUntilStopped)
{
    Run(SequenceSteps());
}
