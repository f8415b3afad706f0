#pragma once
// The world's bookkeeping of which objects depend on which: plain lists of
// references to objects and to pairs of objects, a lock-protected table of
// pairs, and image comparison to find duplicates. None of these owns the
// objects it refers to; the lists own their items.

#include "itemlists.h"
#include "lock.h"

class CTextureNode;

class CObjectRef : public CListItem
{
  public:
    void *Object = nullptr;
};

class CObjectRefGroup : public CListItem
{
  public:
    void *Object = nullptr;
    CItemList Refs;
};

class CObjectPair : public CListItem
{
  public:
    void *First = nullptr;
    void *Second = nullptr;
};

// Lookups by the first (or only) reference of the items, on any list of
// these item kinds.
CListItem *FindRef(const CItemList &list, const void *object);
bool ContainsRef(const CItemList &list, const void *object);
// Removes the first item that refers to the object.
void RemoveRef(CItemList &list, const void *object);
// Appends a CObjectRef unless an item refers to the object.
void AddRefUnique(CItemList &list, void *object);

class CObjectPairList : public CItemList
{
  public:
    // Appends the pair unless an item holds exactly this pair.
    void AddUnique(void *first, void *second);
};

// Items are pairs whose second reference stays null.
class CObjectRefList : public CItemList
{
  public:
    bool Contains(const void *object) const { return ContainsRef(*this, object); }
    CListItem *Find(const void *object) const { return FindRef(*this, object); }
    void AddUnique(void *object);
};

class CLockedPairTable : public CItemList
{
  public:
    explicit CLockedPairTable(void *owner) : FOwner(owner) {}
    CLock &GetLock() { return FLock; }
    CObjectPairList &GetPairs() { return FPairs; }
    void *GetOwner() const { return FOwner; }

  private:
    CLock FLock;
    CObjectPairList FPairs;
    void *FOwner;
};

// Same name (exact), size and 32-bit pixels.
bool ImagesEqual(const CTextureNode &a, const CTextureNode &b);
