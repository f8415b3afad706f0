/*
 * Keeps the scene's chunks in one list of all and one list per kind, and builds typed access, name
 * searches, bounds, morph channel upkeep and drawing on top of them. AddChunk and RemoveChunk
 * change the lists together and mark two derived results stale, the chunk numbers and the mesh
 * list; NumberChunks and ListMeshes make them again when next called. Deleting a chunk takes it
 * out of the lists, so loops that delete chunks count on the lists shrinking under them. Loading
 * and saving go through one handler registry that all scenes share.
 */
#include "smscene.h"

#include "smcamera.h"
#include "smchannel.h"
#include "smentity.h"
#include "smfilehandler.h"
#include "smformathandler.h"
#include "smmaterial.h"
#include "smmorph.h"
#include "smplacement.h"
#include "smpolygonmesh.h"
#include "smrenderer.h"
#include "smspeechscript.h"

#include <new>

// Lighting and fog start switched off, so the ambient and fog values set here reach a renderer
// only once the matching switch is turned on.
SMScene::SMScene()
    : FNumbered(0), FAmbient{0.2f, 0.2f, 0.2f}, FLighting(0), FFogMode(0), FFogColour{0, 0, 0}, FFogStart(0),
      FFogEnd(1000), FFogDensity(1), FFog(0), FFileVersion(0)
{
}

SMScene::~SMScene()
{
    // The chunks must go while the lists still exist, because each one searches them as it is
    // deleted; the members themselves are destroyed only after this body.
    Clear();
}

void SMScene::Clear()
{
    // Each chunk takes itself out of its two lists as it goes, searching
    // them from the end. Removals from the middle may have left a kind's
    // list in another order than the all-chunk list; listed again in that
    // order, the chunk deleted (the last of all) is also the last of its
    // kind, so closing a scene stays linear in its chunks.
    for (auto &list : FKinds)
        list.FCount = 0;
    for (int i = 0; i < FChunks.FCount; i++) {
        int kind = GetChunk(i)->GetKind();
        if (kind >= 0 && kind < SMKIND_COUNT)
            FKinds[kind].Add(GetChunk(i));
    }
    // The loop ends only because each deleted chunk shrinks FChunks through RemoveChunk; the count
    // is therefore read afresh on each pass.
    while (FChunks.FCount > 0)
        delete GetChunk(FChunks.FCount - 1);
    FChunks.Clear();
    for (auto &list : FKinds)
        list.Clear();
    FNumbered = 0;
    FMeshes.clear();
    FMeshesListed = false;
}

// The chunk must not be listed already: no check is made here, and RemoveChunk counts on a single
// entry per list.
void SMScene::AddChunk(SMChunk *chunk)
{
    if (!chunk)
        return;
    FChunks.Add(chunk);
    int kind = chunk->GetKind();
    // A chunk whose kind lies outside the range is still owned and numbered, but no typed getter
    // or name search will find it. The test also keeps the index inside FKinds.
    if (kind >= 0 && kind < SMKIND_COUNT)
        FKinds[kind].Add(chunk);
    FNumbered = 0;
    FMeshesListed = false;
}

// Unlists the chunk without deleting it. Its kind is asked for again, so it must be the same as
// when the chunk was added, or the old kind list would keep the pointer.
void SMScene::RemoveChunk(SMChunk *chunk)
{
    if (!chunk)
        return;
    // A chunk is listed once, so the search from the end empties the same
    // slot as one from the front, and finds at once the newest chunks, which
    // clearing and failed loads delete first.
    FChunks.RemoveFromEnd(chunk);
    int kind = chunk->GetKind();
    if (kind >= 0 && kind < SMKIND_COUNT)
        FKinds[kind].RemoveFromEnd(chunk);
    FNumbered = 0;
    FMeshesListed = false;
}

// A chunk's number is its position in the all-chunk list, so three chunks get 0, 1 and 2. The
// numbers hold until the next add or remove; after that all are given again, since a removal may
// move other chunks as well.
void SMScene::NumberChunks()
{
    if (FNumbered)
        return;
    for (int i = 0; i < FChunks.FCount; i++)
        GetChunk(i)->SetIndex(i);
    FNumbered = 1;
}

