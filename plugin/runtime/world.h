#pragma once
// The run-time world of the format's authoring library: one object that
// owns a world's chunk-node container (the tree that is written), the tree
// of named nodes that events and animation work on, the event list, the
// sounds and its compression methods. A host creates one per world, fills
// it with nodes (or reads them in between BeginLoad and EndLoad), starts
// and stops it, steps it and saves it.
//
// The world keeps its loading, start and stop, object registry and file
// writer here and owns four parts, each with its own header: its resources
// and attached files (worldresources.h), its display services
// (worlddisplay.h), its frame step and views (worldstep.h) and its input
// and navigation (worldinput.h). Hooks attached to the container hand every
// node its world as it joins (worldhooks.h). The eleven host hooks below do
// nothing here.
//
// Ownership: the world owns everything it holds; windows stay the host's.
// Named nodes in the object registry belong to the named-node tree. A
// registered object is one world's at a time: one the host takes out is
// passed over (not found, not listed, not put back at stop) until it stands
// in the world's tree again; one that joins another world's tree, straight
// or after it was taken out, is that world's object from then on and this
// world keeps nothing of it; and one deleted, by this world, another or the
// host, is forgotten at once.

#include "compressionmethod.h"
#include "event.h"
#include "lock.h"
#include "movable.h"
#include "overlay.h"
#include "pendingnodes.h"
#include "soundresource.h"
#include "spritelayer.h"
#include "worldcontainer.h"
#include "worlddisplay.h"
#include "worldinput.h"
#include "worldnodes.h"
#include "worldresources.h"
#include "worldsettings.h"
#include "worldstep.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class CCursorList;
class CExpressionList;
class CHeadNode;
class CKeyTrack;
class CMaterialManager;
class CMotionRootNode;
class CMovable;
class CRenderLayer;
class CSpriteLayer;
class CTooltipList;

class CWorld : public CEventRegistry, public CWorldHost, private CTransformUpdate, private CNodeLinkListener
{
  public:
    CWorld();
    ~CWorld() override;

