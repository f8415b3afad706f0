/*
 * Rasterises triangles into span records and feeds these to a chain of pixel stages. DrawTriangle
 * projects and sorts the vertices and fits the depth plane, Scan walks the rows, and EmitRow
 * depth-tests one row and appends its record to FSpans. When that buffer passes its limit or the
 * triangle ends, FlushSpans hands the records to the stages in batches. SetTarget, the adding of
 * stages and Prepare, which binds them and picks the depth routine, must precede drawing.
 */
#include "spanpipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Truncates toward zero by shifting the mantissa, so that no input reaches an undefined
// float-to-int cast. Magnitudes below 2^-8 or from 2^55 up, infinities and NaN give 0; large
// values in between keep only their low 32 bits. For 5.75 the exponent field is 129 and 0xB80000
// >> 21 gives 5.
int32_t TruncGuarded(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    const int32_t e = static_cast<int32_t>((bits >> 23) & 0xFF);
    if (e <= 118 || e >= 182)
        return 0;
    const uint32_t m = (bits & 0x7FFFFFu) | 0x800000u;
    const uint32_t r = e >= 150 ? m << (e - 150) : m >> (150 - e);
    return static_cast<int32_t>((bits & 0x80000000u) ? 0u - r : r);
}

// For the non-negative coordinates used here this yields the first pixel whose centre lies beyond
// v: 2.4 gives 2 and 2.5 gives 3. Spans that meet at the same value therefore neither overlap nor
// leave a gap.
int32_t RoundScreen(float v)
{
    return TruncGuarded(v + 0.5f);
}

void CSpanStage::Setup(const float *, const float *) {}

// Solves value = plane[0] * x + plane[1] * y + plane[2] through three vertices, with c as
// DrawTriangle fills FGrad. Vertices (0,0), (4,0) and (0,2) with values 0, 8 and 2 give the plane
// 2, 1, 0.
void CSpanStage::FitPlane(const float *c, float a0, float a1, float a2, float *plane)
{
    const float d1 = a1 - a0;
    const float d2 = a2 - a0;
    plane[0] = d1 * c[1] - d2 * c[0];
    plane[1] = d2 * c[2] - d1 * c[3];
    plane[2] = a0 - plane[0] * c[4] - plane[1] * c[5];
}

// Stage chain

void CSpanStageChain::SetChannelBuffers(uint32_t **slots, uint32_t **base)
{
    // Must come before AddStage, which stores addresses of single slots in the stage's channels.
    FSlots = slots;
    FBase = base;
}

bool CSpanStageChain::AddStage(CSpanStage *stage, const int32_t *channels)
{
    if (FCount >= ZRENDER_MAX_STAGES || !stage)
        return false;
    Entry &e = FEntries[FCount];
    e = Entry();
    // Attributes are packed in the order the stages are added: stages needing 2 and 4 floats start
    // at 0 and 2, and the total becomes 6.
    e.firstAttribute = FAttributes;
    int32_t floats = 0;
    const uint32_t flags = stage->GetRequirements(floats);
    FAttributes += floats;
    if (flags & ZRENDER_STAGE_SETUP)
        FSetup[FSetupCount++] = &e;
    e.stage = stage;
    // The list ends at a negative entry or after eight. Only channel 0 gets a set frame mask,
    // because its slot will point into the target instead of the scratch memory.
    for (int32_t i = 0; channels && i < 8 && channels[i] >= 0; ++i) {
        const int32_t c = std::min(channels[i], 7);
        e.channels[i].slot = FSlots ? &FSlots[c] : nullptr;
        e.channels[i].frame = c == 0 ? 0xFFFFFFFFu : 0;
    }
    ++FCount;
    FOwner->SetAttributeCount(FAttributes);
    return true;
}

void CSpanStageChain::Bind()
{
    // The second argument is the floats per vertex, three for the position plus the attributes of
    // the whole chain, so binding has to wait until the last stage is added.
    for (int32_t i = 0; i < FCount; ++i)
        FEntries[i].stage->Bind(FEntries[i].channels, FAttributes + 3);
}

