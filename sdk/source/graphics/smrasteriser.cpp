/*
 * Fills a polygon in two passes. The scan converter rounds the corners to bounds, empties the
 * table rows they cover and walks each edge downwards, widening one span per row. DrawPolygon then
 * crosses those spans from left to right, interpolating s and t between the ends and writing one
 * texel per pixel. Table and bounds belong to the latest scan, so spans must be read before the
 * next polygon. SetTarget ties the table height and the depth buffer to the target's size.
 */
#include "smrasteriser.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Walking further than this outside the table or the target is done in one
// jump rather than step by step, so that wild coordinates cannot stall a
// bake; inside it the steps add up exactly as the edge walk does.
constexpr int64_t SMRASTER_LONGEST_WALK = 4096;

// Truncation towards zero that saturates instead of overflowing; NaN gives 0.
int64_t TruncateWide(double value)
{
    // NaN alone differs from itself. It would pass both range tests below and reach the cast,
    // which is undefined for it.
    if (!(value == value))
        return 0;
    // 4.0e18 is below 2^63 (about 9.22e18), so the cast stays defined and callers can still add
    // one or negate the result.
    if (value >= 4.0e18)
        return INT64_C(4000000000000000000);
    if (value <= -4.0e18)
        return -INT64_C(4000000000000000000);
    return static_cast<int64_t>(value);
}

// The two empty-row markers are also the int32 extremes, so this clamp covers the full int32
// range.
int32_t Saturate(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, SMRASTER_EMPTY_RIGHT, SMRASTER_EMPTY_LEFT));
}

// The texel index of a scaled coordinate, wrapped into 0 .. size - 1 for
// every coordinate, negative ones included.
int TexelIndex(float coordinate, int size)
{
    // The remainder takes the sign of the dividend: with size 256, -1 gives -1 and becomes 255.
    // The size must be above zero.
    int64_t i = TruncateWide(coordinate) % size;
    return static_cast<int>(i < 0 ? i + size : i);
}

} // namespace

int32_t SMRoundRaster(float value)
{
    int64_t t = TruncateWide(value);
    // The fraction keeps its sign: 2.5 gives t = 2, f = 0.5 and rounds to 3, while -2.5 gives -2,
    // -0.5 and rounds to -3. For NaN both tests fail and 0 remains.
    double f = static_cast<double>(value) - static_cast<double>(t);
    if (f >= 0.5)
        t++;
    else if (f <= -0.5)
        t--;
    return Saturate(t);
}

// ---------------------------------------------------------------- scan converter

SMScanConverter::SMScanConverter()
{
    SetHeight(2048);
}

SMScanConverter::~SMScanConverter()
{
    delete[] FSpans;
}

// At least one element is allocated, so even zero rows give a non-null table. If allocation fails
// the capacity becomes 0, which makes AddPoint drop every row and DrawPolygon fill none.
void SMScanConverter::SetHeight(int rows)
{
    rows = std::max(rows, 0);
    if (rows == FCapacity && FSpans != nullptr)
        return;
    delete[] FSpans;
    FSpans = new (std::nothrow) SMRasterSpan[rows > 0 ? rows : 1];
    FCapacity = FSpans != nullptr ? rows : 0;
}

// Uses the same rounding as ScanEdges, so the rows reset are the rows the edges can reach. A flat
// horizontal polygon still counts as valid, although no row of it gets filled.
bool SMScanConverter::ComputeBounds(int count, const SMRasterVertex *vertices)
{
    if (count <= 0 || vertices == nullptr)
        return false;
    FMinX = FMinY = SMRASTER_EMPTY_LEFT;
    FMaxX = FMaxY = SMRASTER_EMPTY_RIGHT;
    for (int i = 0; i < count; i++) {
        int32_t x = SMRoundRaster(vertices[i].x);
        int32_t y = SMRoundRaster(vertices[i].y);
        FMinX = std::min(FMinX, x);
        FMaxX = std::max(FMaxX, x);
        FMinY = std::min(FMinY, y);
        FMaxY = std::max(FMaxY, y);
    }
    return FMinX < FMaxX || FMinY < FMaxY;
}

