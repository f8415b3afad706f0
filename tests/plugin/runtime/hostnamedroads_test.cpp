// What the run-time world resolves from a name or an input it holds on to:
// a property event's watched and second property, an expression's operands
// and target, a conditional test's two operands, the view a drag is made
// in, the actions a node's object motion runs and a motion's completion
// event. Each row binds its holder in a running world as a host does
// (properties named by text or id, a drag through the window's input, an
// event that runs an action on the quad), then the host takes the target
// away by its road (deletes the node that owns the property, removes the
// view, removes the action or its event), and the world is used: stepped,
// drawn on the software and the Direct3D device, picked, ticked and saved.
// Under AddressSanitizer a holder left pointing at the gone target reads
// freed memory; every row also checks that what the holder answers names
// nothing gone, and what the holder does now (an event no longer fires, an
// expression assigns nothing, the quad stands still).

#include "hostedworld.h"

#include "displaysystem.h"
#include "expression.h"
#include "inputevents.h"
#include "keyframemotion.h"
#include "keytrack.h"
#include "objectmotion.h"
#include "property.h"
#include "smtestrenderwindow.h"
#include "worldview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int W = CHostedStepWorld::W, H = CHostedStepWorld::H;

int &Runs()
{
    static int runs = 0;
    return runs;
}

void CountRun(CEvent *, CEventRegistry *, CTriggerValue, void *)
{
    ++Runs();
}

// An action that counts its runs.
CActionType *CountType()
{
    static CActionType count("Count", 33, CountRun);
    return &count;
}

CProperty *AddSpeed(CNamedNode &node, float value)
{
    auto *property = new CProperty(ZWORLD_VALUE_FLOAT);
    property->SetName("Speed");
    property->SetAll(value);
    CNamedItem *item = property;
    node.Add(item);
    return property;
}

float SpeedOf(CNamedNode &node)
{
    float value = -1.0f;
    auto *speed = dynamic_cast<CProperty *>(node.CNamedItemList::FindByName("Speed"));
    EXPECT_TRUE(speed && speed->GetCurrentAsFloat(value));
    return value;
}

// The step world with a second view on the Direct3D device; the quad and
// the camera each carry a float property "Speed" (3 and 5).
struct CRoadWorld : CHostedStepWorld
{
    CRoadWorld()
    {
        Runs() = 0;
        View3D = World.Frames().AddView(&Window3D, 1, ZRENDER_DISPLAY_DIRECT3D);
        View3D->SetCameraNode(Scene.Camera);
        QuadSpeed = AddSpeed(*Scene.Quad, 3.0f);
        CameraSpeed = AddSpeed(*Scene.Camera, 5.0f);
    }

    // An event that counts its runs each time it fires.
    CEvent *CountingEvent(uint32_t type)
    {
        CEvent *event = World.CreateEvent(type);
        event->AddAction(CountType());
        return event;
    }

    // An event firing at every step with one action of the code.
    CAction *StepAction(int32_t code)
    {
        CEvent *event = World.CreateEvent(ZANIMATION_EVENT_WORLD_STEP);
        return event->AddAction(World.GetActionPalette().FindActionType(code));
    }

    // An expression of the world's list, run at every step.
    CExpression *StepExpression(const char *text, const char *target)
    {
        auto *expression = new CExpression(&World);
        expression->SetText(text);
        expression->SetTargetReference(target);
        World.GetExpressions().Add(expression);
        StepAction(35)->AddParameter(expression, ZANIMATION_PARAM_OBJECT, false);
        return expression;
    }

    // An event that runs one action of the code on the quad at the next
    // step, once.
    CAction *QuadAction(int32_t code)
    {
        Event = World.CreateEvent(0, ZANIMATION_EVENT_TIMER);
        Event->SetInterval(50);
        Event->Rearm();
        Action = Event->AddAction(World.GetActionPalette().FindActionType(code));
        Action->AddParameter("Quad", ZANIMATION_PARAM_TEXT, true);
        return Action;
    }

    // A key track that walks the quad along x, a twentieth of a unit a key.
    void AddWalk(uint32_t keys = 5)
    {
        auto *track = new CKeyTrack;
        for (uint32_t key = 0; key <= keys; ++key) {
            CMatrix4 m;
            m.SetTranslation(CVector3(0.05f * static_cast<float>(key), 0, 0));
            track->AddKey(key, m.m, true);
        }
        Scene.Quad->AddKeyTrack(track);
    }

