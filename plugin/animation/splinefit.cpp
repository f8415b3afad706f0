/*
 * Turns a list of segments into a chain of cubic pieces and evaluates that chain by frame.
 * Segments are filled and sorted first; the curve's constructor then walks them in list order and
 * makes one piece for each, with the fit chosen by segment type. Fitted segments are solved from
 * their stored samples, the others from their boundary values, with second differences as a
 * fallback for four-point segments. Coefficients refer to absolute frame numbers, so a piece is
 * evaluated at the frame itself, not at an offset from its start.
 */
#include "splinefit.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr float ZANIMATION_DIFFERENCE_LIMIT = 1000000.0f;

// One condition of a cubic: a row over (a, b, c, d) and its right side.
struct CubicCondition
{
    double Row[4];
    double Value;
};

CubicCondition ValueAt(double x, double y)
{
    return {{x * x * x, x * x, x, 1.0}, y};
}

CubicCondition SlopeAt(double x, double slope)
{
    return {{3.0 * x * x, 2.0 * x, 1.0, 0.0}, slope};
}

// Solves the four conditions for (a, b, c, d); false when the system is
// singular (its determinant is 0 as a float).
bool SolveCubic(const CubicCondition (&conditions)[4], double (&out)[4])
{
    double m[4][5];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c)
            m[r][c] = conditions[r].Row[c];
        m[r][4] = conditions[r].Value;
    }
    double determinant = 1.0;
    for (int col = 0; col < 4; ++col) {
        // Swaps are needed for ordinary input: a value condition at frame 0 is the row (0, 0, 0,
        // 1), which would put a zero on the diagonal.
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col]))
                pivot = r;
        if (m[pivot][col] == 0.0)
            return false;
        if (pivot != col) {
            std::swap(m[pivot], m[col]);
            determinant = -determinant;
        }
        determinant *= m[col][col];
        for (int r = col + 1; r < 4; ++r) {
            const double f = m[r][col] / m[col][col];
            for (int c = col; c < 5; ++c)
                m[r][c] -= f * m[col][c];
        }
    }
    if (static_cast<float>(determinant) == 0.0f || !std::isfinite(determinant))
        return false;
    for (int r = 3; r >= 0; --r) {
        double v = m[r][4];
        for (int c = r + 1; c < 4; ++c)
            v -= m[r][c] * out[c];
        out[r] = v / m[r][r];
    }
    return true;
}

struct Coefficients
{
    double A = 0.0;
    double B = 0.0;
    double C = 0.0;
    double D = 0.0;

    double At(double x) const { return ((A * x + B) * x + C) * x + D; }
};

Coefficients Line(double x0, double y0, double x1, double y1)
{
    Coefficients k;
    k.C = x1 != x0 ? (y1 - y0) / (x1 - x0) : 0.0;
    k.D = y0 - x0 * k.C;
    return k;
}

// c and d of the cubic through (s, ys) and (e, ye) with leading a and b;
// one point only (e = s) gives the constant ys.
Coefficients ThroughEnds(double s, double e, double ys, double ye, double a, double b)
{
    Coefficients k;
    if (e == s) {
        k.D = ys;
        return k;
    }
    k.A = a;
    k.B = b;
    // c comes from subtracting the two end equations, d from the one at s. For (0, 1) and (2, 5)
    // with a = 0 and b = 1 this gives c = (-4 + 4) / 2 = 0 and d = 1, that is x^2 + 1.
    k.C = ((s * s * s - e * e * e) * a + (s * s - e * e) * b + (ye - ys)) / (e - s);
    k.D = ys - k.C * s - b * s * s - a * s * s * s;
    return k;
}

// On failure out keeps its value; FitRun relies on this by filling in the chord beforehand.
bool Solve(const CubicCondition (&conditions)[4], Coefficients &out)
{
    double x[4];
    if (!SolveCubic(conditions, x))
        return false;
    out = {x[0], x[1], x[2], x[3]};
    return true;
}

// The magnitude of the sum of signed residuals, summed in float.
float FitError(const std::vector<CSplineSegment::Sample> &samples, int32_t n, const Coefficients &k)
{
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i)
        sum += static_cast<float>(samples[i].y - k.At(samples[i].x));
    return std::fabs(sum);
}