SMTexture *SMScene::GetTexture(int i) const
{
    // The lists hold void pointers made from SMChunk pointers, so the way back must pass through
    // SMChunk before the cast down to the class. The other typed getters do the same. The index is
    // not checked: it must be from 0 to the kind's count less one.
    return static_cast<SMTexture *>(static_cast<SMChunk *>(KindItem(SMKIND_TEXTURE, i)));
}

SMMaterial *SMScene::GetMaterial(int i) const
{
    return static_cast<SMMaterial *>(static_cast<SMChunk *>(KindItem(SMKIND_MATERIAL, i)));
}

SMEntity *SMScene::GetEntity(int i) const
{
    return static_cast<SMEntity *>(static_cast<SMChunk *>(KindItem(SMKIND_ENTITY, i)));
}

SMLight *SMScene::GetLight(int i) const
{
    return static_cast<SMLight *>(static_cast<SMChunk *>(KindItem(SMKIND_LIGHT, i)));
}

SMChannel *SMScene::GetChannel(int i) const
{
    return static_cast<SMChannel *>(static_cast<SMChunk *>(KindItem(SMKIND_CHANNEL, i)));
}

SMPlacement *SMScene::GetPlacement(int i) const
{
    return static_cast<SMPlacement *>(static_cast<SMChunk *>(KindItem(SMKIND_PLACEMENT, i)));
}

SMBackground *SMScene::GetBackground(int i) const
{
    return static_cast<SMBackground *>(static_cast<SMChunk *>(KindItem(SMKIND_BACKGROUND, i)));
}

SMExtension *SMScene::GetExtension(int i) const
{
    return static_cast<SMExtension *>(static_cast<SMChunk *>(KindItem(SMKIND_EXTENSION, i)));
}

// Returns the first match in list order, so when two chunks of a kind share a name, the one found
// depends on their current order. The kind must be a valid one, as it indexes FKinds directly.
SMChunk *SMScene::FindInKind(int kind, const SMString &name) const
{
    for (int i = 0; i < KindCount(kind); i++) {
        auto *chunk = static_cast<SMChunk *>(KindItem(kind, i));
        if (chunk->GetName() == name)
            return chunk;
    }
    return nullptr;
}

SMTexture *SMScene::FindTexture(const SMString &name) const
{
    return static_cast<SMTexture *>(FindInKind(SMKIND_TEXTURE, name));
}

SMMaterial *SMScene::FindMaterial(const SMString &name) const
{
    return static_cast<SMMaterial *>(FindInKind(SMKIND_MATERIAL, name));
}

SMEntity *SMScene::FindEntity(const SMString &name) const
{
    return static_cast<SMEntity *>(FindInKind(SMKIND_ENTITY, name));
}

SMChannel *SMScene::FindChannel(const SMString &name) const
{
    return static_cast<SMChannel *>(FindInKind(SMKIND_CHANNEL, name));
}

// The flag is set only after the whole list is built, so a true result means FMeshes is complete.
// On false, callers must walk the entities themselves.
bool SMScene::ListMeshes() const
{
    if (FMeshesListed)
        return true;
    FMeshes.clear();
    try {
        for (int i = 0; i < GetEntityCount(); i++)
            if (GetEntity(i)->IsKindOf(SMCLASSID_POLYGONMESH))
                FMeshes.push_back(static_cast<SMPolygonMesh *>(GetEntity(i)));
    } catch (const std::bad_alloc &) {
        // A half-filled list would give wrong counts, so it is emptied; the flag stays false and
        // the next call tries again.
        FMeshes.clear();
        return false;
    }
    FMeshesListed = true;
    return true;
}

int SMScene::GetMeshCount() const
{
    if (ListMeshes())
        return static_cast<int>(FMeshes.size());
    // Without memory for the list, the meshes are counted where they stand.
    int count = 0;
    for (int i = 0; i < GetEntityCount(); i++)
        if (GetEntity(i)->IsKindOf(SMCLASSID_POLYGONMESH))
            count++;
    return count;
}