void CSpanStageChain::SetupTriangle(const float *gradients, const float *vertices)
{
    for (int32_t i = 0; i < FSetupCount; ++i)
        FSetup[i]->stage->Setup(gradients, vertices + 3 + FSetup[i]->firstAttribute);
}

void CSpanStageChain::RunBatch(int32_t spanCount, int32_t pixelCount, const int32_t *firstRecord,
                               uint32_t *frame)
{
    if (!FSlots || !FBase || !*FBase)
        return;
    // The scratch memory is cut anew for each batch into eight blocks of pixelCount words. Stages
    // hold the slots' addresses and so see the new pointers. They run in the order added, each
    // over the whole batch, so a later one can use what an earlier one left in a channel.
    for (int32_t i = 0; i < 8; ++i)
        FSlots[i] = *FBase + static_cast<size_t>(i) * static_cast<size_t>(pixelCount);
    // Channel 0 is the frame itself; records carry byte offsets into it.
    FSlots[0] = frame;
    for (int32_t i = 0; i < FCount; ++i)
        FEntries[i].stage->Process(spanCount, firstRecord);
}

// Depth runs

namespace {
// Splits a span into alternating runs, positive for visible and negative for hidden pixels. The
// first entry stands for visible pixels even if there are none: two hidden pixels and a visible
// one give 0, -2, 1. Greater depth is nearer, and on a tie the pixel already there stays.
template <bool Write> bool DepthRuns(DepthRunContext &c)
{
    int32_t n = 0;
    c.runs[0] = 0;
    bool drawing = true;
    float z = c.z;
    for (int32_t i = 0; i < c.count; ++i) {
        const int32_t zi = TruncGuarded(z);
        const bool visible = zi > static_cast<int32_t>(c.depth[i]);
        if (visible && Write)
            c.depth[i] = static_cast<uint32_t>(zi);
        if (visible != drawing) {
            c.runs[++n] = 0;
            drawing = visible;
        }
        c.runs[n] += visible ? 1 : -1;
        z += c.step;
    }
    return c.runs[0] > 0 || n > 0;
}
} // namespace

bool DepthRunsTestWrite(DepthRunContext &c)
{
    return DepthRuns<true>(c);
}
bool DepthRunsTest(DepthRunContext &c)
{
    return DepthRuns<false>(c);
}
bool DepthRunsAll(DepthRunContext &c)
{
    c.runs[0] = c.count;
    return true;
}

// Pipeline

CSpanPipeline::CSpanPipeline() : FChain(new CSpanStageChain(this)) {}

CSpanPipeline::~CSpanPipeline()
{
    delete FChain;
}

bool CSpanPipeline::SetTarget(const SpanTarget *target)
{
    // The pointer is kept while the buffers are sized for the present width, so this must be
    // called again when the target grows wider.
    FTarget = target;
    const int32_t width = target ? std::max(target->width, 0) : 0;
    try {
        // A span has at most width pixels, so width + 1 runs; a record at
        // most two entries per run plus the pieces of the perspective path
        // (at least 16 pixels each). The buffer holds the flush threshold
        // plus the longest record.
        FRuns.assign(static_cast<size_t>(width) + 2, 0);
        FSpans.assign(512 + 32 + 3 * static_cast<size_t>(width), 0);
    } catch (...) {
        FTarget = nullptr;
        FRuns.clear();
        FSpans.clear();
        return false;
    }
    return true;
}

void CSpanPipeline::SetDepthWriteDisabled(bool disabled)
{
    FDepthWriteDisabled = disabled;
    // Disabling the test wins over the write setting and also stops depth writes. The mode takes
    // effect at the next Prepare.
    FDepthMode = FDepthTestDisabled ? 2 : (FDepthWriteDisabled ? 0 : 1);
}

void CSpanPipeline::SetDepthTestDisabled(bool disabled)
{
    FDepthTestDisabled = disabled;
    FDepthMode = FDepthTestDisabled ? 2 : (FDepthWriteDisabled ? 0 : 1);
}

