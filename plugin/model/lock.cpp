/*
 * Forwards to recursive mutexes: every acquisition needs a matching release by the same thread.
 */
#include "lock.h"

void CLock::Enter()
{
    FSection.lock();
}

void CLock::Leave()
{
    FSection.unlock();
}

void CMutex::Lock()
{
    FMutex.lock();
}

bool CMutex::TryLock()
{
    return FMutex.try_lock();
}

void CMutex::Unlock()
{
    FMutex.unlock();
}
