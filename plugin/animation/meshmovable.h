#pragma once
// Mesh and camera movables. A mesh movable keeps the rest positions of its
// shape's vertices so that morphing can start from them again, and the
// shape's bounds; a camera movable keeps the field of view and its settings.
//
// The shape of a mesh movable is the world's mesh node: its live vertices,
// morph targets, skin table, bounding box and normals.
//
// Ownership: a movable does not own its shape, except the copy of a shape
// that its copy constructor makes, until that copy joins a tree.

#include "boundingbox.h"
#include "itemlists.h"
#include "meshnode.h"
#include "movable.h"
#include "typedvalue.h"
#include "vertexkeys.h"
#include "worldnodes.h"

#include <cstdint>
#include <memory>
#include <vector>

class CBoundedSceneNode;

class CMovableMesh : public CMovable
{
  public:
    CMovableMesh();
    // A movable over a copy of the other's mesh node at rest, with the
    // other's name, id, settings and initial transform.
    explicit CMovableMesh(const CMovableMesh &other);
    // A mesh node captures its vertices; any other shape is only kept.
    void SetShape(CChunkNode *shape) override;
    CMeshNode *GetMeshShape() const { return FMeshShape; }
    // The mesh node's reference to its run-time object.
    void SetShapeSlot(CMovableMesh *value);
    CMovableMesh *GetShapeSlot() const;
    CVertexKeys *GetVertexKeys() const override { return FVertexKeys.get(); }
    // Takes the key set; the previous one is deleted.
    void SetVertexKeys(CVertexKeys *keys) { FVertexKeys.reset(keys); }
    // Rest positions, offsets and bounds of the shape's count vertices.
    void CaptureVertices(int32_t count);
    // The shape's box when it is not empty; null otherwise.
    CBoundingBox *GetShapeBox() const;
    // Every live vertex back to rest, widening the shape's box.
    void RestoreVertices();

    // Off hides the wireframe of the bounds; on shows it, making it (as a
    // child of the shape) the first time.
    void SetShowBounds(uint8_t flag);
    CBoundedSceneNode *GetBoundsNode() const { return FBoundsNode; }

    const float *GetRestVertices() const { return RestVertices.empty() ? nullptr : RestVertices.data(); }
    float *GetLiveVertices() const { return FMeshShape ? FLive : nullptr; }
    int32_t GetVertexCount() const { return VertexCount; }

    std::vector<float> RestVertices;
    std::vector<float> VertexOffsets;
    int32_t VertexCount = 0;
    CVector3 BoundsMin{0, 0, 0};
    CVector3 BoundsMax{0, 0, 0};
    CVector3 BoundsMean{0, 0, 0};
    float Size = 0.0f;
    uint32_t MeshSetting = 0;
    uint8_t ShowBounds = 0;
    uint8_t MeshFlag = 1;
    uint8_t Ready = 1;
    CText Isbn = std::string();
    CText Ean = std::string();
    float Price = 0.0f;

  private:
    TNodeLink<CMeshNode> FMeshShape;
    // Owned by the shape once made.
    TNodeLink<CBoundedSceneNode> FBoundsNode;
    // The shape's vertices: valid only while the shape is.
    float *FLive = nullptr;
    std::unique_ptr<CVertexKeys> FVertexKeys;
};

class CMovableCamera : public CMovable
{
  public:
    CMovableCamera();
    // The other's settings, name and initial transform, over a copy of its
    // camera node.
    explicit CMovableCamera(const CMovableCamera &other);
    // A camera node shape takes the field of view the movable is given.
    void SetShape(CChunkNode *shape) override;
    CCameraNode *GetCameraShape() const { return FCameraShape; }
    float GetDistance() const { return FDistance; }
    void SetDistance(float value) { FDistance = value; }
    float GetFactor() const { return FFactor; }
    void SetFactor(float value) { FFactor = value; }
    float GetFieldOfView() const { return FFieldOfView; }
    // Angles outside 0..π are ignored; an attached camera node writes the
    // angle from then on.
    void SetFieldOfView(float angle);
    void SetActive(uint8_t flag)
    {
        FWasActive = FActive;
        FActive = flag;
    }
    uint8_t GetActive() const { return FActive; }
    uint8_t GetWasActive() const { return FWasActive; }
    void SetMarked(uint8_t flag) { FMarked = flag; }
    uint8_t GetMarked() const { return FMarked; }

  private:
    TNodeLink<CCameraNode> FCameraShape;
    float FDistance = 50.0f;
    float FFieldOfView = 0.7853982f;
    float FFactor = 0.7f;
    uint8_t FActive = 0;
    uint8_t FWasActive = 0;
    uint8_t FMarked = 0;
};

// Widens the box by the point, recomputing its corners when it grew.
void WidenBox(CBoundingBox &box, const float *point);
