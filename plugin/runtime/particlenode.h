#pragma once
// The particle-system node ("PSDY"): a movable particle system with fourteen
// animated tracks of its parameters, so that the player can animate
// emission, speed, size and the rest. Only the authoring side creates it.
//
// Ownership: the node owns its tracks; the run-time object and the world are
// links the world hook hands it. A node that leaves its world's tree lets go
// of the world.

#include "compressionmethod.h"
#include "movable.h"
#include "namednode.h"
#include "particlesystem.h"
#include "worldbinding.h"

#include <array>
#include <cstdint>

class CMovable;
class CValueRamp;

constexpr int32_t ZRUNTIME_PARTICLE_TRACKS = 14;

class CParticleSystemNode : public CParticleSystem, public CMovableLink, public TWorldBinding<CMovable>
{
  public:
    // Every track flagged and set to the system's value of its parameter.
    CParticleSystemNode();
    ~CParticleSystemNode() override;

    // Nothing to read: the player reads these nodes, not this library.
    bool Read(CChunkStream &) override { return true; }
    // "MMOV", the system's "NODE" and "PSYS", then the fourteen tracks.
    bool Write(CChunkStream &stream) override;
    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override;
    void SetLinkValue(int32_t value) { Link = value; }
    // Flags every track again.
    void MarkTracks();

    // Track i mirrors SpinSpeed, Drift, MinAngle, MaxAngle, SpeedSpread,
    // Speed, Lifetime, Size, ParticlesPerSecond, Gravity, Jitter, Damping,
    // TextureAlpha and EmissionRate in that order.
    CValueRamp *GetTrack(int32_t index) const;

  private:
    std::array<CValueRamp *, ZRUNTIME_PARTICLE_TRACKS> FTracks{};
};
