/*
 * Records which meshes use which material, and gives meshes materials of their own by copying
 * shared ones. Each recorded material has an entry listing its users, and a watch per node points
 * back at those records, so a deleted node can be pruned without searching. Slot changes add the
 * new use at once but leave the old one pending; Flush drops it when no slot of the mesh refers to
 * the material any more. The replacing and copying methods are built on SetSlotMaterial and
 * CopyMaterial, and the answers about sole use come from the records rather than the slots.
 */
#include "materialmanager.h"

#include "chunknode.h"
#include "materialnode.h"
#include "meshobject.h"
#include "texturenodes.h"
#include "worldcontainer.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr char ZWORLD_NO_NAME[] = "NoName";

// The mesh with the reserved bounds name is kept out of the records, and its slots are left as
// they are by the replacing methods.
bool IsBoundsMesh(const CMeshObject *mesh)
{
    return mesh && mesh->GetName() == ZWORLD_BOUNDS_MESH_NAME;
}

CMeshObject *AsMesh(CChunkNode *node)
{
    return node && node->HasTag(ZWORLD_TAG_MESH) ? dynamic_cast<CMeshObject *>(node) : nullptr;
}

// Calls visit for every mesh of the sibling chain and of the trees below it.
template <typename Visit> void ForEachMesh(CChunkNode *first, Visit &&visit)
{
    for (CChunkNode *node = first; node; node = node->GetNextSibling()) {
        if (CMeshObject *mesh = AsMesh(node))
            visit(mesh);
        // Children are visited even when the node itself is no mesh, so meshes below grouping
        // nodes are found.
        ForEachMesh(node->GetFirstChild(), visit);
    }
}

// The mesh and every mesh below it.
template <typename Visit> void ForEachMeshInSubtree(CMeshObject *mesh, Visit &&visit)
{
    // Starting again from the first child, rather than passing the mesh itself to ForEachMesh,
    // keeps the mesh's siblings out.
    visit(mesh);
    ForEachMesh(mesh->GetFirstChild(), visit);
}

bool MeshRefersTo(const CMeshObject *mesh, const CMaterialNode *material)
{
    const CMeshTriangle *slots = mesh->GetPolygons();
    for (int32_t i = 0; slots && i < mesh->GetPolygonCount(); ++i)
        if (slots[i].Material == material)
            return true;
    return false;
}

// The search starts at the node itself, so a node lies within itself.
bool LiesWithin(const CChunkNode *node, const CChunkNode *top)
{
    for (; node; node = node->GetParent())
        if (node == top)
            return true;
    return false;
}

bool SamePixels(const CTextureNode *a, const CTextureNode *b)
{
    if (a->GetName() != b->GetName() || a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight())
        return false;
    const uint8_t *pa = a->GetPixels(), *pb = b->GetPixels();
    // Two textures without pixels match; one with and one without do not.
    if (!pa || !pb)
        return pa == pb;
    // Four bytes are compared per pixel. The width is widened before multiplying, because 32768 x
    // 32768 x 4 is 2^32 and would come out as 0 in 32 bits.
    return std::memcmp(pa, pb, static_cast<size_t>(a->GetWidth()) * a->GetHeight() * 4) == 0;
}
} // namespace

bool CMaterialUse::Uses(const CMeshObject *mesh) const
{
    return std::find(Meshes.begin(), Meshes.end(), mesh) != Meshes.end();
}

// Holds the manager's lock for a public operation, on every path out.
class CMaterialManager::CLockHolder
{
  public:
    // Public operations call one another while holding the lock, as RegisterTree does with
    // RegisterMesh, so the lock must let the same thread enter again.
    explicit CLockHolder(CLock &lock) : FLock(lock) { FLock.Enter(); }
    ~CLockHolder() { FLock.Leave(); }
    CLockHolder(const CLockHolder &) = delete;
    CLockHolder &operator=(const CLockHolder &) = delete;

  private:
    CLock &FLock;
};

CMaterialManager::CMaterialManager(CWorldContainer *world) : FWorld(world) {}

