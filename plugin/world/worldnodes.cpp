/*
 * Writes the player's header record and the movable nodes without a mesh, each as a series of
 * tagged sub-chunks. The constructors set the tag, persistence and, where needed, the write
 * priority. The movable nodes share WriteMovableParts for their common records and let go of their
 * world when told that they left its root.
 */
#include "worldnodes.h"

#include "meshnode.h"
#include "worldstream.h"

CHeadNode::CHeadNode()
{
    AddTag(ZWORLD_TAG_HEAD);
    SetPersistent(true);
    SetWritePriority(ZWORLD_HEAD_PRIORITY);
}

bool CHeadNode::Write(CChunkStream &stream)
{
    WriteSubChunk(stream, ChunkTag("AHSB"), [&](CChunkStream &out) {
        out.WriteULong(Version);
        out.WriteLong(CameraLink);
        for (float value : CameraMatrix.m)
            out.WriteFloat(value);
    });
    // Written with no content: the empty function adds nothing to the chunk.
    WriteSubChunk(stream, ChunkTag("AHE1"), [](CChunkStream &) {});
    WriteSubChunk(stream, ChunkTag("AHE2"), [&](CChunkStream &out) {
        out.WriteUShort(ValueA);
        out.WriteUShort(ValueB);
    });
    return true;
}

bool WriteMovableParts(CChunkStream &stream, const CMovableLink &link, CSceneNode &node)
{
    WriteSubChunk(stream, ZWORLD_TAG_LINK, [&](CChunkStream &out) { link.Write(out); });
    // The qualified call bypasses virtual dispatch. A plain node.Write would land in the movable
    // node's own Write, which calls this function again without end.
    WriteSubChunk(stream, ZWORLD_TAG_NODE, [&](CChunkStream &out) { node.CSceneNode::Write(out); });
    return true;
}

CDummyNode::CDummyNode()
{
    AddTag(ZWORLD_TAG_DUMMY);
    SetPersistent(true);
}

uint32_t CDummyNode::OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender)
{
    // Only the world is let go; the run-time link stays, and the base class still gets the
    // message.
    if (msg == ZMODEL_MSG_LEFT_ROOT)
        SetWorld(nullptr);
    return CSceneNode::OnMessage(msg, a, b, sender);
}

bool CDummyNode::Write(CChunkStream &stream)
{
    return WriteMovableParts(stream, *this, *this);
}

CCameraNode::CCameraNode()
{
    AddTag(ZWORLD_TAG_CAMERA);
    SetPersistent(true);
    SetWritePriority(ZWORLD_CAMERA_PRIORITY);
}

// Delegating sets the tag, persistence and write priority, and leaves the copy without a world, as
// it is in no tree yet.
CCameraNode::CCameraNode(const CCameraNode &other) : CCameraNode()
{
    FFieldOfView = other.FFieldOfView;
    FInitialFieldOfView = other.FInitialFieldOfView;
    FDefault = other.FDefault;
    FFocusDistance = other.FFocusDistance;
    FDepthRange = other.FDepthRange;
    FEyeSeparation = other.FEyeSeparation;
    FEyeOffset = other.FEyeOffset;
    FFrustumShift = other.FFrustumShift;
    FSecondDistance = other.FSecondDistance;
    FFocusOffset = other.FFocusOffset;
    FRuntimeLink = other.FRuntimeLink;
    SetMatrix(other.LocalMatrix().m);
    if (other.HasName())
        SetName(other.GetName().c_str());
}

void CCameraNode::SetFieldOfView(float angle)
{
    FFieldOfView = angle;
    FDefault = 0;
}

void CCameraNode::SetStereoAmount(float amount)
{
    FStereoAmount = amount;
    // An amount of 0 gives the tiny value instead of zero, 0.5 gives 0.03 and 1 gives 0.06. This
    // overwrites what SetEyeSeparation stored.
    FEyeSeparation = (1.0f - amount) * ZWORLD_TINY + amount * 0.06f;
}

uint32_t CCameraNode::OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender)
{
    if (msg == ZMODEL_MSG_LEFT_ROOT)
        SetWorld(nullptr);
    return CSceneNode::OnMessage(msg, a, b, sender);
}

bool CCameraNode::Write(CChunkStream &stream)
{
    WriteMovableParts(stream, *this, *this);
    if (!FDefault)
        WriteSubChunk(stream, ChunkTag("CFOV"), [&](CChunkStream &out) { out.WriteFloat(FFieldOfView); });
    return true;
}

CBonesNode::CBonesNode()
{
    AddTag(ZWORLD_TAG_BONES);
    SetPersistent(true);
    constexpr float H = 2.0f;
    const float top[3] = {0, H, 0};
    const float bottom[3] = {0, -H, 0};
    const float ring[4][3] = {{-H, 0, -H}, {-H, 0, H}, {H, 0, H}, {H, 0, -H}};
    int next = 0;
    auto add = [&](const float *from, const float *to) {
        auto *edge = new CBoundingVolume;
        for (int axis = 0; axis < 3; ++axis) {
            edge->Start[axis] = from[axis];
            edge->End[axis] = to[axis];
        }
        edge->Width = 1.0f;
        edge->Colour = 0xFFFFFF00u;
        // Four edges to the top, four to the bottom and four round the ring fill the twelve places
        // exactly; one more would run past the array.
        FEdges[next++] = edge;
        AddBoundingVolume(edge);
    };
    for (const auto &point : ring)
        add(point, top);
    for (const auto &point : ring)
        add(point, bottom);
    // The remainder closes the ring by joining point 3 to point 0. The points must stay listed in
    // turn round the square, or edges would cut across it.
    for (int k = 0; k < 4; ++k)
        add(ring[k], ring[(k + 1) % 4]);
}

uint32_t CBonesNode::OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender)
{
    if (msg == ZMODEL_MSG_LEFT_ROOT)
        SetWorld(nullptr);
    return CBoundedSceneNode::OnMessage(msg, a, b, sender);
}

bool CBonesNode::Write(CChunkStream &stream)
{
    return WriteMovableParts(stream, *this, *this);
}

int32_t MovableLinkOf(const CChunkNode *node)
{
    if (!node)
        return -1;
    const uint32_t tag = node->GetTag();
    if (tag != ZWORLD_TAG_MESH_NODE && tag != ZWORLD_TAG_CAMERA && tag != ZWORLD_TAG_DUMMY &&
        tag != ZWORLD_TAG_BONES && tag != ZWORLD_TAG_PARTICLES)
        return -1;
    // A cast sideways to the node's second base class, which needs the run-time type; a node
    // without that base gives -1.
    const auto *link = dynamic_cast<const CMovableLink *>(node);
    return link ? link->Link : -1;
}
