/*
 * Keeps named nodes in a tree where each parent holds a singly linked chain of children, a pointer
 * to the last one and a count. AppendChild, InsertSiblingAfter, Detach and DetachKeepChildren
 * change these together, and the searches and walks rely on them. Moves go through Detach first,
 * then link the node, then let TellJoined inform the world root if the node came from elsewhere.
 * The node's name is reached through a property item that the constructor adds.
 */
#include "namednode.h"

#include "property.h"

#include <cstring>

CNamedNode::CNamedNode()
{
    auto *item = new CProperty(&FName);
    item->SetName("Name");
    // Addressable, but not stored with the node's items.
    item->SetFlags(0x01, true);
    item->SetFlags(0x06, false);
    CNamedItem *added = item;
    Add(added);
}

CNamedNode::~CNamedNode()
{
    // No holder may follow a link to the node once its teardown begins.
    ClearLinks();
    // The chain is taken apart from its head, each child leaving it before
    // it is deleted, so that it never points to a child that has gone.
    FLastChild = nullptr;
    while (FFirstChild) {
        CNamedNode *child = FFirstChild;
        FFirstChild = child->FNextSibling;
        child->FParent = nullptr;
        delete child;
    }
}

// Calls back for the node before its children, depth first. The next sibling is read after the
// callback has run, so a callback must not delete or detach the node it is given.
void CNamedNode::ForEach(CNamedNodeCallback callback, void *first, void *second)
{
    if (!callback)
        return;
    callback(this, first, second);
    for (CNamedNode *child = FFirstChild; child; child = child->FNextSibling)
        child->ForEach(callback, first, second);
}

void CNamedNode::Visit(CNamedNodeCallback callback, void *first, void *second)
{
    if (callback)
        callback(this, first, second);
}

// The search starts with the node itself and stops at the nearest one with the root flag; a tree
// without such a node gives null.
CNamedNode *CNamedNode::GetWorldRoot()
{
    for (CNamedNode *node = this; node; node = node->FParent)
        if (node->FFlags & ZWORLD_NODE_ROOT)
            return node;
    return nullptr;
}

CNamedNode *CNamedNode::GetChild(int32_t index) const
{
    if (index < 0 || index >= FChildCount)
        return nullptr;
    CNamedNode *child = FFirstChild;
    for (int32_t i = 0; child && i < index; ++i)
        child = child->FNextSibling;
    return child;
}

void CNamedNode::SetName(const char *text)
{
    // The qualified call searches the node's own items; a plain FindByName would search the tree
    // for a node of that name.
    if (auto *item = dynamic_cast<CProperty *>(CNamedItemList::FindByName("Name")))
        item->SetAll(text);
}

int32_t CNamedNode::GetLevel() const
{
    // Starting at -1 makes a node without a parent -1, a child of the top node 0 and a grandchild
    // 1.
    int32_t level = -1;
    for (const CNamedNode *node = FParent; node; node = node->FParent)
        ++level;
    return level;
}

// A node contains itself, which the moves below use to refuse a node as its own parent or sibling.
bool CNamedNode::Contains(const CNamedNode *node) const
{
    for (; node; node = node->FParent)
        if (node == this)
            return true;
    return false;
}

void CNamedNode::AppendChild(CNamedNode *child)
{
    // The child must already be out of any other chain, as its old links are simply overwritten.
    child->FNextSibling = nullptr;
    child->FParent = this;
    // The remembered last child keeps filling a parent linear in its
    // children.
    if (!FFirstChild)
        FFirstChild = child;
    else
        FLastChild->FNextSibling = child;
    FLastChild = child;
    ++FChildCount;
}

void CNamedNode::TellJoined(const CNamedNode *from)
{
    // Asks from the parent up, so a node that is a root itself doesn't count as its own world. A
    // move within one world has root equal to from and is not announced.
    CNamedNode *root = FParent ? FParent->GetWorldRoot() : nullptr;
    if (root && root != from)
        root->SubtreeJoined(this);
}

bool CNamedNode::AttachTo(CNamedNode *parent)
{
    // Refusing a parent inside this node's own subtree keeps the tree free of cycles.
    if (!parent || Contains(parent))
        return false;
    // Noted before Detach, which clears FParent and with it the way to the old root.
    const CNamedNode *from = FParent ? FParent->GetWorldRoot() : nullptr;
    Detach();
    parent->AppendChild(this);
    TellJoined(from);
    return true;
}

