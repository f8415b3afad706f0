/*
 * Keeps nodes in a tree where each node has a list of children and a separate list of attachments,
 * and runs messages, searches, writing and reading over it. The add, append and insert calls go
 * through TakeForLink, which refuses loops and frees the chain from its old list, and then
 * LinkNodes, which sets parents and roots and delivers the attached message. Detach parks
 * subscriptions in the old root until SetRoot brings the node under another. Reading links each
 * new node before its content, so its parent and root are there meanwhile.
 */
#include "chunknode.h"

#include "blockbuffer.h"
#include "chunkroot.h"
#include "chunkstream.h"

#include <algorithm>
#include <array>
#include <limits>

namespace {
CChunkMasterFactory gMasterFactory = nullptr;

// Depth of the nested readers on this thread.
thread_local int32_t gReadDepth = 0;

class DepthGuard
{
  public:
    DepthGuard() { ++gReadDepth; }
    ~DepthGuard() { --gReadDepth; }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;
    bool TooDeep() const { return gReadDepth > ZMODEL_MAX_NESTING_DEPTH; }
};

CChunkNode *LastOf(CChunkNode *chain)
{
    while (chain && chain->GetNextSibling())
        chain = chain->GetNextSibling();
    return chain;
}

bool IsAncestorOf(const CChunkNode *ancestor, const CChunkNode *node)
{
    for (const CChunkNode *p = node ? node->GetParent() : nullptr; p; p = p->GetParent())
        if (p == ancestor)
            return true;
    return false;
}

const CChunkNode *TopOf(const CChunkNode *node)
{
    while (node->GetParent())
        node = node->GetParent();
    return node;
}

bool IsRoot(const CChunkNode *node)
{
    return node->GetRoot() == node;
}

// The name the detector build gives the child and attachment lists.
constexpr const char *ZMODEL_NODE_LISTS = "CChunkNode::FFirstChild, FFirstAttachment or FNextSibling";

} // namespace

CNodeLink::CNodeLink(CLinkTarget *target, CNodeLinkListener *listener) : FListener(listener)
{
    Set(target);
}

void CNodeLink::Set(CLinkTarget *target)
{
    // A target that is clearing its links takes no new one, or the loop in ClearLinks might never
    // run dry.
    if (target && target->FGoing)
        target = nullptr;
    if (target == FTarget)
        return;
    Unlink();
    FTarget = target;
    if (!target)
        return;
    FNext = target->FLinks;
    if (FNext)
        FNext->FPrev = this;
    target->FLinks = this;
}

void CNodeLink::Unlink()
{
    if (!FTarget)
        return;
    if (FPrev)
        FPrev->FNext = FNext;
    else
        FTarget->FLinks = FNext;
    if (FNext)
        FNext->FPrev = FPrev;
    FTarget = nullptr;
    FPrev = nullptr;
    FNext = nullptr;
}

// The link is unhooked and null before the listener hears of it, so the listener may set it to
// another target, and ClearLinks finds the next link at the head. Nothing touches the link after
// the call.
void CNodeLink::Gone()
{
    Unlink();
    if (FListener)
        FListener->LinkedNodeGone(*this);
}

void CLinkTarget::ClearLinks()
{
    FGoing = 1;
    while (FLinks)
        FLinks->Gone();
}

// The head moves on before each delete, so a destructor that looks at the list finds only nodes
// still alive. Each node deletes its own lists in turn: the recursion grows with the depth of the
// tree, not with the length of a list.
void CChunkNode::DeleteChain(CListSlot &first)
{
    while (first) {
        CChunkNode *node = first;
        CheckList(!node->FNextSibling || node->FNextSibling->FPrevSibling == node, ZMODEL_NODE_LISTS, node,
                  "its next node names another before it");
        // Neither the head nor the next node may name a deleted node.
        first = node->FNextSibling;
        if (first)
            first->FPrevSibling = nullptr;
        delete node;
    }
}

void CChunkNode::SetMasterFactory(CChunkMasterFactory factory)
{
    gMasterFactory = factory;
}

