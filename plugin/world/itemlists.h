#pragma once
// The intrusive lists of the plug-in's authoring classes: a doubly linked
// item list, a singly linked list of named items with process-wide ids, the
// typed property list writer and morph targets.

#include "chunkstream.h"
#include "itemlist.h"
#include "typedvalue.h"
#include "vector3.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CNamedItemList;

// An item of a named list: a name, the owning list, the next item and an id.
class CNamedItem
{
  public:
    virtual ~CNamedItem() = default;
    // What a list's Take asks of each item; properties reset themselves.
    virtual void Apply() {}
    void SetName(const std::string &name) { FName = name; }
    const std::string &GetName() const { return FName; }
    uint32_t GetId() const { return FId; }
    void SetId(uint32_t id) { FId = id; }
    CNamedItemList *GetOwner() const { return FOwner; }
    CNamedItem *GetNext() const { return FNext; }

  private:
    friend class CNamedItemList;
    std::string FName;
    CNamedItemList *FOwner = nullptr;
    CNamedItem *FNext = nullptr;
    CNamedItem *FPrevious = nullptr;
    uint32_t FId = 0;
};

// The next process-wide object id; the first is 1.
uint32_t NextObjectId();
// The last id handed out; 0 before the first.
uint32_t LastObjectId();

// Owns its items.
class CNamedItemList
{
  public:
    CNamedItemList() = default;
    virtual ~CNamedItemList();
    CNamedItemList(const CNamedItemList &) = delete;
    CNamedItemList &operator=(const CNamedItemList &) = delete;

    // Case-insensitive.
    CNamedItem *FindByName(const std::string &name) const;
    CNamedItem *FindById(uint32_t id) const;
    // Appends the item and returns its id; an item whose name is taken is
    // deleted, the pointer cleared and 0 returned. An item is in one list at
    // a time: one this list holds stays where it is (its id returned), one
    // another list holds leaves that list first.
    uint32_t Add(CNamedItem *&item);
    // Unlinks and deletes the item; nothing when the list does not hold it.
    void Remove(CNamedItem *item);
    void Take();
    CNamedItem *GetFirst() const { return FFirst; }

  private:
    // Unlinks an item the list holds.
    void TakeOut(CNamedItem *item);

    CNamedItem *FFirst = nullptr;
    CNamedItem *FLast = nullptr;
};

// A property with this flag bit is written to the file.
constexpr uint8_t ZWORLD_PROPERTY_WRITTEN = 0x04;

// Writes the written properties of the list as chunks "7400" to "7406".
bool WritePropertyList(const CNamedItemList &list, CChunkStream &stream);

struct CMorphEntry
{
    uint32_t Vertex = 0;
    CVector3 Offset{0, 0, 0};
};

class CMorphTarget : public CListItem
{
  public:
    void SetName(const char *text) { FName = text ? text : ""; }
    const std::string &GetName() const { return FName; }
    // Allocates n entries when none exist yet.
    void Allocate(int32_t n);
    CMorphEntry *GetEntry(int32_t i);
    int32_t GetCount() const { return static_cast<int32_t>(FEntries.size()); }
    void SetIndex(uint32_t index) { FIndex = index; }
    uint32_t GetIndex() const { return FIndex; }

  private:
    std::string FName;
    std::vector<CMorphEntry> FEntries;
    uint32_t FIndex = 0;
};

class CMorphTargetList : public CItemList
{
  public:
    CMorphTarget *FindByIndex(uint32_t index) const;
    CMorphTarget *FindByName(const std::string &name) const;
    bool Write(CChunkStream &stream) const;
};

// A list item with one extra word.
class CWordItem : public CListItem
{
  public:
    uint32_t Word = 0;
};