    // Host hooks; the base does nothing.
    virtual void OnHostEvent(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
    virtual void OnReady() {}
    virtual void OnLoaded() {}
    virtual void MapPointer(int32_t *, int32_t *) {}
    virtual void SetPointerShape(void *) {}
    virtual void OnHover(int32_t) {}
    virtual void OnHostMessage(const char *) {}
    // Bracket every structural change of the world.
    virtual void BeginChange() {}
    virtual void EndChange() {}
    virtual void OnNodeClicked(CNamedNode *, uint32_t) {}
    virtual void OnNavigate(CNamedNode *, CMatrix4) {}

    // What the event registry, motions and nodes ask of their world.
    CNamedNode *GetRootNode() const override;
    CSoundManager *GetSoundManager() const override { return FSounds.get(); }
    CChunkNode *GetNodeContainer() const override { return FContainer.get(); }
    void BeginSoundUpdate() override { BeginChange(); }
    void EndSoundUpdate() override { EndChange(); }
    // The version of the head node last read (4000 before one was).
    uint32_t GetFileVersion() const override { return FHeadVersion ? FHeadVersion : 4000; }
    CText GetResourceName(const CProperty *property) const override;
    CProperty *FindPropertyById(uint32_t id) override;
    // The property a resource name ("NODE:", "SOUND:" or "RESOURCE:", the
    // owner's name, ".", the item's name) stands for; null when none.
    CProperty *FindPropertyByPath(const char *path) override { return FResources.FindPropertyByPath(path); }
    CWorldContainer *GetContainer() const override { return FContainer.get(); }
    CMovable *GetViewCamera() const override;
    CCompressionMethodList *GetCompressionMethods() override { return &FMethods; }

    // Loading.
    void BeginLoad(uint32_t argument);
    void EndLoad(bool notify);
    void Initialize();
    void NotifyReady();
    CPendingNodes *GetLoadingState() const { return FLoading.get(); }
    bool IsLoaded() const { return FLoaded != 0; }

    // Start and stop.
    void Prepare();
    void SetRunning(bool start, bool dropSounds);
    bool IsRunning() const { return FRunning != 0; }
    bool IsPrepared() const { return FPrepared != 0; }
    // Asks the next full step to stop the world.
    void RequestStop() { FStopRequested = 1; }
    void ResetAnimation();
    void ResetNodeAnimation(CNamedNode *node);
    // Options the host sets before start, stop and save.
    CWorldSettings Settings;

    // Accessors.
    void SetHostWord(uint32_t word) { FHostWord = word; }
    uint32_t GetHostWord() const { return FHostWord; }
    CHeadNode *GetHeadNode() const { return FHeadNode; }
    void SetHeadNode(CHeadNode *node) { FHeadNode = node; }
    void SetHeadVersion(uint32_t version) { FHeadVersion = version; }
    uint8_t GetLegacyFlag() const { return FLegacyFlag; }
    void SetLegacyFlag(uint8_t flag) { FLegacyFlag = flag; }
    void SetLink(const char *text) { FLink = Copy(text); }
    void SetTarget(const char *text) { FTarget = Copy(text); }
    void SetWorldRequest(const char *text) { FWorldRequest = Copy(text); }
    // Each request is handed out once; null when there is none.
    CText TakeLink() { return Take(FLink); }
    CText TakeTarget() { return Take(FTarget); }
    CText TakeWorldRequest() { return Take(FWorldRequest); }
    CSoundManager *GetSoundList() const { return FSounds.get(); }
    CNamedNode *TakeClickedNode()
    {
        CNamedNode *node = FClickedNode;
        FClickedNode = nullptr;
        return node;
    }
    CRenderLayer *GetSpriteRenderLayer() const { return FSpriteRenderLayer; }
    CSpriteLayer *GetSpriteLayer() const { return FSpriteLayer; }
    CMaterialManager *GetMaterialManager() const { return FMaterials.get(); }

    // Object registry: named nodes the host and the actions look up. The
    // look-ups answer registered objects that stand in the world's tree.
    // Registering an object of another world takes it from that world.
    void RegisterObject(CNamedNode *node);
    void AddObject(CNamedNode *node, CNamedNode *parent);
    // Deletes the node, its children going to its parent. A root (this
    // world's or another's) is no object: it is refused (false), as its
    // world goes on naming it.
    bool DeleteObject(CNamedNode *node);
    // Whether node is one of this world's objects; node is only compared.
    bool HasObject(const CNamedNode *node) const
    {
        return FObjectLinks.count(node) != 0 && StandsInTree(node);
    }
    CNamedNode *GetFirstObject() const;
    CNamedNode *GetNextObject(CNamedNode *node) const;
    CNamedNode *GetPreviousObject(CNamedNode *node) const;
    CNamedNode *FindRegisteredObject(const char *name) const;

    // The parts the world owns: resource, attached and temporary files and
    // look-ups by name and id; background, refinement, pausing, file version
    // and mesh objects; the frame step, clock, queued sounds and views;
    // pointer and key input, clicks and navigation.
    CWorldResources &Resources() { return FResources; }
    const CWorldResources &Resources() const { return FResources; }
    CWorldDisplay &Display() { return FDisplay; }
    const CWorldDisplay &Display() const { return FDisplay; }
    CWorldFrames &Frames() { return FFrames; }
    const CWorldFrames &Frames() const { return FFrames; }
    CWorldInput &Input() { return FInput; }
    const CWorldInput &Input() const { return FInput; }
    // One "OPSB" per named node, the world-events node's "SMOP".
    bool WriteNamedNodes(CChunkStream &stream) override { return FResources.WriteNamedNodes(stream); }

    // Keyframe animation: a key track for the movable node (which owns it)
    // and the keyframe node "MEBK" that writes it, added to the container;
    // null for a node that is not movable.
    CKeyTrack *CreateVertexAnimation(CNamedNode *node);
    // Deletes the first top-level "MEBK" of the track, then the track.
    void RemoveVertexAnimation(CMovable *node, CKeyTrack *track);

    // The world's expressions (expression.h).
    CExpressionList &GetExpressions() { return *FExpressions; }
    // The world's tooltips (tooltip.h); their sprites live in its sprite
    // layer.
    CTooltipList &GetTooltips() { return *FTooltips; }
    // The world's mouse cursors (cursor.h).
    CCursorList &GetCursors() { return *FCursors; }

    // What the actions of the world's events work on (sceneactions.cpp).
    // The palette of action types with their handlers.
    CActionPalette &GetActionPalette() { return *FPalette; }

    // The file writer (worldfile.cpp).
    bool SaveToFile(const char *path);
    bool GetHeadVersion(uint32_t &value) const;

    // Transform update and tree queries (worldtransform.cpp).
    void UpdateTransforms(CNamedNode *node, bool matricesOnly) override;
    // The first movable in the subtree (depth first, the node first) whose
    // shape is the chunk node; null when none.
    static CMovable *FindNodeByShape(CNamedNode *node, const CChunkNode *shape);
    // From start through its children and then its next siblings; the name
    // compares without regard to case.
    static CChunkNode *FindChunkByName(CChunkNode *start, const char *name);
    static CChunkNode *FindChunkParent(CChunkNode *start, const CChunkNode *child);
    // Every movable with a shape gives the shape its middle matrix.
    void UpdateShapeMatrices(CNamedNode *node);
    // The same for movables that are not cameras; those under a world root
    // put the matrix before their middle matrix.
    void UpdateShapeMatricesUnder(CNamedNode *node, CMatrix4 matrix);
    // The world's translations scale with the navigation scale.
    float GetSizeFactor() const override { return FInput.GetNavigationScale(); }

  private:
    // The frame step serves the world's loading, stop and sounds.
    friend class CWorldFrames;
    static CText Copy(const char *text) { return text ? CText(text) : std::nullopt; }
    static CText Take(CText &slot) { return std::exchange(slot, std::nullopt); }
    void PrepareHeadNode(CHeadNode &head);
    void MarkCloneMeshes(CChunkNode *root, CChunkNode *start);
    // CTransformUpdate
    void MarkMoving() override { FFrames.MarkMoving(); }
    void NavigationFolded(CNamedNode *node, const CMatrix4 &change) override { OnNavigate(node, change); }
    const CMatrix4 *GetNavigationFrame() const override;
    void ServeLoading();
    void ServeStop();
    // Whether the node stands in the world's named-node tree.
    bool StandsInTree(const CNamedNode *node) const { return FRoot && FRoot->Contains(node); }
    // A registered object was deleted: it leaves the registry.
    void LinkedNodeGone(CNodeLink &link) override;
    // The objects of other worlds (or of a world that went) in a subtree
    // that joined the world's tree become the world's.
    void ObjectsJoined(CNamedNode *node) override;
    // The object leaves the registry and the recorded parents; the node is
    // another world's now.
    void ForgetObject(CNamedNode *node);

    std::unique_ptr<CWorldContainer> FContainer;
    TCheckedPtr<CMotionRootNode, "CWorld::FRoot"> FRoot;
    std::unique_ptr<CSoundManager> FSounds;
    CCompressionMethodList FMethods;
    CWorldResources FResources;
    CWorldDisplay FDisplay;
    // The link that registers an object: whoever deletes the object, the
    // world hears of it (LinkedNodeGone) and takes it out of the registry.
    struct CObjectLink : CNodeLink
    {
        CObjectLink(CNamedNode *node, CNodeLinkListener *listener) : CNodeLink(node, listener), Node(node) {}
        TIdentity<CNamedNode> Node;
    };
    // The registered objects in the order they were registered.
    std::vector<TCheckedPtr<CNamedNode, "CWorld::FObjects">> FObjects;
    // Their links, by node, so that registering one does not search the list.
    std::unordered_map<TIdentity<CNamedNode>, CObjectLink> FObjectLinks;
    // Nodes recorded at prepare with the parent they had then, by link: a
    // node deleted since is passed over, a parent deleted since is the root.
    std::vector<std::pair<TNodeLink<CNamedNode>, TNodeLink<CNamedNode>>> FRecordedParents;
    std::unique_ptr<CPendingNodes> FLoading;
    // The container's sprite layers: gone with the container they are in.
    TNodeLink<CRenderLayer> FSpriteRenderLayer;
    TNodeLink<CSpriteLayer> FSpriteLayer;
    std::unique_ptr<CMaterialManager> FMaterials;
    std::unique_ptr<CExpressionList> FExpressions;
    std::unique_ptr<CTooltipList> FTooltips;
    std::unique_ptr<CCursorList> FCursors;
    std::unique_ptr<CActionPalette> FPalette;
    TNodeLink<CHeadNode> FHeadNode;
    TNodeLink<CNamedNode> FClickedNode;
    CLock FReadyLock;
    CLock FDestroyLock;
    CText FLink;
    CText FTarget;
    CText FWorldRequest;
    uint32_t FHostWord = 0;
    uint32_t FLoadArgument = 0;
    uint32_t FHeadVersion = 0;
    uint8_t FReadyNotified = 0;
    uint8_t FLoadFlag = 0;
    uint8_t FFirstDisplayFlag = 1;
    uint8_t FPrepared = 0;
    uint8_t FLoaded = 0;
    uint8_t FRunning = 0;
    uint8_t FStarted = 0;
    uint8_t FStopRequested = 0;
    uint8_t FDropSounds = 0;
    uint8_t FViewFlag = 0;
    uint8_t FLegacyFlag = 0;

    CWorldFrames FFrames;
    CWorldInput FInput;
};

#ifdef SM_CHECKED_POINTERS
// The world is told apart by its host side, which the links to it name too.
inline const CLinkTarget *WatchedTargetOf(const CWorld *world)
{
    return static_cast<const CWorldHost *>(world);
}
#endif