// The index counts meshes only, not entities. An index below zero or past the last mesh gives
// null.
SMPolygonMesh *SMScene::GetMesh(int i) const
{
    if (i < 0)
        return nullptr;
    if (ListMeshes())
        return static_cast<size_t>(i) < FMeshes.size() ? FMeshes[static_cast<size_t>(i)] : nullptr;
    for (int e = 0; e < GetEntityCount(); e++) {
        SMEntity *entity = GetEntity(e);
        // The index is lowered only at a mesh, because the && stops at other entities first. With
        // the entities other, mesh, mesh and i = 1, the first mesh lowers i to 0 and the second is
        // returned.
        if (entity->IsKindOf(SMCLASSID_POLYGONMESH) && i-- == 0)
            return static_cast<SMPolygonMesh *>(entity);
    }
    return nullptr;
}

// An entity of another class with the same name is passed over, where FindEntity would return it.
SMPolygonMesh *SMScene::FindMesh(const SMString &name) const
{
    for (int e = 0; e < GetEntityCount(); e++) {
        SMEntity *entity = GetEntity(e);
        if (entity->IsKindOf(SMCLASSID_POLYGONMESH) && entity->GetName() == name)
            return static_cast<SMPolygonMesh *>(entity);
    }
    return nullptr;
}

void SMScene::SetAmbientColour(float red, float green, float blue)
{
    FAmbient[0] = red;
    FAmbient[1] = green;
    FAmbient[2] = blue;
}

void SMScene::SetFogColour(float red, float green, float blue)
{
    FFogColour[0] = red;
    FFogColour[1] = green;
    FFogColour[2] = blue;
}

// Drawing, bounds and morph channel upkeep -------------------------------------

SMMorphChannel *SMScene::FindMorphChannel(SMChunk *target) const
{
    // A target may have several morph channels; the first in list order is returned.
    // MergeMorphChannels can join those of a mesh into one.
    for (int i = 0; i < GetChannelCount(); i++) {
        SMChannel *channel = GetChannel(i);
        if (channel->IsKindOf(SMCLASSID_MORPHCHANNEL) && channel->GetTarget() == target)
            return static_cast<SMMorphChannel *>(channel);
    }
    return nullptr;
}

// Gathers copies of the frames from all the mesh's morph channels in one new channel. Channels are
// taken last to first but the frames within each first to last, so with channels A and B, the
// frames of B are handed over before those of A. A mesh without morph channels gets an empty
// channel; null means there was no memory for it.
SMMorphChannel *SMScene::MergeMorphChannels(SMPolygonMesh *mesh, bool deleteOld)
{
    auto *merged = new (std::nothrow) SMMorphChannel(nullptr);
    if (!merged)
        return nullptr;
    for (int i = GetChannelCount() - 1; i >= 0; i--) {
        // Deleting a channel moves the last one into its place, which the
        // walk from the end has already visited.
        SMChannel *channel = GetChannel(i);
        if (!channel->IsKindOf(SMCLASSID_MORPHCHANNEL) || channel->GetTarget() != mesh)
            continue;
        auto *source = static_cast<SMMorphChannel *>(channel);
        for (int f = 0; f < source->GetFrameCount(); f++)
            merged->AddFrame(new (std::nothrow) SMMorphFrame(*source->GetFrame(f)));
        // The frames were copied, so the source can go at once. When it is kept, the mesh ends up
        // with both the old channels and the merged one.
        if (deleteOld)
            delete source;
    }
    // The new channel joins the scene only now, so the walk above could not come across it as one
    // of its own sources.
    merged->SetScene(this);
    merged->SetTarget(mesh);
    return merged;
}

int SMScene::RemoveUnchangedMorphVertices(float threshold)
{
    int removed = 0;
    for (int i = 0; i < GetChannelCount(); i++) {
        SMChannel *channel = GetChannel(i);
        if (!channel->IsKindOf(SMCLASSID_MORPHCHANNEL))
            continue;
        // The vertices are compared with those of the mesh, so a channel without a target, or with
        // one of another class, is skipped and adds nothing to the total.
        SMChunk *target = channel->GetTarget();
        if (!target || !target->IsKindOf(SMCLASSID_POLYGONMESH))
            continue;
        removed += static_cast<SMMorphChannel *>(channel)->RemoveUnchangedVertices(
            static_cast<SMPolygonMesh *>(target), threshold);
    }
    return removed;
}

SMBackground *SMScene::GetVisibleBackground() const
{
    for (int i = 0; i < GetBackgroundCount(); i++)
        if (GetBackground(i)->GetVisible())
            return GetBackground(i);
    return nullptr;
}

