#pragma once
// The particle-system motion (kind 9): started by "Start particle emission",
// it steps the fourteen value ramps of a particle-system node and hands
// their current values to the system's settings. It exists only while a
// world runs and writes nothing to the world file.
//
// Ownership: the particle system and its ramps are references.

#include "motion.h"
#include "particlenode.h"

class CParticleSystem;
class CParticleSystemNode;

constexpr uint8_t ZRUNTIME_KIND_PARTICLES = 9;

class CParticleMotion : public CMotion
{
  public:
    // Runs as long as the longest of the system's ramps; a system without
    // ramps gets none.
    explicit CParticleMotion(CParticleSystem *system = nullptr);

    CParticleSystem *GetSystem() const { return FSystem; }
    CMotion *Clone() const override;
    bool Write(CChunkStream &) override { return true; }

    // The fourteen settings from the ramps, the emission rate last.
    void Apply() override;
    void Reset(bool keep) override;
    // The ramps first, then the motion's own time.
    bool Step(float clock) override;

  private:
    TNodeLink<CParticleSystem> FSystem;
    TNodeLink<CParticleSystemNode> FNode;
};
