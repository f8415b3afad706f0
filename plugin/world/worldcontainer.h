#pragma once
// The object an export builds and writes: a root that groups its children
// into the header, the object, material, texture and background containers,
// resolves material indices, and draws the preview's layers with a progress
// bar.

#include "boundingbox.h"
#include "checkedpointer.h"
#include "chunkroot.h"
#include "containers.h"
#include "nametable.h"
#include "overlay.h"
#include "texturenodes.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

class CMaterialNode;
class CRenderTarget;
class CSceneNode;

constexpr uint32_t ZWORLD_TAG_WORLD_BASE = ChunkTag("CONB");
constexpr uint32_t ZWORLD_TAG_WORLD = ChunkTag("COBJ");
// The world file: its tag and the version this system writes.
constexpr uint32_t ZWORLD_FILE_TAG = ChunkTag("ZNTF");
constexpr uint32_t ZWORLD_FILE_VERSION = ChunkTag("0940");
// Material indices further above the highest one than this are refused.
constexpr uint32_t ZWORLD_MATERIAL_INDEX_STEP = 100000;

class CWorldContainer : public CChunkRoot
{
  public:
    CWorldContainer();
    ~CWorldContainer() override;

    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override;

    // Writes the world file; false when it cannot be written.
    bool SaveWorld(const std::string &path);
    // Reads a world file into this (empty) world.
    bool LoadWorld(const std::string &path);

    void SetHeader(CHeaderNode *header);
    CHeaderNode *GetHeader() const;
    void AddNode(CChunkNode *node);
    void AddMaterial(CMaterialNode *material);
    void AddTexture(CTextureNode *texture);
    void SetBackground(CBackgroundNode *background);
    CSceneNode *GetFirstNode() const;
    CMaterialNode *GetFirstMaterial() const;
    CTextureNode *GetFirstTexture() const;
    CBackgroundNode *GetBackground() const;
    // The first node of the object tree (pre-order) with that exact name, or
    // null. A table by name answers it, kept current as nodes are added,
    // attached, moved, renamed or removed.
    CSceneNode *FindNode(const char *name) const;
    // The first material of the material list with that exact name, or null;
    // a table by name answers it as FindNode's does.
    CMaterialNode *FindMaterial(const char *name) const;
    // Swaps node (one that is in no tree) into old's place in the object
    // tree, as CChunkNode::SwapWith does. old is then out of the tree and the
    // caller's.
    void ReplaceNode(CSceneNode *old, CChunkNode *node);
    CChunkNode *GetObjectContainer() const { return FObjects; }
    CChunkNode *GetMaterialContainer() const { return FMaterials; }
    CChunkNode *GetTextureContainer() const { return FTextures; }
    CChunkNode *GetBackgroundContainer() const { return FBackgrounds; }

    void RegisterMaterial(CMaterialNode *material);
    void UnregisterMaterial(CMaterialNode *material);
    CMaterialNode *GetMaterialByIndex(int32_t index) const;

    void GetSceneBounds(CBoundingBox &box) const;
    void SetNodeMatrix(const float values[16]);
    void RecomputeBounds();
    void Tick();
    void SetLayerValue(bool flag);
    void SetProgressColour(uint32_t rgb);
    void UpdateProgressBar(CRenderTarget *target);
    bool GetShowBounds() const { return FShowBounds != 0; }
    void SetShowBounds(bool flag) { FShowBounds = flag ? 1 : 0; }
    float GetOwnProgress() const { return FOwnProgress; }
    void SetOwnProgress(float value, bool show)
    {
        FOwnProgress = value;
        FShowOwnProgress = show ? 1 : 0;
    }
    CRenderLayer *GetSceneLayer() const { return FSceneLayer; }
    CRenderLayer *GetProgressLayer() const { return FProgressLayer; }
    COverlayItem *GetProgressBarItem() const { return FBarItem; }
    COverlayItem *GetProgressRestItem() const { return FRestItem; }

  protected:
    void OnTreeChange(const CTreeChange &change) override;

  private:
    CChunkNode *EnsureContainer(TNodeLink<CChunkNode> &slot, CChunkNode *(*create)());
    // Unregisters the materials of node's subtree, attachments included.
    void UnregisterMaterials(CChunkNode *node);
    // Removes the table's entries for node, a material or one being deleted.
    void ForgetMaterialEntries(const CChunkNode *node);

    // The world's own layers, bar items and bar image, and the parts of its
    // tree it keeps at hand, all linked: a host or a reader may delete any
    // of them, and then the world no longer names it.
    uint8_t FShowBounds = 0;
    TNodeLink<CRenderLayer> FProgressLayer;
    TNodeLink<COverlayItem> FBarItem;
    TNodeLink<COverlayItem> FRestItem;
    TNodeLink<CTextureNode> FProgressImage;
    TNodeLink<CHeaderNode> FHeader;
    TNodeLink<CChunkNode> FObjects;
    TNodeLink<CChunkNode> FMaterials;
    // Material index → material; a map, so that sparse indices cost nothing.
    // An entry whose material is deleted names none.
    std::map<int32_t, TNodeLink<CMaterialNode>> FMaterialTable;
    // Each listed material's entries in the table, so that removing it needs
    // no walk of the table: its own index may have changed since it was
    // listed (a write renumbers it). Keyed by the node, which a deleted
    // material's entries are found by too.
    std::unordered_multimap<TIdentity<CChunkNode>, std::map<int32_t, TNodeLink<CMaterialNode>>::iterator>
        FMaterialEntries;
    int32_t FHighestMaterial = -1;
    TNodeLink<CChunkNode> FTextures;
    TNodeLink<CChunkNode> FBackgrounds;
    TNodeLink<CRenderLayer> FSceneLayer;
    float FOwnProgress = 0;
    uint8_t FShowOwnProgress = 0;
    uint8_t FShowLoadingProgress = 1;
    // The tables by name of the object tree and of the material list. Their
    // own lock: look-ups come from the dialog's, the writer's and the
    // reduction's threads.
    mutable std::mutex FNameLock;
    mutable CNameTable FNodeNames;
    mutable CNameTable FMaterialNames;
};

// Registers every node class of a world with the chunk registry (once).
bool RegisterWorldClasses();