// Rows outside the bounds keep data from earlier polygons, so readers must stay between FMinY and
// FMaxY.
void SMScanConverter::ResetSpans()
{
    int first = static_cast<int>(std::max<int64_t>(FMinY, 0));
    int last = static_cast<int>(std::min<int64_t>(FMaxY, FCapacity - 1));
    for (int y = first; y <= last; y++) {
        FSpans[y].Left = SMRASTER_EMPTY_LEFT;
        FSpans[y].Right = SMRASTER_EMPTY_RIGHT;
    }
}

void SMScanConverter::AddPoint(int32_t x, int32_t y, float z, float s, float t)
{
    if (y < 0 || y >= FCapacity)
        return;
    SMRasterSpan &span = FSpans[y];
    if (x < span.Left) {
        span.Left = x;
        span.LeftZ = z;
        span.LeftS = s;
        span.LeftT = t;
    }
    // Not an else: the first point of an empty row has to become both its left and its right end.
    if (x > span.Right) {
        span.Right = x;
        span.RightZ = z;
        span.RightS = s;
        span.RightT = t;
    }
}

void SMScanConverter::ScanEdges(int count, const SMRasterVertex *vertices)
{
    for (int i = 0; i < count; i++) {
        const SMRasterVertex *top = &vertices[i];
        // The modulo joins the last corner back to the first, closing the outline.
        const SMRasterVertex *bottom = &vertices[(i + 1) % count];
        if (bottom->y < top->y)
            std::swap(top, bottom);
        int64_t yTop = SMRoundRaster(top->y);
        int64_t yBottom = SMRoundRaster(bottom->y);
        // Skipping level edges keeps n from being zero in the divisions below.
        if (yTop == yBottom)
            continue;
        float n = static_cast<float>(yBottom - yTop);
        // Change per row: from y 0, x 10 to y 4, x 18, dx is 2 and rows 0 to 4 get x 10, 12, 14,
        // 16, 18.
        float dx = (bottom->x - top->x) / n;
        float dz = (bottom->z - top->z) / n;
        float ds = (bottom->s - top->s) / n;
        float dt = (bottom->t - top->t) / n;
        float x = top->x, z = top->z, s = top->s, t = top->t;
        int64_t y = yTop;
        // An edge starting at row -10000 with dx 0.5 moves x by 5000 at once and resumes at row 0.
        if (-y > SMRASTER_LONGEST_WALK) {
            float skipped = static_cast<float>(-y);
            x += dx * skipped;
            z += dz * skipped;
            s += ds * skipped;
            t += dt * skipped;
            y = 0;
        }
        // The cap just bounds the work; AddPoint rejects the rows beyond the table.
        int64_t last = std::min<int64_t>(yBottom, FCapacity + SMRASTER_LONGEST_WALK);
        for (; y <= last; y++) {
            AddPoint(Saturate(TruncateWide(x)), static_cast<int32_t>(y), z, s, t);
            x += dx;
            z += dz;
            s += ds;
            t += dt;
        }
    }
}

bool SMScanConverter::ScanPolygon(int count, const SMRasterVertex *vertices)
{
    // The order matters: ResetSpans needs these bounds, and since AddPoint can only widen a span,
    // unreset rows would merge with the previous polygon.
    if (!ComputeBounds(count, vertices))
        return false;
    ResetSpans();
    ScanEdges(count, vertices);
    return true;
}

// ---------------------------------------------------------------- depth buffer

void SMZBuffer::Clear()
{
    for (int y = 0; y < GetHeight(); y++) {
        float *row = GetRow(y);
        if (row == nullptr)
            return;
        std::fill(row, row + GetWidth(), 2147483648.0f);
    }
}

// Viewing a row as floats relies on four bytes per pixel, which SetTarget asks for by creating the
// buffer with 32 bits.
float *SMZBuffer::GetRow(int y) const
{
    return reinterpret_cast<float *>(GetScanLine(y));
}

// ---------------------------------------------------------------- rasteriser

SMRasteriser::SMRasteriser(SMBitmap *target) : FScanConverter(new SMScanConverter), FZBuffer(new SMZBuffer)
{
    SetTarget(target);
}

SMRasteriser::~SMRasteriser()
{
    delete FZBuffer;
    delete FScanConverter;
}

// Sizes are read here, so a target resized later must be set again. A null target gives an empty
// table and buffer.
void SMRasteriser::SetTarget(SMBitmap *target)
{
    FTarget = target;
    int width = target != nullptr ? target->GetWidth() : 0;
    int height = target != nullptr ? target->GetHeight() : 0;
    FScanConverter->SetHeight(height);
    FZBuffer->Create(width, height, 32);
}

