/*
 * Cuts sampled animation channels into segments, fits cubic pieces to them and compares the
 * resulting curves with the samples. Samples first feed a series of second differences, from which
 * the fitter makes a list of typed segments; a curve is then built over those. The tests go from
 * three samples through straight and kinked lines to a full key track, and check coverage, segment
 * types and error.
 */
#include "keytrack.h"
#include "splinechannel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Keeps the series and the segment list together, so a test can look at the segmentation without
// fitting a curve.
struct Segmented
{
    Segmented(const std::vector<float> &samples, bool position) : series(static_cast<int32_t>(samples.size()))
    {
        for (float y : samples)
            series.AddSample(y);
        // The series must hold every sample before this call, because segmentation reads it along
        // with the samples.
        CSplineChannelFitter::Segment(list, series, samples, position, ZANIMATION_SPLINE_THRESHOLD);
    }
    std::vector<std::pair<int32_t, int32_t>> Runs(uint8_t type) const
    {
        std::vector<std::pair<int32_t, int32_t>> runs;
        for (CSplineSegment *s = list.GetHead(); s; s = s->Next)
            if (s->Type == type)
                runs.emplace_back(s->GetStart(), s->GetEnd());
        return runs;
    }
    CSecondDifferenceSeries series;
    CSplineSegmentList list;
};

// Segments cover 0 .. last without holes, in order.
void ExpectCovers(const CSplineSegmentList &list, int32_t last)
{
    int32_t reached = 0;
    for (CSplineSegment *s = list.GetHead(); s; s = s->Next) {
        // Segments may share or overlap ends, but none may start beyond what is already covered.
        // Runs 0..1 and 1..2 pass: the second starts at 1, which the first has reached.
        EXPECT_LE(s->GetStart(), reached);
        EXPECT_GE(s->GetEnd(), s->GetStart());
        reached = std::max(reached, s->GetEnd());
    }
    EXPECT_EQ(reached, last);
}

TEST(SplineChannel, ThreeKeysGiveValueRunsOverTheWholeTrack)
{
    for (bool position : {true, false}) {
        const Segmented s({1.0f, 3.0f, 2.0f}, position);
        // Three samples have one second difference, at index 1: 1 - 2 * 3 + 2 = -3. That is too
        // few for a type 2 segment, so each gap becomes a value run.
        EXPECT_EQ(s.series.LastIndex, 1);
        EXPECT_TRUE(s.Runs(2).empty());
        const auto runs = s.Runs(1);
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0], std::make_pair(0, 1));
        EXPECT_EQ(runs[1], std::make_pair(1, 2));
    }
}

TEST(SplineChannel, CollinearPositionsFitAsTheirLine)
{
    std::vector<float> samples;
    for (int t = 0; t < 40; ++t)
        samples.push_back(-3.0f + 0.25f * t);
    // Steps of 0.25 are exact in binary, so the second differences are exactly 0 and the
    // coefficients below can be compared without a tolerance.
    const Segmented s(samples, true);
    ExpectCovers(s.list, 39);
    std::unique_ptr<CCubicCurve> curve =
        CSplineChannelFitter::FitSamples(samples, true, ZANIMATION_SPLINE_THRESHOLD);
    for (int t = 0; t < 40; ++t)
        EXPECT_NEAR(curve->Evaluate(t), samples[t], 1e-4) << t;
    // The curve ends at the last sample's value.
    EXPECT_NEAR(curve->GetEndValue(), samples.back(), 1e-4);
    // Each value run of a gap is straight.
    for (CSplineSegment *seg = s.list.GetHead(); seg; seg = seg->Next)
        if (seg->Type == 1) {
            const CCubicPiece piece(nullptr, *seg, s.series);
            // A and B are the terms that bend the piece, so both must vanish on a straight run.
            EXPECT_EQ(piece.A, 0.0f);
            EXPECT_EQ(piece.B, 0.0f);
        }
}

TEST(SplineChannel, RotationChannelsGetNoFourPointSegments)
{
    std::vector<float> samples;
    for (int t = 0; t < 60; ++t)
        samples.push_back(t < 30 ? 0.01f * t : 0.3f + 0.02f * (t - 30)); // straight second differences
    const Segmented position(samples, true);
    EXPECT_FALSE(position.Runs(2).empty());
    ExpectCovers(position.list, 59);
    // The same samples are used with only the flag changed, so the missing type 2 segments come
    // from the channel kind and not from the data.
    const Segmented rotation(samples, false);
    EXPECT_TRUE(rotation.Runs(2).empty());
    ExpectCovers(rotation.list, 59);
}

TEST(SplineChannel, FittedChannelsFollowAMovingTurningTrack)
{
    CKeyTrack track;
    for (uint32_t i = 0; i < 120; ++i) {
        const float angle = 0.01f * i;
        // The matrix is row by row with the translation in elements 3, 7 and 11: a steady x, a
        // sine in y and a constant z, under a slow turn about z.
        const float m[16] = {std::cos(angle),
                             -std::sin(angle),
                             0,
                             0.05f * i,
                             std::sin(angle),
                             std::cos(angle),
                             0,
                             std::sin(0.1f * i),
                             0,
                             0,
                             1,
                             2.0f,
                             0,
                             0,
                             0,
                             1};
        track.AddKey(i, m, true);
    }
    CSplineChannelFitter fitter;
    fitter.Track = &track;
    for (int32_t channel = 0; channel < ZANIMATION_SPLINE_CHANNELS; ++channel) {
        fitter.ChannelKind =
            channel < 3 ? CSplineChannelFitter::Kind::Position : CSplineChannelFitter::Kind::Rotation;
        // FitChannel counts within the kind, so channel 5 is rotation index 2, while
        // SplineChannelSample takes the overall number. ChannelKind has to be set before the call.
        std::unique_ptr<CCubicCurve> curve = fitter.FitChannel(channel < 3 ? channel : channel - 3);
        // The last index may be left to the program's end value.
        EXPECT_GE(curve->GetLastFrame(), 118);
        // Comparison stops at 119, the last key, even if the curve runs further.
        for (int32_t i = 0; i <= std::min(curve->GetLastFrame(), 119); ++i)
            EXPECT_NEAR(curve->Evaluate(i), SplineChannelSample(&track, channel, static_cast<uint32_t>(i)),
                        0.03)
                << channel << " " << i;
    }
    // The identity without keys.
    EXPECT_EQ(SplineChannelSample(nullptr, 6, 0), 1.0f);
    // Without a track, translation channel 1 reads 0 and channel 6, rotation index 3, reads 1.
    EXPECT_EQ(SplineChannelSample(nullptr, 1, 0), 0.0f);
}

} // namespace
