/*
 * Serves memory through integer handles, kept as records in one list behind one mutex. MemFileOpen
 * adds a record, and the other calls find it by handle and work on it while holding the lock.
 * FStream tells the direction: it is null for a read file, whose FPosition moves through the
 * caller's buffer, and set for a write file, whose FSize grows with each append. Fetch a write
 * file's stream before closing it, because the record with the pointer goes away.
 */
#include "memoryfile.h"

#include "blockstream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <new>

namespace {

constexpr uint32_t MEMFILE_BLOCK_CAPACITY = 8192;
constexpr int MEMFILE_BAD_HANDLE = 9;

struct CMemFileRecord
{
    int32_t FHandle = -1;
    uint32_t FSize = 0;
    const uint8_t *FData = nullptr;
    uint32_t FPosition = 0;
    CBlockStream *FStream = nullptr;
};

struct MemFileTable
{
    std::mutex Lock;
    std::list<CMemFileRecord> Records;
    int32_t NextHandle = MEMFILE_FIRST_HANDLE;
};

MemFileTable &Table()
{
    static MemFileTable table;
    return table;
}

// The caller must hold the table's lock, also for as long as it uses the returned record, since a
// close on another thread erases it.
CMemFileRecord *Find(MemFileTable &table, int32_t handle)
{
    for (CMemFileRecord &record : table.Records)
        if (record.FHandle == handle)
            return &record;
    return nullptr;
}

// The next handle not in use; numbers wrap long before they could repeat
// while a file is still open.
int32_t NewHandle(MemFileTable &table)
{
    for (;;) {
        int32_t handle = table.NextHandle;
        // Restarting at the first handle avoids signed overflow after INT32_MAX.
        table.NextHandle = handle == INT32_MAX ? MEMFILE_FIRST_HANDLE : handle + 1;
        if (Find(table, handle) == nullptr)
            return handle;
    }
}

} // namespace

int32_t MemFileOpen(const void *data, uint8_t mode, uint32_t size)
{
    if (mode != MEMFILE_READ && mode != MEMFILE_WRITE)
        return MEMFILE_BAD_MODE;
    CMemFileRecord record;
    if (mode == MEMFILE_READ) {
        record.FData = static_cast<const uint8_t *>(data);
        // A null buffer counts as empty, so reads return 0 before any copy touches the pointer.
        record.FSize = data == nullptr ? 0 : size;
    } else {
        // Created before the lock is taken; size is not used for a write file.
        record.FStream = new (std::nothrow) CBlockStream(MEMFILE_BLOCK_CAPACITY);
        if (record.FStream == nullptr)
            return -1;
    }
    MemFileTable &table = Table();
    std::lock_guard<std::mutex> guard(table.Lock);
    record.FHandle = NewHandle(table);
    table.Records.push_back(record);
    return record.FHandle;
}

int32_t MemFileRead(int32_t handle, void *destination, uint32_t n)
{
    errno = 0;
    MemFileTable &table = Table();
    std::lock_guard<std::mutex> guard(table.Lock);
    CMemFileRecord *record = Find(table, handle);
    if (record == nullptr || record->FStream != nullptr) {
        errno = MEMFILE_BAD_HANDLE;
        return -1;
    }
    // Also keeps the subtraction below from wrapping around.
    if (record->FPosition >= record->FSize)
        return 0;
    // With size 10, position 8 and n = 5, this takes 2 bytes. The INT32_MAX limit keeps the count
    // representable in the signed result.
    uint32_t take = std::min({n, record->FSize - record->FPosition, static_cast<uint32_t>(INT32_MAX)});
    std::memcpy(destination, record->FData + record->FPosition, take);
    record->FPosition += take;
    return static_cast<int32_t>(take);
}

int32_t MemFileWrite(int32_t handle, const void *bytes, uint32_t n)
{
    errno = 0;
    MemFileTable &table = Table();
    std::lock_guard<std::mutex> guard(table.Lock);
    CMemFileRecord *record = Find(table, handle);
    // A larger n could not be returned as a positive count.
    if (record == nullptr || record->FStream == nullptr || n > static_cast<uint32_t>(INT32_MAX)) {
        errno = MEMFILE_BAD_HANDLE;
        return -1;
    }
    if (!record->FStream->Write(bytes, n)) {
        errno = ENOMEM;
        return -1;
    }
    // Counted after the write succeeded, so a failed append leaves the reported size unchanged.
    record->FSize += n;
    return static_cast<int32_t>(n);
}

int32_t MemFileGetSize(int32_t handle, uint32_t *size)
{
    MemFileTable &table = Table();
    std::lock_guard<std::mutex> guard(table.Lock);
    CMemFileRecord *record = Find(table, handle);
    if (record == nullptr) {
        errno = MEMFILE_BAD_HANDLE;
        return -1;
    }
    *size = record->FSize;
    return 0;
}

CBlockStream *MemFileGetStream(int32_t handle)
{
    MemFileTable &table = Table();
    std::lock_guard<std::mutex> guard(table.Lock);
    CMemFileRecord *record = Find(table, handle);
    return record == nullptr ? nullptr : record->FStream;
}

int32_t MemFileClose(int32_t handle)
{
    errno = 0;
    MemFileTable &table = Table();
    std::lock_guard<std::mutex> guard(table.Lock);
    for (auto it = table.Records.begin(); it != table.Records.end(); ++it) {
        if (it->FHandle == handle) {
            // Erasing the record leaves the stream alive, since the record holds a plain pointer.
            table.Records.erase(it);
            return 0;
        }
    }
    errno = MEMFILE_BAD_HANDLE;
    return -1;
}
