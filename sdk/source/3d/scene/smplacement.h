#pragma once
// Placements form a transform hierarchy; an instance draws an entity at its
// placement. A background is a picture drawn behind the scene, fitted to the
// window with its proportions kept.

#include "smchunk.h"
#include "smlist.h"
#include "smmatrix.h"

#include <cstdint>

class SMEntity;
class SMMaterial;
class SMRenderer;

class SMPlacement : public SMChunk
{
  public:
    explicit SMPlacement(SMScene *scene);
    // Leaves the parent; the children lose their parent but stay in the scene.
    ~SMPlacement() override;

    int32_t GetClassID() const override { return SMCLASSID_PLACEMENT; }
    bool IsKindOf(int32_t id) const override { return id == SMCLASSID_PLACEMENT || SMChunk::IsKindOf(id); }

    virtual void Render(SMRenderer *) {}
    virtual void RenderOutline(SMRenderer *) {}

    SMPlacement *GetParent() const { return FParent; }
    // Refuses the placement itself and any of its descendants, which would
    // close a loop. The world matrices are not invalidated.
    void SetParent(SMPlacement *parent);
    int GetChildCount() const { return FChildren.FCount; }
    SMPlacement *GetChild(int i) const { return static_cast<SMPlacement *>(FChildren.FItems[i]); }
    bool IsAncestorOf(const SMPlacement *placement) const;

    const SMMatrix3 &GetLocalMatrix() const { return FLocalMatrix; }
    void SetLocalMatrix(const SMMatrix3 &matrix);
    void InvalidateWorld(bool recursive);
    bool IsWorldValid() const { return FWorld.IsValid(); }
    const SMMatrix3 &GetWorldMatrix();

  private:
    SMPlacement *FParent = nullptr;
    SMList FChildren;
    SMMatrix3 FLocalMatrix;
    SMCachedWorldMatrix FWorld;
};

class SMInstance : public SMPlacement
{
  public:
    explicit SMInstance(SMScene *scene);

    int32_t GetClassID() const override { return SMCLASSID_INSTANCE; }
    bool IsKindOf(int32_t id) const override { return id == SMCLASSID_INSTANCE || SMPlacement::IsKindOf(id); }

    void Render(SMRenderer *renderer) override;
    void RenderOutline(SMRenderer *renderer) override;

    SMEntity *GetObject() const { return FObject; }
    void SetObject(SMEntity *object) { FObject = object; }

  private:
    SMEntity *FObject = nullptr;
};

class SMBackground : public SMChunk
{
  public:
    explicit SMBackground(SMScene *scene);

    int32_t GetClassID() const override { return SMCLASSID_BACKGROUND; }
    bool IsKindOf(int32_t id) const override { return id == SMCLASSID_BACKGROUND || SMChunk::IsKindOf(id); }

    virtual void Render(SMRenderer *renderer);

    SMMaterial *GetMaterial() const { return FMaterial; }
    void SetMaterial(SMMaterial *material) { FMaterial = material; }
    uint8_t GetVisible() const { return FVisible; }
    void SetVisible(uint8_t visible) { FVisible = visible; }

  private:
    SMMaterial *FMaterial = nullptr;
    uint8_t FVisible = 1;
};
