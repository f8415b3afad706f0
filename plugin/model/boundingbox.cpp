/*
 * Keeps an axis-aligned box as six limits, with eight local corners derived from them and eight
 * world corners filled on request. UpdateCorners must follow a change of the limits, as the
 * constructors and Read do. World corners are refreshed only by TransformCorners, so they can lag
 * behind the limits.
 */
#include "boundingbox.h"

#include "chunkstream.h"
#include "matrix4.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Corner numbers per face, in the order x max, x min, z max, z min, y max, y min. Neighbours in a
// row differ in one coordinate, so each row runs round the face's outline.
const int32_t CBoundingBox::ZMODEL_BOX_FACES[6][4] = {{0, 1, 3, 2}, {5, 4, 6, 7}, {4, 0, 2, 6},
                                                      {1, 5, 7, 3}, {0, 4, 5, 1}, {6, 2, 3, 7}};

void CBoundingBox::SetEmpty()
{
    xMin = yMin = zMin = ZMODEL_BOX_EMPTY_MIN;
    xMax = yMax = zMax = ZMODEL_BOX_EMPTY_MAX;
    std::memset(FWorldCorners, 0, sizeof FWorldCorners);
}

CBoundingBox::CBoundingBox()
{
    SetEmpty();
    UpdateCorners();
}

CBoundingBox::CBoundingBox(float xMin, float xMax, float yMin, float yMax, float zMin, float zMax)
    : xMin(xMin), xMax(xMax), yMin(yMin), yMax(yMax), zMin(zMin), zMax(zMax)
{
    std::memset(FWorldCorners, 0, sizeof FWorldCorners);
    UpdateCorners();
}

CBoundingBox::CBoundingBox(const float *points, int32_t n)
{
    // Folding starts from the empty box, which is also the result when n is 0.
    SetEmpty();
    for (int32_t i = 0; i < n; ++i) {
        const float *p = points + 3 * i;
        xMin = std::min(xMin, p[0]);
        xMax = std::max(xMax, p[0]);
        yMin = std::min(yMin, p[1]);
        yMax = std::max(yMax, p[1]);
        zMin = std::min(zMin, p[2]);
        zMax = std::max(zMax, p[2]);
    }
    UpdateCorners();
}

void CBoundingBox::UpdateCorners()
{
    // The bits of k choose the limits: 4 selects xMin, 2 yMin and 1 zMin, and a clear bit the
    // maximum. Corner 5 is thus xMin, yMax, zMin. ZMODEL_BOX_FACES depends on this numbering.
    for (int k = 0; k < 8; ++k) {
        FLocalCorners[k][0] = k < 4 ? xMax : xMin;
        FLocalCorners[k][1] = (k == 0 || k == 1 || k == 4 || k == 5) ? yMax : yMin;
        FLocalCorners[k][2] = (k % 2 == 0) ? zMax : zMin;
    }
}

void CBoundingBox::Union(CBoundingBox &out, const CBoundingBox &other) const
{
    // Built apart from out, so out may be either of the two boxes.
    CBoundingBox result(std::min(xMin, other.xMin), std::max(xMax, other.xMax), std::min(yMin, other.yMin),
                        std::max(yMax, other.yMax), std::min(zMin, other.zMin), std::max(zMax, other.zMax));
    out = result;
}

void CBoundingBox::Transform(CBoundingBox &out, const CMatrix4 &matrix) const
{
    // The absolute values below would turn an inverted extent into a real one, so an empty box is
    // answered first.
    if (IsEmpty()) {
        out = CBoundingBox();
        return;
    }
    const float centre[3] = {(xMin + xMax) * 0.5f, (yMin + yMax) * 0.5f, (zMin + zMax) * 0.5f};
    const float half[3] = {(xMax - xMin) * 0.5f, (yMax - yMin) * 0.5f, (zMax - zMin) * 0.5f};
    const float *m = matrix.m;
    float newCentre[3], newHalf[3];
    for (int r = 0; r < 3; ++r) {
        newCentre[r] =
            m[r * 4] * centre[0] + m[r * 4 + 1] * centre[1] + m[r * 4 + 2] * centre[2] + m[r * 4 + 3];
        // Absolute values give the reach of the farthest corner in each direction. For x from -1
        // to 3, scaled by -2 and moved by 5, centre 1 and half 2 become 3 and 4, so the result is
        // -1 to 7. After a rotation the box may be larger than its turned content.
        newHalf[r] = std::fabs(m[r * 4] * half[0]) + std::fabs(m[r * 4 + 1] * half[1]) +
                     std::fabs(m[r * 4 + 2] * half[2]);
    }
    out = CBoundingBox(newCentre[0] - newHalf[0], newCentre[0] + newHalf[0], newCentre[1] - newHalf[1],
                       newCentre[1] + newHalf[1], newCentre[2] - newHalf[2], newCentre[2] + newHalf[2]);
}

void CBoundingBox::TransformCorners(const CMatrix4 &matrix)
{
    if (IsEmpty())
        return;
    for (int k = 0; k < 8; ++k) {
        // The fourth component of 1 lets the translation act; the fourth result is dropped without
        // a division.
        const float v[4] = {FLocalCorners[k][0], FLocalCorners[k][1], FLocalCorners[k][2], 1.0f};
        float out[4];
        matrix.TransformVector(out, v);
        FWorldCorners[k][0] = out[0];
        FWorldCorners[k][1] = out[1];
        FWorldCorners[k][2] = out[2];
    }
}

bool CBoundingBox::Write(CChunkStream &stream) const
{
    // Read expects the limits in this same order, so both must change together.
    for (float e : {xMin, xMax, yMin, yMax, zMin, zMax})
        stream.WriteFloat(e);
    return stream.GetError() == CChunkStream::ZMODEL_ERROR_NONE;
}

bool CBoundingBox::Read(CChunkStream &stream)
{
    for (float *e : {&xMin, &xMax, &yMin, &yMax, &zMin, &zMax})
        stream.ReadFloat(*e);
    // The stream holds only the limits, so the local corners are derived again.
    UpdateCorners();
    return stream.GetError() == CChunkStream::ZMODEL_ERROR_NONE;
}
