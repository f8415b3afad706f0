/*
 * Keeps a chunk listed in the scene it points to: construction adds it, destruction removes it,
 * and SetScene leaves the old scene before joining the new one.
 */
#include "smchunk.h"

#include "smscene.h"

SMChunk::SMChunk(SMScene *scene, int32_t kind) : FScene(scene), FKind(kind), FIndex(-1)
{
    if (FScene)
        FScene->AddChunk(this);
}

SMChunk::SMChunk(SMScene *scene, const SMChunk &source)
    : FScene(scene), FKind(source.FKind), FIndex(-1), FName(source.FName)
{
    if (FScene)
        FScene->AddChunk(this);
}

SMChunk::~SMChunk()
{
    if (FScene)
        FScene->RemoveChunk(this);
}

void SMChunk::SetScene(SMScene *scene)
{
    if (scene == FScene)
        return;
    if (FScene)
        FScene->RemoveChunk(this);
    FScene = scene;
    if (FScene)
        FScene->AddChunk(this);
}

void SMChunk::SetName(const SMString &name)
{
    FName = name;
}

int32_t SMChunk::GetIndex()
{
    if (!FScene)
        return -1;
    // FIndex may still be the constructor's -1, so numbering must come before the read.
    FScene->NumberChunks();
    return FIndex;
}
