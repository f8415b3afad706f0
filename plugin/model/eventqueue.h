#pragma once
// The small clocks and queues of a running world: the millisecond tick
// count (from a source that tests replace), the event queue that carries
// pressed and released keys from the window to the world step, and the
// stopwatch that fires once when its interval has passed.
//
// Ownership: queue entries refer to objects they do not own.

#include "itemlist.h"
#include "lock.h"

#include <cstdint>

// Milliseconds of the monotonic clock as a 32-bit count that wraps; take
// differences unsigned.
class CTickSource
{
  public:
    virtual ~CTickSource() = default;
    virtual uint32_t Now() = 0;
};

// The process's tick count: the installed source, else the platform clock.
uint32_t GetTickCount32();
// Installs a source (null returns to the platform clock); returns the old.
CTickSource *SetTickSource(CTickSource *source);

// Queue entry kinds.
constexpr uint8_t ZMODEL_QUEUE_PRESS = 0;
constexpr uint8_t ZMODEL_QUEUE_RELEASE = 2;

class CEventQueueEntry : public CListItem
{
  public:
    CEventQueueEntry(void *object, uint8_t kind) : Object(object), Kind(kind) {}
    CEventQueueEntry *GetNextEntry() const { return static_cast<CEventQueueEntry *>(GetNext()); }
    void *Object;
    uint8_t Kind;
};

// Every operation runs under the queue's own (re-entrant) lock.
class CEventQueue : public CItemList
{
  public:
    CEventQueue() = default;
    ~CEventQueue() override = default;

    // A null object is ignored.
    void Post(void *object);
    void PostRelease(void *object);
    // Moves every entry into the (empty) list and leaves the queue empty.
    void TakeAll(CItemList &list);
    CEventQueueEntry *GetFirstEntry();
    CEventQueueEntry *GetNextEntry(CEventQueueEntry *entry);
    // The object when an entry holds it, else null.
    void *Contains(void *object);
    void Clear();
    CLock &GetLock() { return FLock; }

  private:
    void Add(void *object, uint8_t kind);

    CLock FLock;
};

// A timer measuring milliseconds.
class CTimer
{
  public:
    virtual ~CTimer() = default;
    virtual double GetResolution() const = 0;
    virtual void SetInterval(double ms) { FInterval = ms; }
    virtual void Start() = 0;
    virtual void Stop(double *elapsed) = 0;
    virtual double Elapsed() const = 0;
    virtual bool HasElapsed(double *elapsed) = 0;
    double GetInterval() const { return FInterval; }
    uint8_t IsRunning() const { return FRunning; }

  protected:
    uint8_t FRunning = 0;
    double FInterval = 0.0;
};

class CStopwatch : public CTimer
{
  public:
    // The tick count's resolution: 1 ms.
    double GetResolution() const override { return 1.0; }
    void Start() override;
    void Stop(double *elapsed) override;
    // Since the start while running (surviving the counter's wrap), else 0.
    double Elapsed() const override;
    // True once the interval has passed, which stops the stopwatch; never
    // for interval 0. A negative interval fires at the first test.
    bool HasElapsed(double *elapsed) override;

  private:
    uint32_t FStartTick = 0;
};
