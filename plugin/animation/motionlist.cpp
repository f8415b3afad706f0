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

void CMotionList::Add(CMotion *motion)
{
    if (motion && !Holds(motion))
        Append(motion);
}

void CMotionList::Remove(CMotion *motion)
{
    CItemList::Remove(motion);
}

void CMotionList::RemoveKind(uint32_t kind)
{
    const uint8_t wanted = static_cast<uint8_t>(kind & 0xFF);
    for (CMotion *motion = GetFirst(); motion;) {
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
            if (motion->CompletionEvent)
                motion->CompletionEvent->Trigger(0);
            if (motion->RemoveWhenFinished) {
                Remove(motion);
            } else {
                if (motion->IsPlaying())
                    motion->Stop();
                Unlink(motion);
            }
        }
        motion = next;
    }
}
