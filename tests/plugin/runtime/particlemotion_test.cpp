/*
 * Steps a particle motion over a system whose tracks have different ramps, then checks that each
 * setting equals its track's value and that writing the motion succeeds without a byte.
 */
#include "particlemotion.h"

#include "chunkwalker.h"
#include "particlenode.h"
#include "rampmotion.h"

#include <gtest/gtest.h>

TEST(ParticleMotion, WritesNothingAndLeavesTheSettingsEqualToTheRamps)
{
    CParticleSystemNode system;
    for (int32_t i = 0; i < ZRUNTIME_PARTICLE_TRACKS; ++i) {
        // Amount and length differ for each track, so swapped settings show. The last, i = 13,
        // reaches 13.5 after 1400 ms, which is also the motion's duration.
        system.GetTrack(i)->SetAmount(0.5f + static_cast<float>(i));
        system.GetTrack(i)->SetDuration(100.0f * static_cast<float>(i + 1));
    }
    CParticleMotion motion(&system);
    EXPECT_EQ(motion.GetDuration(), 1400.0f);
    motion.Play();
    for (float t : {0.0f, 250.0f, 700.0f})
        motion.Step(t);
    // Listed in track order, because the loop below compares by index.
    const float settings[ZRUNTIME_PARTICLE_TRACKS] = {
        system.GetSpinSpeed(),          system.GetDrift(),       system.GetMinAngle(), system.GetMaxAngle(),
        system.GetSpeedSpread(),        system.GetSpeed(),       system.GetLifetime(), system.GetSize(),
        system.GetParticlesPerSecond(), system.GetGravity(),     system.GetJitter(),   system.GetDamping(),
        system.GetTextureAlpha(),       system.GetEmissionRate()};
    for (int32_t i = 0; i < ZRUNTIME_PARTICLE_TRACKS; ++i)
        EXPECT_EQ(settings[i], system.GetTrack(i)->GetValue(false)) << i;
    // The emission rate's 1400 ms ramp is halfway at 700 ms.
    EXPECT_NEAR(system.GetEmissionRate(), 13.5f * 0.5f, 0.01f);
    EXPECT_TRUE(BytesWritten([&](CChunkStream &s) { EXPECT_TRUE(motion.Write(s)); }).empty());
}
