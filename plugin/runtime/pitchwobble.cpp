/*
 * Maps the phase of a slow sine to a pitch factor and moves the shared phase on by a step that
 * depends on the sine's height.
 */
#include "pitchwobble.h"

#include <atomic>
#include <cmath>

namespace {

// Decoder threads share the walk; an atomic phase keeps concurrent calls
// from losing or repeating steps.
std::atomic<float> GPhase{0.0f};

} // namespace

float PitchWobbleStep(float phase, float &next)
{
    const float t = static_cast<float>(2.0 * std::sin(static_cast<double>(phase)));
    float step;
    if (t > 1.5f)
        step = 0.007f;
    else if (t > 0.5f)
        step = 0.005f;
    else if (t > -0.5f)
        step = 0.001f;
    else if (t > -1.5f)
        step = 0.002f;
    else
        step = 0.007f;
    next = phase + step;
    // The branches meet at 1 and mirror each other: t = 2 gives 3, t = -2 gives 1/3.
    return t >= 0.0f ? 1.0f + t : 1.0f / (1.0f - t);
}

float PitchWobbleFactor()
{
    float phase = GPhase.load(std::memory_order_relaxed);
    float next = 0.0f;
    float factor = PitchWobbleStep(phase, next);
    // A failed exchange reloads phase, so factor and next must be computed again.
    while (!GPhase.compare_exchange_weak(phase, next, std::memory_order_relaxed))
        factor = PitchWobbleStep(phase, next);
    return factor;
}

float PitchWobblePhase()
{
    return GPhase.load(std::memory_order_relaxed);
}
