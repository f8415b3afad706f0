/*
 * Checks how a cubic piece is fitted to a run of samples and how runs and pieces are kept in
 * lists. Samples go into a second-difference series and into a segment that also carries its start
 * and end index and value; a piece is then built from these two, or straight from end values and
 * two coefficients. Further tests cover the difference series itself, sorting and searching in
 * segment lists, and how a curve finds the piece for an index.
 */
#include "splinefit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

CSecondDifferenceSeries SeriesOf(const std::vector<float> &ys)
{
    CSecondDifferenceSeries series(static_cast<int32_t>(ys.size()));
    for (float y : ys)
        series.AddSample(y);
    return series;
}

// A fitted run over the samples y[s .. e].
CSplineSegment *FittedRun(CSplineSegmentList &list, const std::vector<float> &ys, int32_t s, int32_t e)
{
    // Both ends belong to the run, so s = 2 and e = 8 need 7 slots.
    CSplineSegment *segment = list.AppendFitSegment(CSplineSegment::ZANIMATION_SEGMENT_FITTED, e - s + 1);
    segment->SetStart(s);
    segment->SetEnd(e);
    segment->SetStartValue(ys[s]);
    segment->SetEndValue(ys[e]);
    for (int32_t t = s; t <= e; ++t)
        segment->AddSample(static_cast<float>(t), ys[t]);
    return segment;
}

TEST(SplineFit, SamplesOnALineGiveTheLine)
{
    std::vector<float> ys;
    for (int t = 0; t < 9; ++t)
        ys.push_back(2.0f + 0.5f * t);
    CSplineSegmentList list;
    // The run starts at index 2, where the sample is 3.0, yet D must come out as 2.0, the line's
    // value at index 0. The coefficients therefore count from index 0 and not from the start of
    // the run.
    const CSplineSegment *segment = FittedRun(list, ys, 2, 8);
    const CCubicPiece piece(nullptr, *segment, SeriesOf(ys));
    // Steps of 0.5 are exact in a float, so the second differences are exactly zero and A and B
    // can be compared without a tolerance.
    EXPECT_EQ(piece.A, 0.0f);
    EXPECT_EQ(piece.B, 0.0f);
    EXPECT_FLOAT_EQ(piece.C, 0.5f);
    EXPECT_FLOAT_EQ(piece.D, 2.0f);
}

TEST(SplineFit, CurvedRunPassesThroughItsEnds)
{
    std::vector<float> ys;
    for (int t = 0; t < 12; ++t)
        ys.push_back(0.1f * t * t - 0.02f * t * t * t);
    CSplineSegmentList list;
    const CSplineSegment *segment = FittedRun(list, ys, 0, 11);
    const CCubicPiece piece(nullptr, *segment, SeriesOf(ys));
    EXPECT_NEAR(piece.Evaluate(0), ys[0], 1e-4);
    EXPECT_NEAR(piece.Evaluate(11), ys[11], 1e-3);
}

TEST(SplineFit, RunsWithoutEnoughSamplesAreStraightOrConstant)
{
    struct Case
    {
        int32_t slots;
        int32_t s;
        int32_t e;
        float ys;
        float ye;
        double at;
        double expected;
    };
    const Case cases[] = {
        {2, 3, 4, 1.0f, 3.0f, 3.5, 2.0}, // two samples: the line between the ends
        {0, 0, 6, 4.0f, 1.0f, 3.0, 2.5}, // no samples
        {1, 5, 5, 7.0f, 7.0f, 5.0, 7.0}, // one index: the constant, not a division by zero
    };
    for (const Case &c : cases) {
        CSplineSegmentList list;
        CSplineSegment *segment = list.AppendFitSegment(CSplineSegment::ZANIMATION_SEGMENT_FITTED, c.slots);
        segment->SetStart(c.s);
        segment->SetEnd(c.e);
        segment->SetStartValue(c.ys);
        segment->SetEndValue(c.ye);
        // No sample is added to the segment or the series, so the result can only come from the
        // end values. The second case gives 4 + (1 - 4) * 3 / 6 = 2.5.
        const CCubicPiece piece(nullptr, *segment, CSecondDifferenceSeries(8));
        EXPECT_TRUE(std::isfinite(piece.C) && std::isfinite(piece.D)) << c.s << ".." << c.e;
        EXPECT_NEAR(piece.Evaluate(c.at), c.expected, 1e-5) << c.s << ".." << c.e;
    }
}

TEST(SplineFit, PieceFromEndValuesPassesThroughBothEnds)
{
    const float coefficients[][2] = {{0.0f, 0.0f}, {0.01f, -0.2f}, {-0.003f, 0.5f}};
    for (const auto &ab : coefficients) {
        const CCubicPiece piece(4, 11, 1.5f, -2.0f, ab[0], ab[1]);
        EXPECT_NEAR(piece.Evaluate(4), 1.5, 1e-4);
        EXPECT_NEAR(piece.Evaluate(11), -2.0, 1e-3);
        if (ab[0] == 0.0f && ab[1] == 0.0f) {
            // With both coefficients zero the piece is a straight line, and 7.5 is the middle of 4
            // and 11: (1.5 - 2.0) / 2 = -0.25.
            EXPECT_NEAR(piece.Evaluate(7.5), -0.25, 1e-5);
        }
    }
    // Start and end on one index: the constant start value.
    const CCubicPiece point(6, 6, 3.0f, 9.0f, 0.25f, 1.0f);
    EXPECT_TRUE(std::isfinite(point.C) && std::isfinite(point.D));
    // The end value 9.0 and the coefficients 0.25 and 1.0 must have no effect here, as there is no
    // span to spread them over.
    EXPECT_DOUBLE_EQ(point.Evaluate(6), 3.0);
}

