#include "nametable.h"

#include "chunknode.h"

namespace {
// How far the order of two siblings is looked for before the first node of
// a name is left to the next look-up: a node added at a list's end, or next
// to the first, is placed at once.
constexpr int32_t ZWORLD_ORDER_STEPS = 64;

bool IsAttachmentOf(const CChunkNode *node, const CChunkNode *parent)
{
    for (const CChunkNode *a = parent->GetFirstAttachment(); a; a = a->GetNextSibling())
        if (a == node)
            return true;
    return false;
}

// Steps from node up to container, or -1 when node is not below it in
// child lists.
int32_t DepthBelow(const CChunkNode *node, const CChunkNode *container)
{
    int32_t depth = 0;
    for (const CChunkNode *n = node; n != container; n = n->GetParent(), ++depth) {
        const CChunkNode *parent = n->GetParent();
        if (!parent || IsAttachmentOf(n, parent))
            return -1;
    }
    return depth;
}
} // namespace

CNameTable::CNameTable(bool deep, CNameOf nameOf) : FDeep(deep), FNameOf(nameOf) {}

CChunkNode *CNameTable::Find(CChunkNode *container, const char *name, uint64_t count)
{
    if (!container || !name)
        return nullptr;
    if (!FValid || container != FContainer || count != FCount)
        Rebuild(container, count);
    const auto found = FEntries.find(name);
    if (found == FEntries.end())
        return nullptr;
    CEntry &entry = found->second;
    if (!entry.First)
        entry.First = Walk(found->first);
    return entry.First;
}

void CNameTable::Invalidate()
{
    // Its members may go unreported from now on: it holds none of them.
    FEntries.clear();
    FMembers.clear();
    FValid = false;
}

void CNameTable::Rebuild(CChunkNode *container, uint64_t count)
{
    FEntries.clear();
    FMembers.clear();
    FContainer = container;
    FCount = count;
    FValid = true;
    for (CChunkNode *node = container->GetFirstChild(); node; node = NextInOrder(node))
        if (const std::string *name = FNameOf(node)) {
            CSlot &slot = *FEntries.try_emplace(*name, CEntry{node, 0}).first;
            ++slot.second.Count;
            FMembers.emplace(node, &slot);
        }
}

CChunkNode *CNameTable::NextInOrder(CChunkNode *node) const
{
    return FDeep ? node->GetNextInTree(FContainer->GetFirstChild()) : node->GetNextSibling();
}

bool CNameTable::IsMember(const CChunkNode *node) const
{
    const int32_t depth = node && node != FContainer ? DepthBelow(node, FContainer) : -1;
    return depth == 1 || (FDeep && depth > 1);
}

CChunkNode *CNameTable::Walk(const std::string &name) const
{
    for (CChunkNode *node = FContainer->GetFirstChild(); node; node = NextInOrder(node))
        if (const std::string *own = FNameOf(node); own && *own == name)
            return node;
    return nullptr;
}

void CNameTable::Add(CChunkNode *node)
{
    const std::string *name = FNameOf(node);
    if (!name || FMembers.count(node))
        return;
    const auto [at, fresh] = FEntries.try_emplace(*name, CEntry{node, 0});
    CEntry &entry = at->second;
    ++entry.Count;
    if (!fresh && entry.First && entry.First != node) {
        const COrder order = Compare(node, entry.First);
        if (order == COrder::Before)
            entry.First = node;
        else if (order == COrder::Unknown)
            entry.First = nullptr;
    }
    FMembers.emplace(node, &*at);
}

void CNameTable::Remove(const CChunkNode *node)
{
    const auto member = FMembers.find(node);
    if (member == FMembers.end())
        return;
    CSlot *slot = member->second;
    FMembers.erase(member);
    if (--slot->second.Count == 0)
        FEntries.erase(slot->first);
    else if (slot->second.First == node)
        slot->second.First = nullptr;
}

void CNameTable::AddSubtree(CChunkNode *node)
{
    Add(node);
    if (!FDeep)
        return;
    CChunkNode *first = node->GetFirstChild();
    for (CChunkNode *n = first; n; n = n->GetNextInTree(first))
        Add(n);
}