    // The actions the quad's object motion runs.
    std::vector<const void *> QuadActivities()
    {
        auto *motion = dynamic_cast<CObjectMotion *>(Scene.Quad->FindOrCreateMotion(&World, false));
        if (!motion)
            return {};
        return {motion->GetTranslation(), motion->GetRotation(), motion->GetJump(), motion->GetPlaying()};
    }

    // The host deletes the quad's named node (its shape with it).
    std::vector<const void *> DeleteQuad()
    {
        std::vector<const void *> gone = {Scene.Quad, QuadSpeed};
        World.DeleteObject(Scene.Quad);
        return gone;
    }

    // Frames drawn on both devices, a pick in each view, a tick and a save.
    void Use()
    {
        Step();
        Step();
        // Both devices drew the frame: its corner has the background.
        for (const SMTestRenderWindow *window : {&Window, &Window3D})
            EXPECT_LE(SMColourDistance(window->Pixel(1, 1) & 0xFFFFFFu, STEPWORLD_BACKGROUND), 8);
        for (CWorldView *view : {View, View3D})
            World.Frames().PickNode(view, W / 2, H / 2);
        World.GetContainer()->Tick();
        EXPECT_TRUE(World.SaveToFile(Folder.File("saved.znt").c_str()));
        Step();
    }

    SMTestRenderWindow Window3D{W, H};
    CWorldView *View3D = nullptr;
    CProperty *QuadSpeed = nullptr;
    CProperty *CameraSpeed = nullptr;
    // What the row's holder is, bound by the row.
    CEvent *Event = nullptr;
    CExpression *Expression = nullptr;
    CConditionalTestAction *Test = nullptr;
    CAction *Action = nullptr;
    // The motion whose completion event the host set, and that event.
    TNodeLink<CMotion> Motion;
    CEvent *Done = nullptr;
    // The view the row's drag is made in and its window.
    SMTestRenderWindow DragWindow{W, H};
    CWorldView *DragView = nullptr;
};

// A holder, the host's road by which its target goes (answering the gone
// objects), what the holder names, and what it does once the target went.
struct CNamedRoad
{
    const char *Name;
    std::function<void(CRoadWorld &)> Bind;
    std::function<std::vector<const void *>(CRoadWorld &)> Go;
    std::function<std::vector<const void *>(CRoadWorld &)> Named;
    std::function<void(CRoadWorld &)> After;
};

std::vector<const void *> TokenValues(const CExpression &expression)
{
    std::vector<const void *> named;
    for (CExprToken *token = expression.GetFirstToken(); token; token = token->Next())
        named.push_back(token->GetValue());
    return named;
}

// The event fired at the steps before the road; after it, it fires no more.
void FiresNoMore(CRoadWorld &w)
{
    const int runs = Runs();
    EXPECT_GT(runs, 0);
    w.Step();
    w.Step();
    EXPECT_EQ(Runs(), runs);
}

bool SameMatrix(const CMatrix4 &a, const CMatrix4 &b)
{
    return std::memcmp(a.m, b.m, sizeof a.m) == 0;
}

// The row's action moves the quad at every step; then the host takes it
// away: removes its event, or only the action.
std::vector<const void *> RemovedWhileMoving(CRoadWorld &w, bool wholeEvent)
{
    EXPECT_EQ(w.Action->Running, 1u) << "the action runs";
    const CMatrix4 before = w.Scene.Quad->WorldMatrix;
    w.Step();
    EXPECT_FALSE(SameMatrix(before, w.Scene.Quad->WorldMatrix)) << "the action moves the quad";
    if (!wholeEvent) {
        w.Event->RemoveAction(w.Action);
        return {w.Action};
    }
    std::vector<const void *> gone = {w.Action, w.Event};
    w.World.RemoveEvent(w.Event);
    return gone;
}

// The quad's activity ended with its action: the quad stands where it was.
void StandsStill(CRoadWorld &w)
{
    const CMatrix4 before = w.Scene.Quad->WorldMatrix;
    w.Step();
    w.Step();
    EXPECT_TRUE(SameMatrix(before, w.Scene.Quad->WorldMatrix));
}

