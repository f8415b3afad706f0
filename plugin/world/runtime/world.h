#pragma once
// The run-time world of the format's authoring library: one object that
// owns a world's chunk-node container (the tree that is written), the tree
// of named nodes that events and animation work on, the event list, the
// sounds, the views that show it and its compression methods. A host
// creates one per world, fills it with nodes (or reads them in between
// BeginLoad and EndLoad), starts and stops it, and saves it.
//
// Hooks attached to the container hand every node its world as it joins
// (worldhooks.h). The thirteen host hooks below do nothing here.
//
// Ownership: the world owns everything it holds; views are the host's until
// AddView takes them. Named nodes in the object registry belong to the
// named-node tree.

#include "compressionmethod.h"
#include "event.h"
#include "eventqueue.h"
#include "lock.h"
#include "pendingnodes.h"
#include "resourcefile.h"
#include "soundresource.h"
#include "worldcontainer.h"
#include "worldview.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CBackgroundNode;
class CHeadNode;
class CKeyTrack;
class CExpressionList;
class CTooltipList;
class CCursorList;
class CMeshNode;
class CMovable;
class CMovableMesh;
class CMotionRootNode;
class CRenderLayer;
class CTextureNode;
class CMaterialNode;
class CMaterialManager;
class CSpriteLayer;
class SMRenderWindow;

// The palette display with the software device.
constexpr uint8_t ZRUNTIME_VIEW_DISPLAYS = 1;

// A temporary file of the world, deleted from disk with the world.
struct CTempFileEntry
{
    std::string Path;
};

// A file attached to the world, copied into a stream by WriteAttachedFiles.
struct CAttachedFile
{
    std::string Name;
    std::string Path;
    uint8_t Excluded = 0;
};

