#pragma once
// Locks for objects that the export's writer thread and the preview thread
// both touch. Both are re-entrant for the owning thread.

#include <mutex>

class CLock
{
  public:
    CLock() = default;
    virtual ~CLock() = default;
    CLock(const CLock &) = delete;
    CLock &operator=(const CLock &) = delete;

    void Enter();
    void Leave();

  private:
    std::recursive_mutex FSection;
};

class CMutex
{
  public:
    CMutex() = default;
    ~CMutex() = default;
    CMutex(const CMutex &) = delete;
    CMutex &operator=(const CMutex &) = delete;

    // Waits without time-out.
    void Lock();
    // Takes the mutex only when it is free (or this thread holds it).
    bool TryLock();
    void Unlock();

  private:
    std::recursive_mutex FMutex;
};