void CSpanPipeline::Prepare()
{
    FChain->Bind();
    FDepthRun = FDepthMode == 0 ? DepthRunsTest : FDepthMode == 1 ? DepthRunsTestWrite : DepthRunsAll;
}

void CSpanPipeline::FlushSpans(int32_t spanCount)
{
    const int32_t *rec = FSpans.data();
    const int32_t *first = rec;
    int32_t pixels = 0;
    int32_t count = 0;
    FBatchCount = 0;
    for (int32_t i = 0; i < spanCount; ++i) {
        pixels += rec[0];
        ++count;
        rec += rec[1];
        // Records are not split, so a batch can exceed the threshold by nearly one whole span, and
        // the scratch memory must have room for that.
        if (pixels > ZRENDER_BATCH_PIXELS) {
            FChain->RunBatch(count, pixels, first, FTarget->target);
            ++FBatchCount;
            first = rec;
            pixels = 0;
            count = 0;
        }
    }
    if (count > 0) {
        FChain->RunBatch(count, pixels, first, FTarget->target);
        ++FBatchCount;
    }
}

namespace {
// Sort table indexed by 8 [Y2 < Y1] + 4 [Y1 < Y0] + 2 [Y0 < Y2]: top,
// bottom, middle, orientation (1: the long edge is the left one).
constexpr int8_t SORT_TABLE[8][4] = {{0, 0, 0, 0}, {0, 2, 1, 1}, {1, 0, 2, 1}, {1, 2, 0, 0},
                                     {2, 1, 0, 1}, {0, 1, 2, 0}, {2, 0, 1, 0}, {0, 0, 0, 0}};

// Compares floats by their bits as integers, which orders them correctly only because ClampTo has
// removed negative values. Heights 10, 50 and 30 give 8 + 2 = 10, and the caller's shift makes it
// row 5: top 0, bottom 1, middle 2.
int32_t SortCode(const float *v)
{
    int32_t b[3];
    std::memcpy(b, v, 12);
    return 8 * (b[2] < b[1]) + 4 * (b[1] < b[0]) + 2 * (b[0] < b[2]);
}

// The negated test also turns negative zero into plain zero, which SortCode's integer comparison
// relies on.
float ClampTo(float v, float hi)
{
    if (!(v > 0.0f))
        return 0.0f;
    return v > hi ? hi : v;
}
} // namespace

