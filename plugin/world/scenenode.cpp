/*
 * Gives a chunk node a name, a local and a world matrix and hidden and visible flags, stores part
 * of that in the chunk stream, and walks trees for the scene's work. The static walks take the
 * first node of a sibling chain and recurse into child lists; nodes of other kinds are passed
 * through, so they may sit between scene nodes. SetMatrix changes the local matrix alone, so
 * UpdateWorldMatrices has to run before drawing or GetWorldMatrix can reflect it.
 */
#include "scenenode.h"

#include "boundednode.h"
#include "chunkroot.h"
#include "chunkstream.h"
#include "worldcontainer.h"

#include <cstring>

CSceneNode::CSceneNode()
{
    AddTag(ZWORLD_TAG_NODE);
    SetPersistent(true);
}

CChunkNode *CreateSceneNode()
{
    return new CSceneNode;
}

// The order is name, sixteen matrix floats, one flag word, and Read depends on it. The visible
// flag is not stored.
bool CSceneNode::Write(CChunkStream &stream)
{
    stream.WriteString(FHasName ? FName.c_str() : nullptr);
    for (float value : FLocal.m)
        stream.WriteFloat(value);
    stream.WriteULong(FHidden ? 1u : 0u);
    return stream.GetError() == CChunkStream::ZMODEL_ERROR_NONE;
}

bool CSceneNode::Read(CChunkStream &stream)
{
    // Everything goes into locals first, so a stream error leaves the node as it was.
    std::string name;
    stream.ReadString(name);
    float values[16];
    for (float &value : values)
        stream.ReadFloat(value);
    uint32_t hidden = 0;
    stream.ReadULong(hidden);
    if (stream.GetError() != CChunkStream::ZMODEL_ERROR_NONE)
        return false;
    if (!name.empty())
        SetName(name.c_str());
    SetMatrix(values);
    // Bit 0 alone counts: a stored 3 hides the node, a 2 shows it. The visible flag is set to the
    // opposite, since the stream carries none.
    SetHidden((hidden & 1) != 0, true);
    return true;
}

// The match is exact, including case. An unnamed node does not match even an empty text.
CSceneNode *CSceneNode::IsNamed(const char *text)
{
    return FHasName && text && FName == text ? this : nullptr;
}

void CSceneNode::SetHidden(bool hidden, bool alsoVisible)
{
    FHidden = hidden ? 1 : 0;
    if (alsoVisible)
        FVisible = hidden ? 0 : 1;
}

void CSceneNode::SetName(const char *text)
{
    if (!text)
        return;
    FName = text;
    FHasName = true;
    // The world's look-up by name must see the new name.
    if (CChunkRoot *root = GetRoot())
        root->NoteTreeChange(CTreeChange::Renamed, this);
}

void CSceneNode::SetMatrix(const float values[16])
{
    std::memcpy(FLocal.m, values, sizeof FLocal.m);
}

void CSceneNode::GetMatrix(float values[16]) const
{
    std::memcpy(values, FLocal.m, sizeof FLocal.m);
}

void CSceneNode::GetWorldMatrix(float values[16]) const
{
    std::memcpy(values, FWorld.m, sizeof FWorld.m);
}

void CSceneNode::UpdateWorldMatrices(CChunkNode *first, const CMatrix4 &parent)
{
    for (CChunkNode *node = first; node; node = node->GetNextSibling()) {
        auto *scene = dynamic_cast<CSceneNode *>(node);
        if (!scene) {
            UpdateWorldMatrices(node->GetFirstChild(), parent);
            continue;
        }
        // The world matrix must be ready before the two calls below: the box is moved by it, and
        // the children take it as their parent matrix.
        parent.Multiply(scene->FWorld, scene->FLocal);
        scene->TransformBoundingBox();
        UpdateWorldMatrices(node->GetFirstChild(), scene->FWorld);
    }
}

void CSceneNode::RecomputeBoundingBoxes(CChunkNode *first)
{
    for (CChunkNode *node = first; node; node = node->GetNextSibling()) {
        if (auto *scene = dynamic_cast<CSceneNode *>(node))
            scene->RecomputeBoundingBox();
        RecomputeBoundingBoxes(node->GetFirstChild());
    }
}

// Depth first, a node before its children and those before its next sibling, so with duplicate
// names the first in that order wins.
CSceneNode *CSceneNode::FindByName(CChunkNode *first, const char *text)
{
    for (CChunkNode *node = first; node; node = node->GetNextSibling()) {
        if (auto *scene = dynamic_cast<CSceneNode *>(node))
            if (CSceneNode *found = scene->IsNamed(text))
                return found;
        if (CSceneNode *found = FindByName(node->GetFirstChild(), text))
            return found;
    }
    return nullptr;
}

void CSceneNode::DrawNodes(CChunkNode *first, CRenderTarget *target, uintptr_t a, uintptr_t b, uintptr_t c)
{
    for (CChunkNode *node = first; node; node = node->GetNextSibling()) {
        auto *scene = dynamic_cast<CSceneNode *>(node);
        if (scene) {
            scene->Draw(target, a, b, c);
            auto *world = dynamic_cast<CWorldContainer *>(scene->GetRoot());
            CBoundingBox box;
            if (world && world->GetShowBounds() && scene->CopyBoundingBox(box) && !box.IsEmpty()) {
                // The box is in the node's own space, so its edges are drawn through a temporary
                // node that borrows the world matrix.
                CBoundedSceneNode bounds;
                AddBoxEdges(box, bounds);
                bounds.FWorld = scene->FWorld;
                bounds.Draw(target, a, b, c);
            }
        }
        DrawNodes(node->GetFirstChild(), target, a, b, c);
    }
}

void CSceneNode::PickNodes(CChunkNode *first, CPickResult &result, const CMatrix4 &view, float x, float y,
                           float depth)
{
    for (CChunkNode *node = first; node; node = node->GetNextSibling()) {
        if (auto *scene = dynamic_cast<CSceneNode *>(node)) {
            CPickResult hit;
            scene->Pick(hit, view, x, y, depth);
            // The greater depth wins and a tie keeps the earlier hit: after 0.2, a hit at 0.5
            // replaces it. A hit already in result on entry competes too.
            if (hit.Hit && (!result.Hit || hit.Depth > result.Depth))
                result = hit;
        }
        PickNodes(node->GetFirstChild(), result, view, x, y, depth);
    }
}

// Works from local matrices, so world matrices need not be current. When nothing has bounds it
// returns false and leaves box untouched.
bool CSceneNode::GetChainBounds(CChunkNode *first, CBoundingBox &box, const CMatrix4 &matrix)
{
    bool any = false;
    for (CChunkNode *node = first; node; node = node->GetNextSibling()) {
        auto *scene = dynamic_cast<CSceneNode *>(node);
        CMatrix4 combined = matrix;
        if (scene) {
            matrix.Multiply(combined, scene->FLocal);
            CBoundingBox own;
            if (scene->CopyBoundingBox(own) && !own.IsEmpty()) {
                CBoundingBox moved;
                own.Transform(moved, combined);
                if (any) {
                    CBoundingBox merged;
                    box.Union(merged, moved);
                    box = merged;
                } else {
                    box = moved;
                }
                any = true;
            }
        }
        // The recursion already applied combined, so these bounds are in the caller's space and
        // are merged without another transform.
        CBoundingBox below;
        if (GetChainBounds(node->GetFirstChild(), below, combined)) {
            if (any) {
                CBoundingBox merged;
                box.Union(merged, below);
                box = merged;
            } else {
                box = below;
            }
            any = true;
        }
    }
    return any;
}
