// The roads by which something a running world holds on to goes while the
// world goes on. A holder of a resolved name (a property event's watched and
// second property, an expression's operands and target, a conditional
// test's two operands), the view a drag is made in, the actions a node's
// object motion runs and a motion's completion event lose their target when
// the host deletes the node that owns the property, removes the view,
// removes the action or its event. A node that joins a world, from a free
// pool or from another live world, is taken into it as an added node is; a
// node that leaves a world (detached, swapped or replaced out, its world
// deleted) keeps nothing of that world and writes with the methods of the
// world it is in. A run-time object the host moves under another world's
// root is no longer its first world's, and its deletion there, with that
// world or by the host leaves the first world nothing of it; an expression
// or an event the host keeps past its world names no world, nor its actions
// a type of that world's palette. A delayed run or a running sequence is
// dropped by the world that holds it once its action leaves that world (its
// event moved to another world, the action moved into an event of another
// world) and goes there; an action the host unlinks names no event, so that
// the event may go before the action moves on. World parts the host makes
// for a world (its lists of expressions, tooltips and cursors, a picker)
// name no world once it is gone, nor a picked node once that is gone. An
// insert handed what a host holds never links it twice: a node still in a
// tree, a compression method or a sound of the other world leaves where it
// was as it joins, an item appended again moves, and a node handed to its
// own descendant is refused.
//
// Each row builds two worlds as a host builds them (the step scene, drawn
// through a view on the software device and one on the Direct3D device,
// started), adds what its road needs, and takes the road as a host takes
// it. Then every world left is stepped, drawn on both devices, picked,
// clicked, ticked and saved, a plain container that took a node is saved,
// and every saved file is loaded again. Under AddressSanitizer a pointer to
// a target that is gone reads freed memory; each row also checks what its
// holder names (nothing gone) and does now, what its nodes answer and, where
// the road is about compression methods, what the saved file holds.

#include "chunkwalker.h"
#include "hostroads.h"
#include "inputevents.h"

#include "keyframemotion.h"
#include "worldhooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int W = CHostWorld::W, H = CHostWorld::H;
// The action code that selects a camera; a save reads it in the start event.
constexpr int32_t SELECT_CAMERA = 5;

// ---------------------------------------------------------------------------
// What the holders name and do.

std::vector<const void *> TokenValues(const CExpression &expression)
{
    std::vector<const void *> named;
    for (CExprToken *token = expression.GetFirstToken(); token; token = token->Next())
        named.push_back(token->GetValue());
    return named;
}

// An event that fires while the quad's speed is 3.
void BindWatchedSpeed(CRoads &r)
{
    r.Event = r.CountingEvent(ZANIMATION_EVENT_PROPERTY);
    r.Event->SetWatchedPropertyName("NODE:Quad.Speed");
    r.Event->SetConstant(std::bit_cast<uint32_t>(3.0f));
    r.Event->SetMask(ZWORLD_COMPARE_EQUAL);
    r.Event->SetOnlyWhenChanged(0);
}

void BindOperandExpression(CRoads &r)
{
    r.Expression = r.StepExpression("Quad.Speed*2", "NODE:Camera.Speed");
}

void BindTargetExpression(CRoads &r)
{
    r.Expression = r.StepExpression("Camera.Speed*2", "NODE:Quad.Speed");
}

// A conditional test at every step whose passing runs the counting action.
void BindConditional(CRoads &r, CProperty *first, uint8_t mask)
{
    r.Test = static_cast<CConditionalTestAction *>(r.StepAction(ZANIMATION_ACTION_CONDITIONAL));
    r.Test->SetFirstOperand(first);
    r.Test->Mask = mask;
    r.Test->Event->AddAction(CountingType())->ThenLink = r.Test->Id;
}

void DeleteQuad(CRoads &r)
{
    r.DeleteQuad();
}

// The host deletes the quad and puts a new node of its name, with a speed of
// 3, in its place; the camera's speed is set to 1 between.
void MakeQuadAgain(CRoads &r)
{
    r.DeleteQuad();
    r.CameraSpeed->Set(1.0f);
    auto *quad = new CMovable;
    quad->SetName("Quad");
    r.First().World.AddObject(quad, nullptr);
    AddSpeed(*quad, 3.0f);
    r.NewQuad = quad;
}

// The event fired at the steps before the road; after it, it fires no more.
void FiresNoMore(CRoads &r)
{
    const int runs = CountedRuns();
    EXPECT_GT(runs, 0);
    r.Step();
    r.Step();
    EXPECT_EQ(CountedRuns(), runs);
}

// The first world's save gives the first world's quad shape its method of
// that world; then the host moves it to the second world, and closes the
// first or keeps it open.
void MoveSavedMesh(CRoads &r, bool closeFirst)
{
    ASSERT_TRUE(r.First().World.SaveToFile(r.Saved(0).c_str()));
    CMeshNode *mesh = r.First().Scene.QuadShape;
    ASSERT_EQ(mesh->GetCompressionMethod(), r.First().Methods().FindByTag(ChunkTag("UMES")));
    mesh->Detach();
    r.Second().Container().AddNode(mesh);
    r.ShowsOwnQuad[0] = false;
    if (closeFirst)
        r.Close(0);
}

// The same for a sound of the first world.
void MoveSavedSound(CRoads &r, bool closeFirst)
{
    ASSERT_TRUE(r.First().World.SaveToFile(r.Saved(0).c_str()));
    CSoundResource *sound = MovedSound(r);
    ASSERT_EQ(sound->GetCompressionMethod(), r.First().Methods().FindByTag(ChunkTag("7499")));
    sound->Detach();
    r.Second().Container().AddChild(sound);
    if (closeFirst)
        r.Close(0);
}

void BuildSoundOfTheFirstWorld(CRoads &r)
{
    r.Moved = {AddSound(r, r.First(), "bell")};
    MakeDefault(r.Second().Methods(), "7498");
}

// The second world wrote the node that came with its own default.
void MeshWroteWithTheSecondWorldsMethod(CRoads &r)
{
    EXPECT_EQ(FirstChunks(r.Saved(1), "MMES"), (std::vector<std::string>{"IMES", "IMES"}));
}

void SoundWroteWithTheSecondWorldsMethod(CRoads &r)
{
    EXPECT_EQ(FirstChunks(r.Saved(1), "7403", 2), std::vector<std::string>{"7498"});
}

