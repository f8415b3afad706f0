#pragma once
// The particle system ("PSYS"): a scene node that emits, moves, ages and
// draws small camera-facing textured particles from its own position, like
// a fountain of sparks. Each bounds update emits, each draw ages, queues and
// moves the particles.

#include "boundingbox.h"
#include "checkedpointer.h"
#include "scenenode.h"
#include "texturenodes.h"

#include <cstdint>
#include <string>

constexpr uint32_t ZWORLD_TAG_PARTICLE_SYSTEM = ChunkTag("PSYS");
// Entries of the colour ramp and of the cosine table.
constexpr int32_t ZWORLD_RAMP_SIZE = 64;
constexpr int32_t ZWORLD_COSINE_SIZE = 512;
// Side of the generated particle texture.
constexpr uint32_t ZWORLD_PARTICLE_TEXTURE_SIDE = 128;
// Most particles one emission creates; rates read from a file may ask for
// any number.
constexpr int32_t ZWORLD_MAX_EMITTED = 8192;
// Most particles alive in one system, far above what an effect keeps alive
// (the default fountain keeps about 275). Rate and lifetime come from files
// too: without a bound, a huge rate with a lifetime that never ends would add
// the emission's maximum every frame, for ever. A full system emits nothing
// until some of its particles die.
constexpr int32_t ZWORLD_MAX_PARTICLES = 16384;
// Header word of a particle quad queued without clipping.
constexpr uint32_t ZWORLD_PARTICLE_QUAD = 0xa0001245u;

struct CParticle
{
    virtual ~CParticle() = default;

    float Position[3] = {0, 0, 0};
    float Size = 0;
    float Age = 0;
    CParticle *Next = nullptr;
    float Velocity[3] = {0, 0, 0};
    float Drift[3] = {0, 0, 0};
    // 16.16 fixed-point index into the cosine table, and its speed per second.
    int32_t SpinPhase = 0;
    int32_t SpinSpeed = 0;
    float Lifetime = 0;
};

// One camera-facing particle as the device queues it: four corners in view
// space, clockwise from right-up, with the ramp colour; clipped when the
// system is not wholly inside the view.
struct CParticleQuad
{
    uint32_t Flags = 0;
    uint32_t Colour = 0;
    TCheckedPtr<CTextureNode, "CParticleQuad::Texture"> Texture;
    float Corners[4][3] = {};
    bool Clipped = false;
};

// What the system needs of the device that draws it.
class CParticleDevice
{
  public:
    virtual ~CParticleDevice() = default;
    virtual uint32_t GetFrameClock() const = 0;
    virtual float GetDepthLimit() const = 0;
    virtual const CMatrix4 &GetViewMatrix() const = 0;
    virtual void Queue(const CParticleQuad &quad) = 0;
};

// The system draws with the texture of its name from the world it is in,
// else with one it generates. A named texture deleted, detached or left in
// another world is dropped; another of the name is bound as it arrives or at
// the next draw.
class CParticleSystem : public CSceneNode, private CNodeLinkListener
{
  public:
    CParticleSystem();
    // Deletes the generated texture and every particle.
    ~CParticleSystem() override;

    bool Read(CChunkStream &stream) override;
    bool Write(CChunkStream &stream) override;
    uint32_t OnMessage(uint32_t msg, uintptr_t a, uintptr_t b, CChunkNode *sender) override;
    CBoundingBox *GetBoundingBox() override { return &FBox; }
    bool CopyBoundingBox(CBoundingBox &box) override;
    // Each change of the world matrix emits (UpdateBounds); the scene's
    // draw ages, queues and moves the particles through the target's
    // particle device.
    void TransformBoundingBox() override { UpdateBounds(); }
    void UpdateBounds();
    bool Draw(CRenderTarget *target, uintptr_t a, uintptr_t b, uintptr_t c) override;
    bool Draw(CParticleDevice &device);
    bool MayBeVisible(const CMatrix4 &matrix, float depth) const;
    bool IsInsideView(const CMatrix4 &matrix, float depth) const;

