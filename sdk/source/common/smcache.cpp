/*
 * Puts a memory stream between a record and the stream that carries it. The read side fills its
 * copy in the constructor and the write side sends its copy in the destructor; position, seek and
 * size calls in between act on that copy, counted from the start of the block. Each class refuses
 * the opposite transfer and SetSize.
 */
#include "smcache.h"

#include "smfilehandler.h"

SMReadCache::SMReadCache(SMStream *source) : FStream(source)
{
    uint32_t length = 0;
    if (!ReadU32(source, length) || length == 0)
        return;
    // A block that arrives incomplete is discarded, so a reader never sees part of one.
    if (FCache.AppendFrom(source, length) != SM_OK)
        FCache.Clear();
}

SMReadCache::~SMReadCache() = default;

int32_t SMReadCache::Write(const void *, int32_t)
{
    return 0;
}

int32_t SMReadCache::Read(void *buffer, int32_t count)
{
    return FCache.Read(buffer, count);
}

int32_t SMReadCache::GetPosition()
{
    return FCache.GetPosition();
}

bool SMReadCache::SetPosition(int32_t position)
{
    return FCache.SetPosition(position);
}

bool SMReadCache::Seek(int32_t offset, int32_t origin)
{
    return FCache.Seek(offset, origin);
}

bool SMReadCache::IsMemory()
{
    return false;
}

int32_t SMReadCache::GetSize()
{
    return FCache.GetSize();
}

bool SMReadCache::SetSize(int32_t)
{
    return false;
}

SMWriteCache::SMWriteCache(SMStream *target) : FStream(target) {}

// The target must still exist at this point. The length is written even when it is 0, because the
// reader expects it.
SMWriteCache::~SMWriteCache()
{
    int32_t length = FCache.GetSize();
    WriteU32(FStream, static_cast<uint32_t>(length));
    if (length > 0)
        WriteBytes(FStream, FCache.GetData(), length);
}

int32_t SMWriteCache::Write(const void *buffer, int32_t count)
{
    return FCache.Write(buffer, count);
}

int32_t SMWriteCache::Read(void *, int32_t)
{
    return 0;
}

int32_t SMWriteCache::GetPosition()
{
    return FCache.GetPosition();
}

bool SMWriteCache::SetPosition(int32_t position)
{
    return FCache.SetPosition(position);
}

bool SMWriteCache::Seek(int32_t offset, int32_t origin)
{
    return FCache.Seek(offset, origin);
}

bool SMWriteCache::IsMemory()
{
    return false;
}

int32_t SMWriteCache::GetSize()
{
    return FCache.GetSize();
}

bool SMWriteCache::SetSize(int32_t)
{
    return false;
}