bool SameMatrix(const CMatrix4 &a, const CMatrix4 &b)
{
    return std::memcmp(a.m, b.m, sizeof a.m) == 0;
}

// The row's action moves the quad at every step; then the host takes it
// away: removes its event, or only the action.
void RemovedWhileMoving(CRoads &r, bool wholeEvent)
{
    EXPECT_EQ(r.Action->Running, 1u) << "the action runs";
    const CMatrix4 before = r.First().Scene.Quad->WorldMatrix;
    r.Step();
    EXPECT_FALSE(SameMatrix(before, r.First().Scene.Quad->WorldMatrix)) << "the action moves the quad";
    if (!wholeEvent) {
        r.Gone = {r.Action};
        r.Event->RemoveAction(r.Action);
        return;
    }
    r.Gone = {r.Action, r.Event};
    r.First().World.RemoveEvent(r.Event);
}

void EventRemovedWhileMoving(CRoads &r)
{
    RemovedWhileMoving(r, true);
}

std::vector<const void *> QuadActivities(CRoads &r)
{
    return r.QuadActivities();
}

// The quad's activity ended with its action: the quad stands where it was.
void StandsStill(CRoads &r)
{
    const CMatrix4 before = r.First().Scene.Quad->WorldMatrix;
    r.Step();
    r.Step();
    EXPECT_TRUE(SameMatrix(before, r.First().Scene.Quad->WorldMatrix));
}

// The first world selects its camera at start, so that a save looks the
// camera up among its objects (the quad was registered before it).
void SelectCameraAtStart(CRoads &r)
{
    CStepWorld &world = r.First().World;
    CEvent *start = world.CreateEvent(ZANIMATION_EVENT_WORLD_START);
    CAction *select = start->AddAction(world.GetActionPalette().FindActionType(SELECT_CAMERA));
    ASSERT_NE(select, nullptr);
    select->AddParameter("Camera", ZANIMATION_PARAM_TEXT, true);
}

// The host moves the first world's quad, one of its run-time objects, under
// the second world's root: the first world passes it over from then on, and
// stopping with its hierarchy restored leaves it where it is.
void MoveQuadToTheSecondWorld(CRoads &r)
{
    CStepWorld &first = r.First().World;
    CMovableMesh *quad = r.First().Scene.Quad;
    ASSERT_TRUE(first.HasObject(quad));
    ASSERT_TRUE(quad->AttachTo(r.Second().World.GetRootNode()));
    EXPECT_FALSE(first.HasObject(quad));
    EXPECT_EQ(first.FindRegisteredObject("Quad"), nullptr);
    ASSERT_TRUE(first.Settings.RestoreHierarchy);
    first.SetRunning(false, false);
    EXPECT_EQ(quad->GetParent(), r.Second().World.GetRootNode());
    first.SetRunning(true, false);
    r.Gone = {quad};
    r.ShowsOwnQuad[0] = false;
}

// The first world finds its objects (none that went), saves, and stops with
// its hierarchy restored; then it starts and stops again.
void FirstWorldGoesOnWithoutTheQuad(CRoads &r)
{
    CStepWorld &world = r.First().World;
    EXPECT_EQ(world.FindRegisteredObject("Quad"), nullptr);
    EXPECT_EQ(world.FindRegisteredObject("Camera"), r.First().Scene.Camera);
    int objects = 0;
    for (CNamedNode *node = world.GetFirstObject(); node; node = world.GetNextObject(node), ++objects)
        EXPECT_NE(node, r.Gone.front());
    EXPECT_GT(objects, 0);
    EXPECT_TRUE(world.SaveToFile(r.Saved(0).c_str()));
    ASSERT_TRUE(world.Settings.RestoreHierarchy);
    world.SetRunning(false, false);
    EXPECT_EQ(r.First().Scene.Camera->GetParent(), world.GetRootNode());
    world.SetRunning(true, false);
    r.Step();
    world.SetRunning(false, false);
    EXPECT_TRUE(world.SaveToFile(r.Saved(0).c_str()));
}

// A host-held expression of the first world over its quad's speed, with
// its text set; made by the compiler or made for the world.
void HoldExpression(CRoads &r, bool compiled)
{
    CStepWorld &world = r.First().World;
    int32_t error = ZRUNTIME_EXPRESSION_OK;
    r.Held =
        compiled ? CompileExpression(&world, "Quad.Speed", error) : std::make_unique<CExpression>(&world);
    ASSERT_NE(r.Held, nullptr);
    r.Held->SetText("Quad.Speed*2");
    r.Held->SetTargetReference("NODE:Camera.Speed");
    std::unique_ptr<CProperty> value = EvaluateExpression(r.Held.get());
    float result = 0.0f;
    ASSERT_TRUE(value && value->GetCurrentAsFloat(result));
    EXPECT_EQ(result, 6.0f);
}

// Its world went: it compiles no more, evaluates to 0 and assigns nothing.
void HeldExpressionFails(CRoads &r)
{
    CExpression &held = *r.Held;
    std::unique_ptr<CProperty> value = EvaluateExpression(&held);
    float result = -1.0f;
    ASSERT_TRUE(value && value->GetCurrentAsFloat(result));
    EXPECT_EQ(result, 0.0f);
    EXPECT_FALSE(held.EnsureCompiled());
    held.AssignResult(value.get());
    EXPECT_EQ(held.GetTarget(), nullptr);
}

// An event of the first world with one counting action, run by the first
// world with a delay that is never due while the row runs.
void DelayCountingAction(CRoads &r)
{
    r.Event = r.CountingEvent(ZANIMATION_EVENT_MANUAL);
    r.Action = r.Event->GetFirstAction();
    r.Action->SetDelay(1.0e7);
    r.First().World.RunAction(r.Event, r.Action, 0, true);
    ASSERT_EQ(r.First().World.GetDelayedActions().GetCount(), 1);
}

std::vector<const void *> DelayedActions(CEventRegistry &world)
{
    std::vector<const void *> named;
    for (CListItem *item = world.GetDelayedActions().GetFirst(); item; item = item->GetNext())
        named.push_back(static_cast<CDelayedAction *>(item)->Action);
    return named;
}

