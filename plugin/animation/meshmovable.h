#pragma once
// Mesh and camera movables. A mesh movable keeps the rest positions of its
// shape's vertices so that morphing can start from them again, and the
// shape's bounds; a camera movable keeps the field of view and its settings.
//
// The mesh shape here is the least of a world's mesh node that the speech
// motion needs (live vertices, morph targets, skin table, bounding box,
// normals) until the world's own mesh node takes its place.
//
// Ownership: a movable does not own its shape; the shape owns its vertices,
// morph targets and skin table, but not the mesh object it refreshes.

#include "boundingbox.h"
#include "itemlists.h"
#include "movable.h"
#include "typedvalue.h"

#include <cstdint>
#include <vector>

class CBoundedSceneNode;
class CMeshObject;

// The bone that carries a vertex: the bone's node id and, once looked up,
// the bone node.
struct CBoneSkinEntry
{
    uint32_t BoneId = 0;
    CMovable *Bone = nullptr;
};

class CMeshShape : public CChunkNode
{
  public:
    // Three floats per vertex.
    explicit CMeshShape(const std::vector<float> &vertices);
    int32_t GetVertexCount() const { return static_cast<int32_t>(Vertices.size() / 3); }
    float *GetVertices() { return Vertices.empty() ? nullptr : Vertices.data(); }
    // The skin table, made on request; null when there is none.
    std::vector<CBoneSkinEntry> *GetSkin(bool create);
    // The box when it holds something; null otherwise.
    CBoundingBox *GetBoundingBox() { return HasBox && !Box.IsEmpty() ? &Box : nullptr; }
    // Hands the live positions to the mesh object and recomputes its normals.
    void ComputeNormals();

    std::vector<float> Vertices;
    CMorphTargetList Morphs;
    CBoundingBox Box;
    bool HasBox = false;
    CMeshObject *Mesh = nullptr;
    uint32_t NormalUpdates = 0;

  private:
    std::vector<CBoneSkinEntry> FSkin;
    bool FHasSkin = false;
};

class CMovableMesh : public CMovable
{
  public:
    CMovableMesh();
    // A mesh shape captures its vertices; any other shape is only kept.
    void SetShape(CChunkNode *shape) override;
    CMeshShape *GetMeshShape() const { return FMeshShape; }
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
    float *GetLiveVertices() const { return FLive; }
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
    CMeshShape *FMeshShape = nullptr;
    // Owned by the shape once made.
    CBoundedSceneNode *FBoundsNode = nullptr;
    float *FLive = nullptr;
};

class CMovableCamera : public CMovable
{
  public:
    CMovableCamera();
    float GetDistance() const { return FDistance; }
    void SetDistance(float value) { FDistance = value; }
    float GetFactor() const { return FFactor; }
    void SetFactor(float value) { FFactor = value; }
    float GetFieldOfView() const { return FFieldOfView; }
    // Angles outside 0..π are ignored.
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
    float FDistance = 50.0f;
    float FFieldOfView = 0.7853982f;
    float FFactor = 0.7f;
    uint8_t FActive = 0;
    uint8_t FWasActive = 0;
    uint8_t FMarked = 0;
};

// Widens the box by the point, recomputing its corners when it grew.
void WidenBox(CBoundingBox &box, const float *point);