// Returns the node's watch, making one if needed. A node can get the address of a deleted one, so
// a watch found under the address counts only if it still leads to this node.
CMaterialManager::CWatch *CMaterialManager::Watch(CChunkNode *node)
{
    if (!node)
        return nullptr;
    // Watches of deleted nodes are swept once they outnumber the others.
    if (FGoneWatches > FWatches.size() / 2) {
        // With 10 watches the sweep starts at 6 gone ones, which spreads its cost over many calls.
        // It may run only here, not inside LinkedNodeGone, where the watch being reported is still
        // in use.
        std::erase_if(FWatches, [](const auto &entry) { return !entry.second->Get(); });
        FGoneWatches = 0;
    }
    std::unique_ptr<CWatch> &watch = FWatches[node];
    if (watch && watch->Get() == node)
        return watch.get();
    // The stale watch replaced below was counted as gone when its node was deleted, so the count
    // goes down with it.
    if (watch)
        --FGoneWatches;
    watch = std::make_unique<CWatch>(node, static_cast<CNodeLinkListener *>(this));
    return watch.get();
}

CMaterialManager::CWatch *CMaterialManager::FindWatch(const CChunkNode *node) const
{
    const auto found = FWatches.find(node);
    return found != FWatches.end() && found->second->Get() == node ? found->second.get() : nullptr;
}

// Links both sides: the mesh's watch stores the entry together with the mesh's place in the
// entry's user list. That place lets DropUse remove the mesh without a search. A mesh is listed
// once per entry, however many slots refer to the material.
void CMaterialManager::AddUser(CMaterialUse *entry, CMeshObject *mesh)
{
    CWatch *watch = Watch(mesh);
    for (const auto &use : watch->Uses)
        if (use.first == entry)
            return;
    watch->Uses.emplace_back(entry, entry->Meshes.size());
    entry->Meshes.push_back(mesh);
}

// Removes one use from both sides in constant time for the user list, by moving the last user into
// the gap. With users {m0, m1, m2}, dropping m0 puts m2 at place 0, changes the place in m2's
// watch from 2 to 0 and leaves {m2, m1}. User order is therefore not stable.
void CMaterialManager::DropUse(CWatch &mesh, size_t use)
{
    // Copied by value, because the next line may overwrite this use with the last one.
    const auto [entry, place] = mesh.Uses[use];
    mesh.Uses[use] = mesh.Uses.back();
    mesh.Uses.pop_back();
    // The last user moves into the place, and its index follows.
    if (place + 1 != entry->Meshes.size()) {
        CMeshObject *moved = entry->Meshes.back();
        entry->Meshes[place] = moved;
        if (CWatch *watch = FindWatch(moved))
            for (auto &[listed, at] : watch->Uses)
                if (listed == entry)
                    at = place;
    }
    entry->Meshes.pop_back();
}

// Forgets a material: the back references in its users' watches go first, then the entry, which is
// freed here. Pointers to the entry are invalid afterwards. The mesh slots and the material node
// are not touched.
void CMaterialManager::DropEntry(CMaterialUse *entry)
{
    for (CMeshObject *mesh : entry->Meshes)
        if (CWatch *watch = FindWatch(mesh))
            std::erase_if(watch->Uses, [entry](const auto &use) { return use.first == entry; });
    // A material being deleted has no watch to find here: its own road
    // cleared the watch's entry.
    if (CWatch *watch = FindWatch(entry->Material))
        watch->Entry = nullptr;
    FEntries.erase(
        std::find_if(FEntries.begin(), FEntries.end(), [entry](const auto &e) { return e.get() == entry; }));
}

void CMaterialManager::LinkedNodeGone(CNodeLink &link)
{
    // Inside the node's deletion: the records are pruned, nothing else. The
    // watch names them all, so no other entry is looked at.
    CWatch &watch = static_cast<CWatch &>(link);
    ++FGoneWatches;
    // A deleted material takes its entry with it. A deleted mesh is only removed from its entries,
    // so a material may be left there without users.
    if (CMaterialUse *entry = watch.Entry) {
        watch.Entry = nullptr;
        DropEntry(entry);
    }
    // Dropping from the back means no other use of this watch has to move.
    while (!watch.Uses.empty())
        DropUse(watch, watch.Uses.size() - 1);
    const TIdentity<CChunkNode> node = watch.Node;
    // A pending pair is useless once either side is gone, and Flush would otherwise follow a
    // dangling mesh pointer.
    std::erase_if(FPending,
                  [node](const auto &pending) { return node.Is(pending.first) || node.Is(pending.second); });
}

