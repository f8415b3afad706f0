// Conventions every property coder shares: rounding, walk marks and the
// stage progress counter.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// Marks of the property walks: value not yet coded, value coded.
constexpr uint8_t TC_MARK_OPEN = 1;
constexpr uint8_t TC_MARK_CODED = 2;

// Rounds half away from zero: 2.5 -> 3, -2.5 -> -3, -0.5 -> -1.
inline int64_t TCRoundHalfAway(double x)
{
    return static_cast<int64_t>(x >= 0.0 ? x + 0.5 : x - 0.5);
}

// True when x can go through TCRoundHalfAway into a 32-bit grid value.
inline bool TCFitsGrid(double x)
{
    return std::isfinite(x) && std::fabs(x) < 1073741824.0;
}

// Wrapping 32-bit sum, for decoders that add residuals they cannot trust.
inline int32_t TCAddWrapped(int64_t a, int64_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)));
}

// Progress of a coding call: each finished stage steps the counter, which
// turns its step count into a percentage through a table.
class TCProgressCounter
{
  public:
    virtual ~TCProgressCounter() = default;
    virtual int32_t Notify() { return 0; }
    int32_t Step()
    {
        ++FSteps;
        return 0;
    }
    // The table entry of the current step and 0; 100 and 4 past the table.
    int32_t Percentage(float &percent) const;
    std::vector<float> Table;

  private:
    uint32_t FSteps = 0;
};
