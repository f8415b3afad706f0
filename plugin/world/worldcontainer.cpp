/*
 * Holds the root of a scene tree and quick ways into it: links to its containers, a table of
 * materials by index and two tables by name. The constructor adds the world's own layers and bar
 * image, then subscribes to attach messages, through which OnMessage takes up containers that
 * arrive later. OnTreeChange does the reverse and drops links and entries as nodes leave, so code
 * that detaches or deletes a node has no table to update itself. UpdateProgressBar draws the
 * layers among the root's children, with the object tree as the content of a layer that is no
 * overlay.
 */
#include "worldcontainer.h"

#include "chunkregistry.h"
#include "containers.h"
#include "greyimage.h"
#include "materialnode.h"
#include "meshobject.h"
#include "overlay.h"
#include "particlesystem.h"
#include "proceduralimage.h"
#include "renderinterface.h"
#include "scenenode.h"
#include "texturenodes.h"

#include <algorithm>
#include <vector>

namespace {
// Layers are drawn by rising order, so the progress bar at 9900 lands on top of the scene at 5000.
constexpr int32_t ZWORLD_SCENE_LAYER_ORDER = 5000;
constexpr int32_t ZWORLD_PROGRESS_LAYER_ORDER = 9900;
constexpr char ZWORLD_PROGRESS_NAME[] = ":ProgressBar";

// What the tables by name find nodes and materials by: a node's name once
// it has one, every material's name.
const std::string *SceneNameOf(CChunkNode *node)
{
    // The cast gives null for a null node and for one that is no scene node, so neither gets a
    // name in the table.
    const auto *scene = dynamic_cast<const CSceneNode *>(node);
    return scene && scene->HasName() ? &scene->GetName() : nullptr;
}

const std::string *MaterialNameOf(CChunkNode *node)
{
    // The tag test spares other nodes the cast, and the null test has to come before it because
    // HasTag is called on the node.
    const auto *material =
        node && node->HasTag(ZWORLD_TAG_MATERIAL) ? dynamic_cast<const CMaterialNode *>(node) : nullptr;
    return material ? &material->GetName() : nullptr;
}
} // namespace

bool RegisterWorldClasses()
{
    // A static local is initialised once even when threads race for it, so later calls just return
    // the first result. The &= does not short-circuit: one refused class makes the result false
    // but does not keep the following ones from being registered.
    static const bool registered = [] {
        bool ok = true;
        ok &= CChunkRegistry::Register(ZWORLD_TAG_NODE, CreateSceneNode);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_MESH, CreateMeshObject);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_HEADER, CreateHeaderNode);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_BACKGROUNDS, CreateBackgroundContainer);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_MATERIALS, CreateMaterialContainer);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_MARKER, CreateMagnNode);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_OBJECTS, CreateObjectContainer);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_TEXTURES, CreateTextureContainer);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_MASTER, CreateMasterNode);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_MATERIAL, CreateMaterialNode);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_WAVELET_IMAGE, CreateWaveletImageNode);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_PALETTE_IMAGE, CreatePaletteImageNode);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_RGB_IMAGE, CreateRgbImageNode);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_RGBA_IMAGE, CreateRgbaImageNode);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_BACKGROUND, CreateBackgroundNode);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_ITEM, CreateOverlayItem);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_GROUP, CreateOverlayGroup);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_LAYER, CreateRenderLayer);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_PROCEDURAL_IMAGE, CProceduralImage::Create);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_PARTICLE_SYSTEM, CreateParticleSystem);
        ok &= CChunkRegistry::Register(ZWORLD_TAG_GREY_IMAGE, CreateGreyImageNode);
        CChunkNode::SetMasterFactory(MakeMasterFor);
        return ok;
    }();
    return registered;
}

