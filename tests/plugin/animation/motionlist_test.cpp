/*
 * Checks which motions a list keeps, lets go or deletes, using a motion whose destructor bumps a
 * counter. Motions go in as raw pointers, Purge clears out the finished ones, and destroying the
 * list deletes the motions it still owns. Motions that a node keeps for itself are only let go, so
 * the world and the node can end in either order.
 */
#include "event.h"
#include "motionlist.h"
#include "movable.h"
#include "rampmotion.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A motion that counts its own deletions.
class CCountedMotion : public CMotion
{
  public:
    CCountedMotion(uint8_t kind, int *deleted) : FDeleted(deleted) { SetKind(kind); }
    ~CCountedMotion() override { ++*FDeleted; }
    bool Write(CChunkStream &) override { return true; }
    // Runs to the end of a pass of zero length in one step.
    void Finish()
    {
        Play();
        Step(0);
    }

  private:
    int *FDeleted;
};

} // namespace

TEST(MotionList, PurgeLeavesUnfinishedMotions)
{
    // The counter is declared before the list because the list deletes a and b at the end of the
    // scope, and their destructors still write to it.
    int deleted = 0;
    CMotionList list;
    auto *a = new CCountedMotion(1, &deleted);
    auto *b = new CCountedMotion(2, &deleted);
    a->Play();
    list.Add(a);
    list.Add(b);
    list.Add(a);
    EXPECT_EQ(list.GetCount(), 2);
    // Neither motion has finished, a being in play and b never started, so both stay in the order
    // they were added. The second Add of a changed nothing.
    list.Purge();
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetFirst(), a);
    EXPECT_EQ(list.GetNext(a), b);
    EXPECT_EQ(list.GetNext(b), nullptr);
    EXPECT_EQ(deleted, 0);
}

TEST(MotionList, PurgeTriggersCompletionAndRemovesOrReleases)
{
    int deleted = 0;
    CEventRegistry registry;
    CEvent *done = registry.CreateEvent(ZANIMATION_EVENT_MANUAL);
    auto list = std::make_unique<CMotionList>();
    auto *removed = new CCountedMotion(1, &deleted);
    removed->CompletionEvent = done;
    // Kept by its node: leaves the list alive.
    CCountedMotion kept(3, &deleted);
    kept.RemoveWhenFinished = 0;
    auto *running = new CCountedMotion(3, &deleted);
    running->Play();
    list->Add(removed);
    list->Add(&kept);
    list->Add(running);
    removed->Finish();
    kept.Finish();
    ASSERT_TRUE(removed->IsInvalid());
    ASSERT_TRUE(kept.IsInvalid());
    // Both finished motions leave the list here, but only removed is deleted, so the count is 1
    // and not 2. The other lives on the stack and must not be deleted by the list.
    list->Purge();
    EXPECT_EQ(deleted, 1);
    EXPECT_TRUE(done->IsFired());
    EXPECT_EQ(list->GetCount(), 1);
    EXPECT_EQ(list->GetFirst(), running);
    EXPECT_FALSE(kept.IsPlaying());
    EXPECT_FALSE(list->Holds(&kept));
    list->Purge();
    EXPECT_EQ(deleted, 1);
    list.reset();
    EXPECT_EQ(deleted, 2);
}

TEST(MotionList, RemoveKindDeletesOnlyThatKind)
{
    int deleted = 0;
    CMotionList list;
    for (uint8_t kind : {12, 2, 12, 4, 12})
        list.Add(new CCountedMotion(kind, &deleted));
    // Only the low byte selects the kind: 0x10C is 268 and its low byte 0x0C is 12, so the three
    // motions of kind 12 go.
    list.RemoveKind(0x10C);
    EXPECT_EQ(deleted, 3);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetFirst()->GetKind(), 2);
    EXPECT_EQ(list.GetNext(list.GetFirst())->GetKind(), 4);
    list.Remove(list.GetFirst());
    EXPECT_EQ(deleted, 4);
}

// The world's list holds the copies actions start and the motions nodes keep
// for themselves; whichever goes first, each motion is deleted once.
TEST(MotionList, WorldListAndNodeMotionsPartInEitherOrder)
{
    for (const bool worldFirst : {true, false}) {
        auto world = std::make_unique<CMotionWorld>();
        auto node = std::make_unique<CMovable>();
        CMotion *object = node->FindOrCreateMotion(world.get(), true);
        node->MoveTo(world.get(), 1, 2, 3, 100.0f, 0, 0);
        int deleted = 0;
        world->AddRunningMotion(new CCountedMotion(9, &deleted));
        ASSERT_EQ(world->GetMotionList().GetCount(), 3);
        EXPECT_EQ(object->GetHolder(), &world->GetMotionList());
        // Removing by kind lets go of the node's own motions without
        // deleting them.
        world->GetMotionList().RemoveKind(ZANIMATION_KIND_MOVE);
        EXPECT_EQ(world->GetMotionList().GetCount(), 2);
        EXPECT_EQ(node->GetMoveMotion()->GetHolder(), nullptr);
        // Both branches destroy the world explicitly, since the counter is declared after it and
        // would otherwise end before the counted motion writes to it.
        if (worldFirst) {
            world.reset();
            EXPECT_EQ(deleted, 1);
            EXPECT_EQ(object->GetHolder(), nullptr);
            node.reset();
        } else {
            node.reset();
            EXPECT_EQ(world->GetMotionList().GetCount(), 1);
            world.reset();
            EXPECT_EQ(deleted, 1);
        }
    }
}
