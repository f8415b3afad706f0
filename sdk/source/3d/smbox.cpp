/*
 * Implements axis-aligned boxes in three and two dimensions, kept as a minimum and a maximum
 * corner. To fit a box to points, SetEmpty first inverts the corners and Include then widens them
 * point by point. The 2D box can also be moved, reshaped through numbered handles, and stored in a
 * stream as four floats.
 */
#include "smbox.h"

#include "smstream.h"

namespace {

constexpr float SMBOX_EMPTY_MIN = 2147483648.0f;
constexpr float SMBOX_EMPTY_MAX = -2147483648.0f;

float Half(float a, float b)
{
    // Summing in double keeps two large floats, such as 3e38 and 3e38, from overflowing before the
    // halving.
    return static_cast<float>((static_cast<double>(a) + b) * 0.5);
}

// Both tests are made, so the first point into an empty box sets both ends.
void Widen(float value, float &low, float &high)
{
    if (value < low)
        low = value;
    if (value > high)
        high = value;
}

} // namespace

SMBox3::SMBox3(const SMVector3 *points, int count)
{
    if (points == nullptr || count <= 0)
        return;
    SetEmpty();
    for (int i = 0; i < count; ++i)
        Include(points[i]);
}

bool SMBox3::IsEmpty() const
{
    // The comparison is strict, so a box around a single point, with equal corners, is not empty.
    return FMax.x < FMin.x || FMax.y < FMin.y || FMax.z < FMin.z;
}

void SMBox3::SetEmpty()
{
    FMin = SMVector3(SMBOX_EMPTY_MIN, SMBOX_EMPTY_MIN, SMBOX_EMPTY_MIN);
    FMax = SMVector3(SMBOX_EMPTY_MAX, SMBOX_EMPTY_MAX, SMBOX_EMPTY_MAX);
}

void SMBox3::Clear()
{
    FMin = SMVector3();
    FMax = SMVector3();
}

SMVector3 SMBox3::GetCentre() const
{
    return {Half(FMin.x, FMax.x), Half(FMin.y, FMax.y), Half(FMin.z, FMax.z)};
}

void SMBox3::Include(const SMVector3 &point)
{
    Widen(point.x, FMin.x, FMax.x);
    Widen(point.y, FMin.y, FMax.y);
    Widen(point.z, FMin.z, FMax.z);
}

void SMBox3::Union(const SMBox3 &other)
{
    // Including the inverted corners of an empty box would stretch this one to both extreme
    // values.
    if (other.IsEmpty())
        return;
    Include(other.FMin);
    Include(other.FMax);
}

void SMBox2::SetEmpty()
{
    FMin = SMVector2(SMBOX_EMPTY_MIN, SMBOX_EMPTY_MIN);
    FMax = SMVector2(SMBOX_EMPTY_MAX, SMBOX_EMPTY_MAX);
}

SMVector2 SMBox2::GetCentre() const
{
    return {Half(FMin.x, FMax.x), Half(FMin.y, FMax.y)};
}

void SMBox2::SetCentre(const SMVector2 &centre)
{
    // Moves both corners alike, keeping the size: x from 0 to 4 has centre 2, so a new centre of 5
    // shifts it by 3, to 3 to 7.
    Offset(centre - GetCentre());
}

// Handles run in rows from minimum y: 0 to 2, then 3 and 4 at mid-height, then 5 to 7; -1 is the
// centre.
SMVector2 SMBox2::GetHandle(int handle) const
{
    SMVector2 c = GetCentre();
    switch (handle) {
    case -1:
        return c;
    case 0:
        return {FMin.x, FMin.y};
    case 1:
        return {c.x, FMin.y};
    case 2:
        return {FMax.x, FMin.y};
    case 3:
        return {FMin.x, c.y};
    case 4:
        return {FMax.x, c.y};
    case 5:
        return {FMin.x, FMax.y};
    case 6:
        return {c.x, FMax.y};
    case 7:
        return {FMax.x, FMax.y};
    default:
        return {0.0f, 0.0f};
    }
}

// Corners are not reordered, so dragging a handle past the opposite side inverts the box, and
// Contains then rejects every point.
void SMBox2::SetHandle(int handle, const SMVector2 &point)
{
    switch (handle) {
    case -1:
        SetCentre(point);
        break;
    case 0:
        FMin = point;
        break;
    case 1:
        FMin.y = point.y;
        break;
    case 2:
        FMax.x = point.x;
        FMin.y = point.y;
        break;
    case 3:
        FMin.x = point.x;
        break;
    case 4:
        FMax.x = point.x;
        break;
    case 5:
        FMin.x = point.x;
        FMax.y = point.y;
        break;
    case 6:
        FMax.y = point.y;
        break;
    case 7:
        FMax = point;
        break;
    default:
        break;
    }
}

void SMBox2::Include(const SMVector2 &point)
{
    Widen(point.x, FMin.x, FMax.x);
    Widen(point.y, FMin.y, FMax.y);
}

void SMBox2::Offset(const SMVector2 &offset)
{
    FMin = FMin + offset;
    FMax = FMax + offset;
}

bool SMBox2::Contains(const SMVector2 &point) const
{
    return FMin.x <= point.x && point.x <= FMax.x && FMin.y <= point.y && point.y <= FMax.y;
}

bool SMBox2::SaveToStream(SMStream *stream) const
{
    bool written = WriteF32(stream, FMin.x);
    // The call stands before && so that later values are still written after a failure.
    written = WriteF32(stream, FMin.y) && written;
    written = WriteF32(stream, FMax.x) && written;
    return WriteF32(stream, FMax.y) && written;
}

bool SMBox2::LoadFromStream(SMStream *stream)
{
    // Values are gathered first, so a failed read leaves the box unchanged.
    float values[4];
    for (float &value : values)
        if (!ReadF32(stream, value))
            return false;
    FMin = SMVector2(values[0], values[1]);
    FMax = SMVector2(values[2], values[3]);
    return true;
}
