/*
 * Links and unlinks items through pointers kept in the items themselves. The inserts refuse null
 * items and cycles, take the item out of its current list and pass it to LinkBetween; Unlink
 * reverses that. Both check the neighbours before changing a pointer, and keep FFirst, FLast and
 * FCount in step with the chain. Remove and the list's destructor delete items, while Unlink
 * leaves the item to its caller.
 */
#include "itemlist.h"

#include "checkedpointer.h"

namespace {
// The name the detector build gives the lists.
constexpr const char *ZMODEL_ITEM_LIST = "CItemList::FFirst, CListItem::FNext and FPrevious";
} // namespace

CListItem::~CListItem()
{
    if (FList)
        FList->Unlink(this);
}

CItemList::~CItemList()
{
    while (FFirst) {
        CListItem *item = FFirst;
        CheckList(item->FList == this, ZMODEL_ITEM_LIST, item, "the list holds an item of another list");
        FFirst = item->FNext;
        // Gone from the list before it is deleted: it has nothing to leave.
        item->FList = nullptr;
        item->FNext = nullptr;
        item->FPrevious = nullptr;
        delete item;
    }
    FLast = nullptr;
    FCount = 0;
}

void CItemList::LinkBetween(CListItem *item, CListItem *previous, CListItem *next)
{
    // The item must be free, which is why callers run TakeOut first. The two neighbours must be
    // adjacent, with null standing for an end of the list.
    CheckList(!item->FList && !item->FNext && !item->FPrevious, ZMODEL_ITEM_LIST, item,
              "the item to link still has neighbours");
    CheckList(previous ? previous->FList == this && previous->FNext == next : FFirst == next,
              ZMODEL_ITEM_LIST, previous, "the item before does not lead to the item after");
    CheckList(next ? next->FList == this && next->FPrevious == previous : FLast == previous, ZMODEL_ITEM_LIST,
              next, "the item after does not lead back to the item before");
    item->FList = this;
    item->FPrevious = previous;
    item->FNext = next;
    if (previous)
        previous->FNext = item;
    else
        FFirst = item;
    if (next)
        next->FPrevious = item;
    else
        FLast = item;
    ++FCount;
}

void CItemList::TakeOut(CListItem *item)
{
    if (CItemList *list = item->FList)
        list->Unlink(item);
}

// If A holds B and B is asked to take A, the walk goes from B up to A and answers true. The item
// must not be null, so callers test that first.
bool CItemList::WouldHoldItself(const CListItem *item) const
{
    const CItemList *asList = item->AsList();
    if (!asList)
        return false;
    // Up from this list through the lists that hold it.
    for (const CItemList *list = this; list;) {
        if (list == asList)
            return true;
        const CListItem *asItem = list->AsItem();
        list = asItem ? asItem->FList : nullptr;
    }
    return false;
}

int32_t CItemList::Append(CListItem *item)
{
    if (!item || WouldHoldItself(item))
        return -1;
    if (item == FLast)
        return FCount;
    TakeOut(item);
    LinkBetween(item, FLast, nullptr);
    return FCount;
}

bool CItemList::InsertAfter(CListItem *item, CListItem *after)
{
    if (!item || (after && !Holds(after)) || WouldHoldItself(item))
        return false;
    if (!after) {
        Append(item);
        return true;
    }
    // Without this test, an item put after itself would lose its place in TakeOut and then serve
    // as its own neighbour.
    if (item == after || item == after->FNext)
        return true;
    TakeOut(item);
    LinkBetween(item, after, after->FNext);
    return true;
}

bool CItemList::InsertBefore(CListItem *item, CListItem *before)
{
    if (!item || (before && !Holds(before)) || WouldHoldItself(item))
        return false;
    if (!before) {
        Append(item);
        return true;
    }
    if (item == before || item == before->FPrevious)
        return true;
    TakeOut(item);
    // With A B C, putting C before A first leaves A B, then links C between null and A, giving C A
    // B.
    LinkBetween(item, before->FPrevious, before);
    return true;
}

void CItemList::Unlink(CListItem *item)
{
    if (!Holds(item))
        return;
    CListItem *const previous = item->FPrevious;
    CListItem *const next = item->FNext;
    CheckList(previous ? previous->FNext == item : FFirst == item, ZMODEL_ITEM_LIST, item,
              "the item before does not lead to it");
    CheckList(next ? next->FPrevious == item : FLast == item, ZMODEL_ITEM_LIST, item,
              "the item after does not lead back to it");
    if (previous)
        previous->FNext = next;
    else
        FFirst = next;
    if (next)
        next->FPrevious = previous;
    else
        FLast = previous;
    // Cleared links mark the item as free, which LinkBetween checks when it is linked again.
    item->FNext = nullptr;
    item->FPrevious = nullptr;
    item->FList = nullptr;
    --FCount;
}

void CItemList::Remove(CListItem *item)
{
    // Unlink ignores an item of another list, so without this test the delete below would still
    // destroy it.
    if (!Holds(item))
        return;
    Unlink(item);
    delete item;
}