// Picks one of three curves for a sampled run: a cubic through the ends and the sample farthest
// from the chord, a cubic with end slopes aimed at that sample, or the chord itself. The smallest
// FitError wins, and a tie keeps the earlier one in this order.
Coefficients FitRun(const CSplineSegment &segment, int32_t s, int32_t e)
{
    const int32_t n = std::min(segment.Count, segment.GetCapacity());
    if (segment.GetCapacity() < 3 || n < 3)
        return ThroughEnds(s, e, segment.StartValue, segment.EndValue, 0.0, 0.0);
    const auto &p = segment.Samples;
    const int32_t last = n - 1;
    const double x0 = p[0].x, y0 = p[0].y, xl = p[last].x, yl = p[last].y;
    int32_t m = 0;
    double best = -1.0;
    for (int32_t i = 0; i <= last; ++i) {
        // The cross product grows with the distance from the chord, so no division by the chord
        // length is needed. A tie goes to the later sample: if all samples lie exactly on the
        // chord, m is the last one, the first system gets two equal rows and cannot be solved, and
        // the chord stays.
        const double distance = std::fabs((p[i].y - y0) * (xl - x0) - (p[i].x - x0) * (yl - y0));
        if (distance >= best) {
            best = distance;
            m = i;
        }
    }
    const double xm = p[m].x, ym = p[m].y;
    const Coefficients line = Line(x0, y0, xl, yl);
    const double chordSlope = line.C;

    Coefficients piece = line;
    // At the farthest sample the cubic is made parallel to the chord, as a smooth curve is where
    // its distance from the chord peaks.
    const CubicCondition a[4] = {ValueAt(x0, y0), ValueAt(xl, yl), ValueAt(xm, ym), SlopeAt(xm, chordSlope)};
    Solve(a, piece);

    // With the farthest sample at an end, one of the two slopes would divide by zero.
    if (xm != x0 && xl != xm) {
        Coefficients candidate = line;
        const CubicCondition b[4] = {ValueAt(x0, y0), ValueAt(xl, yl), SlopeAt(x0, (ym - y0) / (xm - x0)),
                                     SlopeAt(xl, (yl - ym) / (xl - xm))};
        Solve(b, candidate);
        if (FitError(p, n, candidate) < FitError(p, n, piece))
            piece = candidate;
    }
    if (FitError(p, n, line) < FitError(p, n, piece))
        piece = line;
    return piece;
}

Coefficients FitFourPoint(const CCubicPiece *previous, const CSplineSegment &segment,
                          const CSecondDifferenceSeries &series, int32_t s, int32_t e)
{
    CubicCondition fourth = ValueAt(e - 1.0, segment.BeforeEndValue);
    if (e == s + 1) {
        const double slope =
            previous ? 3.0 * previous->A * e * e + 2.0 * previous->B * e + static_cast<double>(previous->C)
                     : 0.0;
        fourth = SlopeAt(s, slope);
    }
    const CubicCondition conditions[4] = {ValueAt(s, segment.StartValue), ValueAt(e, segment.EndValue),
                                          ValueAt(s + 1.0, segment.AfterStartValue), fourth};
    Coefficients k;
    if (Solve(conditions, k))
        return k;
    // Reached when the system has no unique solution, as in a two-frame filler, where e and s + 1
    // are the same frame and give equal rows.
    if (segment.Type != CSplineSegment::ZANIMATION_SEGMENT_FOUR_POINT || e == s)
        return ThroughEnds(s, e, segment.StartValue, segment.EndValue, 0.0, 0.0);
    const double after = series.GetDifference(s + 1);
    const double g = (series.GetDifference(e - 1) - after) / (e - s);
    // a and b are chosen so that the second derivative 6ax + 2b equals after at s + 1 and grows by
    // g per frame. With s = 1, after = 12 and g = 6 this gives a = 1 and b = (12 - 12) / 2 = 0,
    // the shape of x^3; ThroughEnds then adds c and d.
    const double a = g / 6.0;
    const double b = (after - g * (s + 1.0)) / 2.0;
    return ThroughEnds(s, e, segment.StartValue, segment.EndValue, a, b);
}

} // namespace

void CSplineSegment::SetStartValues(float v, float after)
{
    StartValue = v;
    AfterStartValue = after;
}

void CSplineSegment::SetEndValues(float v, float before)
{
    EndValue = v;
    BeforeEndValue = before;
}

