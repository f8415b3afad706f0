#pragma once
// Axis-aligned boxes with their corner and face tables, and the coloured
// line segments that draw them.

#include <cstdint>

class CChunkStream;
class CMatrix4;

class CBoundingBox
{
  public:
    static constexpr float ZMODEL_BOX_EMPTY_MIN = 3.4028235e38f;
    static constexpr float ZMODEL_BOX_EMPTY_MAX = -3.4028235e38f;
    static const int32_t ZMODEL_BOX_FACES[6][4];

    CBoundingBox();
    CBoundingBox(float xMin, float xMax, float yMin, float yMax, float zMin, float zMax);
    // The box around n points of 3 floats each; empty when n < 1.
    CBoundingBox(const float *points, int32_t n);

    bool IsEmpty() const { return xMin > xMax || yMin > yMax || zMin > zMax; }
    // Recomputes the local corners from the extents.
    void UpdateCorners();
    void Union(CBoundingBox &out, const CBoundingBox &other) const;
    void Transform(CBoundingBox &out, const CMatrix4 &matrix) const;
    // The world corners: the local corners transformed (non-empty boxes only).
    void TransformCorners(const CMatrix4 &matrix);
    const float (*GetCorners() const)[3] { return FWorldCorners; }
    const float *GetLocalCorner(int k) const { return FLocalCorners[k & 7]; }
    bool Write(CChunkStream &stream) const;
    bool Read(CChunkStream &stream);

    float xMin, xMax, yMin, yMax, zMin, zMax;

  private:
    void SetEmpty();

    float FWorldCorners[8][3];
    float FLocalCorners[8][3];
};

class CBoundedSceneNode;

// A coloured line segment of a box drawing; the node that takes it chains
// it to its other segments.
struct CBoundingVolume
{
    float Start[3] = {0, 0, 0};
    float End[3] = {0, 0, 0};
    uint32_t Reserved[4] = {0, 0, 0, 0};
    float Width = 0;
    uint32_t Colour = 0;
    uint32_t Reserved2 = 0;

    const CBoundingVolume *GetNext() const { return FNext; }

  private:
    friend class CBoundedSceneNode;
    CBoundingVolume *FNext = nullptr;
    // Held by a node, which deletes it.
    bool FHeld = false;
};
