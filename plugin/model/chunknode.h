#pragma once
// The base of every object of the plug-in's object model: a tree element
// with attachments and children, a message receiver and a chunk of the
// world file. Nodes own their attachment and child lists.

#include "checkedpointer.h"
#include "chunkregistry.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class CChunkRoot;
class CChunkStream;

// Object-model notifications delivered through OnMessage.
constexpr uint32_t ZMODEL_MSG_NODE_READ = 1000;
constexpr uint32_t ZMODEL_MSG_FRAME_UPDATE = 1001;
constexpr uint32_t ZMODEL_MSG_CONTENT_CHANGED = 1002;
constexpr uint32_t ZMODEL_MSG_BEFORE_FRAME = 1003;
// Told to a node itself as it leaves the root it was in (detached with its
// subtree, or swapped out): what it took from that root's world goes.
constexpr uint32_t ZMODEL_MSG_LEFT_ROOT = 1004;
constexpr uint32_t ZMODEL_MSG_AFTER_FRAME = 1005;
constexpr uint32_t ZMODEL_MSG_ATTACHED = 1006;
constexpr uint32_t ZMODEL_MSG_DETACHING = 1007;
constexpr uint32_t ZMODEL_MSG_CHILD_LIST_READ = 1008;
constexpr uint32_t ZMODEL_MSG_ATTACHMENT_LIST_READ = 1009;

// Flag of a node record: the node is an attachment of its parent.
constexpr uint8_t ZMODEL_RECORD_ATTACHMENT = 0x80;

// Nested-form readers refuse trees deeper than this; deeper input is damaged.
constexpr int32_t ZMODEL_MAX_NESTING_DEPTH = 200;

class CChunkNode;

// One change of a tree's child lists or of a node's name, as a root that
// keeps tables over its tree learns of it.
struct CTreeChange
{
    enum CKind
    {
        // Node now stands in a list of the tree, its subtree with it.
        Linked,
        // Node is about to leave its list, its subtree with it.
        Unlinking,
        // Node and Other have traded places; their subtrees stayed.
        Swapped,
        // Node, still in a list, is being deleted: only its base is left.
        Deleting,
        // Node's name has changed.
        Renamed
    };
    CKind Kind;
    TCheckedPtr<CChunkNode, "CTreeChange::Node"> Node;
    TCheckedPtr<CChunkNode, "CTreeChange::Other"> Other;
    // The tree's change count with this change.
    uint64_t Count;
};

class CNodeLink;

// What a link can name: a chunk node or a run-time (named) node. It keeps
// the links that name it and clears them when its deletion begins; each
// deriving node does that first thing in its destructor, before any of it
// is torn down.
class CLinkTarget
{
  public:
    CLinkTarget(const CLinkTarget &) = delete;
    CLinkTarget &operator=(const CLinkTarget &) = delete;

  protected:
    CLinkTarget() = default;
    ~CLinkTarget()
    {
        ClearLinks();
#ifdef SM_CHECKED_POINTERS
        // Its whole object is gone now: nothing may still point here.
        if (FWatchers)
            FWatchers->Dangling(this);
#endif
    }
    // Clears every link to this object; none may name it since (a listener
    // may bind its link again, but never to this object).
    void ClearLinks();

  private:
    // The links that name this object.
    CNodeLink *FLinks = nullptr;
    // Set when the object's deletion has begun.
    uint8_t FGoing = 0;
#ifdef SM_CHECKED_POINTERS
    // The checked pointers that point here.
    CCheckedPointer *FWatchers = nullptr;
    friend class CCheckedPointer;
#endif

    friend class CNodeLink;
};

// Told when the node a link names is deleted (the link is already clear).
class CNodeLinkListener
{
  public:
    virtual void LinkedNodeGone(class CNodeLink &link) = 0;

  protected:
    virtual ~CNodeLinkListener() = default;
};