void CSplineSegment::AddSample(float x, float y)
{
    if (Count >= GetCapacity())
        return;
    Samples[static_cast<size_t>(Count++)] = {x, y};
}

CSplineSegmentList::~CSplineSegmentList()
{
    while (FHead) {
        CSplineSegment *next = FHead->Next;
        delete FHead;
        FHead = next;
    }
}

CSplineSegment *CSplineSegmentList::AppendSegment(uint8_t type)
{
    return AppendFitSegment(type, 0);
}

CSplineSegment *CSplineSegmentList::AppendFitSegment(uint8_t type, int32_t n)
{
    auto *segment = new CSplineSegment;
    segment->Type = type;
    segment->Samples.resize(static_cast<size_t>(std::max(n, 0)));
    if (FTail)
        FTail->Next = segment;
    else
        FHead = segment;
    FTail = segment;
    return segment;
}

CSplineSegment *CSplineSegmentList::InsertAfter(uint8_t type, CSplineSegment *after)
{
    // The walk confirms that after belongs to this list; null or a foreign segment gives null and
    // changes nothing.
    for (CSplineSegment *s = FHead; s; s = s->Next) {
        if (s != after)
            continue;
        auto *segment = new CSplineSegment;
        segment->Type = type;
        segment->Next = after->Next;
        after->Next = segment;
        // Without this the next append would overwrite the link to the new segment.
        if (FTail == after)
            FTail = segment;
        return segment;
    }
    return nullptr;
}

CSplineSegment *CSplineSegmentList::FindFirstOfType(uint8_t type) const
{
    for (CSplineSegment *s = FHead; s; s = s->Next)
        if (s->Type == type)
            return s;
    return nullptr;
}

CSplineSegment *CSplineSegmentList::FindNextOfType(const CSplineSegment *segment) const
{
    if (!segment)
        return nullptr;
    for (CSplineSegment *s = segment->Next; s; s = s->Next)
        if (s->Type == segment->Type)
            return s;
    return nullptr;
}

// Sorts by exchanging contents while the nodes and their links stay put. A segment pointer held
// across this call may then show another segment's data, and a data field added to the segment has
// to be swapped here too. Middles are whole numbers: 0 to 1 gives 0, 1 to 6 gives 3.
void CSplineSegmentList::SortByMiddle()
{
    if (!FHead || FHead == FTail)
        return;
    for (CSplineSegment *a = FHead; a && a != FTail; a = a->Next) {
        for (CSplineSegment *b = a->Next; b; b = b->Next) {
            if ((a->Start + a->End) / 2 <= (b->Start + b->End) / 2)
                continue;
            std::swap(a->Type, b->Type);
            std::swap(a->Start, b->Start);
            std::swap(a->End, b->End);
            std::swap(a->StartValue, b->StartValue);
            std::swap(a->EndValue, b->EndValue);
            std::swap(a->AfterStartValue, b->AfterStartValue);
            std::swap(a->BeforeEndValue, b->BeforeEndValue);
            std::swap(a->Samples, b->Samples);
            std::swap(a->Count, b->Count);
        }
    }
}

CSecondDifferenceSeries::CSecondDifferenceSeries(int32_t capacity)
    : Differences(static_cast<size_t>(std::max(capacity, 0)), 0.0f)
{
}

// Keeps a window of the last three samples and stores the difference at the middle one, so n
// samples fill indices 1 to n - 2. Samples 1, 4, 9 give 1 - 8 + 9 = 2 at index 1.
void CSecondDifferenceSeries::AddSample(float y)
{
    ++SampleCount;
    if (Buffered < 3) {
        Last[Buffered++] = y;
        if (Buffered < 3)
            return;
        LastIndex = 1;
    } else {
        ++LastIndex;
        Last[0] = Last[1];
        Last[1] = Last[2];
        Last[2] = y;
    }
    float d = Last[0] - 2.0f * Last[1] + Last[2];
    // Written as a negated range test so that NaN, which fails both comparisons, also becomes 0.
    if (!(d >= -ZANIMATION_DIFFERENCE_LIMIT && d <= ZANIMATION_DIFFERENCE_LIMIT))
        d = 0.0f;
    if (static_cast<size_t>(LastIndex) < Differences.size())
        Differences[static_cast<size_t>(LastIndex)] = d;
    if (LastIndex == 1) {
        Minimum = Maximum = d;
    } else if (d < Minimum) {
        Minimum = d;
    } else if (d > Maximum) {
        Maximum = d;
    }
}