CWorldContainer::CWorldContainer() : FNodeNames(true, SceneNameOf), FMaterialNames(false, MaterialNameOf)
{
    // Each world passes here before its LoadWorld can run, so the factories are in place by the
    // time a file is read.
    RegisterWorldClasses();
    AddTag(ZWORLD_TAG_WORLD_BASE);
    AddTag(ZWORLD_TAG_WORLD);

    FSceneLayer = new CRenderLayer;
    FSceneLayer->SetPersistent(false);
    FSceneLayer->SetOrder(ZWORLD_SCENE_LAYER_ORDER);
    // Overlay 0 makes UpdateProgressBar draw the object tree for this layer in a 3D pass, where an
    // overlay layer draws its own items.
    FSceneLayer->SetOverlay(0);
    FSceneLayer->SetInteractive(true);
    AddChild(FSceneLayer);

    FProgressLayer = new CRenderLayer;
    FProgressLayer->SetPersistent(false);
    FProgressLayer->SetOrder(ZWORLD_PROGRESS_LAYER_ORDER);
    // Hidden until UpdateProgressBar finds a progress of 0 or more to show.
    FProgressLayer->SetVisible(false);
    auto *column = new COverlayGroup;
    column->SetVisible(true);
    column->SetVertical(true);
    auto *row = new COverlayGroup;
    row->SetVertical(false);
    auto spacer = [](float weight, float size, uint32_t unit) {
        return new COverlayItem(false, weight, size, unit, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr);
    };
    column->AddChild(spacer(0.95f, 0.0f, ZWORLD_UNIT_NORMALISED));
    auto *rowItem = row;
    rowItem->SetVisible(true);
    rowItem->SetWeight(0.0f);
    column->AddChild(rowItem);
    column->AddChild(spacer(0.0f, 5.0f, ZWORLD_UNIT_NORMALISED));
    // The bar starts with weight 0 and the rest with weight 1, which is a progress of nothing.
    // UpdateProgressBar keeps the two weights adding up to 1.
    FBarItem = new COverlayItem(true, 0.0f, 0.0f, ZWORLD_UNIT_NORMALISED, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                ZWORLD_PROGRESS_NAME);
    FBarItem->SetTextureAlpha(true);
    // 0.625 is 5/8: of the eight texels made below, the bar shows the five grey ones and leaves
    // out the three empty ones.
    FBarItem->SetTextureV(0.0f, 0.625f);
    FRestItem = new COverlayItem(true, 1.0f, 0.0f, ZWORLD_UNIT_NORMALISED, 0x60606060u, 0xFFFFFFFFu, nullptr);
    row->AddChild(spacer(0.0f, 0.1f, ZWORLD_UNIT_PIXELS_WIDTH));
    row->AddChild(FBarItem);
    row->AddChild(FRestItem);
    row->AddChild(spacer(0.0f, 0.1f, ZWORLD_UNIT_PIXELS_WIDTH));
    FProgressLayer->AddChild(column);
    AddChild(FProgressLayer);
    // Comes after both items exist, since a missing item is skipped. It replaces the colours they
    // were made with: white gives the rest 0x605F5F5F, as 255 * 96 / 256 rounds down to 95.
    SetProgressColour(0xFFFFFF);

    // Five greys of alpha 96 and three empty pixels: the bar's texture.
    const uint8_t greys[8] = {128, 192, 255, 192, 128, 0, 0, 0};
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 8; ++i) {
        const uint8_t alpha = i < 5 ? 96 : 0;
        pixels.insert(pixels.end(), {greys[i], greys[i], greys[i], alpha});
    }
    FProgressImage = new CRgbImageNode(ZWORLD_PROGRESS_NAME, 1, 8, pixels.data());
    FProgressImage->SetPersistent(false);
    AddAttachment(FProgressImage);

    // The header has no subscription here, because GetHeader searches the children by tag instead
    // of relying on a link.
    Subscribe(ZMODEL_MSG_ATTACHED, ZWORLD_TAG_TEXTURES);
    Subscribe(ZMODEL_MSG_ATTACHED, ZWORLD_TAG_MATERIALS);
    Subscribe(ZMODEL_MSG_ATTACHED, ZWORLD_TAG_OBJECTS);
    Subscribe(ZMODEL_MSG_ATTACHED, ZWORLD_TAG_BACKGROUNDS);
}