// A pointer to a node that its holder does not own. Every link to a node is
// cleared when that node is deleted, whoever deletes it and however (its
// parent, a failed read, its world, a host), so a holder never follows a
// pointer to a node that is gone; a holder that must do more (fall back,
// bind again) names a listener. Links are used on the thread that changes
// the tree, as the tree itself is.
class CNodeLink
{
  public:
    explicit CNodeLink(CNodeLinkListener *listener = nullptr) : FListener(listener) {}
    CNodeLink(CLinkTarget *target, CNodeLinkListener *listener = nullptr);
    ~CNodeLink() { Unlink(); }
    // A copy names the same node and has no listener.
    CNodeLink(const CNodeLink &other) : CNodeLink(other.FTarget) {}
    CNodeLink &operator=(const CNodeLink &other)
    {
        Set(other.FTarget);
        return *this;
    }

    // Names target, or nothing when target is null or being deleted.
    void Set(CLinkTarget *target);
    // Nothing once the target's deletion has begun: a listener told of it
    // finds no link to it, its own or another holder's, still naming it.
    CLinkTarget *Get() const { return FTarget && !FTarget->FGoing ? FTarget : nullptr; }
    explicit operator bool() const { return Get() != nullptr; }

  private:
    void Unlink();
    // The node is going: clears the link and tells the listener.
    void Gone();

    CLinkTarget *FTarget = nullptr;
    CNodeLinkListener *FListener = nullptr;
    CNodeLink *FPrev = nullptr;
    CNodeLink *FNext = nullptr;

    friend class CLinkTarget;
};

// A link typed as the node it names (a chunk node or a named node).
template <class T> class TNodeLink : public CNodeLink
{
  public:
    using CNodeLink::CNodeLink;
    TNodeLink &operator=(T *target)
    {
        Set(target);
        return *this;
    }
    T *Get() const { return static_cast<T *>(CNodeLink::Get()); }
    T *operator->() const { return Get(); }
    operator T *() const { return Get(); }
};

// Makes the temporary node that writes owner's children as interleaved
// streams (the master node class installs it). The node must not own the
// children it carries.
using CChunkMasterFactory = CChunkNode *(*)(CChunkNode *owner);

class CChunkNode : public CLinkTarget
{
  public:
    CChunkNode();
    // Removes the node's subscriptions, then deletes its children and its
    // attachments. It does not unlink the node from its parent.
    virtual ~CChunkNode();
    CChunkNode(const CChunkNode &) = delete;
    CChunkNode &operator=(const CChunkNode &) = delete;

