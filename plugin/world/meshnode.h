#pragma once
// The polygon mesh of a world file: the mesh object with its link record,
// an optional per-vertex skin (the bones that carry each vertex), morph
// targets and the vertex order of the last geometry coding. In a world its
// compression method writes it; without one it writes itself uncompressed:
// "UMES", then "SKIN" and "MMMS".
//
// Ownership: the node owns its skin table, morph targets, coder map and
// polygon array; the run-time object, the world, the compression method and
// the skin entries' targets are links.
#include "compressionmethod.h"
#include "itemlist.h"
#include "itemlists.h"
#include "meshobject.h"
#include "namednode.h"
#include "vector3.h"
#include "worldbinding.h"

#include <cstdint>
#include <memory>
#include <vector>

class CMovableMesh;

constexpr uint32_t ZWORLD_TAG_MESH_NODE = ChunkTag("MMES");
constexpr uint32_t ZWORLD_TAG_SKIN = ChunkTag("SKIN");

// Skin modes: several weighted bones, one rigid bone, kind-2 entries only,
// mixed.
constexpr uint8_t ZWORLD_SKIN_PLAIN = 0;
constexpr uint8_t ZWORLD_SKIN_RIGID = 1;
constexpr uint8_t ZWORLD_SKIN_KIND2 = 2;
constexpr uint8_t ZWORLD_SKIN_MIXED = 3;

// One bone weight of a vertex. The target is a node of the world file or,
// failing that, a named node of the run-time tree.
class CSkinEntry : public CListItem
{
  public:
    CSkinEntry() = default;
    // Copies vector, reserved index, weight and kind; no targets.
    explicit CSkinEntry(const CSkinEntry &other)
        : Offset(other.Offset), Reserved(other.Reserved), Weight(other.Weight), Kind(other.Kind)
    {
    }

    // The link value written for the entry.
    int32_t GetTargetLink() const;

    CVector3 Offset{0, 0, 0};
    int32_t Reserved = -1;
    // Cleared when their node is deleted; the entry then names no target.
    TNodeLink<CChunkNode> Target;
    TNodeLink<CNamedNode> TargetNamed;
    float Weight = 0.0f;
    uint8_t Kind = 0;
};

class CSkinTable
{
  public:
    explicit CSkinTable(int32_t vertexCount);
    explicit CSkinTable(const CSkinTable &other);
    virtual ~CSkinTable() = default;

    // Null for a vertex outside the table or without entries.
    CSkinEntry *GetFirst(int32_t vertex) const;
    // Takes the entry; an entry for a vertex outside the table is deleted.
    bool Add(int32_t vertex, CSkinEntry *entry);
    void UpdateMode();
    uint8_t GetMode() const { return FMode; }
    int32_t GetVertexCount() const { return FVertexCount; }
    bool Write(CChunkStream &stream) const;

  private:
    std::vector<std::unique_ptr<CItemList>> FLists;
    int32_t FVertexCount = 0;
    uint8_t FMode = ZWORLD_SKIN_PLAIN;
};

// Levels of the coded form "IMES": 0 uncoded, 1 finest to 3 coarsest.
constexpr uint8_t ZWORLD_MESH_LEVEL_DEFAULT = 3;

