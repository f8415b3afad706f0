#include "world.h"

#include "compressionmethods.h"
#include "cursor.h"
#include "expression.h"
#include "keyframenode.h"
#include "materialmanager.h"
#include "meshmovable.h"
#include "motion.h"
#include "movable.h"
#include "overlay.h"
#include "property.h"
#include "sceneactions.h"
#include "spritelayer.h"
#include "texturenodes.h"
#include "tooltip.h"
#include "worldeventlist.h"
#include "worldhooks.h"
#include "worldnodes.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char *ZRUNTIME_SPRITE_LAYER_NAME = "Zentra Sprite Layer";
constexpr int32_t ZRUNTIME_SPRITE_LAYER_ORDER = 5500;

// Named-node visitors of start, stop and save.
int ResetMotionState(CNamedNode *node, void *world, void *)
{
    auto *movable = dynamic_cast<CMovable *>(node);
    if (!movable)
        return 0;
    if (movable->GetFirstMotion())
        if (CMotion *motion = movable->FindOrCreateMotion(static_cast<CWorld *>(world), false))
            motion->Rewind();
    // A completion from before the reset must not fire its event afterwards.
    movable->MotionCompletion = 0;
    return 0;
}

int CleanUpMotions(CNamedNode *node, void *, void *)
{
    if (auto *movable = dynamic_cast<CMovable *>(node))
        while (CMotionEntry *entry = movable->GetFirstMotion())
            movable->RemoveMotion(entry);
    return 0;
}

int RestoreVisibility(CNamedNode *node, void *, void *)
{
    if (auto *movable = dynamic_cast<CMovable *>(node); movable && movable->HasMeshShape())
        movable->RestoreVisibility();
    return 0;
}

using CRecordedParents = std::vector<std::pair<TNodeLink<CNamedNode>, TNodeLink<CNamedNode>>>;

int RecordParent(CNamedNode *node, void *list, void *)
{
    if (!(node->GetFlags() & ZWORLD_NODE_ROOT))
        static_cast<CRecordedParents *>(list)->emplace_back(node, node->GetParent());
    return 0;
}

int RestoreVertices(CNamedNode *node, void *, void *)
{
    if (auto *mesh = dynamic_cast<CMovableMesh *>(node); mesh && mesh->GetMeshShape()) {
        mesh->RestoreVertices();
        mesh->GetMeshShape()->ComputeNormals();
    }
    return 0;
}

} // namespace

CWorld::CWorld()
    : FContainer(std::make_unique<CWorldContainer>()), FSounds(std::make_unique<CSoundManager>(this)),
      FResources(*this), FDisplay(*this), FFrames(*this), FInput(*this)
{
    auto *layer = new CRenderLayer;
    layer->SetName(ZRUNTIME_SPRITE_LAYER_NAME);
    layer->SetOrder(ZRUNTIME_SPRITE_LAYER_ORDER);
    layer->SetVisible(true);
    layer->SetPersistent(false);
    FContainer->AddChild(layer);
    FSpriteRenderLayer = layer;
    FSpriteLayer = new CSpriteLayer;
    layer->AddChild(FSpriteLayer);
    FMaterials = std::make_unique<CMaterialManager>(FContainer.get());
    FExpressions = std::make_unique<CExpressionList>(this);
    FTooltips = std::make_unique<CTooltipList>(this);
    FCursors = std::make_unique<CCursorList>(this);
    FPalette = BuildWorldActionPalette();

    // Files read into a world make its keyframe and world-events nodes.
    RegisterKeyframeNodeClass();
    RegisterWorldEventListClass();
    FRoot = new CMotionRootNode(this);
    FRoot->SetId(0xFFFFFFFFu);
    BuildCompressionMethods(FMethods);
    AttachWorldHooks(*this);
    KeyQueue = &FInput.GetKeyQueue();
}