CMaterialManager::~CMaterialManager() = default;

// ---------------------------------------------------------------------------
// Recording uses

void CMaterialManager::RegisterMesh(CMeshObject *mesh)
{
    CLockHolder hold(FLock);
    if (!mesh || IsBoundsMesh(mesh))
        return;
    CMeshTriangle *slots = mesh->GetPolygons();
    for (int32_t i = 0; slots && i < mesh->GetPolygonCount(); ++i)
        if (slots[i].Material)
            AddUse(slots[i].Material, mesh);
}

void CMaterialManager::RegisterTree(CChunkNode *first)
{
    CLockHolder hold(FLock);
    ForEachMesh(first, [this](CMeshObject *mesh) { RegisterMesh(mesh); });
}

void CMaterialManager::RegisterAll()
{
    CLockHolder hold(FLock);
    if (FWorld)
        RegisterTree(FWorld->GetFirstNode());
}

// A null mesh is allowed and records the material without a user. Such an entry counts as free, so
// a later CopyMaterial may take its place and delete the material.
void CMaterialManager::AddUse(CMaterialNode *material, CMeshObject *mesh)
{
    CLockHolder hold(FLock);
    if (!material || IsBoundsMesh(mesh))
        return;
    CMaterialUse *entry = FindEntry(material);
    if (!entry) {
        // Entries are held by pointer so that their addresses, which the watches store, stay valid
        // when the vector grows.
        FEntries.push_back(std::make_unique<CMaterialUse>());
        entry = FEntries.back().get();
        entry->Material = material;
        Watch(material)->Entry = entry;
    }
    if (mesh)
        AddUser(entry, mesh);
}

// Notes that a mesh may have stopped using a material. Both nodes are watched, so that the
// deletion of either one removes the pair.
void CMaterialManager::NotePending(CMaterialNode *material, CMeshObject *mesh)
{
    const CPendingPair pair(material, mesh);
    if (std::find(FPending.begin(), FPending.end(), pair) == FPending.end()) {
        FPending.push_back(pair);
        Watch(material);
        Watch(mesh);
    }
}

// A null material is ignored, so a slot cannot be emptied this way. Setting slot 0 of {A, A, B} to
// B leaves the pair of A and the mesh pending; Flush then finds A still in slot 1 and keeps the
// use.
void CMaterialManager::SetSlotMaterial(CMeshObject *mesh, int32_t slot, CMaterialNode *material)
{
    CLockHolder hold(FLock);
    if (!mesh || !material || IsBoundsMesh(mesh) || slot < 0 || slot >= mesh->GetPolygonCount())
        return;
    CMeshTriangle &triangle = mesh->GetPolygons()[slot];
    if (triangle.Material == material)
        return;
    // The old use is not dropped here, since other slots may still refer to the material and
    // checking them on each change would rescan the mesh every time.
    if (triangle.Material)
        NotePending(triangle.Material, mesh);
    triangle.Material = material;
    mesh->NoteMaterial(material);
    AddUse(material, mesh);
}

// Null means the material is not recorded, which differs from an entry with no users.
CMaterialUse *CMaterialManager::FindEntry(const CMaterialNode *material)
{
    CLockHolder hold(FLock);
    const CWatch *watch = material ? FindWatch(material) : nullptr;
    return watch ? watch->Entry : nullptr;
}

CMaterialUse *CMaterialManager::FindFreeEntry()
{
    CLockHolder hold(FLock);
    for (auto &entry : FEntries)
        if (entry->Meshes.empty())
            return entry.get();
    return nullptr;
}

// Answers from the records, so a use that is still pending counts until Flush has run.
bool CMaterialManager::IsUsedOnlyBy(const CMeshObject *mesh, const CMaterialNode *material)
{
    CLockHolder hold(FLock);
    const CMaterialUse *entry = FindEntry(material);
    return entry && entry->Meshes.size() == 1 && entry->Meshes[0] == mesh;
}

