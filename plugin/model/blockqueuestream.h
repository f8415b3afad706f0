#pragma once
// A byte pipe between one producer and one consumer: the producer appends
// copied blocks, the consumer reads bytes and waits until data, the end or a
// stop arrives. Blocks read whole are deleted as the reader moves past them,
// so the queue holds only what is still unread.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class CBlockQueueStream;

class CQueueBlock
{
  public:
    CQueueBlock() = default;
    // Deletes the chain of blocks after this one.
    virtual ~CQueueBlock();
    CQueueBlock(const CQueueBlock &) = delete;
    CQueueBlock &operator=(const CQueueBlock &) = delete;

    int32_t FReadOffset = 0;
    int32_t FSize = 0;
    std::unique_ptr<uint8_t[]> FData;
    CQueueBlock *FNext = nullptr;
    CBlockQueueStream *FOwner = nullptr;
    uint8_t FReady = 0;
    uint8_t FConsumed = 0;
};

class CBlockQueueStream
{
  public:
    CBlockQueueStream() = default;
    virtual ~CBlockQueueStream();
    CBlockQueueStream(const CBlockQueueStream &) = delete;
    CBlockQueueStream &operator=(const CBlockQueueStream &) = delete;

    // Appends a copy of n bytes. When the copy cannot be had, the queue
    // ends and reports the error.
    void Write(const void *data, int32_t n);
    // The producer will add nothing more.
    void SetEnd(bool flag);
    // Makes every later Read answer 0 at once and wakes a waiting one.
    void SetStop(bool flag);
    // Waits until n bytes, the end or a stop arrive; returns the bytes copied.
    int32_t Read(void *out, int32_t n);
    // True when a block could not be stored: the data is incomplete.
    bool HasError() const;
    // Whether the producer has ended the queue.
    bool IsEnded() const;
    // Bytes queued that no Read has taken yet.
    int64_t GetUnread() const;
    // Blocks held: those with unread bytes, and the last one read whole
    // until a successor is linked after it.
    int32_t GetBlockCount() const;

  private:
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    CQueueBlock *FFirst = nullptr;
    CQueueBlock *FCurrent = nullptr;
    CQueueBlock *FLast = nullptr;
    bool FStop = false;
    bool FEnd = false;
    bool FError = false;
    int64_t FUnread = 0;
    int32_t FBlockCount = 0;
};
