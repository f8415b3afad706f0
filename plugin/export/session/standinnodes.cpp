/*
 * The constructors give each node type its chunk tag and mark it persistent.
 */
#include "standinnodes.h"

#include "chunkregistry.h"

CDummyNode::CDummyNode()
{
    AddTag(ChunkTag("DMMY"));
    SetPersistent(true);
}

CCameraNode::CCameraNode()
{
    AddTag(ChunkTag("CMRA"));
    SetPersistent(true);
}

CExportMeshNode::CExportMeshNode()
{
    AddTag(ChunkTag("MMES"));
    SetPersistent(true);
}
