/*
 * Stores morph targets as sparse lists of vertex index and absolute position, and turns them into
 * mesh shapes. A channel owns its frames and a frame owns its vertex records. Apply mixes all
 * frames by weight on top of the rest shape, whereas Evaluate plays the frames as a time sequence,
 * blending two neighbours when asked. Records may name vertices the mesh lacks, so the index is
 * checked before a position is written. Subdivide rebuilds a frame's records on temporary meshes,
 * leaving the caller's mesh unsubdivided.
 */
#include "smmorph.h"

#include "smpolygonmesh.h"
#include "smprogress.h"

#include <climits>
#include <cmath>
#include <memory>
#include <new>

namespace {

bool IndexIn(int32_t index, int count)
{
    return index >= 0 && index < count;
}

} // namespace

// Frame --------------------------------------------------------------------

SMMorphFrame::SMMorphFrame() = default;

SMMorphFrame::SMMorphFrame(const SMMorphFrame &source)
    : FWeight(source.FWeight), FMarker(source.FMarker), FName(source.FName)
{
    Reserve(source.GetVertexCount());
    for (int i = 0; i < source.GetVertexCount(); i++) {
        const SMMorphVertex *record = source.GetVertex(i);
        AddVertex(record->Index, record->Position);
    }
}

SMMorphFrame::~SMMorphFrame()
{
    ClearVertices();
}

bool SMMorphFrame::Reserve(int extra)
{
    if (extra <= 0)
        return true;
    // The sum is taken in 64 bits because FCount + extra could overflow an int before the limit is
    // tested.
    int64_t wanted = static_cast<int64_t>(FVertices.FCount) + extra;
    if (wanted > INT_MAX)
        return false;
    return FVertices.Reserve(static_cast<int32_t>(wanted));
}

bool SMMorphFrame::AddVertex(int32_t index, const SMVector3 &position)
{
    auto *record = new (std::nothrow) SMMorphVertex{index, position};
    if (!record)
        return false;
    // Whether Add succeeded is judged by the count: if it has not grown, the list does not hold
    // the record, which must be freed here or it would leak.
    int before = FVertices.FCount;
    FVertices.Add(record);
    if (FVertices.FCount == before) {
        delete record;
        return false;
    }
    return true;
}

void SMMorphFrame::ClearVertices()
{
    // The list stores untyped pointers, so the records are deleted through GetVertex's cast before
    // the list forgets them.
    for (int i = FVertices.FCount - 1; i >= 0; i--)
        delete GetVertex(i);
    FVertices.Clear();
}

bool SMMorphFrame::AddAllVertices(SMPolygonMesh *mesh)
{
    if (!mesh)
        return true;
    Reserve(mesh->GetVertexCount());
    for (int i = 0; i < mesh->GetVertexCount(); i++)
        if (!AddVertex(i, mesh->GetVertex(i)))
            return false;
    return true;
}

bool SMMorphFrame::AddChangedVertices(SMPolygonMesh *base, SMPolygonMesh *target)
{
    if (!base || !target)
        return true;
    // Only indexes present in both meshes can be compared; extra vertices of the longer one are
    // ignored.
    int count =
        base->GetVertexCount() < target->GetVertexCount() ? base->GetVertexCount() : target->GetVertexCount();
    for (int i = 0; i < count; i++)
        if (target->GetVertex(i) != base->GetVertex(i) && !AddVertex(i, target->GetVertex(i)))
            return false;
    return true;
}

void SMMorphFrame::ApplyToMesh(SMPolygonMesh *mesh) const
{
    if (!mesh)
        return;
    for (int i = 0; i < FVertices.FCount; i++) {
        const SMMorphVertex *record = GetVertex(i);
        if (IndexIn(record->Index, mesh->GetVertexCount()))
            mesh->SetVertex(record->Index, record->Position);
    }
}

void SMMorphFrame::ApplyToArray(int count, SMVector3 *positions) const
{
    if (!positions)
        return;
    for (int i = 0; i < FVertices.FCount; i++) {
        const SMMorphVertex *record = GetVertex(i);
        if (IndexIn(record->Index, count))
            positions[record->Index] = record->Position;
    }
}