const std::vector<CNamedRoad> &Roads()
{
    static const std::vector<CNamedRoad> roads = {
        {"EventWatchedPropertyNodeDeleted",
         [](CRoadWorld &w) {
             w.Event = w.CountingEvent(ZANIMATION_EVENT_PROPERTY);
             w.Event->SetWatchedPropertyName("NODE:Quad.Speed");
             w.Event->SetConstant(std::bit_cast<uint32_t>(3.0f));
             w.Event->SetMask(ZWORLD_COMPARE_EQUAL);
             w.Event->SetOnlyWhenChanged(0);
         },
         [](CRoadWorld &w) { return w.DeleteQuad(); },
         [](CRoadWorld &w) { return std::vector<const void *>{w.Event->GetWatchedProperty()}; }, FiresNoMore},
        {"EventSecondPropertyNodeDeleted",
         [](CRoadWorld &w) {
             w.Event = w.CountingEvent(ZANIMATION_EVENT_PROPERTY);
             w.Event->SetWatchedPropertyName("NODE:Camera.Speed");
             w.Event->SetSecondPropertyName("NODE:Quad.Speed");
             w.Event->SetMask(ZWORLD_COMPARE_GREATER);
             w.Event->SetOnlyWhenChanged(0);
         },
         [](CRoadWorld &w) { return w.DeleteQuad(); },
         [](CRoadWorld &w) { return std::vector<const void *>{w.Event->GetSecondProperty()}; }, FiresNoMore},
        {"ExpressionOperandNodeDeleted",
         [](CRoadWorld &w) { w.Expression = w.StepExpression("Quad.Speed*2", "NODE:Camera.Speed"); },
         [](CRoadWorld &w) {
             EXPECT_EQ(SpeedOf(*w.Scene.Camera), 6.0f);
             w.CameraSpeed->Set(1.0f);
             return w.DeleteQuad();
         },
         [](CRoadWorld &w) { return TokenValues(*w.Expression); },
         [](CRoadWorld &w) {
             // The name resolves no more: the formula does not compile and
             // assigns nothing.
             EXPECT_EQ(SpeedOf(*w.Scene.Camera), 1.0f);
         }},
        {"ExpressionTargetNodeDeleted",
         [](CRoadWorld &w) { w.Expression = w.StepExpression("Camera.Speed*2", "NODE:Quad.Speed"); },
         [](CRoadWorld &w) {
             EXPECT_EQ(SpeedOf(*w.Scene.Quad), 10.0f);
             return w.DeleteQuad();
         },
         [](CRoadWorld &w) { return std::vector<const void *>{w.Expression->GetTarget()}; },
         [](CRoadWorld &w) { EXPECT_EQ(w.Expression->GetTarget(), nullptr); }},
        {"ConditionalFirstOperandNodeDeleted",
         [](CRoadWorld &w) {
             w.Test = static_cast<CConditionalTestAction *>(w.StepAction(ZANIMATION_ACTION_CONDITIONAL));
             w.Test->SetFirstOperand(w.QuadSpeed);
             w.Test->Constant = std::bit_cast<uint32_t>(3.0f);
             w.Test->Mask = ZWORLD_COMPARE_EQUAL;
             w.Test->Event->AddAction(CountType())->ThenLink = w.Test->Id;
         },
         [](CRoadWorld &w) { return w.DeleteQuad(); },
         [](CRoadWorld &w) { return std::vector<const void *>{w.Test->GetFirstOperand()}; }, FiresNoMore},
        {"ConditionalSecondOperandNodeDeleted",
         [](CRoadWorld &w) {
             w.Test = static_cast<CConditionalTestAction *>(w.StepAction(ZANIMATION_ACTION_CONDITIONAL));
             w.Test->SetFirstOperand(w.CameraSpeed);
             // The second operand is named by id, as a file names it.
             w.Test->SecondId = w.QuadSpeed->GetId();
             w.Test->Mask = ZWORLD_COMPARE_GREATER;
             w.Test->Event->AddAction(CountType())->ThenLink = w.Test->Id;
         },
         [](CRoadWorld &w) { return w.DeleteQuad(); },
         [](CRoadWorld &w) { return std::vector<const void *>{w.Test->GetSecondOperand()}; }, FiresNoMore},
        {"PointerViewRemovedWhileDragging",
         [](CRoadWorld &w) {
             // A drag begins in a third view.
             w.DragView = w.World.Frames().AddView(&w.DragWindow);
             w.DragView->SetCameraNode(w.Scene.Camera);
             CWorldInput &input = w.World.Input();
             input.SetNavigationEnabled(true);
             input.SetNavigatedNode(w.Scene.Quad);
             input.OnWindowMessage(&w.DragWindow, Pointer(CWorldInputEvent::ButtonDown, W / 2, H / 2,
                                                          ZRUNTIME_BUTTON_LEFT, ZRUNTIME_BUTTON_LEFT));
             input.OnWindowMessage(&w.DragWindow, Pointer(CWorldInputEvent::Move, W / 2 + 12, H / 2 + 4, 0,
                                                          ZRUNTIME_BUTTON_LEFT));
         },
         [](CRoadWorld &w) {
             // The drag goes on; the host removes its view before the world
             // folds the move in.
             w.World.Input().OnWindowMessage(&w.DragWindow, Pointer(CWorldInputEvent::Move, W / 2 + 20,
                                                                    H / 2 + 8, 0, ZRUNTIME_BUTTON_LEFT));
             EXPECT_EQ(w.Scene.Quad->NavigationDirty, 1);
             std::vector<const void *> gone = {w.DragView};
             w.World.Frames().RemoveView(w.DragView);
             return gone;
         },
         [](CRoadWorld &w) { return std::vector<const void *>{w.World.Input().GetPointerView()}; },
         [](CRoadWorld &w) {
             // The window of the gone view is no longer heard.
             w.World.Input().OnWindowMessage(
                 &w.DragWindow, Pointer(CWorldInputEvent::ButtonUp, W / 2, H / 2, ZRUNTIME_BUTTON_LEFT, 0));
             EXPECT_EQ(w.World.Input().GetPointerView(), nullptr);
             EXPECT_EQ(w.World.Frames().GetViewCount(), 2u);
         }},
        {"TranslationEventRemovedWhileRunning",
         [](CRoadWorld &w) {
             auto *move = static_cast<CTranslationAction *>(w.QuadAction(ZANIMATION_ACTION_OLD_TRANSLATION));
             move->Vector = CVector3(10.0f, 0.0f, 0.0f);
             move->Time = 100000;
         },
         [](CRoadWorld &w) { return RemovedWhileMoving(w, true); },
         [](CRoadWorld &w) { return w.QuadActivities(); }, StandsStill},
        {"RotationEventRemovedWhileRunning",
         [](CRoadWorld &w) {
             auto *turn = static_cast<CRotationAction *>(w.QuadAction(ZANIMATION_ACTION_OLD_ROTATION));
             // A quarter turn about z.
             turn->Rotation = CQuaternion(0.0f, 0.0f, 0.70710678f, 0.70710678f);
             turn->Time = 100000;
         },
         [](CRoadWorld &w) { return RemovedWhileMoving(w, true); },
         [](CRoadWorld &w) { return w.QuadActivities(); }, StandsStill},
        {"JumpEventRemovedWhileRunning",
         [](CRoadWorld &w) {
             w.AddWalk();
             auto *jump = static_cast<CAnimationJumpAction *>(w.QuadAction(ZANIMATION_ACTION_OLD_JUMP));
             // To the last key, led in over 100 s.
             jump->C = 5;
             jump->D = 100.0;
         },
         [](CRoadWorld &w) { return RemovedWhileMoving(w, true); },
         [](CRoadWorld &w) { return w.QuadActivities(); }, StandsStill},
        {"PlayEventRemovedWhileRunning",
         [](CRoadWorld &w) {
             w.AddWalk();
             auto *play = static_cast<CAnimationPlayAction *>(w.QuadAction(2));
             // From the last key back to the first, for ever, led in over
             // 100 s.
             play->I = 5;
             play->J = 0;
             play->C = 1;
             play->M = 100.0;
         },
         [](CRoadWorld &w) { return RemovedWhileMoving(w, true); },
         [](CRoadWorld &w) { return w.QuadActivities(); }, StandsStill},
        {"TranslationActionRemovedWhileRunning",
         [](CRoadWorld &w) {
             auto *move = static_cast<CTranslationAction *>(w.QuadAction(ZANIMATION_ACTION_OLD_TRANSLATION));
             move->Vector = CVector3(10.0f, 0.0f, 0.0f);
             move->Time = 100000;
         },
         [](CRoadWorld &w) { return RemovedWhileMoving(w, false); },
         [](CRoadWorld &w) { return w.QuadActivities(); }, StandsStill},
        {"CompletionEventRemovedBeforeTheMotionEnds",
         [](CRoadWorld &w) {
             // A keyframe motion over the quad's five frames, started by an
             // event; the host names an event of its own for its end.
             w.AddWalk();
             auto *keyframes = dynamic_cast<CKeyframeMotion *>(
                 static_cast<CMotionAction *>(w.QuadAction(44))->Motion.get());
             ASSERT_NE(keyframes, nullptr);
             keyframes->SetUseDuration(1);
             // It ends as the world is used after the host removed its
             // completion event.
             keyframes->SetDuration(150.0f);
             // The host steps its world until the motion runs.
             for (int steps = 0; !w.Motion && steps < 4; ++steps) {
                 w.Step();
                 for (CMotion *m = w.World.GetMotionList().GetFirst(); m;
                      m = w.World.GetMotionList().GetNext(m))
                     if (m->OwnerActionId == w.Action->Id)
                         w.Motion = m;
             }
             ASSERT_TRUE(w.Motion);
             w.Done = w.World.CreateEvent(ZANIMATION_EVENT_MANUAL);
             w.Motion->CompletionEvent = w.Done;
         },
         [](CRoadWorld &w) {
             EXPECT_TRUE(w.Motion && w.Motion->IsPlaying() && !w.Motion->IsInvalid()) << "the motion runs";
             std::vector<const void *> gone = {w.Done};
             w.World.RemoveEvent(w.Done);
             return gone;
         },
         [](CRoadWorld &w) {
             return std::vector<const void *>{w.Motion ? static_cast<CEvent *>(w.Motion->CompletionEvent)
                                                       : nullptr};
         },
         [](CRoadWorld &w) { EXPECT_FALSE(w.Motion) << "the motion ended and the world let it go"; }},
    };
    return roads;
}

