#include "itemlist.h"

CItemList::~CItemList()
{
    while (FFirst != nullptr)
        Remove(FFirst);
}

int32_t CItemList::Append(CListItem *item)
{
    item->FPrevious = FLast;
    item->FNext = nullptr;
    if (FLast == nullptr)
        FFirst = item;
    else
        FLast->FNext = item;
    FLast = item;
    return ++FCount;
}

bool CItemList::Holds(const CListItem *item) const
{
    for (const CListItem *i = FFirst; i != nullptr; i = i->FNext)
        if (i == item)
            return true;
    return false;
}

void CItemList::Unlink(CListItem *item)
{
    if (item == nullptr || !Holds(item))
        return;
    if (item->FPrevious != nullptr)
        item->FPrevious->FNext = item->FNext;
    else
        FFirst = item->FNext;
    if (item->FNext != nullptr)
        item->FNext->FPrevious = item->FPrevious;
    else
        FLast = item->FPrevious;
    item->FNext = item->FPrevious = nullptr;
    --FCount;
}

void CItemList::Remove(CListItem *item)
{
    if (item == nullptr || !Holds(item))
        return;
    Unlink(item);
    delete item;
}