int SMMorphFrame::RemoveUnchangedVertices(SMPolygonMesh *mesh, float threshold)
{
    if (!mesh)
        return 0;
    // Squared lengths are compared, which saves a square root. With threshold 0.5 the limit is
    // 0.25, so a record 0.3 away (0.09) is dropped and one 0.6 away (0.36) stays. Because the test
    // is <=, a threshold of 0 still drops exact matches.
    const float limit = threshold * threshold;
    int removed = 0;
    // Going backwards matters: Delete moves the last record into the gap, and that record has
    // already been examined.
    for (int i = FVertices.FCount - 1; i >= 0; i--) {
        SMMorphVertex *record = GetVertex(i);
        bool drop = !IndexIn(record->Index, mesh->GetVertexCount());
        if (!drop) {
            SMVector3 d = record->Position - mesh->GetVertex(record->Index);
            drop = d.x * d.x + d.y * d.y + d.z * d.z <= limit;
        }
        if (drop) {
            delete record;
            // Every record is listed once, so this is the removal by item.
            FVertices.Delete(i);
            removed++;
        }
    }
    return removed;
}

void SMMorphFrame::Transform(const SMMatrix3 &matrix)
{
    for (int i = 0; i < FVertices.FCount; i++) {
        SMMorphVertex *record = GetVertex(i);
        // The input is copied first because the result is written into the same vector.
        SMVector3 p = record->Position;
        matrix.TransformPoint(p, record->Position);
    }
}

bool SMMorphFrame::Subdivide(SMPolygonMesh *mesh, int levels, bool changedOnly, bool withUVs)
{
    if (!mesh)
        return false;
    // The subdivided rest shape. It starts from the rest shape, not from
    // whatever the mesh shows now, so that other frames' weights do not leak
    // into this frame's records.
    std::unique_ptr<SMPolygonMesh> rest;
    if (changedOnly) {
        rest.reset(new (std::nothrow) SMPolygonMesh(nullptr, *mesh));
        if (!rest)
            return false;
        rest->ResetVertices();
        if (!rest->SubdivideInPlace(levels, withUVs))
            return false;
    }
    // The subdivided target shape.
    std::unique_ptr<SMPolygonMesh> target(new (std::nothrow) SMPolygonMesh(nullptr, *mesh));
    if (!target)
        return false;
    // The order is essential: record indexes refer to the unsubdivided mesh, so the target
    // positions must go in before subdividing, and the reset keeps the currently displayed shape
    // out.
    target->ResetVertices();
    ApplyToMesh(target.get());
    if (!target->SubdivideInPlace(levels, withUVs))
        return false;

    // The old records are dropped only once the subdivided shapes exist, so any earlier failure
    // leaves the frame as it was.
    ClearVertices();
    return changedOnly ? AddChangedVertices(rest.get(), target.get()) : AddAllVertices(target.get());
}

// Channel ------------------------------------------------------------------

SMMorphChannel::SMMorphChannel(SMScene *scene) : SMChannel(scene) {}

SMMorphChannel::SMMorphChannel(SMScene *scene, const SMMorphChannel &source)
    : SMChannel(scene, source), FLabel(source.FLabel)
{
    // Frames are duplicated rather than shared, since each channel destroys its own.
    FFrames.AddCopies(source.FFrames);
}

SMMorphChannel::~SMMorphChannel()
{
    Clear();
}

void SMMorphChannel::Clear()
{
    FFrames.Clear();
}

SMChannel *SMMorphChannel::Clone()
{
    return new (std::nothrow) SMMorphChannel(GetScene(), *this);
}

void SMMorphChannel::AddFrame(SMMorphFrame *frame)
{
    FFrames.Add(frame);
}

int SMMorphChannel::FindFrameIndex(const SMString &name) const
{
    for (int i = 0; i < FFrames.GetCount(); i++)
        if (GetFrame(i)->GetName() == name)
            return i;
    return -1;
}

SMMorphFrame *SMMorphChannel::FindFrame(const SMString &name) const
{
    int i = FindFrameIndex(name);
    return i >= 0 ? GetFrame(i) : nullptr;
}

bool SMMorphChannel::DeleteFrame(int i)
{
    return FFrames.Delete(i);
}

