/*
 * Checks the handlers that play, stop, jump, translate and rotate nodes found by name, and those
 * that stop sequences. A small world with two movable nodes serves as the event registry. A
 * handler gets the node's name packed into a trigger value and, where it needs one, an action. The
 * tests then read the outcome from the node's object motion, the actions' Running values and the
 * Done marks of sequence entries. Motions are looked up without creating them, so a test can tell
 * whether a handler made one.
 */
#include "event.h"
#include "keytrack.h"
#include "motionhandlers.h"
#include "movable.h"
#include "objectmotion.h"

#include <gtest/gtest.h>

#include <memory>
namespace {

// The pointer itself travels as the value and the text is not copied here, so it must outlive the
// call. String literals do.
CTriggerValue Name(const char *text)
{
    return reinterpret_cast<CTriggerValue>(text);
}

// Root > "Group" (not movable) > "Mover" (movable, keyed); root > "Other".
class CHandlerWorld : public CEventRegistry
{
  public:
    CHandlerWorld() : root(this)
    {
        group = new CNamedNode;
        group->SetName("Group");
        group->AttachTo(&root);
        mover = new CMovable;
        mover->SetName("Mover");
        mover->AttachTo(group);
        auto *track = new CKeyTrack;
        // Eleven keys at frames 0 to 10. They go in ascending order, which the append-only
        // argument true requires.
        for (uint32_t frame = 0; frame <= 10; ++frame) {
            CMatrix4 m;
            track->AddKey(frame, m.m, true);
        }
        mover->AddKeyTrack(track);
        other = new CMovable;
        other->SetName("Other");
        other->AttachTo(&root);
    }
    // The method is const but its callers need a node they can change, hence the cast.
    CNamedNode *GetRootNode() const override { return const_cast<CMotionRootNode *>(&root); }
    // Puts a sequence into the world's running list as if it had been started. Tests pass either
    // the sequence or the action it waits for, and keep the returned entry to read its Done mark
    // later.
    CSequenceEntry *Run(CAction *sequence, CAction *waiting)
    {
        auto *entry = new CSequenceEntry;
        entry->Sequence = sequence;
        entry->Waiting = waiting;
        GetSequences().Append(entry);
        return entry;
    }
    CObjectMotion *MotionOf(CMovable *node) const
    {
        // Passing false makes this a plain lookup, so no world is needed and the check does not
        // create the motion it asks about. The cast keeps a null result null.
        return dynamic_cast<CObjectMotion *>(node->FindOrCreateMotion(nullptr, false));
    }