// True as well for an entry without users, as all_of holds for an empty list; an unrecorded
// material gives false.
bool CMaterialManager::IsUsedOnlyWithin(const CMeshObject *mesh, const CMaterialNode *material)
{
    CLockHolder hold(FLock);
    const CMaterialUse *entry = FindEntry(material);
    if (!entry)
        return false;
    return std::all_of(entry->Meshes.begin(), entry->Meshes.end(),
                       [mesh](const CMeshObject *user) { return LiesWithin(user, mesh); });
}

// Settles the pending pairs by looking at the slots as they are now. A pair is passed over when
// its material or mesh is no longer recorded or a slot still refers to the material. An entry that
// loses its last user stays, and CopyMaterial can reuse its place.
void CMaterialManager::Flush()
{
    CLockHolder hold(FLock);
    for (const auto &[material, mesh] : FPending) {
        const CMaterialUse *entry = FindEntry(material);
        CWatch *watch = entry ? FindWatch(mesh) : nullptr;
        if (!watch || MeshRefersTo(mesh, material))
            continue;
        for (size_t use = 0; use < watch->Uses.size(); ++use)
            if (watch->Uses[use].first == entry) {
                DropUse(*watch, use);
                // A mesh holds at most one use per entry, and DropUse has just reordered the list,
                // so the loop stops.
                break;
            }
    }
    FPending.clear();
}

// ---------------------------------------------------------------------------
// Replacing

void CMaterialManager::ReplaceInMesh(CMeshObject *mesh, CMaterialNode *from, CMaterialNode *to)
{
    CLockHolder hold(FLock);
    if (!mesh || IsBoundsMesh(mesh))
        return;
    for (int32_t i = 0; i < mesh->GetPolygonCount(); ++i)
        if (mesh->GetPolygons()[i].Material == from)
            SetSlotMaterial(mesh, i, to);
    mesh->Touch();
}

void CMaterialManager::ReplaceInTree(CChunkNode *first, CMaterialNode *from, CMaterialNode *to)
{
    CLockHolder hold(FLock);
    ForEachMesh(first, [&](CMeshObject *mesh) { ReplaceInMesh(mesh, from, to); });
}

// Slots that have no material stay empty; the filled ones all get the given material.
void CMaterialManager::AssignToMesh(CMeshObject *mesh, CMaterialNode *material)
{
    CLockHolder hold(FLock);
    if (!mesh || IsBoundsMesh(mesh))
        return;
    for (int32_t i = 0; i < mesh->GetPolygonCount(); ++i)
        if (mesh->GetPolygons()[i].Material)
            SetSlotMaterial(mesh, i, material);
    mesh->Touch();
}

void CMaterialManager::AssignToTree(CChunkNode *first, CMaterialNode *material)
{
    CLockHolder hold(FLock);
    ForEachMesh(first, [&](CMeshObject *mesh) { AssignToMesh(mesh, material); });
}

// ---------------------------------------------------------------------------
// Copy on write

CMaterialNode *CMaterialManager::GetPrivateMaterial(CMaterialNode *material, CMeshObject *mesh, bool subtree)
{
    CLockHolder hold(FLock);
    if (!material || !mesh || IsBoundsMesh(mesh))
        return material;
    if (subtree ? IsUsedOnlyWithin(mesh, material) : IsUsedOnlyBy(mesh, material))
        return material;
    CMaterialNode *copy = CopyMaterial(material, false);
    ReplaceInMesh(mesh, material, copy);
    if (subtree)
        ReplaceInTree(mesh->GetFirstChild(), material, copy);
    Flush();
    return copy;
}

// Brings the mesh down to one material: the first recorded entry that lists it supplies the
// material for all its filled slots, even if they differed before. With subtree set, the meshes
// below get it too.
CMaterialNode *CMaterialManager::GetPrivateMeshMaterial(CMeshObject *mesh, bool subtree)
{
    CLockHolder hold(FLock);
    if (!mesh || IsBoundsMesh(mesh))
        return nullptr;
    CMaterialNode *material = nullptr;
    for (auto &entry : FEntries)
        if (entry->Uses(mesh)) {
            material = entry->Material;
            break;
        }
    if (!material)
        return nullptr;
    if (!(subtree ? IsUsedOnlyWithin(mesh, material) : IsUsedOnlyBy(mesh, material)))
        material = CopyMaterial(material, false);
    AssignToMesh(mesh, material);
    if (subtree)
        AssignToTree(mesh->GetFirstChild(), material);
    Flush();
    return material;
}