CChunkNode::CChunkNode()
    : FPersistent(0), FStreamCount(0), FPriority(0), FRoot(nullptr), FParent(nullptr),
      FFirstAttachment(nullptr), FFirstChild(nullptr), FNextSibling(nullptr),
      FType(CChunkRegistry::GetTypeEntry(nullptr, ZMODEL_TAG_CONT)), FId(0)
{
}

CChunkNode::~CChunkNode()
{
    // Every link to the node is cleared first, while all of it is there.
    ClearLinks();
    if (FRoot && FRoot != this) {
        FRoot->ForgetId(this);
        if (FListed)
            FRoot->RemoveSubscriptions(this);
        // A node deleted while still linked leaves its tree: whoever
        // remembers the tree's nodes must forget it. Its children tell the
        // same of themselves as they are deleted.
        if (FParent)
            FRoot->NoteTreeChange(CTreeChange::Deleting, this);
    }
    // A keeper root deletes itself with the last node waiting in it: the
    // node forgets it first.
    if (CChunkRoot *const left = FLeftRoot) {
        FLeftRoot = nullptr;
        left->DropWaiting(this);
    }
    DeleteLists();
}

void CChunkNode::SetRootPointer(CChunkRoot *root)
{
    FRoot = root;
}

void CChunkNode::DeleteLists()
{
    // The tails name nodes of the lists: they go first.
    FChildTail = nullptr;
    FAttachmentTail = nullptr;
    DeleteChain(FFirstChild);
    DeleteChain(FFirstAttachment);
}

// Offers the payload to ReadProgressive as it arrives, up to 500 bytes at a time. What the hook
// leaves unread comes again with the next piece: if it takes 400 of the first 500, it next has 600
// unread of 1000 received. Only a stream error ends the loop, so the end of the data has to count
// as one; a last call then follows even with nothing left.
bool CChunkNode::Read(CChunkStream &stream)
{
    CBlockBuffer buffer;
    CChunkStream writer(&buffer, true);
    CChunkStream reader(&buffer, false);
    std::array<uint8_t, 500> piece;
    int32_t received = 0;
    while (stream.GetError() == CChunkStream::ZMODEL_ERROR_NONE) {
        int32_t got = stream.ReadBytes(piece.data(), static_cast<int32_t>(piece.size()));
        if (got > 0) {
            writer.WriteBytes(piece.data(), got);
            received += got;
        }
        int32_t unread = received - reader.GetPosition();
        if (unread > 0)
            ReadProgressive(reader, unread, received, false);
    }
    ReadProgressive(reader, received - reader.GetPosition(), received, true);
    return true;
}

bool CChunkNode::Write(CChunkStream &)
{
    return true;
}

bool CChunkNode::ReadProgressive(CChunkStream &, int32_t, int32_t, bool)
{
    return false;
}

uint32_t CChunkNode::OnMessage(uint32_t, uintptr_t, uintptr_t, CChunkNode *)
{
    return 0;
}

// Moves the type on to the registry's entry for tag under the present one, so the order of the
// AddTag calls matters; the constructor begins with ZMODEL_TAG_CONT. With no entry the type stays
// as it was.
bool CChunkNode::AddTag(uint32_t tag)
{
    CChunkTypeEntry *entry = CChunkRegistry::GetTypeEntry(FType, tag);
    if (!entry)
        return false;
    FType = entry;
    return true;
}

bool CChunkNode::HasTag(uint32_t tag) const
{
    return FType && FType->HasTag(tag);
}

uint32_t CChunkNode::GetTag() const
{
    return FType ? FType->Tag : 0;
}

uint32_t CChunkNode::GetTagAt(int32_t depth) const
{
    return FType && depth >= 0 ? FType->GetTagAt(depth) : 0;
}

