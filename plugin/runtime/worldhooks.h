#pragma once
// The hooks a world attaches to its container: the clock node hears when
// scene nodes and sounds join (added, swapped or replaced in), are read or
// change, and hands each its world and its run-time object; the link node
// hands the world to the animation nodes (the keyframe, vertex-animation and
// world-events nodes). A node lets go of the world itself as it leaves the
// tree, and so does a hook. Neither hook is ever written.
//
// Only the world makes its hooks (AttachWorldHooks): a world has one of
// each, and a second clock in a world's tree would take every node in twice.
//
// Ownership: the container owns the hook nodes; run-time objects the clock
// node makes belong to the world's named-node tree.

#include "checkedpointer.h"
#include "chunknode.h"
#include "namednode.h"

#include <cstdint>

class CWorld;
class CWorldHost;

constexpr uint32_t ZRUNTIME_TAG_CLOCK = ChunkTag("CCLK");
constexpr uint32_t ZRUNTIME_TAG_ANIM_LINK = ChunkTag("5PTS");

class CClockNode : public CChunkNode
{
  public:
    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override;
    CWorld *GetWorld() const { return FWorld; }

  private:
    explicit CClockNode(CWorld *world);
    friend void AttachWorldHooks(CWorld &world);
    void NodeRead(CChunkNode *node);
    void NodeAttached(CChunkNode *node);
    TCheckedPtr<CWorld, "CClockNode::FWorld"> FWorld;
};

class CAnimLinkNode : public CChunkNode
{
  public:
    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override;

  private:
    explicit CAnimLinkNode(CWorld *world);
    friend void AttachWorldHooks(CWorld &world);
    TCheckedPtr<CWorld, "CAnimLinkNode::FWorld"> FWorld;
};

// Turns a pick of the world's container into the named node that was hit:
// the movable whose shape is the hit node.
constexpr uint32_t ZRUNTIME_MSG_PICK = 1010;

class CPickNode : public CChunkNode
{
  public:
    explicit CPickNode(CWorld *world);
    bool Write(CChunkStream &) override { return true; }
    // Message 1010 with value 0 and a pick record (b) that hit a node: true,
    // and the picked node is set (null when no named node has that shape).
    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override;
    // None once the node went.
    CNamedNode *GetPicked() const { return FPicked; }

  private:
    // By link: a pick node the host made may outlive its world and the
    // node it picked.
    TNodeLink<CWorldHost> FWorld;
    TNodeLink<CNamedNode> FPicked;
};

// Attaches to the world's container, and subscribes, each hook the world
// lacks: a world that has its hooks gets none again.
void AttachWorldHooks(CWorld &world);
// Puts every particle system of the world back to its start.
void ResetParticleSystems(CWorld &world);
// The tag's four characters in file order, zero-terminated.
void TagToText(uint32_t tag, char text[5]);