    // Reads the payload; the base hands it to ReadProgressive in pieces.
    virtual bool Read(CChunkStream &stream);
    // Writes the payload; the base writes nothing.
    virtual bool Write(CChunkStream &stream);
    // Receives payload bytes as they arrive; the base wants none.
    virtual bool ReadProgressive(CChunkStream &stream, int32_t available, int32_t total, bool last);
    // Message arguments are pointer-sized: some carry a node or a target.
    virtual uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender);

    // Identity.
    bool AddTag(uint32_t tag);
    bool HasTag(uint32_t tag) const;
    uint32_t GetTag() const;
    uint32_t GetTagAt(int32_t depth) const;
    const CChunkTypeEntry *GetTypeEntry() const { return FType; }
    void SetPersistent(bool flag) { FPersistent = flag ? 1 : 0; }
    bool GetPersistent() const { return FPersistent != 0; }
    void SetWritePriority(int32_t value) { FPriority = value; }
    int32_t GetWritePriority() const { return FPriority; }
    void SetId(uint32_t id) { FId = id; }
    uint32_t GetId() const { return FId; }
    // A master interleaves a few streams: a count past 16 bits is clamped.
    void SetStreamCount(int32_t count);
    int32_t GetStreamCount() const { return FStreamCount; }
    CChunkRoot *GetRoot() const { return FRoot; }
    CChunkNode *GetParent() const { return FParent; }
    CChunkNode *GetFirstChild() const { return FFirstChild; }
    CChunkNode *GetFirstAttachment() const { return FFirstAttachment; }
    CChunkNode *GetNextSibling() const { return FNextSibling; }
    int32_t GetInstanceNumber();

    // Tree building; each takes a chain (a node and the siblings after it).
    // A node stands in one list at a time, so an insert never links one
    // twice: a free chain (its first node in no list) is linked whole; a
    // node that stands in a list (its parent's, or after another node of a
    // free chain) moves alone, taken out first as Detach takes it. False,
    // and nothing changed, for a null chain, a root, and a chain that holds
    // the node or parent it would be linked beside or below, or one of its
    // ancestors: a node is never linked below itself.
    bool AddChild(CChunkNode *chain);
    bool AddAttachment(CChunkNode *chain);
    bool AppendSiblings(CChunkNode *chain);
    bool InsertSiblingsAfter(CChunkNode *chain);
    bool InsertChildAt(CChunkNode *chain, int32_t index);
    // Takes the node out of its parent's list (a node after another of a
    // free chain out of that chain, and nothing more), telling the root's
    // subscribers first; the node and its subtree then belong to no root,
    // and each of them is told it left. Their subscriptions go with them:
    // they are made again in the root the nodes join next, so a subtree
    // moved keeps what it heard. Until then they wait, unheard, in the root
    // the nodes left, which drops them when a node is deleted: a subtree
    // detached to be deleted copies none.
    bool Detach();
    // The two nodes trade places; their children and attachments stay where
    // they were. A node that leaves its root this way leaves it as Detach
    // takes a node out (told it left, its subscriptions go with it, its id
    // entry is cleared), so the caller may keep, move or delete it; a node
    // that joins another root is taken in as an attached node is (it and the
    // root's subscribers hear that it joined; the tree's change count hears
    // of the swap only). False, and nothing changed, for a null node, the
    // node itself, a root, and a node above or below this one.
    bool SwapWith(CChunkNode *other);
    bool SortChildren();

    // Searching.
    CChunkNode *FindChild(uint32_t tag) const;
    CChunkNode *FindAttachment(uint32_t tag) const;
    CChunkNode *FindNextSibling(uint32_t tag) const;
    CChunkNode *GetNextInTree(const CChunkNode *first) const;

    // Messages.
    bool Subscribe(uint32_t msg, uint32_t tag);
    bool Unsubscribe();
    bool SendMessage(uint32_t msg, uintptr_t a, uintptr_t b);
    bool Broadcast(uint32_t msg, uintptr_t a, uintptr_t b);

    // Serialisation.
    bool WriteTree(CChunkStream &stream, bool isAttachment, bool pack);
    // The nested readers. A list reads its entries one by one through
    // ReadChild (ReadAttachment) until "END ", the end of its chunk, or an
    // entry that fails; an entry of unknown tag is skipped.
    bool ReadNode(CChunkStream &stream);
    bool ReadChildList(CChunkStream &stream);
    bool ReadChild(CChunkStream &stream);
    bool ReadAttachmentList(CChunkStream &stream);
    bool ReadAttachment(CChunkStream &stream);

    static void SetMasterFactory(CChunkMasterFactory factory);

  protected:
    // Deletes the children and then the attachments, leaving both lists empty.
    void DeleteLists();
    void SetRootPointer(CChunkRoot *root);
    // Tells the node and its subtree the root they are in. Linking a chain
    // does it; a reader tells a node it reads the root it is read into, so
    // that references resolve through that world, and links or deletes it
    // before that root can go.
    void SetRoot(CChunkRoot *root);

  private:
    using CListSlot = TCheckedPtr<CChunkNode, "CChunkNode::FFirstChild, FFirstAttachment or FNextSibling">;
    using CTailSlot = TCheckedPtr<CChunkNode, "CChunkNode::FChildTail or FAttachmentTail">;

    void AppendToList(CListSlot &first, CTailSlot &tail, CChunkNode *chain);
    // Whether the node stands in a list: its parent's, or a free chain after
    // its first node.
    bool IsListed() const { return FParent || FPrevSibling; }
    // Readies chain to be linked below parent (beside anchor, when linked
    // into anchor's list): a listed node is taken out alone. False, nothing
    // changed, when it would make a loop or move a root. Costs the depth of
    // parent at most, and the chain's length, which linking costs anyway.
    static bool TakeForLink(CChunkNode *chain, const CChunkNode *parent, const CChunkNode *anchor);
    // Clears the parent's memory of this node as the end of a list.
    void ForgetAsTail();
    // Links the chain's nodes up to end (not included) under parent in root's
    // tree, tells the root of each when counted, and delivers their attach
    // messages.
    static void LinkNodes(CChunkNode *chain, CChunkNode *end, CChunkNode *parent, CChunkRoot *root,
                          bool counted);
    void DeliverAttached();
    // Takes the node and everything below it, attachments included, out of
    // their root: it forgets their subscriptions and ids, they forget it.
    void LeaveRoot();
    // The node alone leaves the root it was in (its subtree stays there):
    // its subscriptions wait there for the root it joins, its id entry goes.
    void LeaveOwnRoot(CChunkRoot *root);
    // Makes the subscriptions waiting since the node left a root in its root.
    void TakeWaitingSubscriptions();
    static void BroadcastFrom(CChunkNode *node, uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender);
    // The link that holds this node in its parent's list, and the node
    // before it there (none for the first).
    CListSlot *FindSlot(CChunkNode **previous = nullptr);
    // Points the chain's nodes at their predecessors, the first at before;
    // answers the chain's last node.
    static CChunkNode *LinkPrevious(CChunkNode *before, CChunkNode *chain);
    // Tells the root that its tree's shape changed, and how.
    static void NoteTreeChange(CChunkRoot *root, CTreeChange::CKind kind, CChunkNode *node,
                               CChunkNode *other = nullptr);
    // Deletes a chain of siblings front to back; the list head follows
    // along, so it never names a deleted node.
    static void DeleteChain(CListSlot &first);
    // Whether a list goes on: an entry follows, no "END " and no failure.
    static bool MoreEntries(CChunkStream &stream);
    // One entry of a child or attachment list, as ReadChild and ReadAttachment read it.
    bool ReadListEntry(CChunkStream &stream, bool attachment);

    // The small fields come first, in the room the link target leaves at its
    // end, so that a node takes 112 bytes, 8 more than before nodes were
    // link targets: deleting or loading a large tree takes time by its size.
    uint8_t FPersistent : 1;
    // Whether a root lists subscriptions of the node: its root, or while it
    // is out of one, the root it left (FLeftRoot). Most nodes have none, and
    // leaving a root or being deleted then looks at no list.
    uint8_t FListed : 1 = 0;
    int16_t FStreamCount;
    int32_t FPriority;
    TCheckedPtr<CChunkRoot, "CChunkNode::FRoot"> FRoot;
    TCheckedPtr<CChunkNode, "CChunkNode::FParent"> FParent;
    // The heads of the two lists and the links along them are one kind of
    // slot, so that unlinking a node writes the one that holds it.
    CListSlot FFirstAttachment;
    CListSlot FFirstChild;
    CListSlot FNextSibling;
    // The node before this one in its list, so that unlinking or swapping a
    // node does not walk the list from its start.
    TCheckedPtr<CChunkNode, "CChunkNode::FPrevSibling"> FPrevSibling;
    // A node of the child (attachment) list at or before its end, or none:
    // where appending starts to look for the end.
    CTailSlot FChildTail;
    CTailSlot FAttachmentTail;
    CChunkTypeEntry *FType;
    uint32_t FId;
    // The entry of the root's id index that names this node, or -1; the
    // root keeps it, so that a node deleted names no entry any longer.
    int32_t FIndexedId = -1;
    // Out of a root: the root that keeps the node's subscriptions waiting,
    // apart from the records its messages look at, for the root the node
    // joins next (the root it left, or the one that took them over when that
    // root went first). None while in a root.
    TCheckedPtr<CChunkRoot, "CChunkNode::FLeftRoot"> FLeftRoot;

    friend class CChunkRoot;
};
