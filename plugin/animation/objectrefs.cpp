/*
 * Keeps lists of object references free of duplicates and compares textures by content. Lookups
 * reduce each item to one pointer and scan from the front, so cost grows with list length. The add
 * functions search first and allocate an item only when nothing matches.
 */
#include "objectrefs.h"

#include "texturenodes.h"

namespace {
// An item of another kind yields null, so a search for null matches it as well as an empty
// reference.
const void *FirstRefOf(const CListItem *item)
{
    if (auto *ref = dynamic_cast<const CObjectRef *>(item))
        return ref->Object;
    if (auto *group = dynamic_cast<const CObjectRefGroup *>(item))
        return group->Object;
    if (auto *pair = dynamic_cast<const CObjectPair *>(item))
        return pair->First;
    return nullptr;
}
} // namespace

CListItem *FindRef(const CItemList &list, const void *object)
{
    for (CListItem *item = list.GetFirst(); item; item = item->GetNext())
        if (FirstRefOf(item) == object)
            return item;
    return nullptr;
}

bool ContainsRef(const CItemList &list, const void *object)
{
    return FindRef(list, object) != nullptr;
}

void RemoveRef(CItemList &list, const void *object)
{
    if (CListItem *item = FindRef(list, object))
        list.Remove(item);
}

void AddRefUnique(CItemList &list, void *object)
{
    if (ContainsRef(list, object))
        return;
    auto *ref = new CObjectRef;
    ref->Object = object;
    list.Append(ref);
}

// Order matters: (A, B) and (B, A) are two different pairs. Items of other kinds are skipped.
void CObjectPairList::AddUnique(void *first, void *second)
{
    for (CListItem *item = GetFirst(); item; item = item->GetNext())
        if (auto *pair = dynamic_cast<CObjectPair *>(item);
            pair && pair->First == first && pair->Second == second)
            return;
    auto *pair = new CObjectPair;
    pair->First = first;
    pair->Second = second;
    Append(pair);
}

void CObjectRefList::AddUnique(void *object)
{
    if (Contains(object))
        return;
    auto *pair = new CObjectPair;
    pair->First = object;
    Append(pair);
}

// Name and size are compared first, which also keeps the pixel loop within both images. It stops
// at the first difference.
bool ImagesEqual(const CTextureNode &a, const CTextureNode &b)
{
    if (a.GetName() != b.GetName() || a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
        return false;
    const int32_t width = static_cast<int32_t>(a.GetWidth());
    const int32_t height = static_cast<int32_t>(a.GetHeight());
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (a.GetPixel(x, y) != b.GetPixel(x, y))
                return false;
    return true;
}