class HostNamedRoads : public ::testing::TestWithParam<size_t>
{
  protected:
    void SetUp() override
    {
        if (!DisplayAvailable(ZRENDER_DISPLAY_DIRECT3D))
            GTEST_SKIP() << "no off-screen GL context";
    }
};

TEST_P(HostNamedRoads, AHolderOfAResolvedNameLetsItsTargetGoAndTheWorldGoesOn)
{
    const CNamedRoad &road = Roads()[GetParam()];
    CRoadWorld w;
    road.Bind(w);
    w.Step();
    w.Step();
    w.Step();
    const std::vector<const void *> before = road.Named(w);
    const std::vector<const void *> gone = road.Go(w);
    // A row whose holder did not bind its target tests nothing.
    ASSERT_NE(std::find_first_of(before.begin(), before.end(), gone.begin(), gone.end()), before.end())
        << "the holder is not bound";
    w.Use();
    for (const void *named : road.Named(w))
        for (const void *target : gone)
            EXPECT_NE(named, target) << "the holder still names a gone target";
    road.After(w);
}

INSTANTIATE_TEST_SUITE_P(Roads, HostNamedRoads, ::testing::Range<size_t>(0, Roads().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return std::string(Roads()[info.param].Name);
                         });

// The host puts a new node of the gone node's name in its place: a holder
// that names by path or by formula text finds it as it found the first (an
// expression's target is looked for again once): the event fires again, the
// expression reads the new node's property or assigns to it.
struct CResolvedAgain
{
    const char *Name;
    std::function<void(CRoadWorld &)> Bind;
    std::function<void(CRoadWorld &, CNamedNode &)> Check;
};

