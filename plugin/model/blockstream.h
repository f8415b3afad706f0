#pragma once
// A first-in first-out byte stream in memory, made of fixed-size blocks:
// whatever is written is read back in the same order, and reading consumes
// the blocks. The stream owns its blocks.

#include <cstdint>

class CMemoryBlock
{
  public:
    explicit CMemoryBlock(uint32_t capacity);
    ~CMemoryBlock();
    CMemoryBlock(const CMemoryBlock &) = delete;
    CMemoryBlock &operator=(const CMemoryBlock &) = delete;

    uint8_t *FData;
    uint32_t FUsed = 0;
    CMemoryBlock *FNext = nullptr;
    uint32_t FCapacity;
    uint32_t FReadPosition = 0;
};

class CBlockStream
{
  public:
    explicit CBlockStream(uint32_t blockCapacity);
    virtual ~CBlockStream();
    CBlockStream(const CBlockStream &) = delete;
    CBlockStream &operator=(const CBlockStream &) = delete;

    // Appends n bytes in new blocks; an earlier block's spare room is never
    // filled. False when a block cannot be had (the stream then holds the
    // blocks written before).
    bool Write(const void *bytes, uint32_t n);
    // Copies up to n bytes and consumes them; count gets the bytes copied.
    void Read(void *destination, uint32_t n, uint32_t *count);
    // A closed stream reads nothing more.
    void Close() { FClosed = 1; }
    // Deletes the first block.
    void PopBlock();

    uint32_t GetTotalWritten() const { return FTotal; }
    // Bytes written and not yet read.
    uint32_t GetUnread() const;
    uint32_t GetBlockCount() const;
    const CMemoryBlock *GetFirstBlock() const { return FFirst; }

  private:
    uint32_t FClosed = 0;
    CMemoryBlock *FFirst = nullptr;
    CMemoryBlock *FLast = nullptr;
    uint32_t FBlockCapacity;
    uint32_t FTotal = 0;
};