float CSecondDifferenceSeries::GetDifference(int32_t k) const
{
    return k >= 1 && static_cast<size_t>(k) < Differences.size() && k <= LastIndex
               ? Differences[static_cast<size_t>(k)]
               : 0.0f;
}

CCubicPiece::CCubicPiece(const CCubicPiece *previous, const CSplineSegment &segment,
                         const CSecondDifferenceSeries &series)
    : StartFrame(segment.Start), StartValue(segment.StartValue)
{
    const int32_t s = segment.Start;
    const int32_t e = segment.End;
    const Coefficients k = segment.Type == CSplineSegment::ZANIMATION_SEGMENT_FITTED
                               ? FitRun(segment, s, e)
                               : FitFourPoint(previous, segment, series, s, e);
    A = static_cast<float>(k.A);
    B = static_cast<float>(k.B);
    C = static_cast<float>(k.C);
    D = static_cast<float>(k.D);
}

CCubicPiece::CCubicPiece(int32_t s, int32_t e, float ys, float ye, float a, float b)
    : StartFrame(s), StartValue(ys)
{
    const Coefficients k = ThroughEnds(s, e, ys, ye, a, b);
    A = static_cast<float>(k.A);
    B = static_cast<float>(k.B);
    C = static_cast<float>(k.C);
    D = static_cast<float>(k.D);
}

double CCubicPiece::Evaluate(double t) const
{
    return ((static_cast<double>(A) * t + B) * t + C) * t + D;
}

CCubicCurve::CCubicCurve(const CSplineSegmentList &list, const CSecondDifferenceSeries &series)
{
    const CSplineSegment *head = list.GetHead();
    if (!head)
        return;
    FLastFrame = head->End;
    // The list must be in frame order: FEndValue ends up as that of the last segment, and
    // BuildFrameTable lets a piece run to the start of the next.
    const CCubicPiece *previous = nullptr;
    for (const CSplineSegment *s = head; s; s = s->Next) {
        FLastFrame = std::max(FLastFrame, s->End);
        auto *piece = new CCubicPiece(previous, *s, series);
        Append(piece);
        previous = piece;
        FEndValue = s->EndValue;
    }
}

// AppendPiece does not extend the last frame, so the value given here has to cover the pieces
// added later; Evaluate gives 0 beyond it.
CCubicCurve::CCubicCurve(int32_t lastFrame) : FLastFrame(lastFrame) {}

CCubicCurve::~CCubicCurve()
{
    while (FHead) {
        CCubicPiece *next = FHead->Next;
        delete FHead;
        FHead = next;
    }
}

void CCubicCurve::Append(CCubicPiece *piece)
{
    if (FTail)
        FTail->Next = piece;
    else
        FHead = piece;
    FTail = piece;
    ++FPieceCount;
    // A new piece takes over frames that the former tail held, so the next Evaluate has to rebuild
    // the table.
    FTableBuilt = false;
}

void CCubicCurve::AppendPiece(int32_t s, int32_t e, float ys, float ye, float a, float b)
{
    Append(new CCubicPiece(s, e, ys, ye, a, b));
}

void CCubicCurve::BuildFrameTable()
{
    FFrameTable.assign(static_cast<size_t>(std::max(FLastFrame, -1) + 1), nullptr);
    for (CCubicPiece *p = FHead; p; p = p->Next) {
        // A piece fills the table up to and including the next start, and the next piece then
        // overwrites that frame: with starts 0 and 6, frame 6 belongs to the second piece. Frames
        // before the first start stay null and evaluate to 0.
        const int32_t to = p->Next ? p->Next->StartFrame : FLastFrame;
        for (int32_t i = std::max(p->StartFrame, 0); i <= std::min(to, FLastFrame); ++i)
            FFrameTable[static_cast<size_t>(i)] = p;
    }
    FTableBuilt = true;
}

double CCubicCurve::Evaluate(int32_t t)
{
    if (!FHead || t > FLastFrame || t < 0)
        return 0.0;
    // Asking for a value may thus change the curve, so threads that share one must not make this
    // first call at the same time.
    if (!FTableBuilt)
        BuildFrameTable();
    const CCubicPiece *piece = FFrameTable[static_cast<size_t>(t)];
    return piece ? piece->Evaluate(t) : 0.0;
}
