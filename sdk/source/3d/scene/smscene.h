#pragma once
// The scene: owns every chunk, listed once in creation order and again in
// one list per kind; numbers the chunks for the model file, finds them by
// name, draws itself through a renderer and keeps its morph channels tidy.

#include "smbox.h"
#include "smchunk.h"
#include "smlist.h"
#include "smstring.h"

#include <cstdint>
#include <vector>

class SMBackground;
class SMCamera;
class SMChannel;
class SMEntity;
class SMFormatHandler;
class SMLight;
class SMMaterial;
class SMMorphChannel;
class SMPlacement;
class SMPolygonMesh;
class SMRenderer;
class SMChunk;
class SMExtension;
class SMTexture;

class SMScene
{
  public:
    SMScene();
    SMScene(const SMScene &) = delete;
    SMScene &operator=(const SMScene &) = delete;
    virtual ~SMScene();

    // Deletes every chunk, last first; the name, lighting and fog stay.
    void Clear();
    void AddChunk(SMChunk *chunk);
    void RemoveChunk(SMChunk *chunk);
    void NumberChunks();

    int GetChunkCount() const { return FChunks.FCount; }
    SMChunk *GetChunk(int i) const { return static_cast<SMChunk *>(FChunks.FItems[i]); }

    int GetTextureCount() const { return KindCount(SMKIND_TEXTURE); }
    SMTexture *GetTexture(int i) const;
    int GetMaterialCount() const { return KindCount(SMKIND_MATERIAL); }
    SMMaterial *GetMaterial(int i) const;
    int GetEntityCount() const { return KindCount(SMKIND_ENTITY); }
    SMEntity *GetEntity(int i) const;
    int GetLightCount() const { return KindCount(SMKIND_LIGHT); }
    SMLight *GetLight(int i) const;
    int GetChannelCount() const { return KindCount(SMKIND_CHANNEL); }
    SMChannel *GetChannel(int i) const;
    int GetPlacementCount() const { return KindCount(SMKIND_PLACEMENT); }
    SMPlacement *GetPlacement(int i) const;
    int GetBackgroundCount() const { return KindCount(SMKIND_BACKGROUND); }
    SMBackground *GetBackground(int i) const;
    int GetExtensionCount() const { return KindCount(SMKIND_EXTENSION); }
    SMExtension *GetExtension(int i) const;

    SMTexture *FindTexture(const SMString &name) const;
    SMMaterial *FindMaterial(const SMString &name) const;
    SMEntity *FindEntity(const SMString &name) const;
    SMChannel *FindChannel(const SMString &name) const;

    // Counted and indexed through a list of the meshes made on first use
    // after a change, so that a loop over them is linear.
    int GetMeshCount() const;
    SMPolygonMesh *GetMesh(int i) const;
    SMPolygonMesh *FindMesh(const SMString &name) const;

    SMString &GetName() { return FName; }
    void SetName(SMString name) { FName = name; }

    float *GetAmbientColour() { return FAmbient; }
    void SetAmbientColour(float red, float green, float blue);
    bool IsLightingEnabled() const { return FLighting != 0; }
    void SetLightingEnabled(bool enable) { FLighting = enable ? 1 : 0; }
    int32_t GetFogMode() const { return FFogMode; }
    void SetFogMode(int32_t mode) { FFogMode = mode; }
    float *GetFogColour() { return FFogColour; }
    void SetFogColour(float red, float green, float blue);
    float GetFogStart() const { return FFogStart; }
    void SetFogStart(float start) { FFogStart = start; }
    float GetFogEnd() const { return FFogEnd; }
    void SetFogEnd(float end) { FFogEnd = end; }
    float GetFogDensity() const { return FFogDensity; }
    void SetFogDensity(float density) { FFogDensity = density; }
    bool IsFogEnabled() const { return FFog != 0; }
    void SetFogEnabled(bool enable) { FFog = enable ? 1 : 0; }
    int32_t GetFileVersion() const { return FFileVersion; }
    void SetFileVersion(int32_t version) { FFileVersion = version; }

    // Drawing, bounds and morph channel upkeep.
    SMMorphChannel *FindMorphChannel(SMChunk *target) const;
    SMMorphChannel *MergeMorphChannels(SMPolygonMesh *mesh, bool deleteOld);
    int RemoveUnchangedMorphVertices(float threshold);
    SMBackground *GetVisibleBackground() const;
    SMBox3 GetBounds() const;
    SMBox3 GetBoundingBox() const;
    void Render(SMRenderer *renderer, SMCamera *camera);

    // The scene-file handler registry shared by all scenes.
    static SMFormatHandler &GetFileHandlers();
    static int RegisterFileHandler(class SMFileHandler *handler);
    static int LoadFromFile(SMScene *scene, const char *fileName);
    static int SaveToFile(SMScene *scene, const char *fileName);

  private:
    int KindCount(int kind) const { return FKinds[kind].FCount; }
    void *KindItem(int kind, int i) const { return FKinds[kind].FItems[i]; }
    SMChunk *FindInKind(int kind, const SMString &name) const;
    // False when the list cannot be made (no memory).
    bool ListMeshes() const;

    SMList FChunks;
    SMList FKinds[SMKIND_COUNT];
    uint8_t FNumbered;
    // The polygon meshes among the entities, in entity order; stale once a
    // chunk is added or removed. A chunk's class is known only after its
    // constructor, so the list is made when asked for, not as chunks come.
    mutable std::vector<SMPolygonMesh *> FMeshes;
    mutable bool FMeshesListed = false;
    SMString FName;
    float FAmbient[3];
    uint8_t FLighting;
    int32_t FFogMode;
    float FFogColour[3];
    float FFogStart;
    float FFogEnd;
    float FFogDensity;
    uint8_t FFog;
    int32_t FFileVersion;
};