// Joins the entities' boxes, starting from an empty one, which is also the result for a scene
// without entities. Placements and their world matrices are not taken into account.
SMBox3 SMScene::GetBounds() const
{
    SMBox3 box;
    box.SetEmpty();
    for (int i = 0; i < GetEntityCount(); i++)
        box.Union(GetEntity(i)->GetBounds());
    return box;
}

SMBox3 SMScene::GetBoundingBox() const
{
    SMBox3 box;
    box.SetEmpty();
    for (int i = 0; i < GetEntityCount(); i++)
        box.Union(GetEntity(i)->GetBoundingBox());
    return box;
}

void SMScene::Render(SMRenderer *renderer, SMCamera *camera)
{
    if (!renderer || !camera)
        return;
    // The background is drawn first, before the camera's matrices are set, so that the scene is
    // drawn over it.
    if (SMBackground *background = GetVisibleBackground())
        background->Render(renderer);

    int width, height;
    renderer->GetSize(width, height);
    renderer->SetProjectionMatrix(
        camera->GetViewProjectionMatrix(static_cast<float>(width), static_cast<float>(height)));
    renderer->SetViewMatrix(camera->GetViewMatrix());

    if (FLighting) {
        renderer->SetAmbientLight(SMVector3(FAmbient[0], FAmbient[1], FAmbient[2]));
        // A renderer gets no more lights than it has slots, none when it has
        // none.
        int slot = 0;
        const int slots = renderer->GetMaxLights();
        // The slot number moves on only for an enabled light, so the slots fill from 0 without
        // gaps. With one slot and the lights off, on, on, the second light takes slot 0 and the
        // loop ends.
        for (int i = 0; i < GetLightCount() && slot < slots; i++) {
            SMLight *light = GetLight(i);
            if (light->IsEnabled())
                renderer->SetLight(slot++, light);
        }
    }
    // The switch is sent even when it is off, as the renderer could otherwise keep the lighting of
    // a scene drawn before. The fog switch below follows the same rule.
    renderer->SetLighting(FLighting != 0);

    if (FFog) {
        renderer->SetFogMode(static_cast<SMFogMode>(FFogMode));
        renderer->SetFogColour(SMVector3(FFogColour[0], FFogColour[1], FFogColour[2]));
        renderer->SetFogStart(FFogStart);
        renderer->SetFogEnd(FFogEnd);
        renderer->SetFogDensity(FFogDensity);
    }
    renderer->SetFog(FFog != 0);

    // Once a scene has a placement, only placements are drawn, each under its own world matrix,
    // and an entity that none of them draws stays unseen. Without placements the polygon meshes
    // are drawn directly and other entities are skipped.
    if (GetPlacementCount() > 0) {
        for (int i = 0; i < GetPlacementCount(); i++) {
            SMPlacement *placement = GetPlacement(i);
            renderer->SetWorldMatrix(placement->GetWorldMatrix());
            placement->Render(renderer);
        }
    } else {
        for (int i = 0; i < GetEntityCount(); i++) {
            SMEntity *entity = GetEntity(i);
            if (entity->IsKindOf(SMCLASSID_POLYGONMESH))
                entity->Render(renderer);
        }
    }
}

// Scene files --------------------------------------------------------------------

SMFormatHandler &SMScene::GetFileHandlers()
{
    // Built on first use, so it exists before the library start-up registers
    // any handler; destroyed at exit with the handlers it holds.
    static SMFormatHandler handlers;
    return handlers;
}

// The registry keeps the handler and destroys it at exit, so the caller must not delete it. The
// result is 0 only for a null handler.
int SMScene::RegisterFileHandler(SMFileHandler *handler)
{
    if (!handler)
        return 0;
    GetFileHandlers().RegisterHandler(handler);
    return 1;
}

// The scene is not cleared here, so chunks it already holds are still in it when the registry
// takes over.
int SMScene::LoadFromFile(SMScene *scene, const char *fileName)
{
    return GetFileHandlers().LoadFromFile(fileName, scene);
}

int SMScene::SaveToFile(SMScene *scene, const char *fileName)
{
    return GetFileHandlers().SaveToFile(fileName, scene);
}
