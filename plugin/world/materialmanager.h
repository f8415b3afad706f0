#pragma once
// Material sharing: for every material of a world the meshes that use it,
// and copy-on-write operations that make a material private to one mesh or
// to a mesh and its descendants before its look is changed.

#include "checkedpointer.h"
#include "chunknode.h"
#include "lock.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class CMaterialNode;
class CMeshObject;
class CTextureNode;
class CWorldContainer;

// The world's bounding-box mesh: never registered, changed or collected.
constexpr char ZWORLD_BOUNDS_MESH_NAME[] = "27Bound03Box72";
// Instance number that copies never count when choosing a new one.
constexpr uint32_t ZWORLD_RESERVED_INSTANCE = 197203;

// Told each material that a tree operation settles on.
class CMaterialVisitor
{
  public:
    virtual ~CMaterialVisitor() = default;
    virtual void Visit(CMaterialNode *material) = 0;
};

// One material and the meshes that use it, each at most once and in no
// particular order: a mesh that leaves the list gives its place to the last
// one. Changed by the manager alone, which keeps an index of the places.
struct CMaterialUse
{
    TCheckedPtr<CMaterialNode, "CMaterialUse::Material"> Material;
    std::vector<TCheckedPtr<CMeshObject, "CMaterialUse::Meshes">> Meshes;

    bool Uses(const CMeshObject *mesh) const;
};

// The manager watches every material and mesh it records: one that is
// deleted leaves its records at once (a material its entry, a mesh the
// entries' users), so no record names a node that is gone.
class CMaterialManager : private CNodeLinkListener
{
  public:
    explicit CMaterialManager(CWorldContainer *world);
    ~CMaterialManager();
    CMaterialManager(const CMaterialManager &) = delete;
    CMaterialManager &operator=(const CMaterialManager &) = delete;

    // Recording uses.
    void RegisterMesh(CMeshObject *mesh);
    void RegisterTree(CChunkNode *first);
    void RegisterAll();
    void AddUse(CMaterialNode *material, CMeshObject *mesh);
    void SetSlotMaterial(CMeshObject *mesh, int32_t slot, CMaterialNode *material);
    CMaterialUse *FindEntry(const CMaterialNode *material);
    CMaterialUse *FindFreeEntry();
    bool IsUsedOnlyBy(const CMeshObject *mesh, const CMaterialNode *material);
    bool IsUsedOnlyWithin(const CMeshObject *mesh, const CMaterialNode *material);

    // Replacing.
    void ReplaceInMesh(CMeshObject *mesh, CMaterialNode *from, CMaterialNode *to);
    void ReplaceInTree(CChunkNode *first, CMaterialNode *from, CMaterialNode *to);
    void AssignToMesh(CMeshObject *mesh, CMaterialNode *material);
    void AssignToTree(CChunkNode *first, CMaterialNode *material);

    // Copy on write.
    CMaterialNode *GetPrivateMaterial(CMaterialNode *material, CMeshObject *mesh, bool subtree);
    CMaterialNode *GetPrivateMeshMaterial(CMeshObject *mesh, bool subtree);
    // A material only this mesh uses, copied when needed; none for a mesh
    // that uses no material.
    CMaterialNode *GetMaterialForMesh(CMeshObject *mesh);
    void PrepareTree(CChunkNode *first, CMaterialVisitor *visitor);
    void MakeTreeMaterialsPrivate(CMeshObject *mesh, CMaterialVisitor *visitor, bool keepFirst);
    void DuplicateAll(CChunkNode *first);

    // Queries.
    int32_t CountMeshMaterials(const CMeshObject *mesh);
    CMaterialNode *GetMeshMaterial(const CMeshObject *mesh, int32_t index);
    // Distinct materials in first-seen order.
    std::vector<CMaterialNode *> GetMaterials(CMeshObject *mesh, bool subtree);

    // Copies.
    CMaterialNode *CopyMaterial(CMaterialNode *source, bool reuse);
    CTextureNode *CopyTexture(CMaterialNode *material, CTextureNode *texture, bool reuse);
    void MakeUniqueTextureName(CTextureNode *texture, const char *name);
    void MakeUniqueMaterialName(CMaterialNode *material, const char *name);

    void Flush();

    const std::vector<std::unique_ptr<CMaterialUse>> &GetEntries() const { return FEntries; }

  private:
    class CLockHolder;
    // A link to a recorded node that remembers which node it named, and the
    // records that name it: the entry of the material it is, and each entry
    // that lists it as a user with its place in that list. A node's records
    // are found through its watch alone, so that dropping them costs what the
    // node's own materials cost, however many entries and users there are.
    struct CWatch : CNodeLink
    {
        CWatch(CChunkNode *node, CNodeLinkListener *listener) : CNodeLink(node, listener), Node(node) {}
        TIdentity<CChunkNode> Node;
        CMaterialUse *Entry = nullptr;
        std::vector<std::pair<CMaterialUse *, size_t>> Uses;
    };
    void NotePending(CMaterialNode *material, CMeshObject *mesh);
    CTextureNode *FindTexture(const std::string &name) const;
    // The node's watch, made when it has none (or only one of a deleted
    // node at the same address).
    CWatch *Watch(CChunkNode *node);
    // The watch of a node still alive, or null.
    CWatch *FindWatch(const CChunkNode *node) const;
    // Lists the mesh as a user of the entry, once.
    void AddUser(CMaterialUse *entry, CMeshObject *mesh);
    // Takes the watched mesh out of the entry its use-th use names.
    void DropUse(CWatch &mesh, size_t use);
    // Removes the entry, and its users' index of it.
    void DropEntry(CMaterialUse *entry);
    // A recorded node is being deleted: its records go.
    void LinkedNodeGone(CNodeLink &link) override;

    TNodeLink<CWorldContainer> FWorld;
    CLock FLock;
    // One watch per recorded node; those of deleted nodes stay until the
    // next sweep.
    std::unordered_map<TIdentity<CChunkNode>, std::unique_ptr<CWatch>> FWatches;
    size_t FGoneWatches = 0;
    std::vector<std::unique_ptr<CMaterialUse>> FEntries;
    using CPendingPair = std::pair<TCheckedPtr<CMaterialNode, "CMaterialManager::FPending">,
                                   TCheckedPtr<CMeshObject, "CMaterialManager::FPending">>;
    std::vector<CPendingPair> FPending;
};
