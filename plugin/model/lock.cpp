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

void CMutex::Unlock()
{
    FMutex.unlock();
}