class CWorld : public CEventRegistry, public CWorldHost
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
    virtual bool OnHostTestA(uint32_t, uint32_t) { return false; }
    virtual bool OnHostTestB(uint32_t, uint32_t) { return false; }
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
    CProperty *FindPropertyByPath(const char *path) override;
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
    void ResetAnimation();
    void ResetNodeAnimation(CNamedNode *node);
    // Options read at start and stop.
    uint8_t RestoreMeshVisibility = 1;
    uint8_t RestoreHierarchy = 1;
    uint8_t RestoreMeshVertices = 1;
    uint8_t RestoreBackgroundOption = 1;
    // The file writer marks clone meshes when set.
    uint8_t CloneFlag = 0;

    // Settings and accessors.
    void SetFrameRate(bool fixed, double rate);
    bool IsFixedFrameRate() const { return FFixedRate != 0; }
    double GetFrameRate() const { return FFrameRate; }
    double GetFramePeriod() const { return FFramePeriod; }
    void SetHostWord(uint32_t word) { FHostWord = word; }
    uint32_t GetHostWord() const { return FHostWord; }
    CHeadNode *GetHeadNode() const { return FHeadNode; }
    void SetHeadNode(CHeadNode *node) { FHeadNode = node; }
    void SetHeadVersion(uint32_t version) { FHeadVersion = version; }
    uint8_t GetLegacyFlag() const { return FLegacyFlag; }
    void SetLegacyFlag(uint8_t flag) { FLegacyFlag = flag; }
    uint8_t LegacyHeaderSwitch = 1;
    void SetLink(const char *text) { FLink = Copy(text); }
    void SetTarget(const char *text) { FTarget = Copy(text); }
    void SetWorldRequest(const char *text) { FWorldRequest = Copy(text); }
    // Each request is handed out once; null when there is none.
    CText TakeLink() { return Take(FLink); }
    CText TakeTarget() { return Take(FTarget); }
    CText TakeWorldRequest() { return Take(FWorldRequest); }
    CSoundManager *GetSoundList() const { return FSounds.get(); }
    CResourceFileList &GetResourceFiles() { return FResourceFiles; }
    CNamedNode *TakeClickedNode()
    {
        CNamedNode *node = FClickedNode;
        FClickedNode = nullptr;
        return node;
    }
    void QueueSoundPlay(CSoundResource *sound) { FPlayQueue.push_back(sound); }
    void QueueSoundStop(CSoundResource *sound) { FStopQueue.push_back(sound); }
    void QueueSoundOpen(CSoundResource *sound) { FOpenQueue.push_back(sound); }
    const std::vector<CSoundResource *> &GetPlayQueue() const { return FPlayQueue; }
    CRenderLayer *GetSpriteRenderLayer() const { return FSpriteRenderLayer; }
    CSpriteLayer *GetSpriteLayer() const { return FSpriteLayer; }
    CMaterialManager *GetMaterialManager() const { return FMaterials.get(); }

    // Object registry: named nodes the host and the actions look up.
    void RegisterObject(CNamedNode *node);
    void AddObject(CNamedNode *node, CNamedNode *parent);
    void DeleteObject(CNamedNode *node);
    CNamedNode *GetFirstObject() const { return FObjects.empty() ? nullptr : FObjects.front(); }
    CNamedNode *GetNextObject(CNamedNode *node) const;
    CNamedNode *GetPreviousObject(CNamedNode *node) const;
    CNamedNode *FindRegisteredObject(const char *name) const;

    // Resources (worldresources.cpp).
    CText GetResourceNameOf(const CNamedItem *item) const;
    CNamedItem *FindItemById(uint32_t id) const;
    void ResetItemValues();
    void RemoveSound(CSoundResource *sound);
    void AddTempFile(const char *path);
    void RemoveTempFile(const char *path);
    void DeleteTempFiles();
    const std::vector<CTempFileEntry> &GetTempFiles() const { return FTempFiles; }
    // A new empty file with the prefix "mxp" in the user's cache folder,
    // listed as a temporary file; empty when none could be made.
    std::string CreateTempFile();
    CEvent *FindEventWithName(const char *name) const;
    std::vector<CAttachedFile> &GetAttachedFiles() { return FAttachedFiles; }
    void SetMainAttachedFile(const char *name) { FMainAttached = Copy(name); }
    CAttachedFile *FindAttachedFile(const char *name);
    CAttachedFile *FindAttachedFileByPath(const char *path);
    CAttachedFile *FindAttachedFileByPathOrFileName(const char *text);
    uint64_t GetAttachedFilesSize() const;
    bool WriteAttachedFiles(CChunkStream &stream) const;
    const uint8_t *GetTexturePixels(const char *name, int32_t &width, int32_t &height) const;
    CTextureNode *FindResourceNode(const char *name) const;
    CMaterialNode *FindMaterial(const char *name) const;
    // One "OPSB" per named node, the world-events node's "SMOP".
    bool WriteNamedNodes(CChunkStream &stream) override;
    // One "7601" per resource file of the world, in list order.
    bool WriteResourceFiles(CChunkStream &stream) const;

    // Display services (worlddisplay.cpp).
    void RequestBackgroundColour(uint32_t colour);
    void SetReplacementBackground(CTextureNode *image, uint32_t setting);
    CBackgroundNode *GetReplacementBackground() const { return FReplacement.get(); }
    void SaveBackground();
    void SetSavedBackground(CBackgroundNode *background);
    CBackgroundNode *CopyBackground(CBackgroundNode *background);
    CBackgroundNode *GetSavedBackground() const { return FSavedBackground.get(); }
    void RestoreBackground();
    void SetRefineMode(int16_t mode);
    int16_t GetRefineMode() const { return FRefineMode; }
    void SetIdleDelay(double ms) { FIdleDelay = ms; }
    void SetStill(bool still);
    // frameStill: nothing moved in this frame; elapsedMs: the idle time the
    // stopwatch shows (the frame step passes its own).
    void StepRefinement(bool frameStill, double elapsedMs);
    bool IsRefined() const { return FRefined != 0; }
    bool IsWaiting() const { return FWaiting != 0; }
    int16_t GetRefineFrames() const { return FRefineFrames; }
    // A view over the window (displayFlags as CRenderSystem::CreateDisplays
    // takes them) showing the world's container, appended to the views.
    CWorldView *AddView(SMRenderWindow *window, uint8_t forceGdi = 0,
                        uint8_t displayFlags = ZRUNTIME_VIEW_DISPLAYS);
    // The renderer takes the window's client size; a change (or force)
    // makes the next frames draw anew.
    void ResizeView(CWorldView *view, bool force);
    void RemoveView(CWorldView *view);
    void CountViewChange();
    size_t GetViewCount() const { return FViews.size(); }
    CWorldView *GetView(size_t index) const { return index < FViews.size() ? FViews[index].get() : nullptr; }
    // The view over the window; null when none.
    CWorldView *FindView(const SMRenderWindow *window) const;
    void Pause();
    void Resume();
    int32_t GetPauseCount() const { return FPauseCount; }
    void SetPausedTime(double time) { FPausedTime = time; }
    // The container's version tag as a number (940 for "0940"), cached.
    uint32_t GetFileVersionNumber();
    void SetFileVersionNumber(uint32_t number) { FFileVersion = number; }
    bool FindMeshObject(CMovableMesh *object) const;
    void AddMeshObject(CMovableMesh *object);
    void RemoveMeshObject(CMovableMesh *object);
    size_t GetMeshObjectCount() const { return FMeshObjects.size(); }
    void SetBilinearFilter(uint8_t flag);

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

    // The file writer (worldfile.cpp).
    bool SaveToFile(const char *path);
    bool GetHeadVersion(uint32_t &value) const;

  private:
    static CText Copy(const char *text) { return text ? CText(text) : std::nullopt; }
    static CText Take(CText &slot)
    {
        CText taken = std::move(slot);
        slot.reset();
        return taken;
    }
    void PrepareHeadNode(CHeadNode &head);
    void MarkCloneMeshes(CChunkNode *root, CChunkNode *start);
    void RestoreMeshes();
    void ScaleViews(int32_t scale);

    std::unique_ptr<CWorldContainer> FContainer;
    CMotionRootNode *FRoot = nullptr;
    std::unique_ptr<CSoundManager> FSounds;
    CCompressionMethodList FMethods;
    CResourceFileList FResourceFiles;
    std::vector<CTempFileEntry> FTempFiles;
    std::vector<CAttachedFile> FAttachedFiles;
    CText FMainAttached;
    std::vector<CSoundResource *> FRemovedSounds;
    std::vector<CNamedNode *> FObjects;
    // Nodes recorded at prepare with the parent they had then.
    std::vector<std::pair<CNamedNode *, CNamedNode *>> FRecordedParents;
    std::vector<CMovableMesh *> FMeshObjects;
    std::vector<std::unique_ptr<CWorldView>> FViews;
    std::vector<CSoundResource *> FPlayQueue;
    std::vector<CSoundResource *> FStopQueue;
    std::vector<CSoundResource *> FOpenQueue;
    std::unique_ptr<CPendingNodes> FLoading;
    CRenderLayer *FSpriteRenderLayer = nullptr;
    CSpriteLayer *FSpriteLayer = nullptr;
    std::unique_ptr<CMaterialManager> FMaterials;
    std::unique_ptr<CExpressionList> FExpressions;
    std::unique_ptr<CTooltipList> FTooltips;
    std::unique_ptr<CCursorList> FCursors;
    CHeadNode *FHeadNode = nullptr;
    CNamedNode *FClickedNode = nullptr;
    std::unique_ptr<CBackgroundNode> FSavedBackground;
    std::unique_ptr<CBackgroundNode> FReplacement;
    uint32_t FNewBackgroundColour = 0;
    uint8_t FBackgroundRequest = 0;
    CLock FReadyLock;
    CLock FDestroyLock;
    CStopwatch FIdleWatch;
    CText FLink;
    CText FTarget;
    CText FWorldRequest;
    double FFrameRate = 30.0;
    double FFramePeriod = 1000.0 / 30.0;
    double FIdleDelay = 1000.0;
    double FPausedTime = 0.0;
    int32_t FPauseCount = 0;
    int32_t FSeekFrames = 0;
    uint32_t FHostWord = 0;
    uint32_t FLoadArgument = 0;
    uint32_t FFileVersion = 0;
    uint32_t FHeadVersion = 0;
    int16_t FRefineFrames = 3;
    int16_t FRefineMode = 0;
    uint8_t FRefineWhenIdle = 1;
    uint8_t FRefined = 0;
    uint8_t FWaiting = 0;
    uint8_t FRefinementAllowed = 0;
    uint8_t FReadyNotified = 0;
    uint8_t FLoadFlag = 0;
    uint8_t FFirstDisplayFlag = 1;
    uint8_t FFixedRate = 0;
    uint8_t FPrepared = 0;
    uint8_t FLoaded = 0;
    uint8_t FRunning = 0;
    uint8_t FStarted = 0;
    uint8_t FStopRequested = 0;
    uint8_t FDropSounds = 0;
    uint8_t FViewFlag = 0;
    uint8_t FScaleDirty = 1;
    uint8_t FViewSetupPending = 0;
    uint8_t FLegacyFlag = 0;
};