CWorldContainer::~CWorldContainer()
{
    // Materials unregister themselves while the lists are deleted.
    DeleteLists();
    // The tables are cleared after the lists, whose deletion still uses them. Leaving that
    // deletion to the base destructor would be too late: by then this class's members are gone and
    // its OnTreeChange is no longer called.
    FMaterialTable.clear();
    FMaterialEntries.clear();
}

void CWorldContainer::UnregisterMaterials(CChunkNode *node)
{
    // A tagged node of another class casts to null, for which there is no entry, since
    // RegisterMaterial refuses null.
    if (node->HasTag(ZWORLD_TAG_MATERIAL))
        UnregisterMaterial(dynamic_cast<CMaterialNode *>(node));
    for (CChunkNode *below = node->GetFirstAttachment(); below; below = below->GetNextSibling())
        UnregisterMaterials(below);
    for (CChunkNode *below = node->GetFirstChild(); below; below = below->GetNextSibling())
        UnregisterMaterials(below);
}

uint32_t CWorldContainer::OnMessage(uint32_t msg, uintptr_t, uintptr_t, CChunkNode *sender)
{
    // Only a direct child of the world is taken up; a container attached deeper in the tree is
    // left alone.
    if (msg != ZMODEL_MSG_ATTACHED || !sender || sender->GetParent() != this)
        return 0;
    switch (sender->GetTag()) {
    case ZWORLD_TAG_BACKGROUNDS:
        FBackgrounds = sender;
        break;
    case ZWORLD_TAG_MATERIALS:
        FMaterials = sender;
        break;
    case ZWORLD_TAG_TEXTURES:
        FTextures = sender;
        break;
    case ZWORLD_TAG_OBJECTS:
        // A second object container takes over the nodes of the first. The link moves to the
        // newcomer before anything is detached, so that OnTreeChange does not clear it when the
        // old container leaves. Each Detach brings the next node to the front, so the loop ends
        // once the old container is empty and can be deleted without taking nodes along.
        if (FObjects && FObjects != sender) {
            CChunkNode *old = FObjects;
            FObjects = sender;
            while (CChunkNode *node = old->GetFirstChild()) {
                node->Detach();
                sender->AddChild(node);
            }
            old->Detach();
            delete old;
        }
        FObjects = sender;
        break;
    default:
        break;
    }
    return 0;
}

bool CWorldContainer::SaveWorld(const std::string &path)
{
    return SaveToFile(path, ZWORLD_FILE_VERSION, ZWORLD_FILE_TAG);
}

bool CWorldContainer::LoadWorld(const std::string &path)
{
    // The layers and the bar's image are ours, not the file's: they step
    // aside while the file is read into the empty root.
    // (A host may have deleted some of them.)
    CChunkNode *const own[3] = {FSceneLayer, FProgressLayer, FProgressImage};
    for (CChunkNode *node : own)
        if (node)
            node->Detach();
    bool ok = false;
    // With the world's own nodes out of the way, anything still here was added by a caller; the
    // file is then not read and the result is false.
    if (!GetFirstChild() && !GetFirstAttachment())
        ok = LoadFromFile(path, ZWORLD_FILE_TAG);
    if (!ok) {
        CNodeLink *const held[] = {&FHeader, &FObjects, &FMaterials, &FTextures, &FBackgrounds};
        for (CNodeLink *link : held)
            link->Set(nullptr);
    }
    // While detached, the three nodes hang in no tree, so they must come back on success and
    // failure alike; a return before this point would lose them.
    if (own[0])
        AddChild(own[0]);
    if (own[1])
        AddChild(own[1]);
    if (own[2])
        AddAttachment(own[2]);
    return ok;
}

// Makes a container when something is first put into it, so a world without textures gets no
// texture container. The slot is set here directly, without counting on OnMessage having done it.
CChunkNode *CWorldContainer::EnsureContainer(TNodeLink<CChunkNode> &slot, CChunkNode *(*create)())
{
    if (!slot) {
        CChunkNode *container = create();
        AddChild(container);
        slot.Set(container);
    }
    return slot.Get();
}

