#pragma once
// The world events node "SMTN": carries the world's object-id counter, the
// persistent properties of every named node and the event list with its
// actions into the world file. It keeps nothing of its own but the world;
// everything is read from the world as the node is written.
//
// Ownership: the world (the event registry) is a reference, given by the
// world's hook as the node joins its tree and dropped as the node leaves it.

#include "chunknode.h"

#include <cstdint>

class CChunkStream;
class CEventRegistry;
class CNamedNode;

constexpr uint32_t ZANIMATION_TAG_WORLD_EVENTS = ChunkTag("SMTN");
constexpr int32_t ZANIMATION_WORLD_EVENTS_PRIORITY = 170;

class CWorldEventListNode : public CChunkNode
{
  public:
    CWorldEventListNode();

    // Reads nothing.
    bool Read(CChunkStream &) override { return true; }
    // "SMNH" (the object-id counter), "SMOP" (node properties) and "72ES"
    // (the events), always all three, in that order.
    bool Write(CChunkStream &stream) override;
    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override;

    // The world whose root and events are written.
    TCheckedPtr<CEventRegistry, "CWorldEventListNode::World"> World;
};

// Registers the "SMTN" class once; true when it is registered.
bool RegisterWorldEventListClass();

// One "OPSB" per named node from the root in pre-order: the name, then the
// length and sub-chunks of its persisted properties. Nothing without a root.
bool WriteNodeProperties(const CNamedNode *root, CChunkStream &stream);