// A clone names its source; when the source is deleted, the clone drops the
// clone method and writes the geometry it holds itself.
class CMeshNode : public CMeshObject,
                  public CMovableLink,
                  public TWorldBinding<CMovableMesh>,
                  public CCompressedObject,
                  private CNodeLinkListener
{
  public:
    CMeshNode();
    // A mesh with a copy of the source's geometry (prepared first when it is
    // not), local matrix, name, link value and skin.
    explicit CMeshNode(CMeshNode &source);
    ~CMeshNode() override;

    bool Read(CChunkStream &) override { return true; }
    bool Write(CChunkStream &stream) override;
    // A node that leaves its world's tree lets go of the world.
    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override;
    void OnGeometryReordered(uint32_t faceCount, const uint32_t *faceOrder, uint32_t indexCount,
                             const int32_t *outIndex, uint32_t vertexCount,
                             const uint32_t *perVertex) override;

    // The skin table; made for the vertex count when there is none and
    // create is set.
    CSkinTable *GetSkin(bool create);
    void SetSkin(CSkinTable *table);
    void ClearSkin();
    CMorphTargetList &GetMorphTargets() { return FMorphs; }
    const CMorphTargetList &GetMorphTargets() const { return FMorphs; }

    bool IsPrepared() const { return GetRenderFlag(); }
    // Builds normals and bounds when the mesh has geometry.
    void Prepare();
    int32_t GetLinkValue() const { return Link; }
    void SetLinkValue(int32_t value) { Link = value; }
    CMovableLink *GetLinkPart() { return this; }
    // Set by the world's hook when the node was read from a file; the
    // transform update prepares such a mesh and clears it.
    bool IsLoaded() const { return FLoaded != 0; }
    void SetLoaded(bool flag) { FLoaded = flag ? 1 : 0; }
    const std::vector<uint32_t> &GetCoderMap() const { return FCoderMap; }
    void ClearCoderMap() { std::vector<uint32_t>().swap(FCoderMap); }

    bool CopyVertices(const float *data, int32_t n);
    bool CopyUVs(const float *data, int32_t n);
    // Keeps a copy of the n records (as a chain) and sets them as polygons.
    bool CopyPolygonArray(const CMeshPolygon *data, int32_t n);
    // Gives target this mesh's vertices, texture coordinates and triangles,
    // prepares it and makes it visible.
    void CopyGeometryTo(CMeshNode &target);

    // With a world (TWorldBinding), the node writes itself through the
    // world's compression methods.
    CMethodSlot *GetMethodSlot(uint8_t kind) override
    {
        return kind == ZWORLD_METHOD_MESH ? &FMethod : nullptr;
    }
    CCompressionMethod *GetCompressionMethod() const { return FMethod; }
    void SetCompressionMethod(CCompressionMethod *method) { FMethod = method; }
    uint8_t GetCompressionLevel() const { return FLevel; }
    void SetCompressionLevel(uint8_t level) { FLevel = level; }
    CMeshNode *GetCloneSource() const { return FCloneSource; }
    int32_t GetCloneLink() const { return FCloneLink; }
    void SetCloneLink(int32_t link) { FCloneLink = link; }

    // Equal positions (within 9.9e-6), texture coordinates and triangles;
    // never for itself or when either mesh is a clone.
    bool IsSameGeometry(const CMeshNode &other) const;
    // Every other mesh node of the tree (pre-order from first, siblings
    // included) with this one's geometry becomes its clone and is written
    // with the method "Clone" of the list.
    void MarkClones(CChunkNode *first, CCompressionMethodList &methods);
    // Copies the geometry of the mesh whose link value is the clone link,
    // found from the container down; false when there is none to copy.
    bool ResolveClone(CChunkNode *container);
    // The same with the source already found: false unless the source's
    // link value is the clone link and it has (or can prepare) geometry.
    bool TakeCloneFrom(CMeshNode *source);

    bool WriteMesh(CChunkStream &stream) { return WriteMeshChunks(stream); }
    bool WriteNodeRecord(CChunkStream &stream) { return CSceneNode::Write(stream); }
    // "NODE", "BBOX", "SKIN", "MMMS".
    bool WriteParts(CChunkStream &stream);

  private:
    void WriteSkinAndMorphs(CChunkStream &stream);
    void LinkedNodeGone(CNodeLink &link) override;

    std::unique_ptr<CSkinTable> FSkin;
    CMethodSlot FMethod;
    TNodeLink<CMeshNode> FCloneSource{nullptr, this};
    int32_t FCloneLink = -1;
    uint8_t FLevel = ZWORLD_MESH_LEVEL_DEFAULT;
    uint8_t FLoaded = 0;
    std::vector<uint32_t> FCoderMap;
    std::unique_ptr<CMeshPolygon> FPolygonArray;
    CMorphTargetList FMorphs;
};
