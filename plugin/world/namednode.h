#pragma once
// The named-node tree: the objects that events, actions and scripts address
// by name or id. Each node carries named items (properties), its "Name" among
// them, bound to the node's name.
//
// Ownership: a node owns its children and its items; the destructor clears
// the links that name the node, then deletes the child chain, then the
// items.

#include "checkedpointer.h"
#include "chunknode.h"
#include "chunkstream.h"
#include "itemlists.h"
#include "typedvalue.h"

#include <cstdint>
#include <cstdio>

// Kind flags of a node.
constexpr uint8_t ZWORLD_NODE_MOVABLE = 0x01;
constexpr uint8_t ZWORLD_NODE_HOTSPOT = 0x02;
constexpr uint8_t ZWORLD_NODE_SELECTION = 0x04;
constexpr uint8_t ZWORLD_NODE_ROOT = 0x10;
constexpr uint8_t ZWORLD_NODE_MESH = 0x20;
constexpr uint8_t ZWORLD_NODE_CAMERA = 0x40;
constexpr uint8_t ZWORLD_NODE_LIGHT = 0x80;

class CNamedNode;
// A walk's callback: the node and the walk's two values; its result is not
// looked at.
using CNamedNodeCallback = int (*)(CNamedNode *node, void *first, void *second);

// A node can be named by links (TNodeLink), as chunk nodes are.
class CNamedNode : public CNamedItemList, public CLinkTarget
{
  public:
    CNamedNode();
    ~CNamedNode() override;
    CNamedNode(const CNamedNode &) = delete;
    CNamedNode &operator=(const CNamedNode &) = delete;

    // The node first, then each child subtree in chain order.
    virtual void ForEach(CNamedNodeCallback callback, void *first, void *second);
    // The node only.
    virtual void Visit(CNamedNodeCallback callback, void *first, void *second);
    // The shape a movable node is attached to; none here.
    virtual const void *GetShapeObject() const { return nullptr; }

    CNamedNode *GetParent() const { return FParent; }
    // Nearest node up the chain (itself included) with the root flag.
    CNamedNode *GetWorldRoot();
    // Null when the index is not below the child count.
    CNamedNode *GetChild(int32_t index) const;
    int32_t GetChildCount() const { return FChildCount; }
    CNamedNode *GetFirstChild() const { return FFirstChild; }
    CNamedNode *GetNextSibling() const { return FNextSibling; }
    // Assigned through the "Name" item, so item and name agree.
    void SetName(const char *text);
    const char *GetName() const { return FName ? FName->c_str() : nullptr; }
    void SetId(uint32_t id) { FId = id; }
    uint32_t GetId() const { return FId; }
    uint8_t GetFlags() const { return FFlags; }
    void SetRestoreParent(CNamedNode *node) { FRestoreParent = node; }
    CNamedNode *GetRestoreParent() const { return FRestoreParent.Get(); }
    void SetUserValue(uint32_t value) { FUserValue = value; }
    uint32_t GetUserValue() const { return FUserValue; }
    // -1 for a world root's level, else ancestors minus one.
    int32_t GetLevel() const;
    // Whether the node is this one or lies below it.
    bool Contains(const CNamedNode *node) const;
    // The root of the world that lists the node among its objects; none
    // when no world does, or that world went.
    CNamedNode *GetObjectRoot() const { return FObjectRoot.Get(); }

    // Appends this node as the parent's last child, leaving its old parent
    // first; refuses (changes nothing) a null parent or one that lies in
    // this node's own subtree.
    bool AttachTo(CNamedNode *parent);
    // Links the node directly behind this one under the same parent, leaving
    // its old parent first; refuses a null node, a node without a parent here
    // and a node whose subtree holds this one.
    bool InsertSiblingAfter(CNamedNode *node);
    void Detach();
    // Detaches and hands the children, in order, to the former parent.
    void DetachKeepChildren();

    // Pre-order, depth first; names compare exactly.
    CNamedNode *FindByName(const char *name);
    CNamedNode *FindById(uint32_t id);
    // Movable nodes only.
    CNamedNode *FindByShape(const void *shape);
    void Dump(FILE *stream, int depth);
    void Dump() { Dump(stdout, 0); }

  protected:
    void SetFlags(uint8_t flags) { FFlags = flags; }

  private:
    void AppendChild(CNamedNode *child);
    // Told to a world root when the node's subtree joins its tree from
    // outside it (free, or from another root); the root does nothing here.
    virtual void SubtreeJoined(CNamedNode *) {}
    // Tells the root the node stands under now, unless it came from there.
    void TellJoined(const CNamedNode *from);

    TCheckedPtr<CNamedNode, "CNamedNode::FParent"> FParent;
    // Where the world puts the node back when it stops; none once deleted.
    TNodeLink<CNamedNode> FRestoreParent;
    TCheckedPtr<CNamedNode, "CNamedNode::FFirstChild"> FFirstChild;
    // The end of the child chain, so that appending does not walk it.
    TCheckedPtr<CNamedNode, "CNamedNode::FLastChild"> FLastChild;
    TCheckedPtr<CNamedNode, "CNamedNode::FNextSibling"> FNextSibling;
    int32_t FChildCount = 0;
    CText FName;
    uint32_t FId = 0;
    uint8_t FFlags = 0;
    // Set once a world listed the node among its objects; the world whose
    // root it names lists it now. A world's registry keeps both.
    uint8_t FObject = 0;
    TNodeLink<CNamedNode> FObjectRoot;
    uint32_t FUserValue = 0;

    friend class CWorld;
};

class CRootNode : public CNamedNode
{
  public:
    // Kind root, name "Root"; the world renames it and gives id -1.
    explicit CRootNode(void *world = nullptr);
    void *GetWorld() const { return FWorld; }

  private:
    void *FWorld;
};

// The two values every movable node writes as its "MMOV" sub-chunk.
class CMovableLink
{
  public:
    virtual ~CMovableLink() = default;
    bool Write(CChunkStream &stream) const;

    int32_t Link = -1;
    int32_t Second = 0;
    int32_t Unwritten = 0;
};