void SMRasteriser::Clear(uint32_t colour)
{
    if (FTarget != nullptr)
        FTarget->Fill(colour);
    FZBuffer->Clear();
}

// The result describes the polygon's shape, not whether pixels changed: one wholly outside the
// target, or drawn without a target, still gives true.
bool SMRasteriser::DrawPolygon(int count, const SMRasterVertex *vertices, const SMBitmap *source)
{
    if (!FScanConverter->ScanPolygon(count, vertices))
        return false;
    if (FTarget == nullptr)
        return true;
    // sw stays 0 for a missing or empty source, and that value selects the fill with 0 further
    // down.
    int sw = 0, sh = 0;
    if (source != nullptr && source->GetWidth() > 0 && source->GetHeight() > 0 && source->GetPixels()) {
        sw = source->GetWidth();
        sh = source->GetHeight();
    }
    bool direct = sw > 0 && source->GetPixelSize() == 4;
    const int width = FTarget->GetWidth();
    const bool target32 = FTarget->GetPixelSize() == 4;
    const SMRasterSpan *spans = FScanConverter->GetSpans();
    // Clips to both the target and the table. Leaving out the bottom row keeps polygons stacked on
    // each other from both filling the shared row.
    int64_t firstRow = std::max<int64_t>(FScanConverter->GetMinY(), 0);
    int64_t endRow =
        std::min<int64_t>({FScanConverter->GetMaxY(), FTarget->GetHeight(), FScanConverter->GetCapacity()});
    for (int64_t y = firstRow; y < endRow; y++) {
        const SMRasterSpan &span = spans[y];
        if (span.Left > span.Right)
            continue;
        // Taken in 64 bits because the ends may lie at opposite extremes of int32.
        int64_t n = static_cast<int64_t>(span.Right) - span.Left;
        float s = 0, t = 0, ds = 0, dt = 0;
        if (sw > 0) {
            // Adding 1000 repeats makes moderately negative coordinates positive, where truncation
            // rounds down. With sw 256 and LeftS -0.25 this gives 255936, which wraps to texel
            // 192.
            s = static_cast<float>(sw) * span.LeftS + 1000.0f * static_cast<float>(sw);
            t = static_cast<float>(sh) * span.LeftT + 1000.0f * static_cast<float>(sh);
            if (n != 0) {
                // Texels per pixel: s from 0 to 0.5 on a 256-wide source over n = 64 gives 2. A
                // single-pixel span keeps a step of 0.
                ds = static_cast<float>(sw) * (span.RightS - span.LeftS) / static_cast<float>(n);
                dt = static_cast<float>(sh) * (span.RightT - span.LeftT) / static_cast<float>(n);
            }
        }
        int64_t x = span.Left;
        // The same jump as in ScanEdges, here for spans starting far left of the target.
        if (-x > SMRASTER_LONGEST_WALK) {
            float skipped = static_cast<float>(-x);
            s += ds * skipped;
            t += dt * skipped;
            x = 0;
        }
        int64_t last = std::min<int64_t>(span.Right, width - 1);
        uint8_t *row = FTarget->GetScanLine(static_cast<int>(y));
        for (; x <= last; x++) {
            // Up to 4096 pixels left of the target are stepped through unwritten so that s and t
            // arrive at column 0 correctly.
            if (x >= 0) {
                uint32_t texel = 0;
                if (direct) {
                    const uint8_t *p = source->GetScanLine(TexelIndex(t, sh)) + size_t(TexelIndex(s, sw)) * 4;
                    // Put together byte by byte, so the value does not depend on the machine's
                    // byte order; the 32-bit target path below splits it in the same order.
                    texel =
                        uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
                } else if (sw > 0) {
                    texel = source->GetPixel(TexelIndex(s, sw), TexelIndex(t, sh));
                }
                if (target32) {
                    uint8_t *q = row + size_t(x) * 4;
                    q[0] = uint8_t(texel);
                    q[1] = uint8_t(texel >> 8);
                    q[2] = uint8_t(texel >> 16);
                    q[3] = uint8_t(texel >> 24);
                } else {
                    FTarget->SetPixel(static_cast<int>(x), static_cast<int>(y), texel);
                }
            }
            s += ds;
            t += dt;
        }
    }
    return true;
}
