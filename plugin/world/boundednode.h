#pragma once
// A scene node that owns coloured line segments and the box around them and
// draws them as lines; the world draws every node's bounding box through a
// temporary one.

#include "boundingbox.h"
#include "scenenode.h"

class CBoundedSceneNode : public CSceneNode
{
  public:
    CBoundedSceneNode() = default;
    // Deletes the segments.
    ~CBoundedSceneNode() override;

    // Takes the segment, links it after the first one and grows the box.
    // False, and nothing changed, for none or a segment a node holds
    // already (this one or another).
    bool AddBoundingVolume(CBoundingVolume *segment);
    void UpdateBounds();
    void TransformBoundingBox() override { UpdateBounds(); }
    bool Draw(CRenderTarget *target, uintptr_t a, uintptr_t b, uintptr_t c) override;

    const CBoundingBox &GetBox() const { return FBox; }
    const CBoundingVolume *GetFirstSegment() const { return FFirstSegment; }

  private:
    friend class CSceneNode;
    CBoundingBox FBox;
    CBoundingVolume *FFirstSegment = nullptr;
};

// Fills node with the 12 edges of box, each a white segment of width 1.
void AddBoxEdges(const CBoundingBox &box, CBoundedSceneNode &node);