// Deletes each header among the children, not just the linked one, as one read from a file never
// reaches FHeader. The new header must therefore not be a child already, or it would be deleted
// before it is inserted. Null just removes the header.
void CWorldContainer::SetHeader(CHeaderNode *header)
{
    for (CChunkNode *node = FindChild(ZWORLD_TAG_HEADER); node; node = FindChild(ZWORLD_TAG_HEADER)) {
        node->Detach();
        delete node;
    }
    FHeader = nullptr;
    if (header) {
        InsertChildAt(header, 0);
        FHeader = header;
    }
}

CHeaderNode *CWorldContainer::GetHeader() const
{
    return dynamic_cast<CHeaderNode *>(FindChild(ZWORLD_TAG_HEADER));
}

void CWorldContainer::AddNode(CChunkNode *node)
{
    // Null is turned away before EnsureContainer, so it does not leave an empty container behind.
    if (node)
        EnsureContainer(FObjects, CreateObjectContainer)->AddChild(node);
}

void CWorldContainer::AddMaterial(CMaterialNode *material)
{
    if (material)
        EnsureContainer(FMaterials, CreateMaterialContainer)->AddChild(material);
}

void CWorldContainer::AddTexture(CTextureNode *texture)
{
    if (texture)
        EnsureContainer(FTextures, CreateTextureContainer)->AddChild(texture);
}

// Replaces the first background and deletes the one it replaces, so the current one must not be
// passed in again. Null removes the container too, with whatever else it holds.
void CWorldContainer::SetBackground(CBackgroundNode *background)
{
    if (FBackgrounds) {
        CChunkNode *current = FBackgrounds->GetFirstChild();
        if (current && current->HasTag(ZWORLD_TAG_BACKGROUND)) {
            current->Detach();
            delete current;
        }
    }
    if (!background) {
        // The local pointer is needed because Detach makes OnTreeChange clear FBackgrounds before
        // the delete.
        if (CChunkNode *container = FBackgrounds) {
            container->Detach();
            delete container;
        }
        return;
    }
    if (!FBackgrounds) {
        CChunkNode *container = CreateBackgroundContainer();
        InsertChildAt(container, 0);
        FBackgrounds = container;
    }
    FBackgrounds->AddChild(background);
}

CSceneNode *CWorldContainer::GetFirstNode() const
{
    // Looks at the first child alone: when that is no scene node the answer is null, even if a
    // scene node follows. The three getters below work the same way.
    CChunkNode *first = FObjects ? FObjects->GetFirstChild() : nullptr;
    return first && first->HasTag(ZWORLD_TAG_NODE) ? dynamic_cast<CSceneNode *>(first) : nullptr;
}

CMaterialNode *CWorldContainer::GetFirstMaterial() const
{
    CChunkNode *first = FMaterials ? FMaterials->GetFirstChild() : nullptr;
    return first && first->HasTag(ZWORLD_TAG_MATERIAL) ? dynamic_cast<CMaterialNode *>(first) : nullptr;
}

CTextureNode *CWorldContainer::GetFirstTexture() const
{
    CChunkNode *first = FTextures ? FTextures->GetFirstChild() : nullptr;
    return first && first->HasTag(ZWORLD_TAG_TEXTURE) ? dynamic_cast<CTextureNode *>(first) : nullptr;
}

CBackgroundNode *CWorldContainer::GetBackground() const
{
    CChunkNode *first = FBackgrounds ? FBackgrounds->GetFirstChild() : nullptr;
    return first && first->HasTag(ZWORLD_TAG_BACKGROUND) ? dynamic_cast<CBackgroundNode *>(first) : nullptr;
}

