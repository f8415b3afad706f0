/*
 * Keeps a list of anchors it owns and moves a point by the weighted mean of their displacements.
 * AddAnchor turns a source and target pair into a position and an offset, Interpolate reads them,
 * and Clear or the destructor frees them.
 */
#include "smanchorinterpolator.h"

#include <new>

SMAnchorInterpolator2::SMAnchorInterpolator2() = default;

SMAnchorInterpolator2::~SMAnchorInterpolator2()
{
    Clear();
}

bool SMAnchorInterpolator2::AddAnchor(const SMVector2 &source, const SMVector2 &target)
{
    SMAnchor2 *anchor = new (std::nothrow) SMAnchor2;
    if (anchor == nullptr)
        return false;
    anchor->x = source.x;
    anchor->y = source.y;
    anchor->dx = target.x - source.x;
    anchor->dy = target.y - source.y;
    // The list reports a failed Add by an unchanged count; the anchor is then still ours to
    // delete.
    int32_t count = FAnchors.FCount;
    FAnchors.Add(anchor);
    if (FAnchors.FCount == count) {
        delete anchor;
        return false;
    }
    return true;
}

SMVector2 &SMAnchorInterpolator2::Interpolate(const SMVector2 &p, SMVector2 &out) const
{
    float sumWeights = 0;
    float sumX = 0;
    float sumY = 0;
    for (int i = 0; i < FAnchors.FCount; i++) {
        const SMAnchor2 *a = GetAnchor(i);
        // The small term keeps the weight finite on top of an anchor.
        long double ex = static_cast<long double>(p.x) - a->x;
        long double ey = static_cast<long double>(p.y) - a->y;
        float d2 = static_cast<float>(ex * ex + ey * ey + 0.000001L);
        // On top of an anchor d2 is 0.000001 and the weight about 1e12, against about 1 at
        // distance 1, so that anchor decides.
        float w = 1.0f / (d2 * d2);
        sumWeights += w;
        sumX += w * a->dx;
        sumY += w * a->dy;
    }
    SMVector2 shift;
    // Without anchors the sum is 0, and the division is skipped.
    if (sumWeights != 0) {
        shift.x = sumX / sumWeights;
        shift.y = sumY / sumWeights;
    }
    out = SMVector2(p.x + shift.x, p.y + shift.y);
    return out;
}

void SMAnchorInterpolator2::Clear()
{
    for (int i = 0; i < FAnchors.FCount; i++)
        delete GetAnchor(i);
    FAnchors.Clear();
}
