/*
 * Cuts the samples of one animation channel into stretches that a single cubic or line can follow,
 * then has a curve built from them. FitChannel reads one sample per key and hands them to
 * FitSamples, which fills a second-difference series before Segment reads it. For positions,
 * Segment looks for cubic stretches, bridges one-frame holes and leaves wider gaps to straight
 * value runs; rotations go to the value runs at once. The steps share one segment list, which has
 * to be in frame order when the next step reads it.
 */
#include "splinechannel.h"

#include "keytrack.h"
#include "matrix4.h"
#include "quaternion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Directions are compared by the dot product of unit vectors, the cosine of their angle, so 1e-10
// lets a run bend by about 0.000014 radians.
constexpr double ZANIMATION_VALUE_RUN_TOLERANCE = 1e-10;

// Unit vector from (0, 0) to (dx, dy), in double.
void Unit(double dx, double dy, double &ux, double &uy)
{
    const double length = std::sqrt(dx * dx + dy * dy);
    ux = length > 0.0 ? dx / length : 0.0;
    uy = length > 0.0 ? dy / length : 0.0;
}

// Samples past the end repeat the last one.
float At(const std::vector<float> &samples, int32_t i)
{
    if (samples.empty() || i < 0)
        return samples.empty() ? 0.0f : samples.front();
    return samples[std::min(static_cast<size_t>(i), samples.size() - 1)];
}

// Finds how far the second differences from i on form a straight line; the result is i when there
// is no such run. The second differences of a cubic lie on a line (x^3 gives 6x), so a run marks
// samples that one cubic can follow.
int32_t RunEnd(const CSecondDifferenceSeries &series, int32_t i, int32_t to, double threshold)
{
    const int32_t limit = std::min(to, series.LastIndex);
    if (limit <= i + 1)
        return i;
    const double di = series.GetDifference(i);
    double ux, uy;
    Unit(1.0, series.GetDifference(i + 1) - di, ux, uy);
    int32_t j = i + 1;
    int32_t result;
    for (;;) {
        double vx, vy;
        Unit(j - i, series.GetDifference(j) - di, vx, vy);
        if (ux * vx + uy * vy < threshold || j >= limit) {
            result = j - 1;
            break;
        }
        ++j;
        if (j >= limit) {
            result = j;
            break;
        }
    }
    // Two differences lie on a line whatever their values, so a run needs at least three.
    return result <= i + 1 ? i : result;
}

void AppendFourPoint(CSplineSegmentList &list, CSplineSegment *segment, const std::vector<float> &samples,
                     int32_t start, int32_t end)
{
    segment->SetStart(start);
    segment->SetEnd(end);
    segment->SetStartValues(At(samples, start), At(samples, start + 1));
    segment->SetEndValues(At(samples, end), At(samples, end - 1));
    (void)list;
}

void AppendValueRun(CSplineSegmentList &list, const std::vector<float> &samples, int32_t start, int32_t end)
{
    // The capacity equals the number of samples added below; AddSample drops what goes beyond it.
    CSplineSegment *segment =
        list.AppendFitSegment(CSplineSegment::ZANIMATION_SEGMENT_FITTED, end - start + 1);
    segment->SetStart(start);
    segment->SetEnd(end);
    segment->SetStartValue(At(samples, start));
    segment->SetEndValue(At(samples, end));
    for (int32_t t = start; t <= end; ++t)
        segment->AddSample(static_cast<float>(t), At(samples, t));
}

// Straight runs of values in the gap [a, b]; runs share their boundary.
void ValueRunsIn(CSplineSegmentList &list, const std::vector<float> &samples, int32_t a, int32_t b)
{
    int32_t i = a;
    do {
        const double fi = At(samples, i);
        double ux, uy;
        Unit(1.0, At(samples, i + 1) - fi, ux, uy);
        int32_t k = 2;
        for (;;) {
            // A run never reaches past the gap.
            if (i + k > b)
                break;
            double vx, vy;
            Unit(k, At(samples, i + k) - fi, vx, vy);
            if (ux * vx + uy * vy < 1.0 - ZANIMATION_VALUE_RUN_TOLERANCE)
                break;
            ++k;
            if (i + k >= b)
                break;
        }
        // k is one past the last accepted offset. In a straight gap from 0 to 4, k stops at 4, so
        // the run is 0 to 3 and the step from 3 to 4 becomes a run of its own after the loop. If
        // the first test fails, k falls back to 1, so i still moves on.
        --k;
        AppendValueRun(list, samples, i, i + k);
        i += k;
    } while (i <= b - 2);
    if (i == b - 1)
        AppendValueRun(list, samples, i, b);
}

} // namespace

float SplineChannelSample(const CKeyTrack *track, int32_t channel, uint32_t i)
{
    const CTrackKey *key = track ? track->GetKeyByIndex(i) : nullptr;
    CMatrix4 m;
    if (key)
        std::memcpy(m.m, key->Matrix, sizeof m.m);
    // The position lies in the fourth column, so channels 0, 1 and 2 read elements 3, 7 and 11.
    if (channel >= 0 && channel < 3)
        return key ? m.m[4 * channel + 3] : 0.0f;
    CQuaternion q;
    if (key) {
        m.ClearTranslation();
        m.Transpose();
        q.FromMatrix(m);
    }
    switch (channel) {
    case 3:
        return q.x;
    case 4:
        return q.y;
    case 5:
        return q.z;
    case 6:
        return q.w;
    default:
        return 0.0f;
    }
}