void CWorldContainer::OnTreeChange(const CTreeChange &change)
{
    // A container detached or swapped out of the world is no longer the
    // world's (one swapped in is taken as an attached one is); one deleted
    // (read from a file and found damaged) clears its link itself.
    const bool unlinking = change.Kind == CTreeChange::Unlinking;
    if (unlinking || change.Kind == CTreeChange::Swapped)
        for (CNodeLink *held : {&FObjects, &FMaterials, &FTextures, &FBackgrounds}) {
            const CLinkTarget *target = held->Get();
            if (!target || (target != change.Node && target != change.Other))
                continue;
            const CChunkNode *node = target == change.Node ? change.Node : change.Other;
            // A swap can also move a container within this world, and then the link stays; it is
            // dropped only when the container ended up under another root.
            if (unlinking || node->GetRoot() != this)
                held->Set(nullptr);
        }
    // Once out of the tree, a material is no longer the world's: the table
    // by index lets it go as it leaves, by a detach or by a swap (which
    // moves the node alone, not its subtree).
    if (change.Kind == CTreeChange::Unlinking && !FMaterialTable.empty())
        UnregisterMaterials(change.Node);
    // A material deleted in the tree takes its entries with it, so that a
    // node made later at its address finds none of them.
    if (change.Kind == CTreeChange::Deleting && !FMaterialEntries.empty())
        ForgetMaterialEntries(change.Node);
    if (change.Kind == CTreeChange::Swapped && !FMaterialTable.empty())
        for (CChunkNode *node : {change.Node.Get(), change.Other.Get()})
            if (node && node->GetRoot() != this && node->HasTag(ZWORLD_TAG_MATERIAL))
                UnregisterMaterial(dynamic_cast<CMaterialNode *>(node));
    // The lock covers the two tables by name, which other threads search. The index table has been
    // dealt with before it is taken.
    std::lock_guard<std::mutex> guard(FNameLock);
    FNodeNames.OnTreeChange(change);
    FMaterialNames.OnTreeChange(change);
}

CSceneNode *CWorldContainer::FindNode(const char *name) const
{
    std::lock_guard<std::mutex> guard(FNameLock);
    // The static cast holds because SceneNameOf gives a name to scene nodes alone, so the table
    // has no other kind to return. MaterialNameOf does the same for FindMaterial.
    return static_cast<CSceneNode *>(FNodeNames.Find(FObjects, name, GetTreeChanges()));
}

CMaterialNode *CWorldContainer::FindMaterial(const char *name) const
{
    std::lock_guard<std::mutex> guard(FNameLock);
    return static_cast<CMaterialNode *>(FMaterialNames.Find(FMaterials, name, GetTreeChanges()));
}

void CWorldContainer::ReplaceNode(CSceneNode *old, CChunkNode *node)
{
    if (old && node)
        old->SwapWith(node);
}

void CWorldContainer::RegisterMaterial(CMaterialNode *material)
{
    if (!material)
        return;
    // Widened to 64 bits so that the subtraction below cannot overflow. With nothing listed the
    // highest index is -1, so a first material may have an index from 0 to 99998; 99999 is already
    // 100000 above and is refused without notice.
    const auto index = static_cast<int64_t>(material->GetIndex());
    if (index <= FHighestMaterial || index - FHighestMaterial >= ZWORLD_MATERIAL_INDEX_STEP)
        return;
    // Indices only rise, so each entry is new and names this material alone.
    const auto entry =
        FMaterialTable.emplace_hint(FMaterialTable.end(), static_cast<int32_t>(index), material);
    // Map iterators stay valid while other entries come and go, which is what allows them to be
    // kept here for the later removal.
    FMaterialEntries.emplace(material, entry);
    // Never lowered again, not even when the material leaves, so an index once passed is not given
    // to another material.
    FHighestMaterial = static_cast<int32_t>(index);
}

void CWorldContainer::UnregisterMaterial(CMaterialNode *material)
{
    ForgetMaterialEntries(material);
}

// Compares the node by identity alone, so it also works for a material already being deleted. A
// material listed as 3, renumbered and listed again as 7 has two entries, and both go. The table
// is cleared first, because the iterators it needs are in the entries erased last.
void CWorldContainer::ForgetMaterialEntries(const CChunkNode *node)
{
    const auto [first, last] = FMaterialEntries.equal_range(node);
    for (auto listed = first; listed != last; ++listed)
        FMaterialTable.erase(listed->second);
    FMaterialEntries.erase(first, last);
}

CMaterialNode *CWorldContainer::GetMaterialByIndex(int32_t index) const
{
    // An empty table has a highest index of -1, so this refuses any index. A gap between listed
    // indices passes here and gets null from the look-up.
    if (index < 0 || index > FHighestMaterial)
        return nullptr;
    auto it = FMaterialTable.find(index);
    return it == FMaterialTable.end() ? nullptr : it->second;
}