TEST(SplineFit, SecondDifferencesBeyondAMillionBecomeZero)
{
    const struct
    {
        float jump;
        float expected;
    } cases[] = {
        {1000000.0f, 1000000.0f}, {1000001.0f, 0.0f}, {-1000000.0f, -1000000.0f}, {-1000001.0f, 0.0f}};
    for (const auto &c : cases) {
        // Differences[1] is y[2] - 2 * y[1] + y[0], which is the jump itself because the first two
        // samples are zero. The limit is inclusive: exactly a million is kept, one more becomes
        // zero.
        const CSecondDifferenceSeries series = SeriesOf({0.0f, 0.0f, c.jump, 0.0f});
        EXPECT_EQ(series.LastIndex, 2);
        EXPECT_EQ(series.Differences[1], c.expected) << c.jump;
        EXPECT_EQ(series.SampleCount, 4);
    }
    // By hand: 9 - 8 + 1 = 2, then 10 - 18 + 4 = -4, then 5 - 20 + 9 = -6.
    const CSecondDifferenceSeries series = SeriesOf({1.0f, 4.0f, 9.0f, 10.0f, 5.0f});
    EXPECT_EQ(series.Differences[1], 2.0f);
    EXPECT_EQ(series.Differences[2], -4.0f);
    EXPECT_EQ(series.Differences[3], -6.0f);
    EXPECT_EQ(series.Minimum, -6.0f);
    EXPECT_EQ(series.Maximum, 2.0f);
}

TEST(SplineFit, SortByMiddleExchangesContentsAndKeepsTies)
{
    CSplineSegmentList list;
    CSplineSegment *first = list.AppendSegment(2);
    first->SetStart(4);
    first->SetEnd(6); // middle 5
    first->SetStartValue(1.0f);
    CSplineSegment *second = list.AppendFitSegment(1, 3);
    second->SetStart(3);
    second->SetEnd(5); // middle 4
    second->SetStartValue(2.0f);
    CSplineSegment *third = list.AppendSegment(0);
    third->SetStart(5);
    third->SetEnd(6); // middle 5, after first
    // The nodes stay where they are and swap what they hold, so a pointer taken before the sort
    // may show another run afterwards: first now holds 3..5 and second holds 4..6. The middle of
    // 5..6 is 5 in whole numbers, a tie with 4..6, and the earlier one stays in front.
    list.SortByMiddle();
    EXPECT_EQ(list.GetHead(), first);
    EXPECT_EQ(first->GetStart(), 3);
    EXPECT_EQ(first->Type, 1);
    EXPECT_EQ(first->GetCapacity(), 3);
    EXPECT_EQ(first->StartValue, 2.0f);
    EXPECT_EQ(second->GetStart(), 4);
    EXPECT_EQ(second->Type, 2);
    EXPECT_EQ(third->GetStart(), 5);
    EXPECT_EQ(list.FindFirstOfType(2), second);
    EXPECT_EQ(list.FindNextOfType(first), nullptr);
    CSplineSegment *inserted = list.InsertAfter(2, third);
    EXPECT_EQ(list.GetTail(), inserted);
    // A segment that is not in the list gives no place to insert at, so the call returns null.
    CSplineSegment stranger;
    EXPECT_EQ(list.InsertAfter(2, &stranger), nullptr);
}

TEST(SplineFit, CurveEvaluatesThePieceCoveringEachIndex)
{
    CCubicCurve curve(10);
    EXPECT_EQ(curve.Evaluate(3), 0.0);
    curve.AppendPiece(0, 4, 0.0f, 4.0f, 0.0f, 0.0f);
    // The two pieces disagree at index 4, where the first ends at 4 and the second starts at 10,
    // so the value shows which one was used.
    curve.AppendPiece(4, 10, 10.0f, 16.0f, 0.0f, 0.0f);
    EXPECT_EQ(curve.GetPieceCount(), 2);
    EXPECT_NEAR(curve.Evaluate(3), 3.0, 1e-6);
    // The next piece owns the shared boundary index.
    EXPECT_NEAR(curve.Evaluate(4), 10.0, 1e-6);
    // The last piece has no successor and keeps its own end index; one index further the curve
    // gives 0.
    EXPECT_NEAR(curve.Evaluate(10), 16.0, 1e-5);
    EXPECT_EQ(curve.Evaluate(11), 0.0);
    EXPECT_EQ(curve.Evaluate(-1), 0.0);
}

} // namespace