bool CSpanPipeline::DrawTriangle(const float *vertices)
{
    if (!FTarget || !FTarget->target || FTarget->width <= 0 || FTarget->height <= 0 || !vertices)
        return false;
    FVertices = vertices;
    const SpanTarget &t = *FTarget;
    const float w = static_cast<float>(t.width);
    const float h = static_cast<float>(t.height);
    for (int32_t i = 0; i < 3; ++i) {
        const float *v = vertices + i * FStride;
        const float x = t.viewHalfWidth * v[0] + t.viewCentreX;
        const float y = t.viewHalfHeight * v[1] + t.viewCentreY;
        const float z = t.zNearScaled * v[2];
        // A vertex that is not finite has no place on screen; one outside
        // the target (rounding at a clip edge) is pulled onto its border.
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
            return false;
        FX[i] = ClampTo(x, w);
        FY[i] = ClampTo(y, h);
        FZ[i] = z;
    }
    const int8_t *sort = SORT_TABLE[SortCode(FY) >> 1];
    FTop = sort[0];
    FBottom = sort[1];
    FMiddle = sort[2];
    FOrientation = sort[3];
    FBottomY = FY[FBottom];
    // The first row whose centre lies below the top vertex: 10.2 gives row 10, 10.7 gives row 11.
    // If that centre is already past the bottom, the triangle covers no row; passing the test also
    // proves that the edge from top to bottom has a height to divide by.
    FFirstRow = RoundScreen(FY[FTop]);
    FRowY = static_cast<float>(FFirstRow) + 0.5f;
    if (FRowY > FBottomY)
        return false;
    const int8_t *xsort = SORT_TABLE[SortCode(FX) >> 1];
    const int32_t xl = RoundScreen(FX[xsort[0]]);
    const int32_t xr = RoundScreen(FX[xsort[1]]);
    if (xr - xl < 1)
        return false;
    const int32_t s = std::clamp(t.blockShift, 0, 31);
    // One mask serves the whole triangle, so a row may mark more blocks than it touches but not
    // fewer. With shift 5, pixels 40 to 99 lie in blocks 1 to 3 and give 0xE. Block 31 is a
    // special case because shifting by 32 is undefined.
    const uint32_t hiBit = static_cast<uint32_t>(std::min((xr - 1) >> s, 31));
    const uint32_t loBit = static_cast<uint32_t>(std::min(xl >> s, 31));
    FBlockMask = (hiBit >= 31 ? 0xFFFFFFFFu : ((1u << (hiBit + 1)) - 1u)) & ~((1u << loBit) - 1u);

    const float dx1 = FX[1] - FX[0], dx2 = FX[2] - FX[0];
    const float dy1 = FY[1] - FY[0], dy2 = FY[2] - FY[0];
    const float area = dx1 * dy2 - dx2 * dy1;
    if (area == 0.0f)
        return false;
    const float r = 1.0f / area;
    FGrad[0] = dy1 * r;
    FGrad[1] = dy2 * r;
    FGrad[2] = dx1 * r;
    FGrad[3] = dx2 * r;
    FGrad[4] = FX[0];
    FGrad[5] = FY[0];
    float plane[3];
    CSpanStage::FitPlane(FGrad, FZ[0], FZ[1], FZ[2], plane);
    FDzDx = plane[0];
    FDzDy = plane[1];
    FZ0 = plane[2];
    FMinX = FX[xsort[0]];
    FMaxX = FX[xsort[1]];
    // Perspective correction is spent only on triangles whose bounding box exceeds 256 pixels and
    // whose depth varies; with constant depth, linear steps are already exact.
    const float bound = std::fabs((FX[xsort[1]] - FX[xsort[0]]) * (FY[FBottom] - FY[FTop]));
    if (bound > 256.0f && (FZ[1] - FZ[0] != 0.0f || FZ[2] - FZ[0] != 0.0f))
        return Scan(true);
    return Scan(false);
}

namespace {
void PutF(int32_t *w, float v)
{
    std::memcpy(w, &v, 4);
}
} // namespace

