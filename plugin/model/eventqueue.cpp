/*
 * Supplies a millisecond tick count, a locked first-in, first-out queue of objects with their
 * kinds, and a stopwatch built on those ticks. Post and PostRelease add entries at the tail, and
 * TakeAll hands them over in the same order. The stopwatch subtracts its start tick from the
 * current one, so it follows whichever tick source is installed.
 */
#include "eventqueue.h"

#include "smclock.h"

namespace {

CTickSource *ZMODEL_TICK_SOURCE = nullptr;

// Holds the queue's lock for a scope.
class CQueueLock
{
  public:
    explicit CQueueLock(CLock &lock) : FLock(lock) { FLock.Enter(); }
    ~CQueueLock() { FLock.Leave(); }
    CQueueLock(const CQueueLock &) = delete;
    CQueueLock &operator=(const CQueueLock &) = delete;

  private:
    CLock &FLock;
};

} // namespace

uint32_t GetTickCount32()
{
    if (ZMODEL_TICK_SOURCE)
        return ZMODEL_TICK_SOURCE->Now();
    return static_cast<uint32_t>(SMMonotonicMilliseconds());
}

CTickSource *SetTickSource(CTickSource *source)
{
    // The old source goes back to the caller, who can install it again; none is deleted here.
    CTickSource *old = ZMODEL_TICK_SOURCE;
    ZMODEL_TICK_SOURCE = source;
    return old;
}

void CEventQueue::Add(void *object, uint8_t kind)
{
    if (!object)
        return;
    CQueueLock hold(FLock);
    Append(new CEventQueueEntry(object, kind));
}

void CEventQueue::Post(void *object)
{
    Add(object, ZMODEL_QUEUE_PRESS);
}

void CEventQueue::PostRelease(void *object)
{
    Add(object, ZMODEL_QUEUE_RELEASE);
}

void CEventQueue::TakeAll(CItemList &list)
{
    CQueueLock hold(FLock);
    while (CListItem *item = GetFirst()) {
        Unlink(item);
        list.Append(item);
    }
}

CEventQueueEntry *CEventQueue::GetFirstEntry()
{
    CQueueLock hold(FLock);
    return static_cast<CEventQueueEntry *>(GetFirst());
}

CEventQueueEntry *CEventQueue::GetNextEntry(CEventQueueEntry *entry)
{
    CQueueLock hold(FLock);
    return entry ? entry->GetNextEntry() : nullptr;
}

void *CEventQueue::Contains(void *object)
{
    CQueueLock hold(FLock);
    // GetFirstEntry enters the lock already held here, so the lock must be re-entrant.
    for (CEventQueueEntry *entry = GetFirstEntry(); entry; entry = entry->GetNextEntry())
        if (entry->Object == object)
            return object;
    return nullptr;
}

void CEventQueue::Clear()
{
    CQueueLock hold(FLock);
    while (CListItem *item = GetFirst())
        Remove(item);
}

void CStopwatch::Start()
{
    FStartTick = GetTickCount32();
    FRunning = 1;
}

void CStopwatch::Stop(double *elapsed)
{
    // Read before FRunning is cleared, because Elapsed returns 0 once stopped.
    if (elapsed)
        *elapsed = Elapsed();
    FRunning = 0;
}

double CStopwatch::Elapsed() const
{
    if (!FRunning)
        return 0.0;
    // A start of 0xFFFFFFF0 and a current tick of 0x10 give 0x20, so 32 ms across the wrap.
    return static_cast<double>(static_cast<uint32_t>(GetTickCount32() - FStartTick));
}

bool CStopwatch::HasElapsed(double *elapsed)
{
    if (!FRunning)
        return false;
    const double e = Elapsed();
    // Reported even when the interval has not passed; a stopped stopwatch leaves the caller's
    // value untouched.
    if (elapsed)
        *elapsed = e;
    if (FInterval == 0.0 || e < FInterval)
        return false;
    FRunning = 0;
    return true;
}