bool CNamedNode::InsertSiblingAfter(CNamedNode *node)
{
    if (!node || !FParent || node->Contains(this))
        return false;
    const CNamedNode *from = node->FParent ? node->FParent->GetWorldRoot() : nullptr;
    // Must come before the links are read, as both nodes may share a chain. In A B C, putting C
    // after A first leaves A B, then gives A C B with B as the last child.
    node->Detach();
    node->FParent = FParent;
    node->FNextSibling = FNextSibling;
    FNextSibling = node;
    if (FParent->FLastChild == this)
        FParent->FLastChild = node;
    ++FParent->FChildCount;
    node->TellJoined(from);
    return true;
}

void CNamedNode::Detach()
{
    if (!FParent)
        return;
    // The chain has no back links, so the node before this one is found by walking from the head.
    // It also becomes the last child if this node was the last.
    CNamedNode *previous = nullptr;
    CNamedNode *node = FParent->FFirstChild;
    while (node && node != this) {
        previous = node;
        node = node->FNextSibling;
    }
    if (node && previous)
        previous->FNextSibling = FNextSibling;
    else if (node)
        FParent->FFirstChild = FNextSibling;
    if (FParent->FLastChild == this)
        FParent->FLastChild = previous;
    --FParent->FChildCount;
    FParent = nullptr;
    FNextSibling = nullptr;
}

void CNamedNode::DetachKeepChildren()
{
    CNamedNode *former = FParent;
    if (!former)
        return;
    Detach();
    // The children move to the end of the former parent's chain in their old order: with B holding
    // x and y, the chain B C becomes C x y.
    while (FFirstChild) {
        CNamedNode *child = FFirstChild;
        FFirstChild = child->FNextSibling;
        --FChildCount;
        child->FParent = nullptr;
        former->AppendChild(child);
    }
    FLastChild = nullptr;
    FChildCount = 0;
}

CNamedNode *CNamedNode::FindByName(const char *name)
{
    if (!name)
        return nullptr;
    // The node itself is tested first and then its subtree in chain order, so with duplicate names
    // the first one met wins.
    if (FName && *FName == name)
        return this;
    for (CNamedNode *child = FFirstChild; child; child = child->FNextSibling)
        if (CNamedNode *found = child->FindByName(name))
            return found;
    return nullptr;
}

CNamedNode *CNamedNode::FindById(uint32_t id)
{
    if (FId == id)
        return this;
    for (CNamedNode *child = FFirstChild; child; child = child->FNextSibling)
        if (CNamedNode *found = child->FindById(id))
            return found;
    return nullptr;
}

CNamedNode *CNamedNode::FindByShape(const void *shape)
{
    // The flag is tested first, so only movable nodes are asked for their shape object.
    if ((FFlags & ZWORLD_NODE_MOVABLE) && GetShapeObject() == shape)
        return this;
    for (CNamedNode *child = FFirstChild; child; child = child->FNextSibling)
        if (CNamedNode *found = child->FindByShape(shape))
            return found;
    return nullptr;
}

void CNamedNode::Dump(FILE *stream, int depth)
{
    if (!stream)
        return;
    std::fputs("\n", stream);
    for (int i = 0; i < depth; ++i)
        std::fputs(" ", stream);
    if (FName)
        std::fputs(FName->c_str(), stream);
    std::fputs("     ", stream);
    uint8_t kind = FFlags;
    if (kind & ZWORLD_NODE_MOVABLE) {
        std::fputs("Movable ", stream);
        // With the movable bit taken off, the rest must equal one kind exactly; a mix of kinds
        // prints no kind name.
        kind &= static_cast<uint8_t>(~ZWORLD_NODE_MOVABLE);
    }
    switch (kind) {
    case 0:
        std::fputs("Unknown", stream);
        break;
    case ZWORLD_NODE_HOTSPOT:
        std::fputs("Hotspot", stream);
        break;
    case ZWORLD_NODE_SELECTION:
        std::fputs("Named Selection", stream);
        break;
    case ZWORLD_NODE_ROOT:
        std::fputs("Root", stream);
        break;
    case ZWORLD_NODE_MESH:
        std::fputs("Mesh", stream);
        break;
    case ZWORLD_NODE_CAMERA:
        std::fputs("Camera", stream);
        break;
    case ZWORLD_NODE_LIGHT:
        std::fputs("Light", stream);
        break;
    default:
        break;
    }
    for (CNamedNode *child = FFirstChild; child; child = child->FNextSibling)
        child->Dump(stream, depth + 1);
}

CRootNode::CRootNode(void *world) : FWorld(world)
{
    SetFlags(ZWORLD_NODE_ROOT);
    // Works here because the base constructor has already added the Name item that SetName looks
    // up.
    SetName("Root");
}

bool CMovableLink::Write(CChunkStream &stream) const
{
    // Link goes first and Second after it, so a reader has to take them in that order.
    stream.WriteLong(Link);
    stream.WriteLong(Second);
    return true;
}