bool CSpanPipeline::Scan(bool perspective)
{
    const SpanTarget &t = *FTarget;
    FChain->SetupTriangle(FGrad, FVertices);
    FFrameRow = reinterpret_cast<uint8_t *>(t.target) + static_cast<size_t>(FFirstRow) * t.targetPitch;
    FDepthRow = reinterpret_cast<uint8_t *>(t.depth) + static_cast<size_t>(FFirstRow) * t.depthPitch;
    FMaskRow = t.targetMask + FFirstRow;
    FSpanPos = FSpans.data();
    FSpanCount = 0;
    // Counted in record words: 4 attributes give 504. The limit is tested after a record is
    // written, hence the extra room SetTarget reserves.
    FSpanLimit = std::max(0, (256 - FAttributeCount) * 2);

    auto edge = [&](int32_t a, int32_t b) {
        EdgeMap e;
        e.slope = (FX[b] - FX[a]) / (FY[b] - FY[a]);
        e.intercept = FX[a] - e.slope * FY[a];
        if (perspective) {
            // FZ is a reciprocal depth, linear on screen. y0 + k / z gives the height on the edge
            // at which a linear attribute has its perspective-correct value: a's own height at z =
            // FZ[a], b's at FZ[b]. Nearly equal depths would divide by almost zero and leave the
            // map off.
            const float ratio = FZ[a] / FZ[b];
            if (std::isfinite(ratio) && std::fabs(ratio - 1.0f) > 0.001f) {
                const float k = (FY[b] - FY[a]) / (ratio - 1.0f);
                e.on = true;
                e.y0 = FY[a] - k;
                e.k = k * FZ[a];
            }
        }
        return e;
    };
    const EdgeMap longEdge = edge(FTop, FBottom);
    if (perspective) {
        const float ym = FY[FMiddle];
        const float xm = longEdge.slope * ym + longEdge.intercept + 0.5f;
        // Compares the depth on the long edge, level with the middle vertex, with that vertex's
        // own. The more they differ, the shorter the linear pieces: a ratio of 1.0609 gives q =
        // 1.03 and 67 pixels, a ratio of 4 the minimum of 16.
        const float q = std::sqrt((xm * FDzDx + ym * FDzDy + FZ0) / FZ[FMiddle]);
        const float e = std::fabs(1.0f - 2.0f / (q + 1.0f));
        FPiece = e > 0.00001f ? std::max(16, static_cast<int32_t>(1.0f / e)) : 100000;
    }
    int32_t row = FFirstRow;
    auto half = [&](int32_t a, int32_t b) {
        const float yEnd = FY[b];
        if (!(FRowY <= yEnd))
            return;
        // Counts the row centres up to yEnd: from 10.5 to 13.2 there are 3. The row position
        // carries over into the lower half, and a half without a row centre returns before its
        // edge, perhaps a level one, is divided by its height.
        int32_t rows = static_cast<int32_t>(yEnd - FRowY + 1.0f);
        rows = std::min(rows, t.height - row);
        const EdgeMap shortEdge = edge(a, b);
        const EdgeMap &left = FOrientation ? longEdge : shortEdge;
        const EdgeMap &right = FOrientation ? shortEdge : longEdge;
        for (int32_t i = 0; i < rows; ++i) {
            EmitRow(FRowY, left, right, perspective);
            FRowY += 1.0f;
            FFrameRow += t.targetPitch;
            FDepthRow += t.depthPitch;
            ++FMaskRow;
            ++row;
        }
    };
    half(FTop, FMiddle);
    half(FMiddle, FBottom);
    // The rest must go out now, since the next triangle gives the stages new gradients and reuses
    // the buffer.
    if (FSpanCount > 0)
        FlushSpans(FSpanCount);
    FSpanCount = 0;
    return true;
}