TEST(HostNamedRoadsAgain, ANameResolvesOnANewNodeOfTheGoneNodesName)
{
    const CResolvedAgain cases[] = {
        {"event",
         [](CRoadWorld &w) {
             w.Event = w.CountingEvent(ZANIMATION_EVENT_PROPERTY);
             w.Event->SetWatchedPropertyName("NODE:Quad.Speed");
             w.Event->SetConstant(std::bit_cast<uint32_t>(3.0f));
             w.Event->SetMask(ZWORLD_COMPARE_EQUAL);
             w.Event->SetOnlyWhenChanged(0);
         },
         [](CRoadWorld &w, CNamedNode &quad) {
             EXPECT_EQ(w.Event->GetWatchedProperty(), quad.CNamedItemList::FindByName("Speed"));
             const int runs = Runs();
             w.Step();
             EXPECT_GT(Runs(), runs);
         }},
        {"expression operand",
         [](CRoadWorld &w) { w.Expression = w.StepExpression("Quad.Speed*2", "NODE:Camera.Speed"); },
         [](CRoadWorld &w, CNamedNode &) { EXPECT_EQ(SpeedOf(*w.Scene.Camera), 6.0f); }},
        {"expression target",
         [](CRoadWorld &w) { w.Expression = w.StepExpression("Camera.Speed*2", "NODE:Quad.Speed"); },
         [](CRoadWorld &, CNamedNode &quad) { EXPECT_EQ(SpeedOf(quad), 2.0f); }},
    };
    if (!DisplayAvailable(ZRENDER_DISPLAY_DIRECT3D))
        GTEST_SKIP() << "no off-screen GL context";
    for (const CResolvedAgain &c : cases) {
        SCOPED_TRACE(c.Name);
        CRoadWorld w;
        c.Bind(w);
        w.Step();
        w.DeleteQuad();
        w.CameraSpeed->Set(1.0f);
        auto *quad = new CMovable;
        quad->SetName("Quad");
        w.World.AddObject(quad, nullptr);
        AddSpeed(*quad, 3.0f);
        w.Use();
        c.Check(w, *quad);
    }
}

} // namespace
