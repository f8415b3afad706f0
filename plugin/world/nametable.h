#pragma once
// A table by name over one part of a world's tree: the nodes below a
// container (every depth, or its own children only) that a name function
// accepts. It answers the first node of a name in tree order, as a walk
// would, and follows the tree's changes one by one as the root reports them;
// a change it missed (a count skipped) or a new container makes it read the
// tree again at the next look-up. The caller serialises access.

#include "chunknode.h"

#include <cstdint>
#include <string>
#include <unordered_map>

class CNameTable
{
  public:
    // The name a node is found by, or null for nodes the table leaves out.
    using CNameOf = const std::string *(*)(CChunkNode *node);

    // deep: every node below the container, in pre-order; else only its
    // children, in list order.
    CNameTable(bool deep, CNameOf nameOf);

    // The first node of the container's part with that exact name, or null;
    // count is the tree's change count now.
    CChunkNode *Find(CChunkNode *container, const char *name, uint64_t count);
    // Follows one change; call for every change the root counts.
    void OnTreeChange(const CTreeChange &change);

  private:
    struct CEntry
    {
        // Null while not known: the next look-up walks to it.
        TCheckedPtr<CChunkNode, "CNameTable::CEntry::First"> First;
        int32_t Count;
    };
    using CSlot = std::pair<const std::string, CEntry>;
    enum class COrder
    {
        Before,
        After,
        Unknown
    };

    // Stale until the next look-up reads the tree again.
    void Invalidate();
    void Rebuild(CChunkNode *container, uint64_t count);
    bool IsMember(const CChunkNode *node) const;
    CChunkNode *Walk(const std::string &name) const;
    CChunkNode *NextInOrder(CChunkNode *node) const;
    void Add(CChunkNode *node);
    void Remove(const CChunkNode *node);
    // Adds or removes the node and, for a deep table, the nodes below it.
    void AddSubtree(CChunkNode *node);
    void RemoveSubtree(CChunkNode *node);
    void Swapped(CChunkNode *a, CChunkNode *b);
    // Where node stands against first in tree order, when a short look
    // tells; both are members.
    COrder Compare(const CChunkNode *node, const CChunkNode *first) const;

    const bool FDeep;
    const CNameOf FNameOf;
    // The table is stale once its container has gone.
    TNodeLink<CChunkNode> FContainer;
    uint64_t FCount = 0;
    bool FValid = false;
    std::unordered_map<std::string, CEntry> FEntries;
    // Every member the table holds, with its entry.
    std::unordered_map<TIdentity<CChunkNode>, CSlot *> FMembers;
};