// Prefers a material that this mesh alone uses and otherwise copies the first one recorded for it.
// The result is not assigned here; PrepareTree does that.
CMaterialNode *CMaterialManager::GetMaterialForMesh(CMeshObject *mesh)
{
    CLockHolder hold(FLock);
    CMaterialNode *first = nullptr;
    for (auto &entry : FEntries) {
        if (!entry->Uses(mesh))
            continue;
        if (entry->Meshes.size() == 1)
            return entry->Material;
        if (!first)
            first = entry->Material;
    }
    // A mesh without material has nothing to copy.
    return first ? CopyMaterial(first, false) : nullptr;
}

void CMaterialManager::PrepareTree(CChunkNode *first, CMaterialVisitor *visitor)
{
    CLockHolder hold(FLock);
    ForEachMesh(first, [&](CMeshObject *mesh) {
        if (IsBoundsMesh(mesh))
            return;
        // Replaced uses stay pending during this walk. If M and N share A, A still lists both
        // after M has got its copy, so N receives a copy of its own as well.
        CMaterialNode *material = GetMaterialForMesh(mesh);
        // With no material found this changes no slot, because SetSlotMaterial ignores null.
        AssignToMesh(mesh, material);
        if (visitor && material)
            visitor->Visit(material);
    });
}

void CMaterialManager::MakeTreeMaterialsPrivate(CMeshObject *mesh, CMaterialVisitor *visitor, bool keepFirst)
{
    CLockHolder hold(FLock);
    if (!mesh || IsBoundsMesh(mesh))
        return;
    // Unless the caller keeps the first mesh as it is, its own slots are first brought down to one
    // private material; the loop then handles what the whole subtree refers to.
    if (!keepFirst)
        GetPrivateMeshMaterial(mesh, false);
    // The list is collected before the loop, so the copies put into slots below are not visited a
    // second time.
    for (CMaterialNode *material : GetMaterials(mesh, true)) {
        if (!IsUsedOnlyWithin(mesh, material)) {
            CMaterialNode *copy = CopyMaterial(material, false);
            ReplaceInMesh(mesh, material, copy);
            ReplaceInTree(mesh->GetFirstChild(), material, copy);
            material = copy;
        }
        if (visitor)
            visitor->Visit(material);
    }
    Flush();
}

void CMaterialManager::DuplicateAll(CChunkNode *first)
{
    CLockHolder hold(FLock);
    // The loop below adds and removes entries, so it runs over a snapshot. Links are used instead
    // of plain pointers because they tell when a material has been deleted, and copies made on the
    // way are not duplicated again.
    std::vector<TNodeLink<CMaterialNode>> snapshot;
    for (auto &entry : FEntries)
        snapshot.emplace_back(entry->Material, nullptr);
    for (const TNodeLink<CMaterialNode> &link : snapshot) {
        // A copy may have taken over (and deleted) an unused material
        // of the snapshot; only entries still present are duplicated.
        CMaterialNode *material = link.Get();
        CMaterialUse *entry = material ? FindEntry(material) : nullptr;
        if (!entry)
            continue;
        CMaterialNode *copy = CopyMaterial(material, false);
        ReplaceInTree(first, material, copy);
        entry = FindEntry(material);
        // The original's records go, but its node stays in the world. Pairs left pending for it
        // find no entry in the Flush below.
        if (entry)
            DropEntry(entry);
    }
    Flush();
}

// ---------------------------------------------------------------------------
// Queries

int32_t CMaterialManager::CountMeshMaterials(const CMeshObject *mesh)
{
    CLockHolder hold(FLock);
    return static_cast<int32_t>(std::count_if(FEntries.begin(), FEntries.end(),
                                              [mesh](const auto &entry) { return entry->Uses(mesh); }));
}

CMaterialNode *CMaterialManager::GetMeshMaterial(const CMeshObject *mesh, int32_t index)
{
    CLockHolder hold(FLock);
    // The index counts down only on entries that list the mesh. With index 1 the first match
    // lowers it to 0 and the second is returned; an index that is negative or too large gives
    // null.
    for (auto &entry : FEntries)
        if (entry->Uses(mesh) && index-- == 0)
            return entry->Material;
    return nullptr;
}

