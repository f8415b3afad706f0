/*
 * Holds the motions a world is running, with FHolder in each motion naming the list it is in. Add
 * takes a motion over from its former list, Release only unlinks it, Remove also deletes it unless
 * its node owns it, and Purge chooses between the two for finished motions.
 */
#include "motionlist.h"

#include "event.h"
#include "motion.h"

CMotion *CMotionList::GetFirst() const
{
    return static_cast<CMotion *>(CItemList::GetFirst());
}

CMotion *CMotionList::GetNext(const CMotion *motion) const
{
    return motion ? static_cast<CMotion *>(motion->CListItem::GetNext()) : nullptr;
}

CMotionList::~CMotionList()
{
    while (CMotion *motion = GetFirst())
        Remove(motion);
}

void CMotionList::Add(CMotion *motion)
{
    if (!motion || motion->FHolder == this)
        return;
    // A motion is in one world's list at a time.
    if (motion->FHolder)
        motion->FHolder->Release(motion);
    Append(motion);
    motion->FHolder = this;
}

void CMotionList::Release(CMotion *motion)
{
    if (!motion || motion->FHolder != this)
        return;
    Unlink(motion);
    motion->FHolder = nullptr;
}

void CMotionList::Remove(CMotion *motion)
{
    if (!motion || motion->FHolder != this)
        return;
    Release(motion);
    if (!motion->OwnedByNode)
        delete motion;
}

void CMotionList::RemoveKind(uint32_t kind)
{
    // Only the low byte counts: 0x10C removes the motions of kind 12.
    const uint8_t wanted = static_cast<uint8_t>(kind & 0xFF);
    for (CMotion *motion = GetFirst(); motion;) {
        // Remove may delete the motion, so its successor is read beforehand.
        CMotion *next = GetNext(motion);
        if (motion->GetKind() == wanted)
            Remove(motion);
        motion = next;
    }
}

void CMotionList::Purge()
{
    for (CMotion *motion = GetFirst(); motion;) {
        CMotion *next = GetNext(motion);
        if (motion->IsInvalid()) {
            // The event is reached through the motion, so it is triggered before Remove can delete
            // that motion.
            if (motion->CompletionEvent)
                motion->CompletionEvent->Trigger(0);
            if (motion->RemoveWhenFinished && !motion->OwnedByNode) {
                Remove(motion);
            } else {
                if (motion->IsPlaying())
                    motion->Stop();
                Release(motion);
            }
        }
        motion = next;
    }
}
