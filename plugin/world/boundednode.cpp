/*
 * Keeps line segments in a singly linked list the node owns, with a box in the node's own space
 * that grows as segments arrive. Drawing takes each segment through the world and view matrices,
 * cuts it at the near plane, projects it to pixels and emits it as a two-corner line. The box
 * plays no part in drawing: its corners are recomputed when its extent changes and transformed
 * separately when the bounds are updated.
 */
#include "boundednode.h"

#include "renderinterface.h"

#include <algorithm>

namespace {
// Lines are cut where they come nearer to the eye than this.
constexpr float ZWORLD_NEAR_PLANE = 0.01f;

void Grow(CBoundingBox &box, const float *p)
{
    box.xMin = std::min(box.xMin, p[0]);
    box.xMax = std::max(box.xMax, p[0]);
    box.yMin = std::min(box.yMin, p[1]);
    box.yMax = std::max(box.yMax, p[1]);
    box.zMin = std::min(box.zMin, p[2]);
    box.zMax = std::max(box.zMax, p[2]);
}
} // namespace

CBoundedSceneNode::~CBoundedSceneNode()
{
    while (FFirstSegment) {
        CBoundingVolume *next = FFirstSegment->FNext;
        delete FFirstSegment;
        FFirstSegment = next;
    }
}

bool CBoundedSceneNode::AddBoundingVolume(CBoundingVolume *segment)
{
    // The held mark keeps a segment out of a second list, where it would be deleted twice, and
    // from being linked twice into this one.
    if (!segment || segment->FHeld)
        return false;
    segment->FHeld = true;
    if (FFirstSegment) {
        // The head stays put, so adding A, B, C gives the order A, C, B without walking the list.
        segment->FNext = FFirstSegment->FNext;
        FFirstSegment->FNext = segment;
    } else {
        segment->FNext = nullptr;
        FFirstSegment = segment;
    }
    // The old extent is kept so that a segment lying inside the box costs no corner update.
    const CBoundingBox before = FBox;
    Grow(FBox, segment->Start);
    Grow(FBox, segment->End);
    if (before.xMin != FBox.xMin || before.xMax != FBox.xMax || before.yMin != FBox.yMin ||
        before.yMax != FBox.yMax || before.zMin != FBox.zMin || before.zMax != FBox.zMax)
        FBox.UpdateCorners();
    return true;
}

void CBoundedSceneNode::UpdateBounds()
{
    if (!FBox.IsEmpty())
        FBox.TransformCorners(FWorld);
}

bool CBoundedSceneNode::Draw(CRenderTarget *target, uintptr_t, uintptr_t, uintptr_t)
{
    if (IsHidden() || !target)
        return false;
    CMatrix4 toView;
    target->GetViewMatrix().Multiply(toView, FWorld);
    const float width = static_cast<float>(target->GetWidth());
    const float height = static_cast<float>(target->GetHeight());
    for (const CBoundingVolume *s = FFirstSegment; s; s = s->FNext) {
        float a[4] = {s->Start[0], s->Start[1], s->Start[2], 1.0f};
        float b[4] = {s->End[0], s->End[1], s->End[2], 1.0f};
        float p[4], q[4];
        toView.TransformVector(p, a);
        toView.TransformVector(q, b);
        // The eye looks along -z: keep the part with z <= -near.
        const float limit = -ZWORLD_NEAR_PLANE;
        if (p[2] > limit && q[2] > limit)
            continue;
        if (p[2] > limit || q[2] > limit) {
            float *out = p[2] > limit ? p : q;
            const float *in = p[2] > limit ? q : p;
            // One end lies beyond the limit and the other does not, so the divisor is never zero.
            // With in z = -1 and out z = 1, t is 0.495 and the cut end lands at z = -0.01.
            const float t = (limit - in[2]) / (out[2] - in[2]);
            for (int k = 0; k < 3; ++k)
                out[k] = in[k] + t * (out[k] - in[k]);
        }
        CRenderPrimitive line;
        line.Corners = 2;
        line.Colour = s->Colour;
        line.Width = s->Width;
        const float *ends[2] = {p, q};
        for (int k = 0; k < 2; ++k) {
            // The cut above keeps depth at about 0.01 or more, so the divisions hold. Y is
            // flipped: a ratio of 1 gives row 0, -1 gives the full height.
            const float depth = -ends[k][2];
            line.X[k] = (ends[k][0] / depth + 1.0f) * width * 0.5f;
            line.Y[k] = (1.0f - ends[k][1] / depth) * height * 0.5f;
            line.Z[k] = ends[k][2];
        }
        target->Emit(line);
    }
    return true;
}

void AddBoxEdges(const CBoundingBox &box, CBoundedSceneNode &node)
{
    const float xs[2] = {box.xMin, box.xMax};
    const float ys[2] = {box.yMin, box.yMax};
    const float zs[2] = {box.zMin, box.zMax};
    auto corner = [&](int i, float *out) {
        out[0] = xs[i & 1];
        out[1] = ys[(i >> 1) & 1];
        out[2] = zs[(i >> 2) & 1];
    };
    // Bits 0, 1 and 2 of a corner number choose the x, y and z maximum. Joining a corner only to
    // those with one more bit set yields each edge once: corner 5 gives just 5 to 7.
    for (int i = 0; i < 8; ++i)
        for (int bit = 1; bit < 8; bit <<= 1) {
            if (i & bit)
                continue;
            auto *segment = new CBoundingVolume;
            corner(i, segment->Start);
            corner(i | bit, segment->End);
            segment->Width = 1.0f;
            segment->Colour = 0xFFFFFFFFu;
            node.AddBoundingVolume(segment);
        }
}
