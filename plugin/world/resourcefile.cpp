/*
 * Measures and loads files from disk and keeps their entries in a doubly linked list that owns
 * them. An entry stores its path and size first, and loading opens the file afresh by that path,
 * so no handle stays open between calls. Appending and removal share one unlinking step, which
 * keeps neighbours, list ends, owner and count in agreement.
 */
#include "resourcefile.h"

#include "checkedpointer.h"
#include "smopenfile.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// The size of an open file, measured at its end; -1 when it cannot be.
int64_t MeasureFile(std::FILE *file)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    const long size = std::ftell(file);
    // Back to the start, because ReadData goes on reading from the same handle.
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return -1;
    return size;
}

constexpr size_t ZWORLD_RESOURCE_PIECE = 8192;

} // namespace

const char *FileNamePartOf(const char *path)
{
    if (!path)
        return nullptr;
    const char *slash = std::strrchr(path, '/');
    const char *backslash = std::strrchr(path, '\\');
    const char *last = slash > backslash ? slash : backslash;
    // "a/b\c.png" gives "c.png"; a path that ends in a slash gives an empty string, not null.
    return last ? last + 1 : path;
}

bool CResourceFile::SetPath(const char *path)
{
    FFileSize = 0;
    // Kept apart from the text, so that an empty path still differs from no path. Both stay set
    // when the open below fails, so ReadData can try the path later.
    FHasPath = path != nullptr;
    FPath = path ? path : "";
    if (!path)
        return false;
    std::FILE *file = SMOpenFile(path, "rb");
    if (!file)
        return false;
    const int64_t size = MeasureFile(file);
    std::fclose(file);
    if (size < 0)
        return false;
    FFileSize = static_cast<uint64_t>(size);
    return true;
}

const char *CResourceFile::GetFileName() const
{
    return FHasPath ? FileNamePartOf(FPath.c_str()) : nullptr;
}

bool CResourceFile::ReadData(uint8_t *buffer, uint64_t capacity)
{
    if (!FHasPath || !buffer)
        return false;
    std::FILE *file = SMOpenFile(FPath.c_str(), "rb");
    if (!file)
        return false;
    const int64_t size = MeasureFile(file);
    bool ok = size >= 0;
    // Stored before the capacity check: after a refusal for size, GetFileSize tells how large a
    // buffer the file needs.
    if (ok)
        FFileSize = static_cast<uint64_t>(size);
    // The file may have grown since it was measured for the buffer.
    ok = ok && FFileSize <= capacity;
    for (uint64_t at = 0; ok && at < FFileSize;) {
        // A file of 20000 bytes is read as 8192, 8192 and 3616. A short read ends the loop with
        // false and leaves the earlier pieces in the buffer.
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(ZWORLD_RESOURCE_PIECE, FFileSize - at));
        ok = std::fread(buffer + at, 1, piece, file) == piece;
        at += piece;
    }
    std::fclose(file);
    return ok;
}

CResourceFileList::~CResourceFileList()
{
    while (CResourceFile *entry = FFirst) {
        // The head moves on before the delete, since the entry holds the only way to the next one.
        FFirst = entry->FNext;
        delete entry;
    }
}

CResourceFileList &CResourceFileList::Append(CResourceFile *entry)
{
    // The last entry of this list is already in place; any other held entry is unlinked first,
    // which also lowers its old list's count.
    if (!entry || entry == FLast)
        return *this;
    if (entry->FList)
        entry->FList->TakeOut(entry);
    CheckList(!FLast || !FLast->FNext, "CResourceFileList::FFirst, CResourceFile::FNext and FPrevious", FLast,
              "the last entry has a next one");
    entry->FNext = nullptr;
    entry->FPrevious = FLast;
    entry->FList = this;
    (FLast ? FLast->FNext : FFirst) = entry;
    FLast = entry;
    ++FCount;
    return *this;
}

void CResourceFileList::TakeOut(CResourceFile *entry)
{
    CResourceFile *const previous = entry->FPrevious;
    CResourceFile *const next = entry->FNext;
    // Checked before any pointer changes; an entry without a neighbour on one side must be that
    // end of the list.
    CheckList((previous ? previous->FNext : FFirst) == entry && (next ? next->FPrevious : FLast) == entry,
              "CResourceFileList::FFirst, CResourceFile::FNext and FPrevious", entry,
              "its neighbours do not lead to it");
    (previous ? previous->FNext : FFirst) = next;
    (next ? next->FPrevious : FLast) = previous;
    entry->FNext = nullptr;
    entry->FPrevious = nullptr;
    // A cleared owner marks the entry as free for Append and makes Remove ignore it.
    entry->FList = nullptr;
    --FCount;
}

void CResourceFileList::Remove(CResourceFile *entry)
{
    if (!entry || entry->FList != this)
        return;
    TakeOut(entry);
    delete entry;
}

CResourceFile *CResourceFileList::FindByName(const char *text) const
{
    if (!text)
        return nullptr;
    // Two passes, so a file name match anywhere in the list wins over a whole path match nearer
    // the head. Among equal names the first in list order is found.
    for (CResourceFile *e = FFirst; e; e = e->FNext)
        if (e->HasPath() && strcasecmp(e->GetFileName(), text) == 0)
            return e;
    for (CResourceFile *e = FFirst; e; e = e->FNext)
        if (e->HasPath() && strcasecmp(e->GetPath().c_str(), text) == 0)
            return e;
    return nullptr;
}