CWorld::~CWorld()
{
    // Nodes that left the world, or never joined it, may still name it.
    CWorldHost::ClearLinks();
    SetRunning(false, true);
    KeyQueue = nullptr;
    // Expressions refer to properties of the nodes and sounds.
    FExpressions.reset();
    // Tooltips take their sprites out of the sprite layer.
    FTooltips.reset();
    FMaterials.reset();
    FSounds.reset();
    FFrames.ClearViews();
    FDestroyLock.Enter();
    FResources.DeleteTempFiles();
    // The objects go with the root: the registry lets them go unheard.
    FObjectLinks.clear();
    FObjects.clear();
    CMotionRootNode *root = FRoot;
    FRoot = nullptr;
    delete root;
    FDestroyLock.Leave();
    FContainer.reset();
    // The loading state is the world's too.
    FLoading.reset();
}

CNamedNode *CWorld::GetRootNode() const
{
    return FRoot;
}

CMovable *CWorld::GetViewCamera() const
{
    return FFrames.GetFirstView() ? FFrames.GetFirstView()->GetCameraNode() : nullptr;
}

CText CWorld::GetResourceName(const CProperty *property) const
{
    return FResources.GetResourceNameOf(property);
}

CProperty *CWorld::FindPropertyById(uint32_t id)
{
    return dynamic_cast<CProperty *>(FResources.FindItemById(id));
}

// ---------------------------------------------------------------------------
// Loading

void CWorld::BeginLoad(uint32_t argument)
{
    FLoaded = 0;
    FReadyNotified = 0;
    FLoadFlag = 0;
    FFirstDisplayFlag = 1;
    FLoadArgument = argument;
    BeginChange();
    FLoading = std::make_unique<CPendingNodes>(this);
    FViewFlag = 1;
    FInput.MarkNavigationScaleDirty();
    EndChange();
}

void CWorld::EndLoad(bool notify)
{
    if (FContainer) {
        BeginChange();
        FInput.MarkNavigationScaleDirty();
        if (FLoading)
            FLoading->SetFirstFlag();
        FDisplay.AllowRefinement();
        EndChange();
    }
    if (notify && !FLoading)
        NotifyReady();
    OnLoaded();
}

void CWorld::Initialize()
{
    FLoaded = 1;
    FReadyNotified = 0;
    FLoadFlag = 0;
    FFirstDisplayFlag = 1;
    FDisplay.AllowRefinement();
    FInput.MarkNavigationScaleDirty();
    FViewFlag = 1;
    if (!FContainer)
        FContainer = std::make_unique<CWorldContainer>();
    NotifyReady();
}

void CWorld::NotifyReady()
{
    FReadyLock.Enter();
    if (!FReadyNotified) {
        OnReady();
        FReadyNotified = 1;
    }
    FReadyLock.Leave();
}

void CWorld::ServeLoading()
{
    if (!FLoading)
        return;
    if (FLoading->TakeSecondFlag()) {
        FLoading->Purge();
        FFrames.RegisterMeshes(FContainer.get());
        FLoaded = 1;
        if (FFrames.GetAutoStart())
            SetRunning(true, false);
    }
    if (FLoading && FLoading->GetFirstFlag()) {
        FLoading->Purge();
        FLoading.reset();
        FFrames.RegisterMeshes(FContainer.get());
        NotifyReady();
    }
}

// ---------------------------------------------------------------------------
// Start and stop

void CWorld::Prepare()
{
    if (FPrepared)
        return;
    BeginChange();
    FPrepared = 1;
    FFrames.SetViewSetupPending();
    FResources.ResetItemValues();
    for (CEvent *event = GetFirstEvent(); event; event = event->GetNext()) {
        event->SetActive(event->GetActiveAtStart());
        event->Rearm();
    }
    if (FRoot) {
        FRoot->ForEach(ResetMotionState, this, nullptr);
        FRoot->ForEach(CleanUpMotions, this, nullptr);
        if (Settings.RestoreMeshVisibility)
            FRoot->ForEach(RestoreVisibility, this, nullptr);
        if (Settings.RestoreHierarchy) {
            FRecordedParents.clear();
            FRoot->ForEach(RecordParent, &FRecordedParents, nullptr);
        }
    }
    FClickedNode = nullptr;
    EndChange();
}

