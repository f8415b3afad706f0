#pragma once
// Scattered 2-D displacements spread smoothly over a plane. Each anchor is a
// point of the plane with the displacement it should get; every other point
// is moved by the average of all displacements weighted by the inverse
// fourth power of its distance to each anchor (Shepard weighting).

#include "smlist.h"
#include "smvector.h"

// A plain record owned by its interpolator.
struct SMAnchor2
{
    float x = 0;
    float y = 0;
    float dx = 0;
    float dy = 0;
};

class SMAnchorInterpolator2
{
  public:
    SMAnchorInterpolator2();
    SMAnchorInterpolator2(const SMAnchorInterpolator2 &) = delete;
    SMAnchorInterpolator2 &operator=(const SMAnchorInterpolator2 &) = delete;
    virtual ~SMAnchorInterpolator2();

    // Appends an anchor at source that moves to target; true unless memory is short.
    bool AddAnchor(const SMVector2 &source, const SMVector2 &target);
    // The displaced position of p, also stored in out.
    virtual SMVector2 &Interpolate(const SMVector2 &p, SMVector2 &out) const;
    void Clear();

    int GetAnchorCount() const { return FAnchors.FCount; }
    // Anchors stay in the order they were added; callers rewrite their
    // displacements in place.
    SMAnchor2 *GetAnchor(int i) const { return static_cast<SMAnchor2 *>(FAnchors.FItems[i]); }

    SMList FAnchors;
};