// The count is clamped, not cut, to 16 bits: 70000 becomes 32767, where a plain cast would give
// 4464.
void CChunkNode::SetStreamCount(int32_t count)
{
    FStreamCount = static_cast<int16_t>(
        std::clamp<int32_t>(count, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

int32_t CChunkNode::GetInstanceNumber()
{
    return FRoot ? FRoot->NextInstanceNumber(GetTag()) : 0;
}

// ---------------------------------------------------------------------------
// Tree building

void CChunkNode::DeliverAttached()
{
    // The node hears first, then the root's subscribers, then each child in the same way; the
    // node's attachments are passed over.
    OnMessage(ZMODEL_MSG_ATTACHED, 0, 0, this);
    SendMessage(ZMODEL_MSG_ATTACHED, 0, 0);
    for (CChunkNode *child = FFirstChild; child; child = child->FNextSibling)
        child->DeliverAttached();
}

// Covers the nodes from chain up to, but not including, end. All parents are set before the first
// message, as a handler may look at siblings, and each node has its root before delivery, since
// SendMessage does nothing without one.
void CChunkNode::LinkNodes(CChunkNode *chain, CChunkNode *end, CChunkNode *parent, CChunkRoot *root,
                           bool counted)
{
    for (CChunkNode *node = chain; node != end; node = node->FNextSibling)
        node->FParent = parent;
    for (CChunkNode *node = chain; node != end; node = node->FNextSibling) {
        node->SetRoot(root);
        if (counted)
            NoteTreeChange(root, CTreeChange::Linked, node);
        node->DeliverAttached();
    }
}

// Every refusal comes before anything changes, so after false the chain is still where it was. A
// listed node moves alone, without the siblings behind it; a free chain moves whole. The anchor is
// the node the chain is to stand beside, if there is one.
bool CChunkNode::TakeForLink(CChunkNode *chain, const CChunkNode *parent, const CChunkNode *anchor)
{
    if (!chain)
        return false;
    if (chain->IsListed()) {
        if (chain == anchor || chain == parent || IsAncestorOf(chain, parent))
            return false;
        chain->Detach();
        return true;
    }
    // A free chain: each of its nodes tops its own subtree, so a loop means
    // that parent's top is one of them. A node with nothing below it (as a
    // reader's new node) can only be parent itself, which asks no walk up.
    const CChunkNode *top = nullptr;
    for (const CChunkNode *node = chain; node; node = node->FNextSibling) {
        if (IsRoot(node) || node == anchor || node == parent)
            return false;
        if (parent && (node->FFirstChild || node->FFirstAttachment)) {
            if (!top)
                top = TopOf(parent);
            if (top == node)
                return false;
        }
    }
    return true;
}

// The tail is only a place to start: when AppendSiblings has put nodes behind it, LastOf walks on
// to the real end. It must name a node of this list, so ForgetAsTail has to run before a node
// leaves.
void CChunkNode::AppendToList(CListSlot &first, CTailSlot &tail, CChunkNode *chain)
{
    // The walk starts at the remembered tail, so that a reader appending
    // node after node stays linear in the length of the list.
    CChunkNode *last = nullptr;
    if (!first)
        first = chain;
    else
        (last = LastOf(tail ? tail : first))->FNextSibling = chain;
    CheckList(!last || last->FParent == this, ZMODEL_NODE_LISTS, last, "the last node names another parent");
    tail = LinkPrevious(last, chain);
    // Attachments stand outside the tree's child lists: they are not counted.
    LinkNodes(chain, nullptr, this, FRoot, &first == &FFirstChild);
}

// Needs FParent, so it must run before that is cleared or swapped. A forgotten tail costs the next
// append one full walk.
void CChunkNode::ForgetAsTail()
{
    if (!FParent)
        return;
    if (FParent->FChildTail == this)
        FParent->FChildTail = nullptr;
    if (FParent->FAttachmentTail == this)
        FParent->FAttachmentTail = nullptr;
}

bool CChunkNode::AddChild(CChunkNode *chain)
{
    if (!TakeForLink(chain, this, nullptr))
        return false;
    AppendToList(FFirstChild, FChildTail, chain);
    return true;
}

bool CChunkNode::AddAttachment(CChunkNode *chain)
{
    if (!TakeForLink(chain, this, nullptr))
        return false;
    AppendToList(FFirstAttachment, FAttachmentTail, chain);
    return true;
}

bool CChunkNode::AppendSiblings(CChunkNode *chain)
{
    if (!TakeForLink(chain, FParent, this))
        return false;
    CChunkNode *last = LastOf(this);
    last->FNextSibling = chain;
    LinkPrevious(last, chain);
    LinkNodes(chain, nullptr, FParent, FParent ? FParent->FRoot : FRoot, true);
    return true;
}

bool CChunkNode::InsertSiblingsAfter(CChunkNode *chain)
{
    if (!TakeForLink(chain, FParent, this))
        return false;
    // Read after TakeForLink, which may have detached this very successor: with A, B, C, putting B
    // after A first takes B out, so the successor is C.
    CChunkNode *successor = FNextSibling;
    CheckList(!successor || successor->FPrevSibling == this, ZMODEL_NODE_LISTS, this,
              "its next node names another before it");
    FNextSibling = chain;
    // LinkPrevious walks to the open end of the chain, so it has to run before the last node is
    // joined to the successor.
    CChunkNode *last = LinkPrevious(this, chain);
    last->FNextSibling = successor;
    if (successor)
        successor->FPrevSibling = last;
    // Only the inserted nodes are new; stop before the former successor.
    LinkNodes(chain, successor, FParent, FParent ? FParent->FRoot : FRoot, true);
    return true;
}

// The index counts the children that remain once chain is taken out. With A, B, C left, 0 or less
// puts it first, 1 after A, 2 after B, and anything larger after C.
bool CChunkNode::InsertChildAt(CChunkNode *chain, int32_t index)
{
    if (!TakeForLink(chain, this, nullptr))
        return false;
    if (!FFirstChild || index <= 0) {
        CChunkNode *former = FFirstChild;
        CheckList(!former || (former->FParent == this && !former->FPrevSibling), ZMODEL_NODE_LISTS, former,
                  "the first child names another parent or a node before it");
        FFirstChild = chain;
        CChunkNode *last = LinkPrevious(nullptr, chain);
        last->FNextSibling = former;
        if (former)
            former->FPrevSibling = last;
        LinkNodes(chain, former, this, FRoot, true);
        return true;
    }
    CChunkNode *before = FFirstChild;
    for (int32_t i = 1; i < index && before->FNextSibling; ++i)
        before = before->FNextSibling;
    return before->InsertSiblingsAfter(chain);
}

void CChunkNode::SetRoot(CChunkRoot *root)
{
    FRoot = root;
    // A null root leaves the subscriptions waiting in the old one; they move only once there is a
    // new root to take them.
    if (root && FLeftRoot)
        TakeWaitingSubscriptions();
    for (CChunkNode *node = FFirstAttachment; node; node = node->FNextSibling)
        node->SetRoot(root);
    for (CChunkNode *node = FFirstChild; node; node = node->FNextSibling)
        node->SetRoot(root);
}

CChunkNode *CChunkNode::LinkPrevious(CChunkNode *before, CChunkNode *chain)
{
    chain->FPrevSibling = before;
    CChunkNode *node = chain;
    for (; node->FNextSibling; node = node->FNextSibling)
        node->FNextSibling->FPrevSibling = node;
    return node;
}

void CChunkNode::NoteTreeChange(CChunkRoot *root, CTreeChange::CKind kind, CChunkNode *node,
                                CChunkNode *other)
{
    if (root)
        root->NoteTreeChange(kind, node, other);
}

// Finds the one pointer that names this node, a list head in the parent or the FNextSibling before
// it, so that a single store can unlink or replace the node. Null means no list names it, as with
// the head of a free chain.
CChunkNode::CListSlot *CChunkNode::FindSlot(CChunkNode **previous)
{
    if (previous)
        *previous = nullptr;
    // The remembered predecessor spares a walk along a long list; it is
    // trusted only while it still leads here. It is all a node of a free
    // chain has.
    if (FPrevSibling && FPrevSibling->FParent == FParent && FPrevSibling->FNextSibling == this) {
        if (previous)
            *previous = FPrevSibling;
        return &FPrevSibling->FNextSibling;
    }
    if (!FParent)
        return nullptr;
    for (CListSlot *list : {&FParent->FFirstChild, &FParent->FFirstAttachment}) {
        CChunkNode *before = nullptr;
        for (CListSlot *slot = list; *slot; slot = &(*slot)->FNextSibling) {
            if (*slot == this) {
                if (previous)
                    *previous = before;
                return slot;
            }
            before = *slot;
        }
    }
    return nullptr;
}

// Takes out this node alone. The root is a parameter because SwapWith calls this when FRoot
// already names the new one.
void CChunkNode::LeaveOwnRoot(CChunkRoot *root)
{
    if (!root || root == this)
        return;
    // The root no longer calls the node: its subscriptions wait there, out
    // of the root's live lists, until it is learnt whether they move to
    // another root or go with the node.
    if (FListed && root->ParkSubscriptions(this))
        FLeftRoot = root;
    root->ForgetId(this);
    OnMessage(ZMODEL_MSG_LEFT_ROOT, 0, 0, this);
}

void CChunkNode::TakeWaitingSubscriptions()
{
    // Needs both FLeftRoot and FRoot. The first is cleared before the old root lets the node go,
    // since a keeper root may delete itself with the last one waiting.
    CChunkRoot *const left = FLeftRoot;
    FLeftRoot = nullptr;
    for (const auto &[msg, tag] : left->TakeWaiting(this))
        FRoot->AddSubscription(msg, tag, this);
}

void CChunkNode::LeaveRoot()
{
    LeaveOwnRoot(FRoot);
    FRoot = nullptr;
    for (CChunkNode *node = FFirstAttachment; node; node = node->FNextSibling)
        node->LeaveRoot();
    for (CChunkNode *node = FFirstChild; node; node = node->FNextSibling)
        node->LeaveRoot();
}

// Takes the node and its subtree out of the list and leaves its siblings. In a free chain A, B, C,
// detaching B leaves A, C, but detaching A leaves the chain whole: no slot names its head.
bool CChunkNode::Detach()
{
    if (!FParent) {
        // After another node of a free chain: it leaves the chain alone.
        CChunkNode *previous = nullptr;
        if (CListSlot *slot = FindSlot(&previous)) {
            CheckList(!FNextSibling || FNextSibling->FPrevSibling == this, ZMODEL_NODE_LISTS, this,
                      "its next node names another before it");
            *slot = FNextSibling;
            if (FNextSibling)
                FNextSibling->FPrevSibling = previous;
            FNextSibling = nullptr;
        }
        FPrevSibling = nullptr;
        return true;
    }
    // Subscribers hear this while the node still has its place and root. The slot is looked up
    // afterwards, because a handler may have changed the list.
    if (FRoot)
        SendMessage(ZMODEL_MSG_DETACHING, 0, reinterpret_cast<uintptr_t>(this));
    ForgetAsTail();
    CChunkNode *previous = nullptr;
    CListSlot *slot = FindSlot(&previous);
    NoteTreeChange(FParent->FRoot, CTreeChange::Unlinking, this);
    // The node and everything below it leave the world whole: the world may
    // be deleted before them, and they may join another.
    LeaveRoot();
    if (!slot) {
        FNextSibling = nullptr;
        FPrevSibling = nullptr;
        return false;
    }
    CheckList(!FNextSibling || FNextSibling->FPrevSibling == this, ZMODEL_NODE_LISTS, this,
              "its next node names another before it");
    *slot = FNextSibling;
    if (FNextSibling)
        FNextSibling->FPrevSibling = previous;
    FParent = nullptr;
    FNextSibling = nullptr;
    FPrevSibling = nullptr;
    return true;
}

// Trades the places of two nodes while what hangs below those places stays: each takes over the
// other's children and attachments. If A has child a and B has child b, B afterwards stands where
// A was, above a. Roots are refused, and so is a node above the other, which would end up below
// itself.
bool CChunkNode::SwapWith(CChunkNode *other)
{
    if (!other || other == this || IsRoot(this) || IsRoot(other) || IsAncestorOf(this, other) ||
        IsAncestorOf(other, this))
        return false;
    // Each may leave the list its parent remembers it in.
    ForgetAsTail();
    other->ForgetAsTail();
    CChunkNode *previousThis = nullptr;
    CChunkNode *previousOther = nullptr;
    CListSlot *slotThis = FindSlot(&previousThis);
    CListSlot *slotOther = other->FindSlot(&previousOther);
    const bool thisBeforeOther = FNextSibling == other;
    const bool otherBeforeThis = other->FNextSibling == this;
    CChunkRoot *const rootThis = FRoot;
    CChunkRoot *const rootOther = other->FRoot;

    std::swap(FNextSibling, other->FNextSibling);
    std::swap(FParent, other->FParent);
    std::swap(FFirstAttachment, other->FFirstAttachment);
    std::swap(FFirstChild, other->FFirstChild);
    std::swap(FChildTail, other->FChildTail);
    std::swap(FAttachmentTail, other->FAttachmentTail);
    std::swap(FRoot, other->FRoot);

    // For neighbours one slot is the FNextSibling of the other of the two, so it must not be
    // stored through. With X, this, other, Y the swap above leaves this before Y and other
    // pointing at itself; other is turned to this, and only slotThis, in X, is written.
    if (thisBeforeOther) {
        other->FNextSibling = this;
        if (slotThis)
            *slotThis = other;
        other->FPrevSibling = previousThis;
        FPrevSibling = other;
    } else if (otherBeforeThis) {
        FNextSibling = other;
        if (slotOther)
            *slotOther = this;
        FPrevSibling = previousOther;
        other->FPrevSibling = this;
    } else {
        if (slotThis)
            *slotThis = other;
        if (slotOther)
            *slotOther = this;
        other->FPrevSibling = previousThis;
        FPrevSibling = previousOther;
    }
    for (CChunkNode *node : {this, other})
        if (node->FNextSibling)
            node->FNextSibling->FPrevSibling = node;
    for (CChunkNode *node : {this, other}) {
        for (CChunkNode *child = node->FFirstAttachment; child; child = child->FNextSibling)
            child->FParent = node;
        for (CChunkNode *child = node->FFirstChild; child; child = child->FNextSibling)
            child->FParent = node;
        for (CChunkNode *child = node->FFirstAttachment; child; child = child->FNextSibling)
            child->SetRoot(node->FRoot);
        for (CChunkNode *child = node->FFirstChild; child; child = child->FNextSibling)
            child->SetRoot(node->FRoot);
    }
    // A node that changed roots leaves the old one as a detached node does
    // and takes its subscriptions to the new one.
    if (rootThis != rootOther) {
        // Only the two nodes change roots; what is below them stayed in its tree, so LeaveRoot
        // over the subtrees would be wrong.
        LeaveOwnRoot(rootThis);
        other->LeaveOwnRoot(rootOther);
        for (CChunkNode *node : {this, other})
            if (node->FRoot && node->FLeftRoot)
                node->TakeWaitingSubscriptions();
    }
    // Each tree is told once, with both in their new places.
    NoteTreeChange(FRoot, CTreeChange::Swapped, this, other);
    if (other->FRoot != FRoot)
        NoteTreeChange(other->FRoot, CTreeChange::Swapped, this, other);
    for (CChunkNode *node : {this, other})
        for (CChunkNode *child = node->FFirstChild; child; child = child->FNextSibling)
            child->DeliverAttached();
    // A node that joined another tree is taken in as an attached node is:
    // it and the tree's subscribers hear it (a material binds that world's
    // textures, a world's hooks give a node its run-time object); the
    // tree's change count was told of the swap above, not of a node added.
    if (rootThis != rootOther)
        for (CChunkNode *node : {this, other})
            if (node->FRoot) {
                node->OnMessage(ZMODEL_MSG_ATTACHED, 0, 0, node);
                node->SendMessage(ZMODEL_MSG_ATTACHED, 0, 0);
            }
    return true;
}

// Sorts by falling priority, moving a node behind its neighbour until a pass moves nothing.
// Priorities 1, 3, 2 become 3, 1, 2 and then 3, 2, 1 within the first pass. Equal priorities are
// not moved, which keeps their order and lets the loop end. Each move is a real Detach and
// insertion, messages included.
bool CChunkNode::SortChildren()
{
    bool movedAny = false;
    bool moved = true;
    while (moved) {
        moved = false;
        CChunkNode *node = FFirstChild;
        while (node && node->FNextSibling) {
            CChunkNode *successor = node->FNextSibling;
            if (node->FPriority < successor->FPriority) {
                node->Detach();
                successor->InsertSiblingsAfter(node);
                moved = true;
                movedAny = true;
            } else {
                node = successor;
            }
        }
    }
    return movedAny;
}

// ---------------------------------------------------------------------------
// Searching

CChunkNode *CChunkNode::FindChild(uint32_t tag) const
{
    for (CChunkNode *node = FFirstChild; node; node = node->FNextSibling)
        if (node->HasTag(tag))
            return node;
    return nullptr;
}

CChunkNode *CChunkNode::FindAttachment(uint32_t tag) const
{
    for (CChunkNode *node = FFirstAttachment; node; node = node->FNextSibling)
        if (node->HasTag(tag))
            return node;
    return nullptr;
}

CChunkNode *CChunkNode::FindNextSibling(uint32_t tag) const
{
    for (CChunkNode *node = FNextSibling; node; node = node->FNextSibling)
        if (node->HasTag(tag))
            return node;
    return nullptr;
}

// Steps through children before siblings, then climbs to the nearest ancestor that has a next
// sibling. The climb stops at the parent of first, so a walk begun there also covers the later
// siblings of first; a null first lets it climb to the top. Attachments are left out.
CChunkNode *CChunkNode::GetNextInTree(const CChunkNode *first) const
{
    if (FFirstChild)
        return FFirstChild;
    const CChunkNode *stop = first ? first->FParent : nullptr;
    const CChunkNode *node = this;
    while (node) {
        if (node->FNextSibling)
            return node->FNextSibling;
        node = node->FParent;
        if (node == stop)
            return nullptr;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Messages

bool CChunkNode::Subscribe(uint32_t msg, uint32_t tag)
{
    return FRoot && FRoot->AddSubscription(msg, tag, this);
}

bool CChunkNode::Unsubscribe()
{
    return FRoot && FRoot->RemoveSubscriptions(this);
}

bool CChunkNode::SendMessage(uint32_t msg, uintptr_t a, uintptr_t b)
{
    return FRoot && FRoot->Dispatch(this, msg, a, b);
}

// Visits node and its later siblings, each before its attachments, and those before its children.
// Handlers run in the middle of the walk, which reads FNextSibling only after they return.
void CChunkNode::BroadcastFrom(CChunkNode *node, uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender)
{
    for (; node; node = node->FNextSibling) {
        node->OnMessage(msg, a, b, sender);
        BroadcastFrom(node->FFirstAttachment, msg, a, b, sender);
        BroadcastFrom(node->FFirstChild, msg, a, b, sender);
    }
}

bool CChunkNode::Broadcast(uint32_t msg, uintptr_t a, uintptr_t b)
{
    if (!FRoot)
        return false;
    CChunkNode *root = FRoot;
    root->OnMessage(msg, a, b, this);
    BroadcastFrom(root->FFirstAttachment, msg, a, b, this);
    BroadcastFrom(root->FFirstChild, msg, a, b, this);
    return true;
}

// ---------------------------------------------------------------------------
// Serialisation

bool CChunkNode::WriteTree(CChunkStream &stream, bool isAttachment, bool pack)
{
    if (!FPersistent)
        return true;
    // The id is given before anything below is written, because those records store it as their
    // parent id.
    if (FRoot)
        SetId(static_cast<uint32_t>(FRoot->NextId()));
    if (stream.GetError() != CChunkStream::ZMODEL_ERROR_NONE)
        return false;
    {
        // This stream ends with the block, before attachments and children are written, so their
        // records follow this one instead of lying inside it; the parent id keeps the relation.
        CChunkStream record(&stream);
        record.WriteULong(GetTag());
        CBlockBuffer payload;
        {
            CChunkStream writer(&payload, true);
            Write(writer);
        }
        // A payload lost for want of memory must not pass for an empty one.
        if (pack && !payload.Pack(15))
            record.SetError(CChunkStream::ZMODEL_ERROR_SHORT);
        else if (!pack)
            payload.Flatten();
        uint8_t flags = payload.GetPackMethod();
        if (isAttachment)
            flags |= ZMODEL_RECORD_ATTACHMENT;
        // The stored size also covers the 4-byte parent id and the flags byte: a payload of 100
        // bytes is recorded as 105.
        record.WriteULong(static_cast<uint32_t>(payload.GetSize()) + 5u);
        record.WriteULong(FParent ? FParent->FId : 0u);
        record.WriteUChar(flags);
        payload.CopyToStream(record);
    }
    for (CChunkNode *node = FFirstAttachment; node; node = node->FNextSibling)
        node->WriteTree(stream, true, pack);
    CChunkNode *master = FStreamCount != 0 && FFirstChild && gMasterFactory ? gMasterFactory(this) : nullptr;
    if (master) {
        // This node is written in place of the children and is lent a root and parent so that it
        // gets an id and records the right parent. Both are taken back before the delete, or its
        // destructor would tell the root of a loss from the tree.
        master->FRoot = FRoot;
        master->FParent = this;
        master->WriteTree(stream, false, pack);
        master->FParent = nullptr;
        master->FRoot = nullptr;
        delete master;
    } else {
        for (CChunkNode *node = FFirstChild; node; node = node->FNextSibling)
            node->WriteTree(stream, false, pack);
    }
    return true;
}

// Reads the payload and, for ZMODEL_VERSION_0200, an attachment list and a child list, each
// through a stream of its own that ends before the next begins. Other versions have the payload
// alone. A failure skips the rest, and nesting beyond the limit is refused before the tag is
// taken.
bool CChunkNode::ReadNode(CChunkStream &stream)
{
    DepthGuard depth;
    if (depth.TooDeep())
        return false;
    stream.TakeTag();
    {
        CChunkStream payload(&stream);
        if (!Read(payload))
            return false;
        OnMessage(ZMODEL_MSG_NODE_READ, 0, 0, this);
    }
    if (stream.GetVersion() != ZMODEL_VERSION_0200)
        return true;
    bool ok;
    {
        CChunkStream list(&stream);
        ok = ReadAttachmentList(list);
    }
    if (!ok)
        return false;
    CChunkStream list(&stream);
    return ReadChildList(list);
}

bool CChunkNode::MoreEntries(CChunkStream &stream)
{
    // A failed stream holds no further entry to read.
    return stream.GetError() == CChunkStream::ZMODEL_ERROR_NONE && stream.PeekTag() != ZMODEL_TAG_END;
}

bool CChunkNode::ReadListEntry(CChunkStream &stream, bool attachment)
{
    uint32_t tag = stream.PeekTag();
    if (tag == ZMODEL_TAG_END)
        return false;
    if (FRoot)
        SetId(static_cast<uint32_t>(FRoot->NextId()));
    CChunkNode *node = CChunkRegistry::Create(tag);
    if (node) {
        // The node is linked before it is read, so that it has its parent and root, and has heard
        // the attached message, when its content arrives. After a failed read it stays linked with
        // what it got.
        if (attachment)
            AddAttachment(node);
        else
            AddChild(node);
        bool ok = node->ReadNode(stream);
        node->SendMessage(ZMODEL_MSG_NODE_READ, 0, 0);
        return ok;
    }
    // A tag the registry cannot create is stepped over by as many chunks as ReadNode would use, 3
    // or 1 by version, so the next entry starts in the right place. True lets the list go on.
    stream.TakeTag();
    const int chunks = stream.GetVersion() == ZMODEL_VERSION_0200 ? 3 : 1;
    for (int i = 0; i < chunks; ++i)
        stream.SkipChunk();
    return true;
}

bool CChunkNode::ReadChildList(CChunkStream &stream)
{
    bool result = true;
    while (MoreEntries(stream)) {
        result = ReadChild(stream);
        if (!result)
            break;
    }
    // Sent after a failed entry too, so a handler cannot take it to mean that the list is
    // complete.
    OnMessage(ZMODEL_MSG_CHILD_LIST_READ, 0, 0, this);
    return result;
}

bool CChunkNode::ReadChild(CChunkStream &stream)
{
    return ReadListEntry(stream, false);
}

bool CChunkNode::ReadAttachmentList(CChunkStream &stream)
{
    bool result = true;
    while (MoreEntries(stream)) {
        result = ReadAttachment(stream);
        if (!result)
            break;
    }
    OnMessage(ZMODEL_MSG_ATTACHMENT_LIST_READ, 0, 0, this);
    return result;
}

bool CChunkNode::ReadAttachment(CChunkStream &stream)
{
    return ReadListEntry(stream, true);
}