void CWorld::SetRunning(bool start, bool dropSounds)
{
    BeginChange();
    if (start) {
        Prepare();
        FDisplay.SaveBackground();
        FRunning = 1;
        FStarted = 1;
        FStopRequested = 0;
        FInput.MarkNavigationScaleDirty();
        FFrames.RestartClock();
    } else {
        FPrepared = 0;
        FStarted = 0;
        FStopRequested = 1;
        // A stopped world shows no tooltip: the hover check that would hide
        // one no longer runs.
        if (FTooltips)
            FTooltips->HideAll(true);
        if (FRoot) {
            if (Settings.RestoreHierarchy) {
                for (const auto &[link, recorded] : FRecordedParents) {
                    // A node that went, or left the tree (moved under another
                    // world's root, taken out), is not the world's to move.
                    CNamedNode *node = link;
                    if (!node || !StandsInTree(node))
                        continue;
                    // The node's own restore parent first, else where it hung
                    // when the world started, else the root; a parent out of
                    // the tree is passed over.
                    CNamedNode *restore = node->GetRestoreParent();
                    CNamedNode *parent = restore && StandsInTree(restore)     ? restore
                                         : recorded && StandsInTree(recorded) ? recorded.Get()
                                                                              : FRoot;
                    if (node->GetParent() == parent)
                        continue;
                    if (auto *movable = dynamic_cast<CMovable *>(node))
                        movable->Reparent(parent, false, false);
                    else
                        node->AttachTo(parent);
                }
            }
            FRoot->ForEach(ResetMotionState, this, nullptr);
            FRoot->ForEach(CleanUpMotions, this, nullptr);
            if (Settings.RestoreMeshVisibility)
                FRoot->ForEach(RestoreVisibility, this, nullptr);
            if (Settings.RestoreMeshVertices)
                FRoot->ForEach(RestoreVertices, this, nullptr);
        }
        FRecordedParents.clear();
        ResetParticleSystems(*this);
        FResources.ResetItemValues();
        FDropSounds = dropSounds ? 1 : 0;
        ResetAll();
        FDisplay.RestoreBackground();
        FRunning = 0;
    }
    FDisplay.SetStill(false);
    EndChange();
}

void CWorld::ServeStop()
{
    if (!FStopRequested)
        return;
    FStopRequested = 0;
    FStarted = 0;
    FRunning = 0;
    if (FSounds)
        FSounds->StopAll();
}

void CWorld::ResetAnimation()
{
    if (FRoot)
        FRoot->ForEach(ResetMotionState, this, nullptr);
    FResources.ResetItemValues();
}

void CWorld::ResetNodeAnimation(CNamedNode *node)
{
    if (!node)
        return;
    node->Visit(ResetMotionState, this, nullptr);
    node->Take();
}

// ---------------------------------------------------------------------------
// Object registry

void CWorld::RegisterObject(CNamedNode *node)
{
    if (!node)
        return;
    // One world lists an object at a time: the world it was listed by lets
    // it go.
    CNamedNode *listedBy = node->FObjectRoot.Get();
    if (listedBy && listedBy != FRoot)
        if (auto *root = dynamic_cast<CMotionRootNode *>(listedBy))
            if (auto *other = dynamic_cast<CWorld *>(root->GetMotionWorld()))
                other->ForgetObject(node);
    node->FObject = 1;
    node->FObjectRoot = FRoot.Get();
    if (FObjectLinks.try_emplace(node, node, static_cast<CNodeLinkListener *>(this)).second)
        FObjects.push_back(node);
}

