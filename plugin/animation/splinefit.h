#pragma once
// Building blocks of the "Spline" keyframe codec: each channel (one
// coordinate of a node's position or quaternion, one sample per key) is a
// chain of cubic pieces y(t) = a·t³ + b·t² + c·t + d over the key index t.
// Segments are what the segmentation finds; a piece is fitted to each; the
// curve chains the pieces and evaluates them.
//
// Ownership: a list owns its segments, a segment its samples, a curve its
// pieces and frame table.

#include <cstdint>
#include <memory>
#include <vector>

// A run of key indices with the values the fitting needs.
class CSplineSegment
{
  public:
    // 1: a fitted run that carries its samples; 2: a four-point piece
    // around a straight run or a gap.
    static constexpr uint8_t ZANIMATION_SEGMENT_FITTED = 1;
    static constexpr uint8_t ZANIMATION_SEGMENT_FOUR_POINT = 2;

    struct Sample
    {
        float x;
        float y;
    };

    virtual ~CSplineSegment() = default;

    void SetStart(int32_t i) { Start = i; }
    void SetEnd(int32_t i) { End = i; }
    int32_t GetStart() const { return Start; }
    int32_t GetEnd() const { return End; }
    bool Contains(int32_t i) const { return Start <= i && i <= End; }
    void SetStartValue(float v) { StartValue = v; }
    void SetEndValue(float v) { EndValue = v; }
    void SetStartValues(float v, float after);
    void SetEndValues(float v, float before);
    // Ignored once every slot is used.
    void AddSample(float x, float y);
    int32_t GetCapacity() const { return static_cast<int32_t>(Samples.size()); }

    CSplineSegment *Next = nullptr;
    uint8_t Type = 0;
    int32_t Start = 0;
    int32_t End = 0;
    float StartValue = 0.0f;
    float EndValue = 0.0f;
    float AfterStartValue = 0.0f;
    float BeforeEndValue = 0.0f;
    std::vector<Sample> Samples;
    int32_t Count = 0;
};

class CSplineSegmentList
{
  public:
    CSplineSegmentList() = default;
    virtual ~CSplineSegmentList();
    CSplineSegmentList(const CSplineSegmentList &) = delete;
    CSplineSegmentList &operator=(const CSplineSegmentList &) = delete;

    CSplineSegment *AppendSegment(uint8_t type);
    // A segment with n sample slots.
    CSplineSegment *AppendFitSegment(uint8_t type, int32_t n);
    // Null when after is not in the list.
    CSplineSegment *InsertAfter(uint8_t type, CSplineSegment *after);
    CSplineSegment *FindFirstOfType(uint8_t type) const;
    CSplineSegment *FindNextOfType(const CSplineSegment *segment) const;
    CSplineSegment *GetHead() const { return FHead; }
    CSplineSegment *GetTail() const { return FTail; }
    static CSplineSegment *GetNext(const CSplineSegment *segment)
    {
        return segment ? segment->Next : nullptr;
    }
    // Exchange sort by middle index (start + end) / 2; equal middles keep
    // their order. The links stay, the contents move.
    void SortByMiddle();

  private:
    CSplineSegment *FHead = nullptr;
    CSplineSegment *FTail = nullptr;
};

// Second differences of a channel: Differences[k] = y[k-1] - 2 y[k] + y[k+1]
// for k from 1; element 0 is never written. Differences outside ±1e6 are
// stored as 0.
class CSecondDifferenceSeries
{
  public:
    explicit CSecondDifferenceSeries(int32_t capacity);
    virtual ~CSecondDifferenceSeries() = default;

    // Samples past the capacity are counted but not stored.
    void AddSample(float y);
    // 0 for an index never written.
    float GetDifference(int32_t k) const;

    int32_t SampleCount = 0;
    int32_t Buffered = 0;
    float Last[3] = {0.0f, 0.0f, 0.0f};
    std::vector<float> Differences;
    int32_t LastIndex = 0;
    float Minimum = 0.0f;
    float Maximum = 0.0f;
};

class CCubicPiece
{
  public:
    // Fits the piece of a segment; previous (or null) gives the slope the
    // four-point piece starts with when the segment is one step long.
    CCubicPiece(const CCubicPiece *previous, const CSplineSegment &segment,
                const CSecondDifferenceSeries &series);
    // The piece through (s, ys) and (e, ye) with the leading coefficients
    // a and b; the constant ys when e = s.
    CCubicPiece(int32_t s, int32_t e, float ys, float ye, float a, float b);
    virtual ~CCubicPiece() = default;

    double Evaluate(double t) const;

    CCubicPiece *Next = nullptr;
    int32_t StartFrame = 0;
    float StartValue = 0.0f;
    float A = 0.0f;
    float B = 0.0f;
    float C = 0.0f;
    float D = 0.0f;
};

class CCubicCurve
{
  public:
    // One fitted piece per segment, in list order.
    CCubicCurve(const CSplineSegmentList &list, const CSecondDifferenceSeries &series);
    explicit CCubicCurve(int32_t lastFrame);
    virtual ~CCubicCurve();
    CCubicCurve(const CCubicCurve &) = delete;
    CCubicCurve &operator=(const CCubicCurve &) = delete;

    int32_t GetPieceCount() const { return FPieceCount; }
    const CCubicPiece *GetHead() const { return FHead; }
    int32_t GetLastFrame() const { return FLastFrame; }
    float GetEndValue() const { return FEndValue; }
    void AppendPiece(int32_t s, int32_t e, float ys, float ye, float a, float b);
    void BuildFrameTable();
    // 0 without pieces and for an index no piece covers.
    double Evaluate(int32_t t);

  private:
    void Append(CCubicPiece *piece);

    std::vector<CCubicPiece *> FFrameTable;
    bool FTableBuilt = false;
    int32_t FPieceCount = 0;
    CCubicPiece *FHead = nullptr;
    CCubicPiece *FTail = nullptr;
    int32_t FLastFrame = 0;
    float FEndValue = 0.0f;
};
