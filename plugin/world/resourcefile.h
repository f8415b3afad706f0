#pragma once
// Files attached to a world as resources: each carries named items (so that
// events can watch them by resource name) and knows its path and size.
//
// Ownership: the list owns its entries.

#include "itemlists.h"

#include <cstdint>
#include <string>

class CResourceFileList;

class CResourceFile : public CNamedItemList
{
  public:
    CResourceFile() = default;

    // Keeps the path and measures the file; false, and size 0, when it
    // cannot be opened.
    bool SetPath(const char *path);
    const std::string &GetPath() const { return FPath; }
    bool HasPath() const { return FHasPath; }
    // The part after the last slash or backslash; null without a path.
    const char *GetFileName() const;
    uint64_t GetFileSize() const { return FFileSize; }
    CResourceFile *GetNext() const { return FNext; }
    CResourceFileList *GetList() const { return FList; }

    // Copies the file into the buffer of the given capacity and measures it
    // again. False when it cannot be read or does not fit (nothing is
    // written past the capacity).
    bool ReadData(uint8_t *buffer, uint64_t capacity);

  private:
    friend class CResourceFileList;
    std::string FPath;
    bool FHasPath = false;
    CResourceFile *FNext = nullptr;
    CResourceFile *FPrevious = nullptr;
    uint64_t FFileSize = 0;
    CResourceFileList *FList = nullptr;
};

class CResourceFileList
{
  public:
    explicit CResourceFileList(void *world = nullptr) : FWorld(world) {}
    ~CResourceFileList();
    CResourceFileList(const CResourceFileList &) = delete;
    CResourceFileList &operator=(const CResourceFileList &) = delete;

    CResourceFile *GetFirst() const { return FFirst; }
    uint32_t GetCount() const { return FCount; }
    void *GetWorld() const { return FWorld; }
    // Takes the entry and links it at the tail. An entry is in one list at
    // a time: one a list holds (this one too) leaves it first.
    CResourceFileList &Append(CResourceFile *entry);
    // Unlinks and deletes the entry; nothing when the list does not hold it.
    void Remove(CResourceFile *entry);
    // The entry whose file name, else whose whole path, equals the text
    // ignoring ASCII case.
    CResourceFile *FindByName(const char *text) const;

  private:
    // Unlinks an entry the list holds.
    void TakeOut(CResourceFile *entry);

    CResourceFile *FFirst = nullptr;
    CResourceFile *FLast = nullptr;
    uint32_t FCount = 0;
    void *FWorld;
};

// The part of the path after its last slash or backslash.
const char *FileNamePartOf(const char *path);