void SMMorphChannel::Apply(SMPolygonMesh *mesh)
{
    if (!mesh)
        return;
    // Starting from the rest shape makes repeated calls give the same result instead of piling up.
    // Each frame then adds (target - rest) * weight: with rest x 1, a target of 3 at weight 0.5
    // adds 1, and a second target of 2 at weight 1 adds another 1, giving 3.
    mesh->ResetVertices();
    const int count = mesh->GetVertexCount();
    SMVector3 *current = mesh->GetVertices();
    const SMVector3 *rest = mesh->GetOriginalVertices();
    for (int f = 0; f < FFrames.GetCount(); f++) {
        const SMMorphFrame *frame = GetFrame(f);
        const float weight = frame->FWeight;
        if (weight == 0)
            continue;
        for (int i = 0; i < frame->GetVertexCount(); i++) {
            const SMMorphVertex *record = frame->GetVertex(i);
            if (!IndexIn(record->Index, count))
                continue;
            SMVector3 &p = current[record->Index];
            const SMVector3 &r = rest[record->Index];
            p.x += (record->Position.x - r.x) * weight;
            p.y += (record->Position.y - r.y) * weight;
            p.z += (record->Position.z - r.z) * weight;
        }
    }
    // The positions were changed through the raw array, so the mesh has to be told that its
    // derived data is stale.
    mesh->Invalidate();
}

void SMMorphChannel::ApplyFrame(SMPolygonMesh *mesh, float position)
{
    // The negated comparisons also reject NaN, and together they keep the cast below inside the
    // frame list: with 3 frames, 2.7 selects frame 2 and 3.0 does nothing.
    if (!mesh || !(position >= 0) || !(position < static_cast<float>(FFrames.GetCount())))
        return;
    GetFrame(static_cast<int>(position))->ApplyToMesh(mesh);
}

void SMMorphChannel::Evaluate(int count, SMVector3 *positions, float time, bool loop, bool interpolate)
{
    const int frames = FFrames.GetCount();
    if (frames == 0 || !positions)
        return;
    if (interpolate) {
        // Rounding down keeps the fraction between 0 and 1 for negative times too. At -0.5 the
        // floor is -1, both neighbours map to frame 0, and no blending takes place.
        int floor = FloorTime(time);
        int i0 = MapFrameIndex(floor, frames, loop);
        // The guard avoids signed overflow at INT_MAX. With 4 frames in loop mode, time 3.25 gives
        // i0 = 3, i1 = 4 % 4 = 0 and f = 0.25, a blend of three quarters frame 3 and one quarter
        // frame 0; without looping both are 3.
        int i1 = MapFrameIndex(floor < INT_MAX ? floor + 1 : floor, frames, loop);
        float f = time - static_cast<float>(std::floor(static_cast<double>(time)));
        if (i0 != i1 && f != 0 && f != 1 && count > 0) {
            std::unique_ptr<SMVector3[]> a(new (std::nothrow) SMVector3[count]);
            std::unique_ptr<SMVector3[]> b(new (std::nothrow) SMVector3[count]);
            if (a && b) {
                // Both scratch shapes start from the incoming positions because frames are sparse:
                // a vertex in neither frame stays put, and one in a single frame blends against
                // its incoming position.
                for (int k = 0; k < count; k++)
                    a[k] = b[k] = positions[k];
                GetFrame(i0)->ApplyToArray(count, a.get());
                GetFrame(i1)->ApplyToArray(count, b.get());
                for (int k = 0; k < count; k++)
                    positions[k] = a[k] + (b[k] - a[k]) * f;
                return;
            }
        }
    }
    // Whole frames, equal neighbours and failed scratch allocations all end here, showing a single
    // frame without blending.
    GetFrame(MapFrameIndex(TruncateTime(time), frames, loop))->ApplyToArray(count, positions);
}

void SMMorphChannel::TransformFrames(const SMMatrix3 &matrix)
{
    for (int i = 0; i < FFrames.GetCount(); i++)
        GetFrame(i)->Transform(matrix);
}

int SMMorphChannel::RemoveUnchangedVertices(SMPolygonMesh *mesh, float threshold)
{
    int removed = 0;
    for (int i = 0; i < FFrames.GetCount(); i++)
        removed += GetFrame(i)->RemoveUnchangedVertices(mesh, threshold);
    return removed;
}

bool SMMorphChannel::SubdivideFrames(SMPolygonMesh *mesh, int levels, bool changedOnly, bool withUVs)
{
    // Negative levels are refused like 0: there is nothing to re-express.
    if (levels <= 0)
        return true;
    bool complete = true;
    SMGlobalProgress.SetMessage("Optimising Morph Targets");
    for (int i = 0; i < FFrames.GetCount(); i++) {
        SMGlobalProgress.SetPercent(i * 100 / FFrames.GetCount());
        // A failed frame does not stop the loop; the rest are still converted and the caller
        // learns of it from the result.
        if (!GetFrame(i)->Subdivide(mesh, levels, changedOnly, withUVs))
            complete = false;
    }
    SMGlobalProgress.Reset();
    return complete;
}