    void StartEmitting();
    void StopEmitting() { FEmitting = false; }
    bool IsEmitting() const { return FEmitting; }
    void KillAll() { FKillAll = true; }
    int32_t GetParticleCount() const { return FParticleCount; }
    const CParticle *GetFirstParticle() const { return FParticles; }
    const uint32_t *GetColourRamp() const { return FRamp; }
    // The ramp colour of a particle of that age and lifetime.
    uint32_t RampColour(float age, float lifetime) const;
    CTextureNode *GetGeneratedTexture() const { return FGenerated; }
    CTextureNode *GetNamedTexture() const { return FNamedTexture; }
    const std::string &GetTextureName() const { return FTextureName; }
    void SetTextureName(const char *text) { FTextureName = text ? text : ""; }

    // The system's own 15-bit generator (0 to 32767).
    int32_t NextRandom();
    void SetRandomSeed(uint32_t seed) { FRandom = seed; }

    float GetSpinSpeed() const { return FSpinSpeed; }
    void SetSpinSpeed(float value) { FSpinSpeed = value; }
    float GetDrift() const { return FDrift; }
    void SetDrift(float value) { FDrift = value; }
    float GetMinAngle() const { return FMinAngle; }
    void SetMinAngle(float value) { FMinAngle = value; }
    float GetMaxAngle() const { return FMaxAngle; }
    void SetMaxAngle(float value) { FMaxAngle = value; }
    float GetSpeedSpread() const { return FSpeedSpread; }
    void SetSpeedSpread(float value) { FSpeedSpread = value; }
    float GetSpeed() const { return FSpeed; }
    void SetSpeed(float value) { FSpeed = value; }
    float GetLifetime() const { return FLifetime; }
    void SetLifetime(float value) { FLifetime = value; }
    float GetSize() const { return FSize; }
    void SetSize(float value) { FSize = value; }
    float GetParticlesPerSecond() const { return FParticlesPerSecond; }
    void SetParticlesPerSecond(float value) { FParticlesPerSecond = value; }
    float GetGravity() const { return FGravity; }
    void SetGravity(float value) { FGravity = value; }
    float GetJitter() const { return FJitter; }
    void SetJitter(float value) { FJitter = value; }
    float GetDamping() const { return FDamping; }
    void SetDamping(float value) { FDamping = value; }
    float GetTextureAlpha() const { return FTextureAlpha; }
    void SetTextureAlpha(float value);
    float GetEmissionRate() const { return FEmissionRate; }
    void SetEmissionRate(float value) { FEmissionRate = value; }
    bool IsTextureDirty() const { return FTextureDirty; }

  private:
    void Emit();
    void AgeParticles();
    void BuildTexture();
    void MoveParticles(float step, float damping);
    void DeleteParticles();
    bool TakeNamedTexture(CChunkNode *node);
    void BindFromWorld();
    void LinkedNodeGone(CNodeLink &) override { FBindAgain = 1; }

    CBoundingBox FBox;
    CMatrix4 FPreviousWorld;
    CParticle *FParticles = nullptr;
    float FGravityDirection[3] = {0, -1, 0};
    float FCosine[ZWORLD_COSINE_SIZE];
    bool FEmitting = false;
    bool FKillAll = false;
    int32_t FParticleCount = 0;
    uint32_t FPreviousClock = 0;
    uint32_t FCurrentClock = 0;
    uint32_t FLastEmission = 0;
    float FAgeStep = 0;
    float FSpinSpeed = 1.25664f;
    float FDrift = 0.03f;
    uint32_t FRamp[ZWORLD_RAMP_SIZE];
    float FMinAngle = 0;
    float FMaxAngle = 0.2616667f;
    float FSpeedSpread = 3.6f;
    float FSpeed = 4.5f;
    float FLifetime = 1.1f;
    float FSize = 0.15f;
    float FParticlesPerSecond = 250;
    float FGravity = 1.0f;
    float FJitter = 0.07f;
    float FDamping = 1.0f;
    float FTextureAlpha = 0;
    bool FTextureDirty = true;
    float FEmissionRate = 1.0f;
    TCheckedPtr<CTextureNode, "CParticleSystem::FGenerated"> FGenerated;
    TNodeLink<CTextureNode> FNamedTexture{nullptr, this};
    uint8_t FBindAgain = 0;
    std::string FTextureName;
    uint32_t FRandom = 1;
};

CChunkNode *CreateParticleSystem();
