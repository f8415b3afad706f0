#include "noderegistration.h"

#include "chunkregistry.h"
#include "keyframenode.h"
#include "meshnode.h"
#include "particlenode.h"
#include "soundresource.h"
#include "speechnode.h"
#include "vertexanimation.h"
#include "worldnodes.h"

#include <new>

namespace {

// A failed allocation gives null, which readers treat as an unknown record.
template <typename T> CChunkNode *CreateNode()
{
    return new (std::nothrow) T;
}

} // namespace

bool RegisterWorldNodeClasses()
{
    static const bool registered = [] {
        bool ok = true;
        ok &= CChunkRegistry::Register(ZWORLD_TAG_HEAD, CreateNode<CHeadNode>);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_MESH_NODE, CreateNode<CMeshNode>);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_CAMERA, CreateNode<CCameraNode>);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_DUMMY, CreateNode<CDummyNode>);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_PARTICLES, CreateNode<CParticleSystemNode>);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_BONES, CreateNode<CBonesNode>);
        ok &= CChunkRegistry::Register(ChunkTag("7403"), CreateNode<CSoundResource>);
        ok &= CChunkRegistry::Register(ChunkTag("SMSH"), CreateNode<CSpeechNode>);
        // The keyframe node's own registration runs once whoever asks first.
        ok &= RegisterKeyframeNodeClass();
        ok &= CChunkRegistry::Register(ZRUNTIME_TAG_VEBK, CreateNode<CNodeVEBK>);
        return ok;
    }();
    return registered;
}

namespace {
// Registered while the library loads, before any export runs.
const bool gWorldNodeClassesRegistered = RegisterWorldNodeClasses();
} // namespace
