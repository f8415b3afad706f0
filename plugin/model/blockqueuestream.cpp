/*
 * Write links filled blocks at the tail and Read empties them from the head, with FLock guarding
 * the list, the counters and the flags. Every change that could end a wait notifies FChanged. An
 * end lets the reader drain what is queued, while a stop interrupts it even when data is left.
 */
#include "blockqueuestream.h"

#include <algorithm>
#include <cstring>
#include <new>

CQueueBlock::~CQueueBlock()
{
    // Iteratively, so that a long queue does not recurse.
    CQueueBlock *next = FNext;
    FNext = nullptr;
    while (next) {
        CQueueBlock *after = next->FNext;
        // Cut off from the chain, the block finds nothing to delete in its own destructor.
        next->FNext = nullptr;
        delete next;
        next = after;
    }
}

CBlockQueueStream::~CBlockQueueStream()
{
    // The block's destructor takes the rest of the chain along. No lock is held, so both threads
    // must be done with the stream by now.
    delete FFirst;
}

void CBlockQueueStream::Write(const void *data, int32_t n)
{
    if (n <= 0 || !data)
        return;
    auto *block = new (std::nothrow) CQueueBlock;
    uint8_t *copy = block ? new (std::nothrow) uint8_t[static_cast<size_t>(n)] : nullptr;
    std::lock_guard<std::mutex> guard(FLock);
    // Ending the queue together with the error keeps a waiting reader from sleeping forever.
    // Blocks queued earlier can still be read.
    if (!copy) {
        delete block;
        FError = true;
        FEnd = true;
        FChanged.notify_all();
        return;
    }
    std::memcpy(copy, data, static_cast<size_t>(n));
    block->FData.reset(copy);
    block->FSize = n;
    block->FOwner = this;
    block->FReady = 1;
    if (FLast)
        FLast->FNext = block;
    else
        FFirst = block;
    FLast = block;
    FUnread += n;
    ++FBlockCount;
    FChanged.notify_all();
}

void CBlockQueueStream::SetEnd(bool flag)
{
    std::lock_guard<std::mutex> guard(FLock);
    FEnd = flag;
    FChanged.notify_all();
}

void CBlockQueueStream::SetStop(bool flag)
{
    // Nothing is discarded: after SetStop(false) reading resumes at the same byte.
    std::lock_guard<std::mutex> guard(FLock);
    FStop = flag;
    FChanged.notify_all();
}

bool CBlockQueueStream::HasError() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FError;
}

bool CBlockQueueStream::IsEnded() const
{
    std::lock_guard<std::mutex> guard(FLock);
    // May be true while unread bytes remain.
    return FEnd;
}

int64_t CBlockQueueStream::GetUnread() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FUnread;
}

int32_t CBlockQueueStream::GetBlockCount() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FBlockCount;
}

int32_t CBlockQueueStream::Read(void *out, int32_t n)
{
    auto *target = static_cast<uint8_t *>(out);
    int32_t copied = 0;
    std::unique_lock<std::mutex> guard(FLock);
    while (copied < n) {
        if (FStop)
            return copied;
        // Delete the blocks read whole. The last one stays until a successor
        // comes, since the producer links the next block after it.
        while (FFirst && FFirst->FConsumed && FFirst->FNext) {
            CQueueBlock *next = FFirst->FNext;
            // Without this the destructor would delete the unread blocks behind this one too.
            FFirst->FNext = nullptr;
            delete FFirst;
            FFirst = next;
            --FBlockCount;
        }
        FCurrent = FFirst;
        // Only here does the end count, after every queued byte has been taken.
        if (!FCurrent || FCurrent->FConsumed || !FCurrent->FReady) {
            if (FEnd)
                return copied;
            // Waiting releases the lock so that the producer can append; the loop then checks
            // everything again, which also covers a wake-up without cause.
            FChanged.wait(guard);
            continue;
        }
        const int32_t part = std::min(n - copied, FCurrent->FSize - FCurrent->FReadOffset);
        std::memcpy(target + copied, FCurrent->FData.get() + FCurrent->FReadOffset,
                    static_cast<size_t>(part));
        FCurrent->FReadOffset += part;
        FUnread -= part;
        copied += part;
        if (FCurrent->FReadOffset == FCurrent->FSize) {
            FCurrent->FConsumed = 1;
            // The bytes go at once, but the node stays as the link for the next block until a
            // later pass removes it.
            FCurrent->FData.reset();
        }
    }
    return copied;
}
