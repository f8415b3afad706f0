/*
 * Drives a particle-system node from its value ramps: the motion lasts as long as the longest
 * ramp, stepping or resetting it does the same to every ramp, and Apply copies the ramps' values
 * into the node's settings. The ramps belong to the node, so a clone works on the same ones.
 */
#include "particlemotion.h"

#include "particlenode.h"
#include "rampmotion.h"

#include <algorithm>

CParticleMotion::CParticleMotion(CParticleSystem *system)
{
    // Assigned, not constructed: a system is also a link listener, which
    // would make the link's constructors ambiguous.
    FSystem = system;
    // Null for a system that is not a node; the duration is then 0, and Apply, Reset and Step
    // touch no ramp.
    FNode = dynamic_cast<CParticleSystemNode *>(system);
    SetKind(ZRUNTIME_KIND_PARTICLES);
    RemoveWhenFinished = 1;
    float longest = 0.0f;
    for (int32_t i = 0; FNode && i < ZRUNTIME_PARTICLE_TRACKS; ++i)
        longest = std::max(longest, FNode->GetTrack(i)->GetDuration());
    SetDuration(longest);
}

CMotion *CParticleMotion::Clone() const
{
    auto *clone = new CParticleMotion(FSystem);
    CopyTo(*clone);
    clone->MarkCopy();
    return clone;
}

void CParticleMotion::Apply()
{
    if (!FNode)
        return;
    float v[ZRUNTIME_PARTICLE_TRACKS];
    for (int32_t i = 0; i < ZRUNTIME_PARTICLE_TRACKS; ++i)
        v[i] = FNode->GetTrack(i)->GetValue(false);
    // The indexes follow the order in which the node's constructor fills its tracks; change both
    // together.
    FNode->SetSpinSpeed(v[0]);
    FNode->SetDrift(v[1]);
    FNode->SetMinAngle(v[2]);
    FNode->SetMaxAngle(v[3]);
    FNode->SetSpeedSpread(v[4]);
    FNode->SetSpeed(v[5]);
    FNode->SetLifetime(v[6]);
    FNode->SetSize(v[7]);
    FNode->SetParticlesPerSecond(v[8]);
    FNode->SetGravity(v[9]);
    FNode->SetJitter(v[10]);
    FNode->SetDamping(v[11]);
    FNode->SetTextureAlpha(v[12]);
    FNode->SetEmissionRate(v[13]);
}

void CParticleMotion::Reset(bool keep)
{
    CMotion::Reset(keep);
    for (int32_t i = 0; FNode && i < ZRUNTIME_PARTICLE_TRACKS; ++i)
        FNode->GetTrack(i)->Reset(keep);
}

bool CParticleMotion::Step(float clock)
{
    for (int32_t i = 0; FNode && i < ZRUNTIME_PARTICLE_TRACKS; ++i)
        FNode->GetTrack(i)->Step(clock);
    return CMotion::Step(clock);
}
