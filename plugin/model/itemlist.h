#pragma once
// Intrusive doubly linked lists of the object model: a CItemList owns the
// CListItem objects it holds and deletes them when it is destroyed.

#include <cstdint>

class CItemList;

class CListItem
{
  public:
    CListItem() = default;
    virtual ~CListItem() = default;
    CListItem(const CListItem &) = delete;
    CListItem &operator=(const CListItem &) = delete;

    CListItem *GetNext() const { return FNext; }
    CListItem *GetPrevious() const { return FPrevious; }

  private:
    friend class CItemList;
    CListItem *FNext = nullptr;
    CListItem *FPrevious = nullptr;
};

class CItemList
{
  public:
    CItemList() = default;
    virtual ~CItemList();
    CItemList(const CItemList &) = delete;
    CItemList &operator=(const CItemList &) = delete;

    // Links the item after the last one; the new count.
    int32_t Append(CListItem *item);
    // Links the item after (before) another one it holds; a null neighbour
    // appends.
    void InsertAfter(CListItem *item, CListItem *after);
    void InsertBefore(CListItem *item, CListItem *before);
    // Unlinks the item and deletes it (nothing when the list does not hold it).
    void Remove(CListItem *item);
    // Unlinks the item without deleting it.
    void Unlink(CListItem *item);
    int32_t GetCount() const { return FCount; }
    CListItem *GetFirst() const { return FFirst; }
    CListItem *GetTail() const { return FLast; }
    bool Holds(const CListItem *item) const;

  private:

    CListItem *FFirst = nullptr;
    CListItem *FLast = nullptr;
    int32_t FCount = 0;
};
