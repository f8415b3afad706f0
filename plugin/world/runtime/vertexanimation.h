#pragma once
// Vertex animation of a mesh in the world file: the key set (one row of
// vertex positions per key), the node "VEBK" that carries it, and the
// packing of the vertex paths that its compression methods write.
//
// Ownership: the node owns its packed data and index list; the movable node
// and the key set are the caller's and must outlive the node.

#include "chunknode.h"
#include "compressionmethod.h"

#include <cstdint>
#include <vector>

class CMovable;
class CMeshNode;

constexpr uint32_t ZRUNTIME_TAG_VEBK = ChunkTag("VEBK");
constexpr int32_t ZRUNTIME_VEBK_PRIORITY = 125;

// The key set of a vertex animation: per key, three floats per vertex. It
// stands in for the movable's vertex-key set of the animation library until
// that joins the world.
class CVertexKeyRows
{
  public:
    CVertexKeyRows(uint32_t vertexCount, uint32_t keyCount);

    uint32_t GetVertexCount() const { return FVertexCount; }
    uint32_t GetKeyCount() const { return FKeyCount; }
    float *GetKey(uint32_t key) { return FPositions.data() + static_cast<size_t>(key) * FVertexCount * 3; }
    const float *GetPositions() const { return FPositions.data(); }
    // Reads or writes one vertex position of one key; false out of range.
    bool GetPosition(uint32_t key, uint32_t vertex, float out[3]) const;
    bool SetPosition(uint32_t key, uint32_t vertex, const float in[3]);
    CCompressionMethod *GetCompressionMethod() const { return FMethod; }
    void SetCompressionMethod(CCompressionMethod *method) { FMethod = method; }
    CCompressionMethod **GetMethodSlot() { return &FMethod; }

    uint32_t KeyStep = 1;

  private:
    uint32_t FVertexCount;
    uint32_t FKeyCount;
    std::vector<float> FPositions;
    CCompressionMethod *FMethod = nullptr;
};

class CNodeVEBK : public CChunkNode, public CCompressedObject
{
  public:
    CNodeVEBK();
    bool Read(CChunkStream &) override { return true; }
    // Brings the keys into the coded mesh's vertex order, writes them with
    // the world's kind-3 method, puts them back and frees the mesh's coder
    // map.
    bool Write(CChunkStream &stream) override;
    // Null without a movable node or keys: nothing to write.
    CCompressionMethod **GetMethodSlot(uint8_t kind) override;

    void SetWorld(CWorldHost *world) { FWorld = world; }
    CWorldHost *GetWorld() const { return FWorld; }
    void SetMovable(CMovable *movable, CVertexKeyRows *keys)
    {
        FMovable = movable;
        FKeys = keys;
    }
    CMovable *GetMovable() const { return FMovable; }
    CVertexKeyRows *GetKeys() const { return FKeys; }
    // The mesh node that is the movable's shape, else null.
    CMeshNode *GetMesh() const;

    // Filled by PackVertexKeyPaths, emptied by the writers.
    std::vector<uint8_t> PackedData;
    std::vector<uint32_t> Indices;

  private:
    CWorldHost *FWorld = nullptr;
    CMovable *FMovable = nullptr;
    CVertexKeyRows *FKeys = nullptr;
};

// Packs the vertex paths of the node's keys into its packed data: every
// vertex, or for the method named "Optimization" only the vertices that
// move (listed in the node's indices). Paths are stored as deflated floats
// vertex by vertex, key after key.
void PackVertexKeyPaths(CNodeVEBK &node);