// A looping sequence of the first world: two counting steps, each waited
// for, run one after the other at every step of the world.
void RunCountingSequence(CRoads &r)
{
    CStepWorld &world = r.First().World;
    r.Event = world.CreateEvent(ZANIMATION_EVENT_MANUAL);
    r.Action = r.Event->AddAction(world.GetActionPalette().FindActionType(ZANIMATION_ACTION_SEQUENCE));
    ASSERT_NE(dynamic_cast<CSequenceAction *>(r.Action), nullptr);
    static_cast<CSequenceAction *>(r.Action)->Loop = 1;
    for (int i = 0; i < 2; ++i) {
        CAction *step = r.Event->AddAction(CountingType());
        step->SequenceLink = r.Action->Id;
        step->Wait = 1;
    }
    world.RunAction(r.Event, r.Action, 0, false);
    ASSERT_EQ(world.GetSequences().GetCount(), 1);
    const int runs = CountedRuns();
    r.Step();
    EXPECT_GT(CountedRuns(), runs) << "the sequence runs";
}

std::vector<const void *> SequenceActions(CEventRegistry &world)
{
    std::vector<const void *> named;
    for (CListItem *item = world.GetSequences().GetFirst(); item; item = item->GetNext()) {
        auto *entry = static_cast<CSequenceEntry *>(item);
        named.push_back(entry->Sequence);
        named.push_back(entry->Waiting);
    }
    return named;
}

// The host moves the row's event to the second world, which removes it.
void EventMovedToTheSecondWorldAndRemoved(CRoads &r)
{
    CStepWorld &first = r.First().World;
    ASSERT_TRUE(first.UnlinkEvent(r.Event));
    r.Second().World.AddEvent(r.Event);
    EXPECT_EQ(r.Event->GetRegistry(), &r.Second().World);
    r.Gone = {r.Event};
    for (CAction *action = r.Event->GetFirstAction(); action; action = action->GetNext())
        r.Gone.push_back(action);
    r.Second().World.RemoveEvent(r.Event);
    r.Event = nullptr;
}

// The host moves the row's action (and what is tied to it) into an event of
// the second world, which removes the action.
void ActionMovedToTheSecondWorldAndRemoved(CRoads &r)
{
    CEvent *other = r.Second().World.CreateEvent(ZANIMATION_EVENT_MANUAL);
    other->MoveAction(r.Action, nullptr);
    EXPECT_EQ(r.Action->Event, other);
    EXPECT_EQ(r.Action->Registry, &r.Second().World);
    r.Gone = {r.Action};
    other->RemoveAction(r.Action);
    r.Action = nullptr;
}

// The first world runs nothing it held any more, however long it steps.
void FirstWorldRunsNothingMore(CRoads &r)
{
    EXPECT_EQ(r.First().World.GetDelayedActions().GetCount(), 0);
    EXPECT_EQ(r.First().World.GetSequences().GetCount(), 0);
    const int runs = CountedRuns();
    r.Clock.Ms += 20000000;
    r.Step();
    r.Step();
    EXPECT_EQ(CountedRuns(), runs);
}

// A world part the host made for the first world, which then goes.
void CloseTheFirstWorld(CRoads &r)
{
    r.Gone = {&r.First().World};
    r.Close(0);
}

// ---------------------------------------------------------------------------
// The rows.

struct CRoadRow
{
    const char *Name;
    // Adds what the road needs to the worlds, as a host adds it.
    void (*Build)(CRoads &);
    // The road, as a host takes it; it records the targets it took away.
    void (*Go)(CRoads &);
    // What the row's holder names, for a row whose holder binds a target
    // that goes (null for other rows): it names one before the road and
    // none after.
    std::vector<const void *> (*Names)(CRoads &);
    // What the holder does, the nodes answer and the saved files hold,
    // after the use.
    void (*Check)(CRoads &);
};

void NoBuild(CRoads &) {}
void NoCheck(CRoads &) {}

// Whether the list holds the node, walked as a reader of the tree walks it.
bool Lists(const CChunkNode *first, const CChunkNode *node)
{
    for (; first; first = first->GetNextSibling())
        if (first == node)
            return true;
    return false;
}

// A dummy of the second world, and a node of the first named by id 77 in
// the first world's index.
void BuildNodesOfBothWorlds(CRoads &r)
{
    BuildMovers(r);
    auto *dummy = new CDummyNode;
    dummy->SetName("Other");
    r.Second().Container().AddNode(dummy);
    r.Mine[1] = dummy;
    ASSERT_TRUE(r.First().Container().SetIdEntry(77, r.Moved[2]));
}

// The first world's node that the road handed to the second, still linked.
void TakenIntoTheSecondWorld(CRoads &r)
{
    CChunkNode *node = r.Moved[2];
    EXPECT_FALSE(Lists(r.First().Container().GetObjectContainer()->GetFirstChild(), node));
    EXPECT_FALSE(Lists(r.First().Container().GetFirstAttachment(), node));
    EXPECT_EQ(r.First().Container().GetById(77), nullptr);
    EXPECT_EQ(node->GetRoot(), &r.Second().Container());
}