    CMotionRootNode root;
    CNamedNode *group;
    CMovable *mover;
    CMovable *other;
};

TEST(MotionHandlers, PlayReachesMovableDescendantsOnlyWithTheSubTreeFlag)
{
    // Group itself cannot move, so Mover is reached only by going down to the children. Each pass
    // builds a new world, so a motion from one pass cannot affect the other.
    for (uint8_t subTree : {0, 1}) {
        CHandlerWorld world;
        CAnimationPlayAction action;
        action.J = 10;
        action.A = subTree;
        PlayAnimationAction(nullptr, &world, Name("Group"), &action);
        CObjectMotion *motion = world.MotionOf(world.mover);
        EXPECT_EQ(motion && motion->GetPlaying() == &action, subTree != 0);
        EXPECT_EQ(world.MotionOf(world.other), nullptr);
    }
}

TEST(MotionHandlers, StopAnimationNeverCreatesAMotionButStopTranslationDoes)
{
    CHandlerWorld world;
    // Other has no motion yet: stopping its animation leaves it that way, while stopping its
    // translation creates one even though nothing is running.
    StopAnimationAction(nullptr, &world, Name("Other"), nullptr);
    EXPECT_EQ(world.MotionOf(world.other), nullptr);
    StopTranslationAction(nullptr, &world, Name("Other"), nullptr);
    EXPECT_NE(world.MotionOf(world.other), nullptr);
}

TEST(MotionHandlers, StopAnimationStopsTheWholeSubTree)
{
    CHandlerWorld world;
    CAnimationPlayAction action;
    action.J = 10;
    PlayAnimationAction(nullptr, &world, Name("Mover"), &action);
    ASSERT_EQ(world.MotionOf(world.mover)->GetPlaying(), &action);
    // The stop is sent to Group and works on the Mover below it. It needs no action, and the
    // stopped action's Running value falls back to 0.
    StopAnimationAction(nullptr, &world, Name("Group"), nullptr);
    EXPECT_EQ(world.MotionOf(world.mover)->GetPlaying(), nullptr);
    EXPECT_EQ(action.Running, 0u);
}

TEST(MotionHandlers, OneStopTranslationFinishesEveryRunningTranslationOfTheNode)
{
    // The actions the world runs outlive it, as an event's do.
    CTranslationAction first;
    CTranslationAction second;
    CTranslationAction elsewhere;
    CHandlerWorld world;
    // The first parameter holds the name of the node the action works on. It separates the two
    // waiting actions on Mover from the one on Other.
    first.AddParameter("Mover", ZANIMATION_PARAM_TEXT, true);
    second.AddParameter("Mover", ZANIMATION_PARAM_TEXT, true);
    elsewhere.AddParameter("Other", ZANIMATION_PARAM_TEXT, true);
    CActionType type("OLD Translation", ZANIMATION_ACTION_OLD_TRANSLATION);
    for (CAction *a : {static_cast<CAction *>(&first), static_cast<CAction *>(&second),
                       static_cast<CAction *>(&elsewhere)})
        a->Type = &type;
    // Only the second action really runs on the node; the first is merely waited for. The stop
    // must finish both entries, so it cannot rely on the action the motion currently holds.
    StartTranslationAction(nullptr, &world, Name("Mover"), &second);
    CSequenceEntry *a = world.Run(nullptr, &first);
    CSequenceEntry *b = world.Run(nullptr, &second);
    CSequenceEntry *c = world.Run(nullptr, &elsewhere);
    // A rotation stop leaves translations alone.
    StopRotationAction(nullptr, &world, Name("Mover"), nullptr);
    // Done is 0 or 1 in these checks, so a sum of 0 shows that none of the three entries was
    // finished.
    EXPECT_EQ(a->Done + b->Done + c->Done, 0);
    StopTranslationAction(nullptr, &world, Name("Mover"), nullptr);
    EXPECT_EQ(a->Done, 1);
    EXPECT_EQ(b->Done, 1);
    EXPECT_EQ(c->Done, 0);
    EXPECT_EQ(world.MotionOf(world.mover)->GetTranslation(), nullptr);
}

TEST(MotionHandlers, StopSequenceMarksOnlyTheFirstRunOfEachListedSequence)
{
    CSequenceAction sequence;
    sequence.Id = 7;
    CSequenceAction unlisted;
    unlisted.Id = 8;
    CHandlerWorld world;
    CSequenceEntry *first = world.Run(&sequence, nullptr);
    // The same sequence runs twice, but one listed id finishes one run, the earlier. A second stop
    // would be needed for this one.
    CSequenceEntry *second = world.Run(&sequence, nullptr);
    CSequenceEntry *third = world.Run(&unlisted, nullptr);
    CStopSequenceAction stop;
    stop.AddId(7);
    // No running sequence has this id; it is passed over without disturbing the others.
    stop.AddId(99);
    StopSequenceAction(nullptr, &world, 0, &stop);
    EXPECT_EQ(first->Done, 1);
    EXPECT_EQ(second->Done, 0);
    EXPECT_EQ(third->Done, 0);
    // A null action has to be tolerated; the check is that the call returns.
    StopSequenceAction(nullptr, &world, 0, nullptr);
}

TEST(MotionHandlers, NoTargetOrNoNodeDoesNothing)
{
    CHandlerWorld world;
    CTranslationAction translation;
    CRotationAction rotation;
    CAnimationJumpAction jump;
    // Three ways to have no usable target: no value, a name no node has, and a node that exists
    // but is not movable.
    for (CTriggerValue value : {CTriggerValue(0), Name("Nobody"), Name("Group")}) {
        StartTranslationAction(nullptr, &world, value, &translation);
        StartRotationAction(nullptr, &world, value, &rotation);
        JumpAnimationAction(nullptr, &world, value, &jump);
        StopTranslationAction(nullptr, &world, value, nullptr);
    }
    EXPECT_EQ(translation.Running + rotation.Running + jump.Running, 0u);
    // Aiming at Group must not spill over to the movable child below it.
    EXPECT_EQ(world.MotionOf(world.mover), nullptr);
}

TEST(MotionHandlers, InstallGivesTheOldMotionTypesTheirHandlers)
{
    auto palette = CreateActionPalette();
    InstallMotionHandlers(*palette);
    EXPECT_EQ(palette->FindActionType(26)->GetHandler(), &StartTranslationAction);
    EXPECT_EQ(palette->FindActionType(31)->GetHandler(), &StopSequenceAction);
    EXPECT_EQ(palette->FindActionType(32)->GetHandler(), &JumpAnimationAction);
    // Type 34 exists in the palette, but installing leaves it without a handler.
    EXPECT_EQ(palette->FindActionType(34)->GetHandler(), nullptr);
}

} // namespace

// Stopping all animations reaches every node of the world, wherever it
// hangs, and makes no motion where none was.
TEST(MotionHandlers, StopAllAnimationsStopsEveryNodesAnimation)
{
    CHandlerWorld world;
    auto *track = new CKeyTrack;
    for (uint32_t frame = 0; frame <= 4; ++frame) {
        CMatrix4 m;
        track->AddKey(frame, m.m, true);
    }
    // Other gets keys of its own so that it can play too; the two playing nodes hang in different
    // branches of the tree.
    world.other->AddKeyTrack(track);
    // A movable node that never plays, used to show that the stop creates no motion.
    auto *idle = new CMovable;
    idle->SetName("Idle");
    idle->AttachTo(world.group);
    CAnimationPlayAction first, second;
    first.J = 10;
    second.J = 4;
    PlayAnimationAction(nullptr, &world, Name("Mover"), &first);
    PlayAnimationAction(nullptr, &world, Name("Other"), &second);
    ASSERT_EQ(world.MotionOf(world.mover)->GetPlaying(), &first);
    ASSERT_EQ(world.MotionOf(world.other)->GetPlaying(), &second);

    // Without a world there is nothing to stop, and the call must simply return.
    StopAllAnimations(nullptr);
    StopAllAnimations(&world);
    EXPECT_EQ(world.MotionOf(world.mover)->GetPlaying(), nullptr);
    EXPECT_EQ(world.MotionOf(world.other)->GetPlaying(), nullptr);
    EXPECT_EQ(first.Running, 0u);
    EXPECT_EQ(second.Running, 0u);
    EXPECT_EQ(world.MotionOf(idle), nullptr);
}