void CWorldContainer::GetSceneBounds(CBoundingBox &box) const
{
    // Reset first, so that nothing the caller left in the box counts; without an object container
    // it comes back like this.
    box = CBoundingBox();
    if (FObjects)
        CSceneNode::GetChainBounds(FObjects->GetFirstChild(), box, CMatrix4());
}

// Takes 16 floats and uses them as the parent of the top-level nodes when their world matrices are
// worked out. The world keeps no copy, so a later update needs the matrix again.
void CWorldContainer::SetNodeMatrix(const float values[16])
{
    CMatrix4 parent;
    std::copy(values, values + 16, parent.m);
    if (FObjects)
        CSceneNode::UpdateWorldMatrices(FObjects->GetFirstChild(), parent);
}

void CWorldContainer::RecomputeBounds()
{
    if (FObjects)
        CSceneNode::RecomputeBoundingBoxes(FObjects->GetFirstChild());
}

void CWorldContainer::Tick()
{
    Broadcast(ZMODEL_MSG_FRAME_UPDATE, 0, 0);
}

void CWorldContainer::SetLayerValue(bool flag)
{
    if (FSceneLayer)
        FSceneLayer->SetVisible(flag);
}

void CWorldContainer::SetProgressColour(uint32_t rgb)
{
    if (FBarItem) {
        FBarItem->SetColour(0xFF000000u | (rgb & 0xFFFFFFu));
        FBarItem->SetTextureColour(0xFF000000u | (rgb & 0xFFFFFFu));
    }
    // The unfilled part gets alpha 0x60 and each channel scaled by 0x60 / 256, left in its own
    // byte. For 0xFF8000 that is 95, 48 and 0, giving 0x605F3000.
    uint32_t rest = 0x60000000u;
    for (int shift = 0; shift < 24; shift += 8)
        rest |= (((rgb >> shift) & 0xFFu) * 0x60u / 256u) << shift;
    if (FRestItem)
        FRestItem->SetColour(rest);
}

void CWorldContainer::UpdateProgressBar(CRenderTarget *target)
{
    // Below zero means that no bar is shown. A running load goes before the progress set by
    // SetOwnProgress. The value should lie between 0 and 1: 0.25 gives the bar a weight of 0.25
    // and the rest 0.75.
    float progress = -1.0f;
    if (GetLoading() && FShowLoadingProgress)
        progress = static_cast<float>(GetProgress());
    else if (FShowOwnProgress)
        progress = FOwnProgress;
    if (FProgressLayer)
        FProgressLayer->SetVisible(progress >= 0);
    if (progress >= 0 && FBarItem)
        FBarItem->SetWeight(progress);
    if (progress >= 0 && FRestItem)
        FRestItem->SetWeight(1.0f - progress);
    std::vector<CRenderLayer *> layers;
    for (CChunkNode *node = GetFirstChild(); node; node = node->GetNextSibling())
        if (node->HasTag(ZWORLD_TAG_LAYER))
            if (auto *layer = dynamic_cast<CRenderLayer *>(node))
                layers.push_back(layer);
    // Stable, so that layers of equal order are drawn in the order of the children. Layers added
    // by a host are sorted in with the world's own two.
    std::stable_sort(layers.begin(), layers.end(), [](const CRenderLayer *a, const CRenderLayer *b) {
        return a->GetOrder() < b->GetOrder();
    });
    for (CRenderLayer *layer : layers) {
        if (!layer->GetVisible())
            continue;
        // Without a target no pass is begun, but the drawing calls are still made, with null and
        // default pass arguments. A scene layer with no objects begins no 3D pass at all.
        if (layer->GetOverlay() != 0) {
            if (target)
                target->BeginPass2D();
            layer->DrawItems(target);
        } else if (FObjects && FObjects->GetFirstChild()) {
            CPassArguments pass;
            if (target) {
                target->BeginPass3D();
                pass = target->GetPassArguments();
            }
            CSceneNode::DrawNodes(FObjects->GetFirstChild(), target, pass.Opaque, pass.Transparent,
                                  pass.View);
        }
    }
}
