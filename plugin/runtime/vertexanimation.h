#pragma once
// Vertex animation of a mesh in the world file: the node "VEBK" that
// carries the vertex keys of a movable node (CMovable::GetVertexKeys), and
// the packed vertex paths that its compression methods write.
//
// Ownership: the node owns its packed data and key list; the movable node
// (which owns the keys) and the world are links. A node that leaves its
// world's tree lets go of the world.

#include "chunknode.h"
#include "compressionmethod.h"
#include "movable.h"

#include <cstdint>
#include <vector>

class CMovable;
class CMeshNode;
class CVertexKeys;

constexpr uint32_t ZRUNTIME_TAG_VEBK = ChunkTag("VEBK");
constexpr int32_t ZRUNTIME_VEBK_PRIORITY = 125;

class CNodeVEBK : public CChunkNode, public CCompressedObject
{
  public:
    CNodeVEBK();
    bool Read(CChunkStream &) override { return true; }
    // Brings the keys into the coded mesh's vertex order, writes them with
    // the world's kind-3 method, puts them back and frees the mesh's coder
    // map.
    bool Write(CChunkStream &stream) override;
    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override;
    // Null without a movable node or keys: nothing to write.
    CMethodSlot *GetMethodSlot(uint8_t kind) override;

    void SetWorld(CWorldHost *world) { FWorld = world; }
    CWorldHost *GetWorld() const { return FWorld; }
    void SetMovable(CMovable *movable) { FMovable = movable; }
    CMovable *GetMovable() const { return FMovable; }
    // The movable's vertex keys, null when none.
    CVertexKeys *GetKeys() const;
    // The mesh node that is the movable's shape, else null.
    CMeshNode *GetMesh() const;

    // Packs the vertex paths of the keys into the packed data through
    // OptimizeVertexPaths (for the method named "Optimization" only the
    // keys the world's jump actions reference, listed in SelectedKeys).
    // False, with both emptied, without keys or when packing fails.
    bool PackPaths(const char *methodName, int32_t quality);

    // Filled by PackPaths, emptied by the writers.
    std::vector<uint8_t> PackedData;
    std::vector<int32_t> SelectedKeys;

  private:
    TNodeLink<CWorldHost> FWorld;
    // Let go of when the movable is deleted.
    TNodeLink<CMovable> FMovable;
};