// Reads the slots instead of the records, so unflushed changes show at once. Each material appears
// once, in the order it is first met.
std::vector<CMaterialNode *> CMaterialManager::GetMaterials(CMeshObject *mesh, bool subtree)
{
    CLockHolder hold(FLock);
    std::vector<CMaterialNode *> materials;
    auto collect = [&materials](CMeshObject *m) {
        if (IsBoundsMesh(m))
            return;
        const CMeshTriangle *slots = m->GetPolygons();
        for (int32_t i = 0; slots && i < m->GetPolygonCount(); ++i)
            if (slots[i].Material &&
                std::find(materials.begin(), materials.end(), slots[i].Material) == materials.end())
                materials.push_back(slots[i].Material);
    };
    if (!mesh)
        return materials;
    if (subtree)
        ForEachMeshInSubtree(mesh, collect);
    else
        collect(mesh);
    return materials;
}

// ---------------------------------------------------------------------------
// Copies

CMaterialNode *CMaterialManager::CopyMaterial(CMaterialNode *source, bool reuse)
{
    CLockHolder hold(FLock);
    if (!source)
        return nullptr;
    auto *copy = new CMaterialNode;
    const float *a = source->GetColorA(), *b = source->GetColorB(), *c = source->GetColorC();
    copy->SetColorA(a[0], a[1], a[2], a[3]);
    copy->SetColorB(b[0], b[1], b[2], b[3]);
    copy->SetColorC(c[0], c[1], c[2], c[3]);
    copy->SetFactorA(source->GetFactorA());
    copy->SetFactorB(source->GetFactorB());
    copy->SetFactorC(source->GetFactorC());
    copy->SetFactorD(source->GetFactorD());
    copy->SetFactorE(source->GetFactorE());
    copy->SetFactorF(source->GetFactorF());
    copy->SetFactorG(source->GetFactorG());
    copy->SetFactorH(source->GetFactorH());
    copy->SetFurther(source->GetFurther()[0], source->GetFurther()[1]);
    copy->SetFlags(source->GetFlags());
    copy->SetShadingType(source->GetShadingType());

    // Each texture slot takes the copied (or reused) texture's name; a name
    // that has not found its texture yet is kept as it is.
    auto copyName = [&](CTextureNode *texture, const std::string &name, bool reuseIt) {
        CTextureNode *made = texture ? CopyTexture(copy, texture, reuseIt) : nullptr;
        return made ? made->GetName() : name;
    };
    if (!source->GetTextureName().empty())
        copy->SetTextureName(copyName(source->GetTexture(), source->GetTextureName(), reuse).c_str());
    if (!source->GetThirdTextureName().empty())
        copy->SetThirdTextureName(
            copyName(source->GetReflectionTexture(), source->GetThirdTextureName(), true).c_str());
    if (!source->GetSecondTextureName().empty()) {
        copy->SetSecondTextureName(
            copyName(source->GetBumpTexture(), source->GetSecondTextureName(), true).c_str());
        copy->SetShadingType(ZWORLD_SHADING_PHONG);
    }

    // An unused material gives its place to the copy, unless it is the
    // material being copied, which its caller still holds.
    CMaterialUse *free = nullptr;
    for (auto &entry : FEntries)
        if (entry->Meshes.empty() && entry->Material != source) {
            free = entry.get();
            break;
        }
    if (free) {
        // DropEntry frees the entry, so the material is fetched from it first. Dropping the entry
        // before the delete also means that the deletion finds no entry left to prune.
        CMaterialNode *unused = free->Material;
        copy->SetIndex(unused->GetIndex());
        copy->SetName(unused->GetName().c_str());
        DropEntry(free);
        if (unused->GetParent()) {
            // The copy goes in while the old material is still linked, which keeps its position
            // among the siblings; after Detach that position would be lost.
            unused->InsertSiblingsAfter(copy);
            unused->Detach();
        } else if (FWorld) {
            FWorld->AddMaterial(copy);
        }
        delete unused;
    } else {
        // Starting at -1 in 64 bits makes the first index 0 when there are no materials, and
        // leaves room for the full unsigned range. Indices 0 and 4 give 5; the reserved index is
        // left out, as it would push the next one past the end.
        int64_t highest = -1;
        if (FWorld)
            for (CChunkNode *node = FWorld->GetFirstMaterial(); node; node = node->GetNextSibling()) {
                auto *material = dynamic_cast<CMaterialNode *>(node);
                if (material && material->GetIndex() != ZWORLD_RESERVED_INSTANCE)
                    highest = std::max<int64_t>(highest, material->GetIndex());
            }
        copy->SetIndex(static_cast<uint32_t>(std::max<int64_t>(highest + 1, 0)));
        MakeUniqueMaterialName(copy, source->GetName().empty() ? nullptr : source->GetName().c_str());
        if (FWorld)
            FWorld->AddMaterial(copy);
    }
    copy->Invalidate();
    return copy;
}

