/*
 * Gives drawable chunks neutral defaults: an empty box and no-op transform and drawing. GetBounds
 * forwards to the virtual GetBoundingBox, so overriding that serves both.
 */
#include "smentity.h"

SMEntity::SMEntity(SMScene *scene) : SMChunk(scene, SMKIND_ENTITY) {}

SMEntity::SMEntity(SMScene *scene, const SMEntity &source) : SMChunk(scene, source) {}

SMBox3 SMEntity::GetBounds()
{
    return GetBoundingBox();
}

SMBox3 SMEntity::GetBoundingBox()
{
    SMBox3 box;
    box.SetEmpty();
    return box;
}

void SMEntity::Transform(const SMMatrix3 &) {}

void SMEntity::Render(SMRenderer *) {}

void SMEntity::RenderOutline(SMRenderer *) {}