void CWorld::ForgetObject(CNamedNode *node)
{
    std::erase_if(FObjects, [node](CNamedNode *object) { return object == node; });
    FObjectLinks.erase(node);
    std::erase_if(FRecordedParents, [node](const auto &entry) { return entry.first.Get() == node; });
}

void CWorld::ObjectsJoined(CNamedNode *node)
{
    // Only nodes some world listed are objects; those of this world stay as
    // they are.
    node->ForEach(
        [](CNamedNode *joined, void *world, void *) {
            auto *self = static_cast<CWorld *>(world);
            if (joined->FObject && joined->FObjectRoot.Get() != self->FRoot)
                self->RegisterObject(joined);
            return 0;
        },
        this, nullptr);
}

void CWorld::LinkedNodeGone(CNodeLink &link)
{
    // The link is the registry's own, and erasing it is the last it is used.
    const TIdentity<CNamedNode> node = static_cast<CObjectLink &>(link).Node;
    std::erase_if(FObjects, [node](CNamedNode *object) { return node.Is(object); });
    FObjectLinks.erase(node);
}

void CWorld::AddObject(CNamedNode *node, CNamedNode *parent)
{
    if (!node)
        return;
    RegisterObject(node);
    node->AttachTo(parent ? parent : FRoot);
}

bool CWorld::DeleteObject(CNamedNode *node)
{
    if (!node || dynamic_cast<CRootNode *>(node))
        return false;
    // The world's pointers to objects are links, which the node's deletion
    // clears; the tooltips drop their references to it and the display its
    // mesh.
    if (FTooltips)
        for (CTooltip *tooltip = FTooltips->GetFirstTooltip(); tooltip; tooltip = tooltip->Next())
            tooltip->RemoveNode(node);
    if (auto *mesh = dynamic_cast<CMovableMesh *>(node))
        FDisplay.RemoveMeshObject(mesh);
    // Its shape goes with it while it is the world's: one the host took out
    // (detached, swapped or replaced out) is the host's, one moved into
    // another world that world's.
    if (auto *movable = dynamic_cast<CMovable *>(node))
        if (CChunkNode *shape = movable->GetShape()) {
            movable->SetShape(nullptr);
            if (shape->GetRoot() == FContainer.get()) {
                shape->Detach();
                delete shape;
            }
        }
    FObjects.erase(std::remove(FObjects.begin(), FObjects.end(), node), FObjects.end());
    FObjectLinks.erase(node);
    // Its children go to its parent, so they are put back there.
    for (auto &[recorded, parent] : FRecordedParents)
        if (parent.Get() == node)
            parent = node->GetParent();
    FRecordedParents.erase(std::remove_if(FRecordedParents.begin(), FRecordedParents.end(),
                                          [&](const auto &entry) { return entry.first.Get() == node; }),
                           FRecordedParents.end());
    node->DetachKeepChildren();
    delete node;
    return true;
}

CNamedNode *CWorld::GetFirstObject() const
{
    for (CNamedNode *node : FObjects)
        if (StandsInTree(node))
            return node;
    return nullptr;
}

CNamedNode *CWorld::GetNextObject(CNamedNode *node) const
{
    auto at = std::find(FObjects.begin(), FObjects.end(), node);
    if (at == FObjects.end())
        return nullptr;
    while (++at != FObjects.end())
        if (StandsInTree(*at))
            return *at;
    return nullptr;
}

CNamedNode *CWorld::GetPreviousObject(CNamedNode *node) const
{
    auto at = std::find(FObjects.begin(), FObjects.end(), node);
    if (at == FObjects.end())
        return nullptr;
    while (at != FObjects.begin())
        if (StandsInTree(*--at))
            return *at;
    return nullptr;
}

CNamedNode *CWorld::FindRegisteredObject(const char *name) const
{
    if (!name)
        return nullptr;
    for (CNamedNode *node : FObjects)
        if (node->GetName() && std::strcmp(node->GetName(), name) == 0 && StandsInTree(node))
            return node;
    return nullptr;
}
