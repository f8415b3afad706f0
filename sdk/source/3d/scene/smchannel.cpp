/*
 * Supplies the do-nothing base of an animation channel and the time arithmetic its subclasses
 * share. ApplyToMesh hands the mesh's vertex array to the virtual Evaluate, so a subclass changes
 * the motion by overriding Evaluate alone. TruncateTime or FloorTime turns a float time into a
 * whole frame, which MapFrameIndex then brings into range.
 */
#include "smchannel.h"

#include "smpolygonmesh.h"

#include <climits>
#include <cmath>
#include <new>

SMChannel::SMChannel(SMScene *scene) : SMChunk(scene, SMKIND_CHANNEL) {}

SMChannel::SMChannel(SMScene *scene, const SMChannel &source)
    : SMChunk(scene, source), FTarget(source.FTarget), FFrameRate(source.FFrameRate)
{
}

void SMChannel::Evaluate(int, SMVector3 *, float, bool, bool) {}

void SMChannel::ApplyToMesh(SMPolygonMesh *mesh, bool loop, float time, bool interpolate)
{
    if (!mesh)
        return;
    Evaluate(mesh->GetVertexCount(), mesh->GetVertices(), time, loop, interpolate);
    // The positions were written behind the mesh's back; its planes, normals
    // and box must follow them.
    mesh->Invalidate();
}

SMChannel *SMChannel::Clone()
{
    return new (std::nothrow) SMChannel(GetScene(), *this);
}

int SMChannel::MapFrameIndex(int index, int count, bool loop)
{
    if (count <= 0)
        return 0;
    // With 4 frames, index 5 gives 1 when looping and 3 otherwise; -1 % 4 stays -1, so the next
    // test is still needed.
    if (loop)
        index %= count;
    if (index < 0)
        return 0;
    if (index > count - 1)
        return count - 1;
    return index;
}

namespace {

int ClampToInt(double value)
{
    // NaN fails both range comparisons below, and casting it to int is undefined.
    if (std::isnan(value))
        return 0;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(value);
}

} // namespace

int SMChannel::TruncateTime(float time)
{
    return ClampToInt(std::trunc(static_cast<double>(time)));
}

int SMChannel::FloorTime(float time)
{
    return ClampToInt(std::floor(static_cast<double>(time)));
}
