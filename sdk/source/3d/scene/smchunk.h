#pragma once
// The base of every scene object. A chunk has a class identifier (also its
// chunk type in the model file), a kind that picks the scene list holding
// it, a name and the scene that owns it.

#include "smstring.h"

#include <cstdint>

class SMScene;

// Class identifiers. 1, 6 and 16 are not used.
enum SM_CLASSID : int32_t
{
    SMCLASSID_CHUNK = 0,
    SMCLASSID_MATERIAL = 2,
    SMCLASSID_TEXTURE = 3,
    SMCLASSID_POLYGONMESH = 4,
    SMCLASSID_CAMERA = 5,
    SMCLASSID_ENTITY = 7,
    SMCLASSID_SKELETON = 8,
    SMCLASSID_CHANNEL = 9,
    SMCLASSID_MORPHCHANNEL = 10,
    SMCLASSID_BONECHANNEL = 11,
    SMCLASSID_PLACEMENT = 12,
    SMCLASSID_INSTANCE = 13,
    SMCLASSID_BACKGROUND = 14,
    SMCLASSID_EXTENSION = 15,
    SMCLASSID_AUDIOCLIP = 17,
    SMCLASSID_SPEECHSCRIPT = 18
};

// The index of the scene's per-kind list that holds a chunk.
enum SM_KIND : int32_t
{
    SMKIND_NONE = 0,
    SMKIND_TEXTURE = 1,
    SMKIND_MATERIAL = 2,
    SMKIND_ENTITY = 3,
    SMKIND_CAMERA = 4,
    SMKIND_LIGHT = 5,
    SMKIND_CHANNEL = 6,
    SMKIND_PLACEMENT = 7,
    SMKIND_BACKGROUND = 8,
    SMKIND_EXTENSION = 9
};

constexpr int SMKIND_COUNT = 10;

class SMChunk
{
  public:
    SMChunk(SMScene *scene, int32_t kind);
    // A copy of the source's kind and name, listed in the given scene.
    SMChunk(SMScene *scene, const SMChunk &source);
    SMChunk(const SMChunk &) = delete;
    SMChunk &operator=(const SMChunk &) = delete;
    virtual ~SMChunk();

    virtual int32_t GetClassID() const { return SMCLASSID_CHUNK; }
    virtual bool IsKindOf(int32_t id) const { return id == SMCLASSID_CHUNK; }
    virtual bool CanSave() const { return true; }
    virtual bool CanLoad() const { return true; }
    virtual void SetScene(SMScene *scene);
    virtual void SetName(const SMString &name);

    SMScene *GetScene() const { return FScene; }
    int32_t GetKind() const { return FKind; }
    SMString &GetName() { return FName; }
    const SMString &GetName() const { return FName; }
    // The position in the scene's all-chunk list, numbering the scene first
    // when it changed; -1 without a scene.
    int32_t GetIndex();
    void SetIndex(int32_t index) { FIndex = index; }

  protected:
    SMScene *FScene;
    int32_t FKind;
    int32_t FIndex;
    SMString FName;
};
