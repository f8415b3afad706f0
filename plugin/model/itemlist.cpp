#include "itemlist.h"

CItemList::~CItemList()
{
    while (FFirst) {
        CListItem *next = FFirst->FNext;
        delete FFirst;
        FFirst = next;
    }
}

bool CItemList::Holds(const CListItem *item) const
{
    for (const CListItem *i = FFirst; i; i = i->FNext)
        if (i == item)
            return true;
    return false;
}

int32_t CItemList::Append(CListItem *item)
{
    if (!item)
        return FCount;
    item->FNext = nullptr;
    item->FPrevious = FLast;
    if (FLast)
        FLast->FNext = item;
    else
        FFirst = item;
    FLast = item;
    return ++FCount;
}

void CItemList::InsertAfter(CListItem *item, CListItem *after)
{
    if (!item)
        return;
    if (!after || after == FLast) {
        Append(item);
        return;
    }
    item->FPrevious = after;
    item->FNext = after->FNext;
    after->FNext->FPrevious = item;
    after->FNext = item;
    ++FCount;
}

void CItemList::InsertBefore(CListItem *item, CListItem *before)
{
    if (!item)
        return;
    if (!before) {
        Append(item);
        return;
    }
    item->FNext = before;
    item->FPrevious = before->FPrevious;
    if (before->FPrevious)
        before->FPrevious->FNext = item;
    else
        FFirst = item;
    before->FPrevious = item;
    ++FCount;
}

void CItemList::Unlink(CListItem *item)
{
    if (!item || !Holds(item))
        return;
    if (item->FPrevious)
        item->FPrevious->FNext = item->FNext;
    else
        FFirst = item->FNext;
    if (item->FNext)
        item->FNext->FPrevious = item->FPrevious;
    else
        FLast = item->FPrevious;
    item->FNext = nullptr;
    item->FPrevious = nullptr;
    --FCount;
}

void CItemList::Remove(CListItem *item)
{
    if (!item || !Holds(item))
        return;
    Unlink(item);
    delete item;
}
