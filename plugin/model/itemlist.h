#pragma once
// Intrusive doubly linked lists of the object model: a CItemList owns the
// CListItem objects it holds and deletes them when it is destroyed. An item
// stands in one list at a time and knows which, so that finding, taking out
// and moving it cost no walk.

#include <cstdint>

class CItemList;

class CListItem
{
  public:
    CListItem() = default;
    // An item deleted while a list holds it leaves that list first.
    virtual ~CListItem();
    CListItem(const CListItem &) = delete;
    CListItem &operator=(const CListItem &) = delete;

    CListItem *GetNext() const { return FNext; }
    CListItem *GetPrevious() const { return FPrevious; }
    // The list that holds the item; none while it is free.
    CItemList *GetList() const { return FList; }

  protected:
    // An item that is a list as well answers itself, so that no list is
    // linked into itself or into a list it holds.
    virtual const CItemList *AsList() const { return nullptr; }

  private:
    friend class CItemList;
    CListItem *FNext = nullptr;
    CListItem *FPrevious = nullptr;
    CItemList *FList = nullptr;
};

class CItemList
{
  public:
    CItemList() = default;
    virtual ~CItemList();
    CItemList(const CItemList &) = delete;
    CItemList &operator=(const CItemList &) = delete;

    // The inserts never link an item twice: an item another list holds
    // leaves it first (that list no longer owns it), and an item this list
    // holds moves. Links the item after the last one; the new count. -1,
    // and nothing changed, for a null item, or a list that is this one or
    // holds it.
    int32_t Append(CListItem *item);
    // Links the item after (before) another one it holds; a null neighbour
    // appends. An item put beside itself stays where it is. False, and
    // nothing changed, for what Append refuses or a neighbour this list
    // does not hold.
    bool InsertAfter(CListItem *item, CListItem *after);
    bool InsertBefore(CListItem *item, CListItem *before);
    // Unlinks the item and deletes it (nothing when the list does not hold it).
    void Remove(CListItem *item);
    // Unlinks the item without deleting it (nothing when the list does not
    // hold it).
    void Unlink(CListItem *item);
    int32_t GetCount() const { return FCount; }
    CListItem *GetFirst() const { return FFirst; }
    CListItem *GetTail() const { return FLast; }
    bool Holds(const CListItem *item) const { return item && item->FList == this; }

  protected:
    // A list that is an item as well answers itself.
    virtual const CListItem *AsItem() const { return nullptr; }

  private:
    // Whether the item is this list or a list that holds it.
    bool WouldHoldItself(const CListItem *item) const;
    // Links a free item between two neighbours of this list (none at an end).
    void LinkBetween(CListItem *item, CListItem *previous, CListItem *next);
    // Takes the item out of the list that holds it, if any.
    static void TakeOut(CListItem *item);

    CListItem *FFirst = nullptr;
    CListItem *FLast = nullptr;
    int32_t FCount = 0;
};
