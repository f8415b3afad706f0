#pragma once
// Sampling and segmentation of the "Spline" keyframe codec: the seven
// channels of a node's first key track (position x, y, z, quaternion x, y,
// z, w; one sample per key) are cut into segments and one cubic piece is
// fitted to each.
//
// The settings a channel is fitted with belong to the fitter, so two
// encodings may run at once.

#include "checkedpointer.h"
#include "splinefit.h"

#include <cstdint>
#include <memory>
#include <vector>

class CKeyTrack;

constexpr int32_t ZANIMATION_SPLINE_CHANNELS = 7;
// Straight-run thresholds: positions and the first three quaternion
// channels, and the quaternion's w.
constexpr double ZANIMATION_SPLINE_THRESHOLD = 0.99999999;
constexpr double ZANIMATION_SPLINE_THRESHOLD_W = 0.999999999;

// Channel k (0-2 position, 3-6 quaternion) of key i: the track's last key
// past the end; (0, 0, 0) and the identity quaternion without keys.
float SplineChannelSample(const CKeyTrack *track, int32_t channel, uint32_t i);

class CSplineChannelFitter
{
  public:
    enum class Kind
    {
        Position,
        Rotation
    };

    // The kind, the track the samples come from and the straight-run
    // threshold, set before each group of channels.
    Kind ChannelKind = Kind::Position;
    TCheckedPtr<const CKeyTrack, "CSplineChannelFitter::Track"> Track;
    double Threshold = ZANIMATION_SPLINE_THRESHOLD;

    // Component 0-2 of the position or 0-3 of the quaternion.
    std::unique_ptr<CCubicCurve> FitChannel(int32_t component) const;

    // The segments of a channel from its samples (N = samples.size()); the
    // steps of FitChannel, open for tests.
    static void FindDifferenceRuns(CSplineSegmentList &list, const CSecondDifferenceSeries &series,
                                   const std::vector<float> &samples, double threshold);
    static void FillGaps(CSplineSegmentList &list, const CSecondDifferenceSeries &series,
                         const std::vector<float> &samples);
    static void FindValueRuns(CSplineSegmentList &list, const CSecondDifferenceSeries &series,
                              const std::vector<float> &samples);
    // All three steps as FitChannel runs them.
    static void Segment(CSplineSegmentList &list, const CSecondDifferenceSeries &series,
                        const std::vector<float> &samples, bool position, double threshold);
    static std::unique_ptr<CCubicCurve> FitSamples(const std::vector<float> &samples, bool position,
                                                   double threshold);
};
