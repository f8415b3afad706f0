#pragma once
// An owning list of 24-bit values, each in its own list entry; the object
// writers build and read such lists.

#include "itemlist.h"

#include <cstdint>

class CTripleByteEntry : public CListItem
{
  public:
    explicit CTripleByteEntry(uint32_t value)
        : FLow(static_cast<uint16_t>(value)), FHigh(static_cast<uint8_t>(value >> 16))
    {
    }
    ~CTripleByteEntry() override = default;

    uint32_t GetValue() const { return static_cast<uint32_t>(FLow) | static_cast<uint32_t>(FHigh) << 16; }

  private:
    uint16_t FLow;
    uint8_t FHigh;
};

class CTripleByteList : public CItemList
{
  public:
    CTripleByteList() = default;
    // An empty list to which every value of the other list is appended.
    CTripleByteList(const CTripleByteList &other);
    ~CTripleByteList() override = default;
    CTripleByteList &operator=(const CTripleByteList &) = delete;

    // Appends the low 24 bits of the value; the new count. 0 when memory
    // runs out.
    int32_t Append(uint32_t value);
    CTripleByteEntry *GetFirst() const { return static_cast<CTripleByteEntry *>(CItemList::GetFirst()); }
    CTripleByteEntry *GetNext(const CTripleByteEntry *entry) const
    {
        return static_cast<CTripleByteEntry *>(entry->CListItem::GetNext());
    }
    // The entry at index, or null when the list is shorter.
    CTripleByteEntry *GetAt(int32_t index) const;
};
