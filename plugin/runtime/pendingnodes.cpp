#include "pendingnodes.h"

#include "meshnode.h"
#include "world.h"

namespace {

// Holds the lock for one scope.
class CHeld
{
  public:
    explicit CHeld(const CPendingNodes &pending) : FPending(pending) { FPending.Lock(); }
    ~CHeld() { FPending.Unlock(); }
    CHeld(const CHeld &) = delete;
    CHeld &operator=(const CHeld &) = delete;

  private:
    const CPendingNodes &FPending;
};

} // namespace

CPendingNodes::~CPendingNodes()
{
    CHeld held(*this);
    while (CListItem *entry = FWaiting.GetFirst())
        FWaiting.Remove(entry);
    while (CListItem *entry = FSources.GetFirst())
        FSources.Remove(entry);
}

void CPendingNodes::AddSource(CMeshNode *node)
{
    CHeld held(*this);
    FSources.Append(new CPendingNodeEntry(node));
}

void CPendingNodes::AddWaiting(CMeshNode *node)
{
    CHeld held(*this);
    FWaiting.Append(new CPendingNodeEntry(node));
}

CPendingNodeEntry *CPendingNodes::FindSource(const CMeshNode *node) const
{
    for (auto *entry = static_cast<CPendingNodeEntry *>(FSources.GetFirst()); entry; entry = entry->Next())
        if (entry->Node == node)
            return entry;
    return nullptr;
}

void CPendingNodes::ResolveWaitingFor(CMeshNode *node)
{
    CHeld held(*this);
    if (!node || !FindSource(node))
        return;
    CChunkNode *container = FOwner ? FOwner->GetContainer() : nullptr;
    for (auto *entry = static_cast<CPendingNodeEntry *>(FWaiting.GetFirst()); entry;) {
        CPendingNodeEntry *next = entry->Next();
        if (entry->Node && entry->Node->GetCloneLink() == node->GetLinkValue() &&
            entry->Node->ResolveClone(container))
            FWaiting.Remove(entry);
        entry = next;
    }
}

void CPendingNodes::Purge()
{
    CHeld held(*this);
    CChunkNode *container = FOwner ? FOwner->GetContainer() : nullptr;
    bool removed = false;
    for (auto *entry = static_cast<CPendingNodeEntry *>(FWaiting.GetFirst()); entry;) {
        CPendingNodeEntry *next = entry->Next();
        if (entry->Node && entry->Node->ResolveClone(container)) {
            FWaiting.Remove(entry);
            removed = true;
        }
        entry = next;
    }
    if (removed && container)
        container->Broadcast(ZRUNTIME_MSG_CLONES_RESOLVED, 0, 0);
}

void CPendingNodes::SetFirstFlag()
{
    CHeld held(*this);
    FFirstFlag = 1;
}

bool CPendingNodes::GetFirstFlag() const
{
    CHeld held(*this);
    return FFirstFlag != 0;
}

void CPendingNodes::SetSecondFlag()
{
    CHeld held(*this);
    FSecondFlag = 1;
}

bool CPendingNodes::TakeSecondFlag()
{
    CHeld held(*this);
    const bool set = FSecondFlag != 0;
    FSecondFlag = 0;
    return set;
}

int32_t CPendingNodes::GetSourceCount() const
{
    CHeld held(*this);
    return FSources.GetCount();
}

int32_t CPendingNodes::GetWaitingCount() const
{
    CHeld held(*this);
    return FWaiting.GetCount();
}
