#pragma once
// The base of the drawable chunks: bounds, a transform and drawing.

#include "smbox.h"
#include "smchunk.h"
#include "smmatrix.h"

class SMRenderer;

class SMEntity : public SMChunk
{
  public:
    explicit SMEntity(SMScene *scene);
    SMEntity(SMScene *scene, const SMEntity &source);

    int32_t GetClassID() const override { return SMCLASSID_ENTITY; }
    bool IsKindOf(int32_t id) const override { return id == SMCLASSID_ENTITY || SMChunk::IsKindOf(id); }

    // The box of what the entity draws.
    virtual SMBox3 GetBounds();
    // The box of all the entity's points.
    virtual SMBox3 GetBoundingBox();
    virtual void Transform(const SMMatrix3 &matrix);
    virtual void Render(SMRenderer *renderer);
    virtual void RenderOutline(SMRenderer *renderer);
    virtual int GetTriangleCount() const { return 0; }
};
