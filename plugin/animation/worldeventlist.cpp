/*
 * Writes a world's saved state on demand: Write opens three sub-chunks in a fixed order, and the
 * current world fills two of them through its own stream methods. OnMessage clears the world
 * pointer when the node leaves its root; a later Write still emits the three sub-chunks, with no
 * world content. WriteNodeProperties works apart from the node and walks a tree of named nodes.
 */
#include "worldeventlist.h"

#include "chunkregistry.h"
#include "chunkstream.h"
#include "event.h"
#include "itemlists.h"
#include "namednode.h"
#include "worldstream.h"

#include <algorithm>

namespace {

CChunkNode *CreateWorldEventList()
{
    return new CWorldEventListNode;
}

void WriteNodeRecord(const CNamedNode *node, CChunkStream &stream)
{
    WriteSubChunk(stream, ChunkTag("OPSB"), [&](CChunkStream &out) {
        out.WriteString(node->GetName());
        // The length stands before the property data in the stream, so the data goes to a memory
        // buffer first and is measured there.
        CBlockBuffer buffer;
        {
            CChunkStream items(&buffer, true);
            items.SetVersion(out.GetVersion());
            WritePropertyList(*node, items);
        }
        buffer.Flatten();
        out.WriteULong(static_cast<uint32_t>(buffer.GetSize()));
        buffer.CopyToStream(out);
    });
    // Child records follow the parent's record and are not nested in it: A with children B and D,
    // where B has child C, gives A, B, C, D.
    for (const CNamedNode *child = node->GetFirstChild(); child; child = child->GetNextSibling())
        WriteNodeRecord(child, stream);
}

} // namespace

bool RegisterWorldEventListClass()
{
    // The static runs the registration on the first call; later calls return that same result,
    // even a failure.
    static const bool registered =
        CChunkRegistry::Register(ZANIMATION_TAG_WORLD_EVENTS, CreateWorldEventList);
    return registered;
}

bool WriteNodeProperties(const CNamedNode *root, CChunkStream &stream)
{
    if (root)
        WriteNodeRecord(root, stream);
    return true;
}

CWorldEventListNode::CWorldEventListNode()
{
    AddTag(ZANIMATION_TAG_WORLD_EVENTS);
    SetPersistent(true);
    SetWritePriority(ZANIMATION_WORLD_EVENTS_PRIORITY);
}

uint32_t CWorldEventListNode::OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender)
{
    if (msg == ZMODEL_MSG_LEFT_ROOT)
        World = nullptr;
    return CChunkNode::OnMessage(msg, a, b, sender);
}

bool CWorldEventListNode::Write(CChunkStream &stream)
{
    // The counter starts at 1 for readers that restore it.
    WriteSubChunk(stream, ChunkTag("SMNH"),
                  [](CChunkStream &out) { out.WriteULong(std::max<uint32_t>(LastObjectId(), 1)); });
    WriteSubChunk(stream, ChunkTag("SMOP"), [&](CChunkStream &out) {
        if (World)
            World->WriteNamedNodes(out);
    });
    WriteSubChunk(stream, ChunkTag("72ES"), [&](CChunkStream &out) {
        if (World)
            World->WriteEvents(out);
        else
            out.WriteULong(0);
    });
    return true;
}
