/*
 * Arranges placements in a parent-child tree with cached world matrices, lets an instance draw a
 * shared entity, and draws a background image behind the scene. SetParent is the one place that
 * edits both sides of a link, so a parent's child list and the child's FParent agree. A changed
 * local matrix invalidates the caches of the whole subtree, and GetWorldMatrix asks the cache for
 * the result. The background fits its image to the drawing target and borrows the renderer's
 * matrices while drawing.
 */
#include "smplacement.h"

#include "smbitmap.h"
#include "smentity.h"
#include "smmaterial.h"
#include "smrenderer.h"

SMPlacement::SMPlacement(SMScene *scene) : SMChunk(scene, SMKIND_PLACEMENT) {}

SMPlacement::~SMPlacement()
{
    SetParent(nullptr);
    // Children are detached, not deleted. Each SetParent call removes the child from this list,
    // which is what ends the loop.
    while (FChildren.FCount > 0)
        GetChild(FChildren.FCount - 1)->SetParent(nullptr);
}

bool SMPlacement::IsAncestorOf(const SMPlacement *placement) const
{
    for (const SMPlacement *p = placement ? placement->FParent : nullptr; p; p = p->FParent)
        if (p == this)
            return true;
    return false;
}

void SMPlacement::SetParent(SMPlacement *parent)
{
    // Refusing itself and its own descendants keeps the tree free of cycles, which would make the
    // recursive invalidation and the ancestor walk endless.
    if (parent == FParent || parent == this || IsAncestorOf(parent))
        return;
    if (FParent)
        FParent->FChildren.RemoveOrdered(this);
    FParent = parent;
    if (FParent)
        FParent->FChildren.Add(this);
}

void SMPlacement::SetLocalMatrix(const SMMatrix3 &matrix)
{
    if (matrix == FLocalMatrix)
        return;
    FLocalMatrix = matrix;
    InvalidateWorld(true);
}

void SMPlacement::InvalidateWorld(bool recursive)
{
    FWorld.Invalidate();
    if (!recursive)
        return;
    for (int i = 0; i < FChildren.FCount; i++)
        GetChild(i)->InvalidateWorld(true);
}

const SMMatrix3 &SMPlacement::GetWorldMatrix()
{
    return FWorld.Get(FLocalMatrix, FParent);
}

SMInstance::SMInstance(SMScene *scene) : SMPlacement(scene) {}

void SMInstance::Render(SMRenderer *renderer)
{
    if (FObject)
        FObject->Render(renderer);
}

void SMInstance::RenderOutline(SMRenderer *renderer)
{
    if (FObject)
        FObject->RenderOutline(renderer);
}

SMBackground::SMBackground(SMScene *scene) : SMChunk(scene, SMKIND_BACKGROUND) {}

void SMBackground::Render(SMRenderer *renderer)
{
    if (!renderer || !FMaterial || !FMaterial->GetTexture())
        return;
    SMBitmap *bitmap = FMaterial->GetTexture()->GetBitmap();
    // An image without pixels has no proportions to keep.
    if (!bitmap || bitmap->GetWidth() <= 0 || bitmap->GetHeight() <= 0)
        return;

    SMRenderVertex vertices[4];
    // Each row is x, y, u, v; v runs from 0 at the top edge to 1 at the bottom.
    const float corners[4][4] = {{-1, 1, 0, 0}, {1, 1, 1, 0}, {1, -1, 1, 1}, {-1, -1, 0, 1}};
    for (int i = 0; i < 4; i++) {
        vertices[i].x = corners[i][0];
        vertices[i].y = corners[i][1];
        vertices[i].z = 0.1f;
        vertices[i].r = vertices[i].g = vertices[i].b = 1;
        vertices[i].u = corners[i][2];
        vertices[i].v = corners[i][3];
    }

    int width, height;
    renderer->GetSize(width, height);
    // Nothing to fit into without a drawing target.
    if (width <= 0 || height <= 0)
        return;
    // The ratio compares horizontal with vertical stretch. A 200x100 image on a 400x400 target
    // gives 2 / 4 = 0.5, so y is halved and the image covers 400x200, keeping its 2:1 shape. Above
    // 1, x shrinks by 1 / r instead.
    float r = (static_cast<float>(width) / static_cast<float>(bitmap->GetWidth())) /
              (static_cast<float>(height) / static_cast<float>(bitmap->GetHeight()));
    SMMatrix3 fit;
    if (r < 1)
        fit.ScaleAbout(SMVector3(0, 0, 0.1f), SMVector3(1, r, 1));
    else
        fit.ScaleAbout(SMVector3(0, 0, 0.1f), SMVector3(1 / r, 1, 1));
    for (auto &vertex : vertices) {
        SMVector3 p = fit.TransformPoint(SMVector3(vertex.x, vertex.y, vertex.z));
        vertex.x = p.x;
        vertex.y = p.y;
        vertex.z = p.z;
    }

    // The renderer's state is saved only after the last early return, so every path leaves it as
    // found. The scene's matrices are set aside because the corners are already in final
    // coordinates.
    SMMatrix3 world = renderer->GetWorldMatrix();
    SMMatrix3 view = renderer->GetViewMatrix();
    SMMatrix3 projection = renderer->GetProjectionMatrix();
    bool depthTest = renderer->GetDepthTest();
    renderer->SetDepthTest(false);
    SMMatrix3 identity;
    renderer->SetWorldMatrix(identity);
    renderer->SetViewMatrix(identity);
    renderer->SetProjectionMatrix(identity);

    renderer->SetMaterial(FMaterial);
    renderer->DrawVertexPolygon(4, vertices);

    renderer->SetWorldMatrix(world);
    renderer->SetViewMatrix(view);
    renderer->SetProjectionMatrix(projection);
    renderer->SetDepthTest(depthTest);
}
