// The world's transform update and its small tree queries.
#include "world.h"

#include "movable.h"
#include "scenenode.h"

#include <strings.h>

// Carries placements between the world's node tree and the chunk scene, and searches both trees by
// recursion. UpdateTransforms walks the nodes first; UpdateShapeMatrices and
// UpdateShapeMatricesUnder then copy each movable's MiddleMatrix into the scene node that is its
// shape, so they pass on whatever that matrix holds at the call. The find methods change nothing
// and return null when the search fails.
void CWorld::UpdateTransforms(CNamedNode *node, bool matricesOnly)
{
    // This walk runs without the click lock, which is taken only for the walk that folds
    // navigation in.
    if (matricesOnly) {
        UpdateTransformTree(node, true, this);
        return;
    }
    // The window's thread queues navigation under the click lock while
    // this walk folds it in.
    FInput.GetClickLock().Enter();
    UpdateTransformTree(node, false, this);
    FInput.GetClickLock().Leave();
}

// The result points into the camera node itself, so it follows later updates and is valid only
// while that node lives. Null without a pointer view or without a camera node in it.
const CMatrix4 *CWorld::GetNavigationFrame() const
{
    CMovable *camera = FInput.GetPointerView() ? FInput.GetPointerView()->GetCameraNode() : nullptr;
    return camera ? &camera->AccumulatedMatrix : nullptr;
}

// Tests a node before its children, so the topmost match on a branch wins. A null shape matches
// the first movable that has none.
CMovable *CWorld::FindNodeByShape(CNamedNode *node, const CChunkNode *shape)
{
    if (!node)
        return nullptr;
    if (node->GetFlags() & ZWORLD_NODE_MOVABLE)
        if (auto *movable = dynamic_cast<CMovable *>(node); movable && movable->GetShape() == shape)
            return movable;
    for (CNamedNode *child = node->GetFirstChild(); child; child = child->GetNextSibling())
        if (CMovable *found = FindNodeByShape(child, shape))
            return found;
    return nullptr;
}

namespace {

const char *ChunkName(CChunkNode *node)
{
    auto *scene = dynamic_cast<CSceneNode *>(node);
    return scene && scene->HasName() ? scene->GetName().c_str() : nullptr;
}

} // namespace

// Searches start, its later siblings and everything below them, finishing each subtree before the
// next sibling. Case is ignored. A chunk without a name never matches, but its children are still
// searched.
CChunkNode *CWorld::FindChunkByName(CChunkNode *start, const char *name)
{
    if (!name)
        return nullptr;
    for (CChunkNode *node = start; node; node = node->GetNextSibling()) {
        if (const char *own = ChunkName(node); own && strcasecmp(own, name) == 0)
            return node;
        if (CChunkNode *found = FindChunkByName(node->GetFirstChild(), name))
            return found;
    }
    return nullptr;
}

// A child that stands at start's own level yields null, because only nodes reached from start can
// be named as parents.
CChunkNode *CWorld::FindChunkParent(CChunkNode *start, const CChunkNode *child)
{
    for (CChunkNode *node = start; node; node = node->GetNextSibling()) {
        for (CChunkNode *c = node->GetFirstChild(); c; c = c->GetNextSibling())
            if (c == child)
                return node;
        if (CChunkNode *found = FindChunkParent(node->GetFirstChild(), child))
            return found;
    }
    return nullptr;
}

// When two movables share one shape, the one visited later sets its final matrix.
void CWorld::UpdateShapeMatrices(CNamedNode *node)
{
    if (!node)
        return;
    if (node->GetFlags() & ZWORLD_NODE_MOVABLE)
        if (auto *movable = dynamic_cast<CMovable *>(node))
            if (auto *shape = dynamic_cast<CSceneNode *>(movable->GetShape()))
                shape->SetMatrix(movable->MiddleMatrix.m);
    for (CNamedNode *child = node->GetFirstChild(); child; child = child->GetNextSibling())
        UpdateShapeMatrices(child);
}

void CWorld::UpdateShapeMatricesUnder(CNamedNode *node, CMatrix4 matrix)
{
    if (!node)
        return;
    const uint8_t flags = node->GetFlags();
    // Cameras keep their shape's matrix untouched, though the walk still goes on to their
    // children.
    if ((flags & ZWORLD_NODE_MOVABLE) && !(flags & ZWORLD_NODE_CAMERA))
        if (auto *movable = dynamic_cast<CMovable *>(node))
            if (auto *shape = dynamic_cast<CSceneNode *>(movable->GetShape())) {
                const CNamedNode *parent = node->GetParent();
                // The extra matrix is applied only directly below a root; deeper movables take
                // their MiddleMatrix alone.
                if (parent && (parent->GetFlags() & ZWORLD_NODE_ROOT)) {
                    CMatrix4 placed;
                    matrix.Multiply(placed, movable->MiddleMatrix);
                    shape->SetMatrix(placed.m);
                } else {
                    shape->SetMatrix(movable->MiddleMatrix.m);
                }
            }
    for (CNamedNode *child = node->GetFirstChild(); child; child = child->GetNextSibling())
        UpdateShapeMatricesUnder(child, matrix);
}
