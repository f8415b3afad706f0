/*
 * Write cuts its input into blocks linked at the tail, and Read copies from the head and drops
 * each block it finishes through PopBlock. FFirst and FLast are either both null or both set.
 * There is no locking, so calls from several threads need their own.
 */
#include "blockstream.h"

#include <algorithm>
#include <cstring>
#include <new>

CMemoryBlock::CMemoryBlock(uint32_t capacity) : FData(new uint8_t[capacity]), FCapacity(capacity) {}

CMemoryBlock::~CMemoryBlock()
{
    delete[] FData;
}

// A capacity of 0 would make Write take 0 bytes per turn and never finish.
CBlockStream::CBlockStream(uint32_t blockCapacity) : FBlockCapacity(blockCapacity == 0 ? 1 : blockCapacity) {}

CBlockStream::~CBlockStream()
{
    while (FFirst != nullptr)
        PopBlock();
}

bool CBlockStream::Write(const void *bytes, uint32_t n)
{
    FTotal += n;
    const uint8_t *source = static_cast<const uint8_t *>(bytes);
    while (n > 0) {
        // With a capacity of 4, 10 bytes become blocks of 4, 4 and 2.
        uint32_t take = std::min(n, FBlockCapacity);
        CMemoryBlock *block = new (std::nothrow) CMemoryBlock(FBlockCapacity);
        if (block == nullptr)
            return false;
        std::memcpy(block->FData, source, take);
        block->FUsed = take;
        if (FLast == nullptr)
            FFirst = block;
        else
            FLast->FNext = block;
        FLast = block;
        source += take;
        n -= take;
    }
    return true;
}

void CBlockStream::Read(void *destination, uint32_t n, uint32_t *count)
{
    *count = 0;
    uint8_t *out = static_cast<uint8_t *>(destination);
    // Closing only stops the copying: the blocks stay until PopBlock or the destructor removes
    // them.
    while (n > 0 && FFirst != nullptr && FClosed == 0) {
        uint32_t unread = FFirst->FUsed - FFirst->FReadPosition;
        // A request for exactly the unread bytes takes the path below, so no block that was read
        // to its end stays at the head.
        if (n < unread) {
            std::memcpy(out, FFirst->FData + FFirst->FReadPosition, n);
            FFirst->FReadPosition += n;
            *count += n;
            return;
        }
        std::memcpy(out, FFirst->FData + FFirst->FReadPosition, unread);
        out += unread;
        n -= unread;
        *count += unread;
        PopBlock();
    }
}

// Any unread bytes of the block are lost with it.
void CBlockStream::PopBlock()
{
    if (FFirst == nullptr)
        return;
    CMemoryBlock *block = FFirst;
    FFirst = block->FNext;
    // Otherwise the next Write would link its block to a deleted one.
    if (FFirst == nullptr)
        FLast = nullptr;
    delete block;
}

// Counted by walking the list, so the cost grows with the number of blocks.
uint32_t CBlockStream::GetUnread() const
{
    uint32_t unread = 0;
    for (const CMemoryBlock *block = FFirst; block != nullptr; block = block->FNext)
        unread += block->FUsed - block->FReadPosition;
    return unread;
}

uint32_t CBlockStream::GetBlockCount() const
{
    uint32_t blocks = 0;
    for (const CMemoryBlock *block = FFirst; block != nullptr; block = block->FNext)
        ++blocks;
    return blocks;
}
