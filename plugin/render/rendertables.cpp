#include "rendertables.h"

#include <cmath>

uint16_t AngleRampTable[ZRENDER_ANGLE_RAMP_SIZE];
uint32_t DiscRampTable[ZRENDER_DISC_RAMP_SIZE];

namespace {
// Both constants are taken in single precision; the rest of each step runs
// in double and only the final product is rounded to single precision.
constexpr double ZRENDER_INV_16383 = static_cast<double>(1.0f / 16383.0f);
constexpr double ZRENDER_INV_PI = static_cast<double>(0.31830987f);

double ArcCosine(double x)
{
    return std::atan2(std::sqrt((1.0 + x) * (1.0 - x)), x);
}

int32_t TruncSingle(double value)
{
    return static_cast<int32_t>(static_cast<float>(value));
}
} // namespace

void BuildRampTables()
{
    for (int32_t i = 0; i < ZRENDER_ANGLE_RAMP_SIZE; ++i) {
        const double x = i * ZRENDER_INV_16383;
        const int32_t v = TruncSingle(ArcCosine(x) * 131070.0 * ZRENDER_INV_PI);
        AngleRampTable[i] = static_cast<uint16_t>(65535 - (v & 0xFFFF));
    }
    for (int32_t j = 0; j < ZRENDER_ANGLE_RAMP_SIZE; ++j) {
        const int32_t q = TruncSingle(std::sqrt((16383 - j) * ZRENDER_INV_16383) * 16383.0);
        const double y = q * ZRENDER_INV_16383;
        const int32_t v = TruncSingle(ArcCosine(y) * 510.0 * ZRENDER_INV_PI);
        DiscRampTable[j] = static_cast<uint32_t>((255 - v) & 0xFF);
    }
    for (int32_t j = ZRENDER_ANGLE_RAMP_SIZE; j < ZRENDER_DISC_RAMP_SIZE; ++j)
        DiscRampTable[j] = 0;
}