void CNameTable::RemoveSubtree(CChunkNode *node)
{
    Remove(node);
    if (!FDeep)
        return;
    CChunkNode *first = node->GetFirstChild();
    for (CChunkNode *n = first; n; n = n->GetNextInTree(first))
        Remove(n);
}

void CNameTable::Swapped(CChunkNode *a, CChunkNode *b)
{
    // Only the two traded places. Of two nodes of one name, the one now
    // standing where the first of that name stood is the first.
    const std::string *nameA = FNameOf(a);
    const std::string *nameB = FNameOf(b);
    const bool inA = IsMember(a);
    const bool inB = IsMember(b);
    if (nameA && nameB && *nameA == *nameB) {
        const auto found = FEntries.find(*nameA);
        if (found != FEntries.end()) {
            CEntry &entry = found->second;
            if (entry.First == a && inB)
                entry.First = b;
            else if (entry.First == b && inA)
                entry.First = a;
            // One member for another at the same place: no order to look for.
            const bool heldA = FMembers.count(a) != 0;
            const bool heldB = FMembers.count(b) != 0;
            if (heldA && !inA && !heldB && inB) {
                FMembers.erase(a);
                FMembers.emplace(b, &*found);
                return;
            }
            if (heldB && !inB && !heldA && inA) {
                FMembers.erase(b);
                FMembers.emplace(a, &*found);
                return;
            }
            if (heldA == inA && heldB == inB)
                return;
        }
    }
    Remove(a);
    Remove(b);
    if (inA)
        Add(a);
    if (inB)
        Add(b);
}

CNameTable::COrder CNameTable::Compare(const CChunkNode *node, const CChunkNode *first) const
{
    int32_t depthNode = DepthBelow(node, FContainer);
    int32_t depthFirst = DepthBelow(first, FContainer);
    if (depthNode < 0 || depthFirst < 0)
        return COrder::Unknown;
    // An ancestor comes before the nodes below it.
    for (; depthNode > depthFirst; --depthNode) {
        node = node->GetParent();
        if (node == first)
            return COrder::After;
    }
    for (; depthFirst > depthNode; --depthFirst) {
        first = first->GetParent();
        if (first == node)
            return COrder::Before;
    }
    while (node->GetParent() != first->GetParent()) {
        node = node->GetParent();
        first = first->GetParent();
    }
    // Siblings: each walks on towards the other; the one that meets the
    // other, or the other's walk that ends, tells.
    const CChunkNode *fromNode = node;
    const CChunkNode *fromFirst = first;
    for (int32_t step = 0; step < ZWORLD_ORDER_STEPS; ++step) {
        fromNode = fromNode->GetNextSibling();
        if (fromNode == first)
            return COrder::Before;
        if (!fromNode)
            return COrder::After;
        fromFirst = fromFirst->GetNextSibling();
        if (fromFirst == node)
            return COrder::After;
        if (!fromFirst)
            return COrder::Before;
    }
    return COrder::Unknown;
}

void CNameTable::OnTreeChange(const CTreeChange &change)
{
    if (!FValid)
        return;
    // A change counted but not reported went by: read the tree again.
    if (change.Count != FCount + 1) {
        Invalidate();
        return;
    }
    FCount = change.Count;
    CChunkNode *node = change.Node;
    // The container itself, or a node above it, moves.
    if (change.Kind != CTreeChange::Deleting && change.Kind != CTreeChange::Renamed)
        for (const CChunkNode *n = FContainer; n; n = n->GetParent())
            if (n == node || n == change.Other) {
                Invalidate();
                return;
            }
    switch (change.Kind) {
    case CTreeChange::Linked:
        if (IsMember(node))
            AddSubtree(node);
        break;
    case CTreeChange::Unlinking:
        if (IsMember(node))
            RemoveSubtree(node);
        break;
    case CTreeChange::Swapped:
        Swapped(node, change.Other);
        break;
    case CTreeChange::Deleting:
        // Only the base is left: nothing but its address to go by. The
        // nodes below it report their own deletion.
        if (node == FContainer) {
            Invalidate();
            return;
        }
        Remove(node);
        break;
    case CTreeChange::Renamed:
        Remove(node);
        if (IsMember(node))
            Add(node);
        break;
    }
}