// Returns a texture from the world with the same name, size and pixels if reuse is allowed, which
// may be the given texture itself. Otherwise it builds an RGB image node, whatever kind the source
// was, and adds it to the world.
CTextureNode *CMaterialManager::CopyTexture(CMaterialNode *, CTextureNode *texture, bool reuse)
{
    CLockHolder hold(FLock);
    if (!texture)
        return nullptr;
    if (reuse && FWorld)
        for (CChunkNode *node = FWorld->GetFirstTexture(); node; node = node->GetNextSibling()) {
            auto *candidate = dynamic_cast<CTextureNode *>(node);
            if (candidate && node->HasTag(ZWORLD_TAG_TEXTURE) && SamePixels(candidate, texture))
                return candidate;
        }
    auto *copy = new CRgbImageNode(texture->GetName().c_str(), texture->GetWidth(), texture->GetHeight(),
                                   texture->GetPixels());
    MakeUniqueTextureName(copy, texture->GetName().empty() ? nullptr : texture->GetName().c_str());
    if (FWorld)
        FWorld->AddTexture(copy);
    copy->OnMessage(ZMODEL_MSG_FRAME_UPDATE, 0, 0, copy);
    copy->Touch();
    return copy;
}

void CMaterialManager::MakeUniqueTextureName(CTextureNode *texture, const char *name)
{
    CLockHolder hold(FLock);
    if (!texture)
        return;
    // Names grow as long as they need to: a long name is never cut short.
    std::string candidate = name ? name : ZWORLD_NO_NAME;
    // A name counts as taken if a material's linked texture has it or one of its texture slots
    // merely names it, which covers textures not found yet. The world's texture list itself is not
    // searched.
    auto taken = [this](const std::string &text) {
        if (!FWorld)
            return false;
        for (CChunkNode *node = FWorld->GetFirstMaterial(); node; node = node->GetNextSibling()) {
            const auto *material = dynamic_cast<CMaterialNode *>(node);
            if (!material)
                continue;
            for (const CTextureNode *used :
                 {material->GetTexture(), material->GetReflectionTexture(), material->GetBumpTexture()})
                if (used && used->GetName() == text)
                    return true;
            if (material->GetTextureName() == text || material->GetThirdTextureName() == text ||
                material->GetSecondTextureName() == text)
                return true;
        }
        return false;
    };
    // One letter is added per round: with "wood" and "woodA" taken, the result is "woodAA".
    while (taken(candidate))
        candidate += 'A';
    texture->SetName(candidate.c_str());
}

void CMaterialManager::MakeUniqueMaterialName(CMaterialNode *material, const char *name)
{
    CLockHolder hold(FLock);
    if (!material)
        return;
    std::string candidate = name ? name : ZWORLD_NO_NAME;
    // Compares exactly, so names that differ in case count as different here, unlike in the named
    // item lists. Without a world no name is taken and the first candidate stands.
    auto taken = [this](const std::string &text) {
        if (!FWorld)
            return false;
        for (CChunkNode *node = FWorld->GetFirstMaterial(); node; node = node->GetNextSibling()) {
            const auto *other = dynamic_cast<CMaterialNode *>(node);
            if (other && other->GetName() == text)
                return true;
        }
        return false;
    };
    while (taken(candidate))
        candidate += 'A';
    material->SetName(candidate.c_str());
}
