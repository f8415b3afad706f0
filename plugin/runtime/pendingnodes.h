#pragma once
// The bookkeeping of a progressive read: meshes that arrived (sources),
// meshes whose clone source has not arrived yet (waiting), and two flags
// through which the reading side tells the world's step that there is work
// (the first: reading is complete; the second: new content arrived). The
// reading side and the world's step may run on different threads; the
// lists and flags are guarded by one lock.
//
// Waiting meshes are filed by the link value of the mesh they clone (their
// clone link when they are added), so that a step's work follows what
// arrived and what waits, not their product.
//
// Ownership: the object owns its entries, not the meshes; the world is a
// reference. A mesh deleted while it is listed (a failed read, a host) leaves
// the lists: its source entry goes, its waiting place is dropped.

#include "checkedpointer.h"
#include "itemlist.h"
#include "lock.h"
#include "meshnode.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

class CPendingNodes;
class CWorld;
class CWorldHost;

// Broadcast over the world's container when waiting clones were resolved.
constexpr uint32_t ZRUNTIME_MSG_CLONES_RESOLVED = 1001;

class CPendingNodeEntry : public CListItem, private CNodeLinkListener
{
  public:
    CPendingNodeEntry(CMeshNode *node, CPendingNodes *owner) : Node(node, this), FOwner(owner) {}
    CPendingNodeEntry *Next() const { return static_cast<CPendingNodeEntry *>(GetNext()); }
    TNodeLink<CMeshNode> Node;

  private:
    // The mesh is gone: the entry leaves its list.
    void LinkedNodeGone(CNodeLink &link) override;
    CPendingNodes *FOwner;
};

class CPendingNodes
{
  public:
    explicit CPendingNodes(CWorld *owner = nullptr);
    virtual ~CPendingNodes();
    CPendingNodes(const CPendingNodes &) = delete;
    CPendingNodes &operator=(const CPendingNodes &) = delete;

    void AddSource(CMeshNode *node);
    void AddWaiting(CMeshNode *node);
    // The source entry of the node; the caller holds the lock.
    CPendingNodeEntry *FindSource(const CMeshNode *node) const;
    // When the node has arrived, drops every waiting mesh that clones it
    // and whose clone resolves now.
    void ResolveWaitingFor(CMeshNode *node);
    // Drops every waiting mesh whose clone resolves, also where its source
    // is a clone that resolved just before; when any did, tells the world's
    // container once (ZRUNTIME_MSG_CLONES_RESOLVED).
    void Purge();

    void SetFirstFlag();
    bool GetFirstFlag() const;
    void SetSecondFlag();
    // Reads and clears the flag in one step.
    bool TakeSecondFlag();

    int32_t GetSourceCount() const;
    int32_t GetWaitingCount() const;
    void Lock() const { FLock.Enter(); }
    void Unlock() const { FLock.Leave(); }

  private:
    friend class CPendingNodeEntry;
    // Deletes the entry of a mesh that was deleted.
    void DropSource(CPendingNodeEntry *entry);

    mutable CLock FLock;
    // By link: a loading state the host made for a world may outlive it.
    TNodeLink<CWorldHost> FOwner;
    uint8_t FFirstFlag = 0;
    uint8_t FSecondFlag = 0;
    CItemList FSources;
    // The first source entry of each node.
    std::unordered_map<TIdentity<CMeshNode>, CPendingNodeEntry *> FSourceIndex;
    // Waiting meshes by their clone link, each in the order it was added;
    // one deleted since stands as null until the next resolve drops it.
    std::unordered_map<int32_t, std::vector<TNodeLink<CMeshNode>>> FWaiting;
    int32_t FWaitingCount = 0;
};