void CSplineChannelFitter::FindDifferenceRuns(CSplineSegmentList &list, const CSecondDifferenceSeries &series,
                                              const std::vector<float> &samples, double threshold)
{
    const int32_t to = static_cast<int32_t>(samples.size()) - 1;
    for (int32_t i = 1; i < to;) {
        const int32_t r = RunEnd(series, i, to, threshold);
        if (r == i) {
            ++i;
            continue;
        }
        // Difference k is made from samples k - 1 to k + 1, so the segment is one sample wider at
        // both ends: differences 1 to 5 cover samples 0 to 6. The search goes on at 7, whose
        // segment can begin at 6 and share that sample.
        AppendFourPoint(list, list.AppendSegment(CSplineSegment::ZANIMATION_SEGMENT_FOUR_POINT), samples,
                        i - 1, r + 1);
        i = r + 2;
    }
}

void CSplineChannelFitter::FillGaps(CSplineSegmentList &list, const CSecondDifferenceSeries &series,
                                    const std::vector<float> &samples)
{
    CSplineSegment *first = list.GetHead();
    if (!first)
        return;
    // The segments found so far; fillers go in behind them.
    std::vector<CSplineSegment *> found;
    // This snapshot keeps the loop below from meeting the fillers, which are linked into the same
    // list as they are made.
    for (CSplineSegment *s = first; s; s = s->Next)
        found.push_back(s);
    const auto fill = [&](CSplineSegment *after, int32_t start, int32_t end) {
        AppendFourPoint(list, list.InsertAfter(CSplineSegment::ZANIMATION_SEGMENT_FOUR_POINT, after), samples,
                        start, end);
    };
    // This filler lies before the first segment but is linked behind it; the sort in Segment puts
    // it in front.
    if (first->Start == 1)
        fill(first, 0, 1);
    for (size_t n = 0; n + 1 < found.size(); ++n)
        if (found[n + 1]->Start == found[n]->End + 1)
            fill(found[n], found[n]->End, found[n + 1]->Start);
    CSplineSegment *last = found.back();
    if (last->End == series.LastIndex - 1)
        fill(last, series.LastIndex - 1, series.LastIndex);
}

void CSplineChannelFitter::FindValueRuns(CSplineSegmentList &list, const CSecondDifferenceSeries &series,
                                         const std::vector<float> &samples)
{
    struct Gap
    {
        int32_t A;
        int32_t B;
    };
    // Gathered before runs are added, since the runs join the list being walked. A gap takes in
    // its neighbours' boundary samples: segments 0 to 6 and 10 to 15 leave the gap 6 to 10.
    std::vector<Gap> gaps;
    const int32_t lastIndex = series.LastIndex;
    CSplineSegment *first = list.GetHead();
    if (!first) {
        gaps.push_back({0, lastIndex + 1});
    } else {
        if (first->Start > 1)
            gaps.push_back({0, first->Start});
        CSplineSegment *last = first;
        for (CSplineSegment *a = first; a->Next && a->Next->Type != CSplineSegment::ZANIMATION_SEGMENT_FITTED;
             a = a->Next) {
            if (a->Next->Start > a->End + 1)
                gaps.push_back({a->End, a->Next->Start});
            last = a->Next;
        }
        if (last->End < lastIndex - 1)
            gaps.push_back({last->End, lastIndex + 1});
    }
    for (const Gap &gap : gaps)
        ValueRunsIn(list, samples, gap.A, gap.B);
}

void CSplineChannelFitter::Segment(CSplineSegmentList &list, const CSecondDifferenceSeries &series,
                                   const std::vector<float> &samples, bool position, double threshold)
{
    if (position) {
        FindDifferenceRuns(list, series, samples, threshold);
        list.SortByMiddle();
        FillGaps(list, series, samples);
        // FindValueRuns takes the head as the earliest segment and measures gaps between
        // neighbours, so the fillers must be in place first.
        list.SortByMiddle();
    }
    FindValueRuns(list, series, samples);
    // The curve makes its pieces in list order and takes its end value from the last segment, so
    // the runs appended at the tail must move into place.
    list.SortByMiddle();
}

std::unique_ptr<CCubicCurve> CSplineChannelFitter::FitSamples(const std::vector<float> &samples,
                                                              bool position, double threshold)
{
    CSecondDifferenceSeries series(static_cast<int32_t>(samples.size()));
    for (float y : samples)
        series.AddSample(y);
    CSplineSegmentList list;
    Segment(list, series, samples, position, threshold);
    return std::make_unique<CCubicCurve>(list, series);
}

std::unique_ptr<CCubicCurve> CSplineChannelFitter::FitChannel(int32_t component) const
{
    const bool position = ChannelKind == Kind::Position;
    const int32_t channel = position ? component : 3 + component;
    const uint32_t n = Track ? static_cast<uint32_t>(Track->GetKeyCount()) : 0;
    std::vector<float> samples(n);
    for (uint32_t i = 0; i < n; ++i)
        samples[i] = SplineChannelSample(Track, channel, i);
    return FitSamples(samples, position, Threshold);
}