const CRoadRow ROWS[] = {
    // A holder of a resolved name, a view or an action loses its target.
    {"EventWatchedPropertyNodeDeleted", BindWatchedSpeed, DeleteQuad,
     [](CRoads &r) { return std::vector<const void *>{r.Event->GetWatchedProperty()}; }, FiresNoMore},
    {"EventSecondPropertyNodeDeleted",
     [](CRoads &r) {
         r.Event = r.CountingEvent(ZANIMATION_EVENT_PROPERTY);
         r.Event->SetWatchedPropertyName("NODE:Camera.Speed");
         r.Event->SetSecondPropertyName("NODE:Quad.Speed");
         r.Event->SetMask(ZWORLD_COMPARE_GREATER);
         r.Event->SetOnlyWhenChanged(0);
     },
     DeleteQuad, [](CRoads &r) { return std::vector<const void *>{r.Event->GetSecondProperty()}; },
     FiresNoMore},
    {"ExpressionOperandNodeDeleted", BindOperandExpression,
     [](CRoads &r) {
         EXPECT_EQ(SpeedOf(*r.First().Scene.Camera), 6.0f);
         r.CameraSpeed->Set(1.0f);
         r.DeleteQuad();
     },
     [](CRoads &r) { return TokenValues(*r.Expression); },
     [](CRoads &r) {
         // The name resolves no more: the formula does not compile and
         // assigns nothing.
         EXPECT_EQ(SpeedOf(*r.First().Scene.Camera), 1.0f);
     }},
    {"ExpressionTargetNodeDeleted", BindTargetExpression,
     [](CRoads &r) {
         EXPECT_EQ(SpeedOf(*r.First().Scene.Quad), 10.0f);
         r.DeleteQuad();
     },
     [](CRoads &r) { return std::vector<const void *>{r.Expression->GetTarget()}; },
     [](CRoads &r) { EXPECT_EQ(r.Expression->GetTarget(), nullptr); }},
    {"ConditionalFirstOperandNodeDeleted",
     [](CRoads &r) {
         BindConditional(r, r.QuadSpeed, ZWORLD_COMPARE_EQUAL);
         r.Test->Constant = std::bit_cast<uint32_t>(3.0f);
     },
     DeleteQuad, [](CRoads &r) { return std::vector<const void *>{r.Test->GetFirstOperand()}; }, FiresNoMore},
    {"ConditionalSecondOperandNodeDeleted",
     [](CRoads &r) {
         BindConditional(r, r.CameraSpeed, ZWORLD_COMPARE_GREATER);
         // The second operand is named by id, as a file names it.
         r.Test->SecondId = r.QuadSpeed->GetId();
     },
     DeleteQuad, [](CRoads &r) { return std::vector<const void *>{r.Test->GetSecondOperand()}; },
     FiresNoMore},
    {"PointerViewRemovedWhileDragging",
     [](CRoads &r) {
         // A drag begins in a third view.
         r.DragView = r.First().World.Frames().AddView(&r.DragWindow);
         r.DragView->SetCameraNode(r.First().Scene.Camera);
         CWorldInput &input = r.First().World.Input();
         input.SetNavigationEnabled(true);
         input.SetNavigatedNode(r.First().Scene.Quad);
         input.OnWindowMessage(&r.DragWindow, Pointer(CWorldInputEvent::ButtonDown, W / 2, H / 2,
                                                      ZRUNTIME_BUTTON_LEFT, ZRUNTIME_BUTTON_LEFT));
         input.OnWindowMessage(
             &r.DragWindow, Pointer(CWorldInputEvent::Move, W / 2 + 12, H / 2 + 4, 0, ZRUNTIME_BUTTON_LEFT));
     },
     [](CRoads &r) {
         // The drag goes on; the host removes its view before the world
         // folds the move in.
         r.First().World.Input().OnWindowMessage(
             &r.DragWindow, Pointer(CWorldInputEvent::Move, W / 2 + 20, H / 2 + 8, 0, ZRUNTIME_BUTTON_LEFT));
         EXPECT_EQ(r.First().Scene.Quad->NavigationDirty, 1);
         r.Gone = {r.DragView};
         r.First().World.Frames().RemoveView(r.DragView);
     },
     [](CRoads &r) { return std::vector<const void *>{r.First().World.Input().GetPointerView()}; },
     [](CRoads &r) {
         // The window of the gone view is no longer heard.
         CStepWorld &world = r.First().World;
         world.Input().OnWindowMessage(
             &r.DragWindow, Pointer(CWorldInputEvent::ButtonUp, W / 2, H / 2, ZRUNTIME_BUTTON_LEFT, 0));
         EXPECT_EQ(world.Input().GetPointerView(), nullptr);
         EXPECT_EQ(world.Frames().GetViewCount(), 2u);
     }},
    {"TranslationEventRemovedWhileRunning",
     [](CRoads &r) {
         auto *move = static_cast<CTranslationAction *>(r.QuadAction(ZANIMATION_ACTION_OLD_TRANSLATION));
         move->Vector = CVector3(10.0f, 0.0f, 0.0f);
         move->Time = 100000;
     },
     EventRemovedWhileMoving, QuadActivities, StandsStill},
    {"RotationEventRemovedWhileRunning",
     [](CRoads &r) {
         auto *turn = static_cast<CRotationAction *>(r.QuadAction(ZANIMATION_ACTION_OLD_ROTATION));
         // A quarter turn about z.
         turn->Rotation = CQuaternion(0.0f, 0.0f, 0.70710678f, 0.70710678f);
         turn->Time = 100000;
     },
     EventRemovedWhileMoving, QuadActivities, StandsStill},
    {"JumpEventRemovedWhileRunning",
     [](CRoads &r) {
         r.AddWalk();
         auto *jump = static_cast<CAnimationJumpAction *>(r.QuadAction(ZANIMATION_ACTION_OLD_JUMP));
         // To the last key, led in over 100 s.
         jump->C = 5;
         jump->D = 100.0;
     },
     EventRemovedWhileMoving, QuadActivities, StandsStill},
    {"PlayEventRemovedWhileRunning",
     [](CRoads &r) {
         r.AddWalk();
         auto *play = static_cast<CAnimationPlayAction *>(r.QuadAction(2));
         // From the last key back to the first, for ever, led in over 100 s.
         play->I = 5;
         play->J = 0;
         play->C = 1;
         play->M = 100.0;
     },
     EventRemovedWhileMoving, QuadActivities, StandsStill},
    {"TranslationActionRemovedWhileRunning",
     [](CRoads &r) {
         auto *move = static_cast<CTranslationAction *>(r.QuadAction(ZANIMATION_ACTION_OLD_TRANSLATION));
         move->Vector = CVector3(10.0f, 0.0f, 0.0f);
         move->Time = 100000;
     },
     [](CRoads &r) { RemovedWhileMoving(r, false); }, QuadActivities, StandsStill},
    {"CompletionEventRemovedBeforeTheMotionEnds",
     [](CRoads &r) {
         // A keyframe motion over the quad's five frames, started by an
         // event; the host names an event of its own for its end.
         r.AddWalk();
         auto *keyframes =
             dynamic_cast<CKeyframeMotion *>(static_cast<CMotionAction *>(r.QuadAction(44))->Motion.get());
         ASSERT_NE(keyframes, nullptr);
         keyframes->SetUseDuration(1);
         // It ends as the world is used after the host removed its
         // completion event.
         keyframes->SetDuration(150.0f);
         // The host steps its world until the motion runs.
         CMotionList &motions = r.First().World.GetMotionList();
         for (int steps = 0; !r.Motion && steps < 4; ++steps) {
             r.Step();
             for (CMotion *m = motions.GetFirst(); m; m = motions.GetNext(m))
                 if (m->OwnerActionId == r.Action->Id)
                     r.Motion = m;
         }
         ASSERT_TRUE(r.Motion);
         r.Done = r.First().World.CreateEvent(ZANIMATION_EVENT_MANUAL);
         r.Motion->CompletionEvent = r.Done;
     },
     [](CRoads &r) {
         EXPECT_TRUE(r.Motion && r.Motion->IsPlaying() && !r.Motion->IsInvalid()) << "the motion runs";
         r.Gone = {r.Done};
         r.First().World.RemoveEvent(r.Done);
     },
     [](CRoads &r) {
         return std::vector<const void *>{r.Motion ? static_cast<CEvent *>(r.Motion->CompletionEvent)
                                                   : nullptr};
     },
     [](CRoads &r) { EXPECT_FALSE(r.Motion) << "the motion ended and the world let it go"; }},

    // A holder that names by path or by formula text finds a new node of the
    // gone node's name as it found the first (an expression's target is
    // looked for again once): the event fires again, the expression reads
    // the new node's property or assigns to it.
    {"EventWatchedPropertyFoundOnANewNodeOfTheGoneName", BindWatchedSpeed, MakeQuadAgain, nullptr,
     [](CRoads &r) {
         EXPECT_EQ(r.Event->GetWatchedProperty(), r.NewQuad->CNamedItemList::FindByName("Speed"));
         const int runs = CountedRuns();
         r.Step();
         EXPECT_GT(CountedRuns(), runs);
     }},
    {"ExpressionOperandFoundOnANewNodeOfTheGoneName", BindOperandExpression, MakeQuadAgain, nullptr,
     [](CRoads &r) { EXPECT_EQ(SpeedOf(*r.First().Scene.Camera), 6.0f); }},
    {"ExpressionTargetFoundOnANewNodeOfTheGoneName", BindTargetExpression, MakeQuadAgain, nullptr,
     [](CRoads &r) { EXPECT_EQ(SpeedOf(*r.NewQuad), 2.0f); }},

    // A node joins a world or leaves one.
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
     nullptr,
     [](CRoads &r) {
         for (CChunkNode *node : r.Moved)
             ExpectTakenInto(r.Second(), node);
         ShowsTheQuadThatCame(r, r.Second());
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
     nullptr,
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
     nullptr,
     [](CRoads &r) {
         for (CChunkNode *node : r.Moved)
             EXPECT_EQ(WorldOf(node), nullptr);
         // Not with the methods of the world it left.
         EXPECT_EQ(FirstChunks(r.Folder.File("plain.znt"), "MMES"), std::vector<std::string>{"UMES"});
     }},
    {"SoundDeletedAfterItsWorldWent", [](CRoads &r) { r.Moved = {AddSound(r, r.First(), "bell")}; },
     [](CRoads &r) {
         CSoundResource *sound = MovedSound(r);
         sound->Detach();
         EXPECT_EQ(sound->GetManager(), nullptr);
         EXPECT_EQ(sound->GetWorld(), nullptr);
         r.Close(0);
         delete sound;
         r.Moved.clear();
     },
     nullptr, NoCheck},
    {"SoundJoinsAWorldAfterItsWorldWent", [](CRoads &r) { r.Moved = {AddSound(r, r.First(), "bell")}; },
     [](CRoads &r) {
         CSoundResource *sound = MovedSound(r);
         sound->Detach();
         r.Close(0);
         r.Second().Container().AddChild(sound);
     },
     nullptr,
     [](CRoads &r) {
         CSoundResource *sound = MovedSound(r);
         EXPECT_EQ(sound->GetManager(), r.Second().World.GetSoundList());
         EXPECT_EQ(sound->GetWorld(), HostOf(r.Second()));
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
     nullptr,
     [](CRoads &r) {
         ExpectTakenInto(r.First(), r.Moved[0]);
         ShowsTheQuadThatCame(r, r.First());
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
         EXPECT_EQ(came->GetManager(), r.First().World.GetSoundList());
         EXPECT_EQ(came->GetWorld(), HostOf(r.First()));
         EXPECT_EQ(went->GetManager(), r.Second().World.GetSoundList());
         EXPECT_EQ(went->GetWorld(), HostOf(r.Second()));
         r.Moved = {came};
         r.Close(1);
     },
     nullptr,
     [](CRoads &r) {
         EXPECT_EQ(MovedSound(r)->GetWorld(), HostOf(r.First()));
         EXPECT_EQ(FirstChunks(r.Saved(0), "7403", 2), std::vector<std::string>{"7499"});
     }},
    {"MeshWritesWithTheMethodsOfItsNewWorld", [](CRoads &r) { MakeDefault(r.Second().Methods(), "IMES"); },
     [](CRoads &r) { MoveSavedMesh(r, true); }, nullptr, MeshWroteWithTheSecondWorldsMethod},
    // The method of the world the node left is still there, and still not
    // the one it writes with.
    {"MeshWritesWithTheMethodsOfItsNewWorldWhileItsFirstLives",
     [](CRoads &r) { MakeDefault(r.Second().Methods(), "IMES"); }, [](CRoads &r) { MoveSavedMesh(r, false); },
     nullptr, MeshWroteWithTheSecondWorldsMethod},
    {"SoundWritesWithTheMethodsOfItsNewWorld", BuildSoundOfTheFirstWorld,
     [](CRoads &r) { MoveSavedSound(r, true); }, nullptr, SoundWroteWithTheSecondWorldsMethod},
    {"SoundWritesWithTheMethodsOfItsNewWorldWhileItsFirstLives", BuildSoundOfTheFirstWorld,
     [](CRoads &r) { MoveSavedSound(r, false); }, nullptr, SoundWroteWithTheSecondWorldsMethod},
    {"KeyframeTrackWritesWithTheMethodsOfItsNewWorld",
     [](CRoads &r) {
         r.Moved = {AddKeyframes(r.First(), &r.Track)};
         MakeDefault(r.Second().Methods(), "KSUN");
     },
     [](CRoads &r) {
         ASSERT_TRUE(r.First().World.SaveToFile(r.Saved(0).c_str()));
         ASSERT_EQ(r.Track->Method, r.First().Methods().FindByTag(ChunkTag("KWVS")));
         // The track stays with its node in the first world; the keyframe
         // node that writes it goes to the second.
         r.Moved[0]->Detach();
         r.Second().Container().AddChild(r.Moved[0]);
     },
     nullptr,
     [](CRoads &r) {
         auto *keyframes = static_cast<CNodeMEBK *>(r.Moved[0]);
         EXPECT_EQ(keyframes->World, HostOf(r.Second()));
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
         EXPECT_EQ(came->World, HostOf(r.Second()));
         r.Moved = {came};
         r.Close(0);
         // Its track went with the node it animated.
         EXPECT_EQ(came->Track, nullptr);
     },
     nullptr, [](CRoads &r) { EXPECT_EQ(static_cast<CNodeMEBK *>(r.Moved[0])->World, HostOf(r.Second())); }},
    {"KeyframeTrackRemovedByTheHost", [](CRoads &r) { r.Moved = {AddKeyframes(r.First(), &r.Track)}; },
     [](CRoads &r) {
         r.First().Scene.Quad->RemoveKeyTrack(r.Track);
         EXPECT_EQ(static_cast<CNodeMEBK *>(r.Moved[0])->Track, nullptr);
     },
     nullptr, [](CRoads &r) { EXPECT_EQ(static_cast<CNodeMEBK *>(r.Moved[0])->Track, nullptr); }},
    {"VertexAnimationNodesSwappedAndTheirWorldWent",
     [](CRoads &r) {
         r.Mine[0] = AddVertexAnimation(r.First());
         r.Mine[1] = AddVertexAnimation(r.Second());
     },
     [](CRoads &r) {
         r.Mine[0]->SwapWith(r.Mine[1]);
         auto *came = static_cast<CNodeVEBK *>(r.Mine[0]);
         EXPECT_EQ(came->GetWorld(), HostOf(r.Second()));
         r.Moved = {came};
         r.Close(0);
         EXPECT_EQ(came->GetMovable(), nullptr);
     },
     nullptr,
     [](CRoads &r) { EXPECT_EQ(static_cast<CNodeVEBK *>(r.Moved[0])->GetWorld(), HostOf(r.Second())); }},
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
     nullptr, [](CRoads &r) { ExpectTakenInto(r.Second(), r.Moved[0]); }},
    {"ObjectMovedToAnotherWorldAndDeletedThere", SelectCameraAtStart,
     [](CRoads &r) {
         MoveQuadToTheSecondWorld(r);
         r.Second().World.DeleteObject(r.First().Scene.Quad);
     },
     nullptr, FirstWorldGoesOnWithoutTheQuad},
    {"ObjectMovedToAnotherWorldThatWent", SelectCameraAtStart,
     [](CRoads &r) {
         MoveQuadToTheSecondWorld(r);
         r.Close(1);
     },
     nullptr, FirstWorldGoesOnWithoutTheQuad},
    {"ObjectTakenOutAndDeletedByTheHost", SelectCameraAtStart,
     [](CRoads &r) {
         CMovableMesh *quad = r.First().Scene.Quad;
         quad->Detach();
         EXPECT_FALSE(r.First().World.HasObject(quad));
         r.Gone = {quad};
         r.ShowsOwnQuad[0] = false;
         delete quad;
     },
     nullptr, FirstWorldGoesOnWithoutTheQuad},
    {"CompiledExpressionKeptPastItsWorld", [](CRoads &r) { HoldExpression(r, true); },
     [](CRoads &r) {
         r.Gone = {&r.First().World};
         r.Close(0);
     },
     [](CRoads &r) { return std::vector<const void *>{r.Held->GetWorld()}; }, HeldExpressionFails},
    {"ExpressionMadeForAWorldKeptPastIt", [](CRoads &r) { HoldExpression(r, false); },
     [](CRoads &r) {
         r.Gone = {&r.First().World};
         r.Close(0);
     },
     [](CRoads &r) { return std::vector<const void *>{r.Held->GetWorld()}; }, HeldExpressionFails},
    {"EventUnlinkedAndDeletedAfterItsWorldWent",
     [](CRoads &r) { r.Event = r.CountingEvent(ZANIMATION_EVENT_MANUAL); },
     [](CRoads &r) {
         CEventRegistry *registry = &r.First().World;
         ASSERT_TRUE(registry->UnlinkEvent(r.Event));
         for (CEvent *event = registry->GetFirstEvent(); event; event = event->GetNext())
             EXPECT_NE(event, r.Event);
         // Unlinking only unlinks: the event still names its registry.
         EXPECT_EQ(r.Event->GetRegistry(), registry);
         r.Gone = {registry};
         r.Close(0);
         EXPECT_EQ(r.Event->GetRegistry(), nullptr);
         delete r.Event;
         r.Event = nullptr;
     },
     nullptr, NoCheck},
    {"EventKeptPastItsWorldWritesAndRunsInAnother",
     [](CRoads &r) {
         CWorld &world = r.First().World;
         r.Event = world.CreateEvent(ZANIMATION_EVENT_MANUAL);
         r.Action = r.Event->AddAction(world.GetActionPalette().FindActionType(SELECT_CAMERA));
         r.Action->AddParameter("Camera", ZANIMATION_PARAM_TEXT, true);
     },
     [](CRoads &r) {
         ASSERT_TRUE(r.First().World.UnlinkEvent(r.Event));
         const std::vector<uint8_t> written = BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(r.Event->Write(s)); });
         // The action's type is an entry of the world's palette, which goes
         // with the world.
         r.Gone = {static_cast<CActionType *>(r.Action->Type)};
         r.Close(0);
         EXPECT_EQ(static_cast<CActionType *>(r.Action->Type), nullptr);
         EXPECT_EQ(r.Action->GetCode(), SELECT_CAMERA);
         EXPECT_EQ(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(r.Event->Write(s)); }), written);
         // The second world takes the event in and runs its action, which has
         // no type (nor handler) to run now; the world saves it with its code.
         CWorld &second = r.Second().World;
         second.AddEvent(r.Event);
         second.RunAction(r.Event, r.Action, 0, false);
     },
     [](CRoads &r) { return std::vector<const void *>{static_cast<CActionType *>(r.Action->Type)}; },
     [](CRoads &r) {
         CEventRegistry *second = &r.Second().World;
         EXPECT_EQ(r.Event->GetRegistry(), second);
         bool listed = false;
         for (CEvent *event = second->GetFirstEvent(); event; event = event->GetNext())
             listed = listed || event == r.Event;
         EXPECT_TRUE(listed);
     }},
    {"DelayedRunWhenItsEventMovesToAnotherWorldThatRemovesIt", DelayCountingAction,
     EventMovedToTheSecondWorldAndRemoved, [](CRoads &r) { return DelayedActions(r.First().World); },
     FirstWorldRunsNothingMore},
    {"DelayedRunWhenItsActionMovesToAnotherWorldThatRemovesIt", DelayCountingAction,
     ActionMovedToTheSecondWorldAndRemoved, [](CRoads &r) { return DelayedActions(r.First().World); },
     FirstWorldRunsNothingMore},
    {"DelayedRunWhenItsActionIsUnlinkedAndDeleted", DelayCountingAction,
     [](CRoads &r) {
         ASSERT_TRUE(r.Event->UnlinkAction(r.Action));
         EXPECT_EQ(r.First().World.GetDelayedActions().GetCount(), 0);
         r.Gone = {r.Action};
         delete r.Action;
         r.Action = nullptr;
     },
     [](CRoads &r) { return DelayedActions(r.First().World); }, FirstWorldRunsNothingMore},
    {"SequenceRunningWhenItsEventMovesToAnotherWorldThatRemovesIt", RunCountingSequence,
     EventMovedToTheSecondWorldAndRemoved, [](CRoads &r) { return SequenceActions(r.First().World); },
     FirstWorldRunsNothingMore},
    {"SequenceRunningWhenItsActionMovesToAnotherWorldThatRemovesIt", RunCountingSequence,
     ActionMovedToTheSecondWorldAndRemoved, [](CRoads &r) { return SequenceActions(r.First().World); },
     FirstWorldRunsNothingMore},
    {"UnlinkedActionMovedOnAfterItsEventWent",
     [](CRoads &r) {
         r.Event = r.CountingEvent(ZANIMATION_EVENT_MANUAL);
         r.Action = r.Event->GetFirstAction();
     },
     [](CRoads &r) {
         // The event it moves on to is made first, so that it cannot take
         // the gone event's place in memory.
         CEvent *other = r.Second().World.CreateEvent(ZANIMATION_EVENT_MANUAL);
         ASSERT_TRUE(r.Event->UnlinkAction(r.Action));
         EXPECT_EQ(r.Action->Event, nullptr);
         r.Gone = {r.Event};
         r.First().World.RemoveEvent(r.Event);
         r.Event = other;
         r.Event->MoveAction(r.Action, nullptr);
     },
     [](CRoads &r) { return std::vector<const void *>{r.Action->Event}; },
     [](CRoads &r) {
         // The second world runs it as its own.
         EXPECT_EQ(r.Action->Event, r.Event);
         EXPECT_EQ(r.Action->Registry, &r.Second().World);
         EXPECT_EQ(r.Event->GetFirstAction(), r.Action);
         const int runs = CountedRuns();
         r.Event->Trigger(0);
         r.Step();
         EXPECT_EQ(CountedRuns(), runs + 1);
     }},
    {"ExpressionListMadeForAWorldKeptPastIt",
     [](CRoads &r) { r.HeldExpressions = std::make_unique<CExpressionList>(&r.First().World); },
     CloseTheFirstWorld, [](CRoads &r) { return std::vector<const void *>{r.HeldExpressions->GetWorld()}; },
     [](CRoads &r) {
         CExpressionEntry *entry = r.HeldExpressions->Add(new CExpression(nullptr));
         ASSERT_NE(entry, nullptr);
         EXPECT_EQ(r.HeldExpressions->FindById(entry->Id), entry);
     }},
    {"TooltipListMadeForAWorldKeptPastIt",
     [](CRoads &r) { r.HeldTooltips = std::make_unique<CTooltipList>(&r.First().World); }, CloseTheFirstWorld,
     nullptr,
     [](CRoads &r) {
         // Without a world it has no layer to show a tooltip in, nor nodes
         // to find.
         auto *tooltip = new CTooltip;
         r.HeldTooltips->Add(tooltip);
         EXPECT_STREQ(tooltip->GetName(), "Tooltip1");
         r.HeldTooltips->Remove(tooltip);
     }},
    {"CursorListMadeForAWorldKeptPastIt",
     [](CRoads &r) { r.HeldCursors = std::make_unique<CCursorList>(&r.First().World); }, CloseTheFirstWorld,
     [](CRoads &r) { return std::vector<const void *>{r.HeldCursors->GetWorld()}; },
     [](CRoads &r) {
         CCursor *cursor = r.HeldCursors->AddCursor();
         ASSERT_NE(cursor, nullptr);
         EXPECT_EQ(r.HeldCursors->GetFirstCursor(), cursor);
     }},
    {"PickerKeptPastItsPickAndItsWorld",
     [](CRoads &r) {
         r.HeldPicker = std::make_unique<CPickNode>(&r.First().World);
         CPickResult pick;
         pick.Hit = 1;
         pick.Node = r.First().Scene.QuadShape;
         EXPECT_EQ(r.HeldPicker->OnMessage(ZRUNTIME_MSG_PICK, 0, reinterpret_cast<uintptr_t>(&pick), nullptr), 1u);
         ASSERT_EQ(r.HeldPicker->GetPicked(), r.First().Scene.Quad);
     },
     [](CRoads &r) {
         r.DeleteQuad();
         r.Gone.push_back(&r.First().World);
         r.Close(0);
     },
     [](CRoads &r) { return std::vector<const void *>{r.HeldPicker->GetPicked()}; },
     [](CRoads &r) {
         // A pick with no world to look in finds nothing.
         CPickResult pick;
         pick.Hit = 1;
         pick.Node = r.Second().Scene.QuadShape;
         EXPECT_EQ(r.HeldPicker->OnMessage(ZRUNTIME_MSG_PICK, 0, reinterpret_cast<uintptr_t>(&pick), nullptr), 0u);
         EXPECT_EQ(r.HeldPicker->GetPicked(), nullptr);
     }},
    {"WorldEventNodesSwappedAndTheirWorldWent",
     [](CRoads &r) {
         // A world makes its events node when it is first saved.
         for (size_t i = 0; i < 2; ++i) {
             ASSERT_TRUE(r.Hosts[i]->World.SaveToFile(r.Saved(i).c_str()));
             r.Mine[i] = EventsNode(*r.Hosts[i]);
             ASSERT_NE(r.Mine[i], nullptr);
         }
     },
     [](CRoads &r) {
         r.Mine[0]->SwapWith(r.Mine[1]);
         auto *came = static_cast<CWorldEventListNode *>(r.Mine[0]);
         EXPECT_EQ(came->World, static_cast<CEventRegistry *>(&r.Second().World));
         r.Moved = {came};
         r.Close(0);
     },
     nullptr,
     [](CRoads &r) {
         EXPECT_EQ(static_cast<CWorldEventListNode *>(r.Moved[0])->World,
                   static_cast<CEventRegistry *>(&r.Second().World));
     }},
    // An insert handed what a host holds: each item leaves where it was.
    {"NodeStillInItsTreeAddedToTheOtherWorld", BuildNodesOfBothWorlds,
     [](CRoads &r) { EXPECT_TRUE(r.Second().Container().AddChild(r.Moved[2])); }, nullptr,
     [](CRoads &r) {
         TakenIntoTheSecondWorld(r);
         EXPECT_TRUE(Lists(r.Second().Container().GetFirstChild(), r.Moved[2]));
         ExpectTakenInto(r.Second(), r.Moved[2]);
     }},
    {"NodeStillInItsTreeAttachedInTheOtherWorld", BuildNodesOfBothWorlds,
     [](CRoads &r) { EXPECT_TRUE(r.Mine[1]->AddAttachment(r.Moved[2])); }, nullptr,
     [](CRoads &r) {
         TakenIntoTheSecondWorld(r);
         EXPECT_EQ(r.Mine[1]->GetFirstAttachment(), r.Moved[2]);
     }},
    {"NodeStillInItsTreeAddedToAnotherParentOfIt", BuildNodesOfBothWorlds,
     [](CRoads &r) { EXPECT_TRUE(r.Moved[2]->AddChild(r.Moved[1])); }, nullptr,
     [](CRoads &r) {
         EXPECT_FALSE(Lists(r.First().Container().GetObjectContainer()->GetFirstChild(), r.Moved[1]));
         EXPECT_EQ(r.Moved[1]->GetParent(), r.Moved[2]);
         EXPECT_EQ(r.Moved[2]->GetFirstChild(), r.Moved[1]);
     }},
    {"NodeOfTheOtherWorldLinkedById", BuildNodesOfBothWorlds,
     [](CRoads &r) { EXPECT_TRUE(r.First().Container().LinkById(r.Mine[1], 77, false)); }, nullptr,
     [](CRoads &r) {
         EXPECT_FALSE(Lists(r.Second().Container().GetObjectContainer()->GetFirstChild(), r.Mine[1]));
         EXPECT_EQ(r.Mine[1]->GetParent(), r.Moved[2]);
         EXPECT_EQ(r.Mine[1]->GetRoot(), &r.First().Container());
     }},
    {"NodeHandedToItsOwnDescendant",
     [](CRoads &r) {
         BuildNodesOfBothWorlds(r);
         ASSERT_TRUE(r.Moved[2]->AddChild(r.Moved[1]));
     },
     [](CRoads &r) {
         const int32_t nodes = r.First().Container().CountNodes();
         EXPECT_FALSE(r.Moved[1]->AddChild(r.Moved[2]));
         EXPECT_FALSE(r.Moved[1]->AddAttachment(r.Moved[2]));
         EXPECT_FALSE(r.Moved[1]->InsertChildAt(r.Moved[2], 0));
         EXPECT_EQ(r.First().Container().CountNodes(), nodes);
     },
     nullptr,
     [](CRoads &r) {
         EXPECT_EQ(r.Moved[2]->GetParent(), r.First().Container().GetObjectContainer());
         EXPECT_EQ(r.Moved[1]->GetParent(), r.Moved[2]);
     }},
    {"CompressionMethodOfTheOtherWorldAppended", NoBuild,
     [](CRoads &r) {
         CCompressionMethodList &second = r.Second().Methods();
         r.Method = second.GetFirst();
         const int32_t counts[2] = {r.First().Methods().GetCount(), second.GetCount()};
         r.First().Methods().Append(r.Method);
         EXPECT_EQ(r.First().Methods().GetCount(), counts[0] + 1);
         EXPECT_EQ(second.GetCount(), counts[1] - 1);
     },
     nullptr,
     [](CRoads &r) {
         EXPECT_TRUE(r.First().Methods().Holds(r.Method));
         EXPECT_FALSE(r.Second().Methods().Holds(r.Method));
     }},
    {"CompressionMethodAppendedTwice", NoBuild,
     [](CRoads &r) {
         CCompressionMethodList &methods = r.First().Methods();
         r.Method = static_cast<CCompressionMethod *>(methods.GetTail());
         const int32_t count = methods.GetCount();
         methods.Append(r.Method);
         methods.Append(methods.GetFirst());
         EXPECT_EQ(methods.GetCount(), count);
     },
     nullptr,
     [](CRoads &r) {
         CCompressionMethodList &methods = r.First().Methods();
         int32_t walked = 0;
         for (CListItem *item = methods.GetFirst(); item && walked <= methods.GetCount();
              item = item->GetNext())
             ++walked;
         EXPECT_EQ(walked, methods.GetCount());
         EXPECT_EQ(methods.GetTail()->GetPrevious(), r.Method);
     }},
    {"SoundOfTheOtherWorldsTreeTakenByAManager",
     [](CRoads &r) { r.Moved = {AddSound(r, r.First(), "bell")}; },
     [](CRoads &r) {
         CSoundResource *sound = MovedSound(r);
         r.Second().World.GetSoundList()->AddSound(sound);
         EXPECT_FALSE(Lists(r.First().Container().GetFirstChild(), sound));
         EXPECT_EQ(sound->GetParent(), &r.Second().Container());
     },
     nullptr,
     [](CRoads &r) {
         CSoundResource *sound = MovedSound(r);
         EXPECT_EQ(r.Second().World.GetSoundList()->FindSound("bell"), sound);
         EXPECT_EQ(sound->GetManager(), r.Second().World.GetSoundList());
         EXPECT_EQ(sound->GetWorld(), HostOf(r.Second()));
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
    }
};

TEST_P(HostRoads, TheWorldsGoOnWithNothingOfAGoneTargetFollowed)
{
    const CRoadRow &row = GetParam();
    CRoads r;
    row.Build(r);
    if (HasFatalFailure())
        return;
    for (int i = 0; i < 3; ++i)
        r.Step();
    if (row.Names) {
        const std::vector<const void *> before = row.Names(r);
        row.Go(r);
        // A row whose holder did not bind its target tests nothing.
        ASSERT_NE(std::find_first_of(before.begin(), before.end(), r.Gone.begin(), r.Gone.end()),
                  before.end())
            << "the holder is not bound";
    } else {
        // A road whose node was not taken in still goes on to the use: that
        // is where a pointer into a world that is gone is followed.
        row.Go(r);
    }
    r.Use();
    if (row.Names) {
        for (const void *named : row.Names(r))
            for (const void *target : r.Gone)
                EXPECT_NE(named, target) << "the holder still names a gone target";
    }
    row.Check(r);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostRoads, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<CRoadRow> &info) {
                             return std::string(info.param.Name);
                         });

} // namespace