void CSpanPipeline::EmitRow(float y, const EdgeMap &left, const EdgeMap &right, bool perspective)
{
    float xl = left.slope * y + left.intercept;
    float xr = right.slope * y + right.intercept;
    if (!std::isfinite(xl) || !std::isfinite(xr))
        return;
    // The edges lie inside the triangle's x range; rounding in steep edges
    // must not carry a span past it.
    xl = std::clamp(xl, FMinX, FMaxX);
    xr = std::clamp(xr, FMinX, FMaxX);
    const int32_t xli = RoundScreen(xl);
    const int32_t xri = RoundScreen(xr);
    const int32_t count = xri - xli;
    if (count < 1)
        return;
    FDepth.runs = FRuns.data();
    FDepth.count = count;
    FDepth.depth = reinterpret_cast<uint32_t *>(FDepthRow) + xli;
    FDepth.z = (static_cast<float>(xli) + 0.5f) * FDzDx + y * FDzDy + FZ0;
    FDepth.step = FDzDx;
    FRuns[0] = count;
    if (!FDepthRun(FDepth))
        return;
    *FMaskRow |= FBlockMask;

    // A record holds the visible pixel count, its own length in words, the byte offset of the
    // first pixel, the start x and y, and the change of y per x. Then, for each visible run, come
    // the negated count of hidden pixels before it and its start distance, followed by pairs of
    // piece length and step per pixel.
    int32_t *rec = FSpanPos;
    int32_t *w = rec + 6;
    rec[0] = 0;
    rec[2] = static_cast<int32_t>((FFrameRow - reinterpret_cast<uint8_t *>(FTarget->target)) + 4 * xli);
    const int32_t *runs = FRuns.data();
    if (!perspective) {
        PutF(rec + 3, xl);
        PutF(rec + 4, y);
        PutF(rec + 5, 0.0f);
        float d = static_cast<float>(xli) - xl + 0.5f;
        int32_t prev = 0;
        for (int32_t sum = 0, i = 0; sum < count; ++i) {
            const int32_t r = runs[i];
            const int32_t n = r < 0 ? -r : r;
            if (r > 0) {
                w[0] = -prev;
                PutF(w + 1, d);
                w[2] = r;
                PutF(w + 3, 1.0f);
                w += 4;
                rec[0] += r;
            }
            d += static_cast<float>(n);
            prev = n;
            sum += n;
        }
    } else {
        const float zl = 1.0f / (xl * FDzDx + y * FDzDy + FZ0);
        const float zr = 1.0f / (xr * FDzDx + y * FDzDy + FZ0);
        // The span's ends move along their edges to the points where the linear attribute planes
        // give perspective-correct values. The tiny addend below keeps the slope finite when both
        // points share one x.
        const float yl = left.on ? left.k * zl + left.y0 : y;
        const float yr = right.on ? right.k * zr + right.y0 : y;
        const float xl2 = left.slope * yl + left.intercept;
        const float xr2 = right.slope * yr + right.intercept;
        const float delta = xr2 - xl2;
        PutF(rec + 3, xl2);
        PutF(rec + 4, yl);
        PutF(rec + 5, (yr - yl) / (delta + 1.880791e-37f));
        int32_t prev = 0;
        if (count > FPiece) {
            const float k = delta / (zr - zl);
            float z = FDepth.z;
            const float n16 = static_cast<float>(FPiece);
            for (int32_t sum = 0, i = 0; sum < count; ++i) {
                const int32_t r = runs[i];
                const int32_t n = r < 0 ? -r : r;
                if (r > 0) {
                    float inv = 1.0f / z;
                    w[0] = -prev;
                    PutF(w + 1, (inv - zl) * k);
                    w += 2;
                    int32_t left = r;
                    // One division per piece gives exact positions at the piece ends, with even
                    // steps between them. A run of 40 pixels with pieces of 16 becomes 16, 16 and
                    // 8; the strict comparison leaves at least one pixel for the last piece, which
                    // is divided by its length.
                    while (left > FPiece) {
                        z += n16 * FDzDx;
                        const float next = 1.0f / z;
                        w[0] = FPiece;
                        PutF(w + 1, (next - inv) * k / n16);
                        w += 2;
                        inv = next;
                        left -= FPiece;
                    }
                    z += static_cast<float>(left) * FDzDx;
                    const float next = 1.0f / z;
                    w[0] = left;
                    PutF(w + 1, (next - inv) * k / static_cast<float>(left));
                    w += 2;
                    rec[0] += r;
                } else {
                    // Hidden pixels write nothing but still advance the depth, so that the next
                    // run starts at the right place.
                    z += static_cast<float>(n) * FDzDx;
                }
                prev = n;
                sum += n;
            }
        } else {
            // A span no longer than one piece uses a single step, the ratio of the corrected
            // length to the length on screen.
            const float ratio = delta / (xr - xl);
            float d = static_cast<float>(xli) - xl + 0.5f;
            for (int32_t sum = 0, i = 0; sum < count; ++i) {
                const int32_t r = runs[i];
                const int32_t n = r < 0 ? -r : r;
                if (r > 0) {
                    w[0] = -prev;
                    PutF(w + 1, ratio * d);
                    w[2] = r;
                    PutF(w + 3, ratio);
                    w += 4;
                    rec[0] += r;
                }
                d += static_cast<float>(n);
                prev = n;
                sum += n;
            }
        }
    }
    *w++ = ZRENDER_SPAN_END;
    rec[1] = static_cast<int32_t>(w - rec);
    FSpanPos = w;
    ++FSpanCount;
    // The stages have consumed the records when FlushSpans returns, so the buffer can be refilled
    // from its start.
    if (FSpanPos - FSpans.data() > FSpanLimit) {
        FlushSpans(FSpanCount);
        FSpanPos = FSpans.data();
        FSpanCount = 0;
    }
}
