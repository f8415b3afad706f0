#include "pendingnodes.h"

#include "meshnode.h"
#include "world.h"

#include <algorithm>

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

// Visits the nodes from first on, its later siblings included, parents
// before their children: the order in which a mesh is looked up by its link.
template <typename Visit> void VisitInTreeOrder(CChunkNode *first, Visit visit)
{
    std::vector<CChunkNode *> later;
    for (CChunkNode *node = first; node || !later.empty();) {
        if (!node) {
            node = later.back();
            later.pop_back();
            continue;
        }
        if (!visit(node))
            return;
        if (CChunkNode *child = node->GetFirstChild()) {
            later.push_back(node->GetNextSibling());
            node = child;
        } else {
            node = node->GetNextSibling();
        }
    }
}

bool IsMesh(CChunkNode *node)
{
    return node->HasTag(ZWORLD_TAG_MESH_NODE);
}

// Resolves the meshes of the list that clone the source; those that do
// not resolve stay, in their order. The resolved ones are handed on, and
// the places of deleted ones dropped.
template <typename Resolved, typename Dropped>
void ResolveFrom(CMeshNode *source, std::vector<TNodeLink<CMeshNode>> &waiting, Resolved resolved,
                 Dropped dropped)
{
    // A source without geometry resolves none of them.
    if (!source)
        return;
    if (!source->IsPrepared())
        source->Prepare();
    if (!source->IsPrepared())
        return;
    size_t kept = 0;
    for (size_t i = 0; i < waiting.size(); ++i) {
        CMeshNode *node = waiting[i];
        if (!node)
            dropped();
        else if (node->TakeCloneFrom(source))
            resolved(node);
        else
            waiting[kept++] = node;
    }
    waiting.resize(kept);
}

} // namespace

void CPendingNodeEntry::LinkedNodeGone(CNodeLink &)
{
    FOwner->DropSource(this);
}

CPendingNodes::CPendingNodes(CWorld *owner) : FOwner(static_cast<CWorldHost *>(owner)) {}

CPendingNodes::~CPendingNodes()
{
    CHeld held(*this);
    while (CListItem *entry = FSources.GetFirst())
        FSources.Remove(entry);
}

void CPendingNodes::AddSource(CMeshNode *node)
{
    CHeld held(*this);
    auto *entry = new CPendingNodeEntry(node, this);
    FSources.Append(entry);
    FSourceIndex.emplace(node, entry);
}

void CPendingNodes::DropSource(CPendingNodeEntry *entry)
{
    CHeld held(*this);
    for (auto at = FSourceIndex.begin(); at != FSourceIndex.end(); ++at)
        if (at->second == entry) {
            // A later entry of the same mesh, if any, goes the same way.
            FSourceIndex.erase(at);
            break;
        }
    FSources.Remove(entry);
}

void CPendingNodes::AddWaiting(CMeshNode *node)
{
    CHeld held(*this);
    FWaiting[node ? node->GetCloneLink() : -1].push_back(node);
    ++FWaitingCount;
}

CPendingNodeEntry *CPendingNodes::FindSource(const CMeshNode *node) const
{
    const auto found = FSourceIndex.find(node);
    return found == FSourceIndex.end() ? nullptr : found->second;
}

void CPendingNodes::ResolveWaitingFor(CMeshNode *node)
{
    CHeld held(*this);
    if (!node || !FindSource(node))
        return;
    const auto bucket = FWaiting.find(node->GetLinkValue());
    auto *owner = static_cast<CWorld *>(FOwner.Get());
    CChunkNode *container = owner ? owner->GetContainer() : nullptr;
    if (bucket == FWaiting.end() || !container)
        return;
    // The clones copy the mesh their link names, which is the first of
    // that link value in the tree.
    CMeshNode *source = nullptr;
    VisitInTreeOrder(container, [&](CChunkNode *n) {
        if (IsMesh(n) && static_cast<CMeshNode *>(n)->GetLinkValue() == bucket->first)
            source = static_cast<CMeshNode *>(n);
        return source == nullptr;
    });
    const auto done = [this] { --FWaitingCount; };
    ResolveFrom(
        source, bucket->second, [&](CMeshNode *) { done(); }, done);
    if (bucket->second.empty())
        FWaiting.erase(bucket);
}

void CPendingNodes::Purge()
{
    CHeld held(*this);
    auto *owner = static_cast<CWorld *>(FOwner.Get());
    CChunkNode *container = owner ? owner->GetContainer() : nullptr;
    if (FWaitingCount == 0 || !container)
        return;
    // One walk finds the mesh each waiting link names (the first of that
    // link value in the tree); then only those lists are tried, and the
    // list of a clone that resolved is tried again.
    std::unordered_map<int32_t, CMeshNode *> sources;
    VisitInTreeOrder(container, [&](CChunkNode *n) {
        if (IsMesh(n)) {
            auto *mesh = static_cast<CMeshNode *>(n);
            if (FWaiting.count(mesh->GetLinkValue()))
                sources.emplace(mesh->GetLinkValue(), mesh);
        }
        return true;
    });
    std::vector<int32_t> links;
    for (const auto &[link, source] : sources)
        links.push_back(link);
    bool removed = false;
    while (!links.empty()) {
        const int32_t link = links.back();
        links.pop_back();
        const auto bucket = FWaiting.find(link);
        if (bucket == FWaiting.end())
            continue;
        ResolveFrom(
            sources.at(link), bucket->second,
            [&](CMeshNode *clone) {
                --FWaitingCount;
                removed = true;
                const auto own = sources.find(clone->GetLinkValue());
                if (own != sources.end() && own->second == clone)
                    links.push_back(own->first);
            },
            [this] { --FWaitingCount; });
        if (bucket->second.empty())
            FWaiting.erase(bucket);
    }
    if (removed)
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
    // A mesh deleted while it waited waits no more.
    int32_t count = 0;
    for (const auto &[link, waiting] : FWaiting)
        count += static_cast<int32_t>(std::count_if(
            waiting.begin(), waiting.end(), [](const TNodeLink<CMeshNode> &node) { return node.Get(); }));
    return count;
}
