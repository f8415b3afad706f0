/*
 * Simulates a fountain of particles, kept in a linked list with world-space positions, and turns
 * them into camera-facing quads for a device. Draw and Emit meet in the clock: Draw stores the
 * device's frame clock, and Emit, run by UpdateBounds, measures elapsed time against it, so time
 * stands still for Emit between draws. A draw ages first, then queues, then moves, so expired
 * particles are gone before their colour is looked up. FEmissionRate scales elapsed time in both
 * halves and so speeds up emission, ageing and motion together. The texture is one bound by name
 * through tree messages, or else a generated disc.
 */
#include "particlesystem.h"

#include "byteorder.h"
#include "chunkroot.h"
#include "chunkstream.h"
#include "containers.h"
#include "renderinterface.h"
#include "texturenodes.h"
#include "worldstream.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace {
constexpr float ZWORLD_COSINE_STEP = 0.012271846f;    // 2π / 512
constexpr float ZWORLD_RANDOM_ANGLE = 0.00019175389f; // 2π / 32767
constexpr float ZWORLD_RANDOM_MAX = 32767.0f;
// Radians to 16.16 steps of the cosine table.
constexpr float ZWORLD_RADIANS_TO_STEPS = 5340354.0f;
// 63 × 256: the ramp position in 8.8 fixed point at the end of a life.
constexpr float ZWORLD_RAMP_END = 16128.0f;
// At most this much emission is caught up after a pause.
constexpr uint32_t ZWORLD_CATCH_UP_MS = 3000;
constexpr float ZWORLD_TINY = 1.1754944e-38f;

// Parameters come from files: NaN gives 0 and values beyond the integers
// saturate instead of being undefined.
int32_t WholeOf(float value)
{
    if (!(value == value))
        return 0;
    // 2147483520 is the largest float below 2^31; the next one, 2^31 itself, no longer fits in
    // int32_t.
    if (value >= 2147483520.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Adds as unsigned, where overflow wraps, because signed overflow is undefined. A spin phase may
// wrap freely: 2^32 is exactly 128 turns of the 512-entry table in 16.16, so the table index
// carries on without a jump.
int32_t WrapAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Negating the step would overflow for the most negative one.
int32_t WrapSubtract(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Takes the translation from the fourth column and divides by nothing, so callers that need a pure
// direction subtract the matrix's translation afterwards, as Emit does.
void TransformPoint(const CMatrix4 &m, const float p[3], float out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = m.m[r * 4] * p[0] + m.m[r * 4 + 1] * p[1] + m.m[r * 4 + 2] * p[2] + m.m[r * 4 + 3];
}

float Length(const float v[3])
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The tiny term under the root keeps the divisor above zero, so a zero vector gives zero instead
// of NaN.
void Normalise(const float v[3], float out[3])
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + ZWORLD_TINY);
    for (int k = 0; k < 3; ++k)
        out[k] = v[k] / length;
}

// Sets one bit for each plane of the view volume that the corner lies beyond; 0 means inside. The
// volume has x and y between p[2] and -p[2], and p[2] between -1 and depth. For example, with p[2]
// = -0.5 an x of 0.2 passes, while 0.7 is greater than 0.5 and sets bit 2.
uint32_t Outcode(const CMatrix4 &matrix, const float corner[3], float depth)
{
    float p[3];
    TransformPoint(matrix, corner, p);
    uint32_t code = 0;
    if (p[0] < p[2])
        code |= 1;
    if (p[0] > -p[2])
        code |= 2;
    if (p[1] < p[2])
        code |= 4;
    if (p[1] > -p[2])
        code |= 8;
    if (p[2] > depth)
        code |= 16;
    if (p[2] < -1.0f)
        code |= 32;
    return code;
}
} // namespace

CChunkNode *CreateParticleSystem()
{
    return new CParticleSystem;
}

CParticleSystem::CParticleSystem()
{
    AddTag(ZWORLD_TAG_PARTICLE_SYSTEM);
    SetPersistent(true);
    FPreviousWorld = FWorld;
    for (int i = 0; i < ZWORLD_COSINE_SIZE; ++i)
        FCosine[i] = std::cos(static_cast<float>(i) * ZWORLD_COSINE_STEP);
    // Three overlapping peaks fade into each other over a life: red at entry 0, green at 21 and
    // blue at 42, each losing 10 per entry, with green and blue dimmed to 0.3. Entry 0 has a =
    // 255, b = 255 - 210 = 45 and c = 0, which gives 0xFF0D00.
    for (int k = 0; k < ZWORLD_RAMP_SIZE; ++k) {
        const int v = 42 - k;
        const int a = std::max(0, 255 - 10 * std::abs(v - 42));
        const int b = std::max(0, 255 - 10 * std::abs(v - 21));
        const int c = std::max(0, 255 - 10 * std::abs(v));
        FRamp[k] = static_cast<uint32_t>(a) * 65536u + static_cast<uint32_t>(0.3 * b) * 256u +
                   static_cast<uint32_t>(0.3 * c);
    }
}

CParticleSystem::~CParticleSystem()
{
    DeleteParticles();
    // Cleared first: nothing may point to the texture as it goes.
    CTextureNode *generated = FGenerated;
    FGenerated = nullptr;
    delete generated;
}

void CParticleSystem::DeleteParticles()
{
    while (FParticles) {
        CParticle *next = FParticles->Next;
        delete FParticles;
        FParticles = next;
    }
    FParticleCount = 0;
}

int32_t CParticleSystem::NextRandom()
{
    // Each system keeps its own sequence, so emission does not depend on
    // whoever else draws random numbers in the process.
    FRandom = FRandom * 1103515245u + 12345u;
    // Takes bits 16 to 30, as the low bits of such a generator repeat with short periods. From the
    // initial seed 1 the first result is 16838.
    return static_cast<int32_t>((FRandom >> 16) & 0x7FFFu);
}

void CParticleSystem::StartEmitting()
{
    FEmitting = true;
    // Starts the emission path at the present matrix, so that the next batch is not spread back to
    // where the system stood before.
    FPreviousWorld = FWorld;
}

void CParticleSystem::SetTextureAlpha(float value)
{
    if (value == FTextureAlpha)
        return;
    FTextureAlpha = value;
    // Only marks the texture; the next Draw rebuilds it, so several changes between draws cost one
    // rebuild.
    FTextureDirty = true;
}

bool CParticleSystem::CopyBoundingBox(CBoundingBox &box)
{
    box = FBox;
    return true;
}

// ---------------------------------------------------------------------------
// File

bool CParticleSystem::Write(CChunkStream &stream)
{
    // The node chunk has to come first, because Read stops once it has read the particle system
    // chunk.
    WriteSubChunk(stream, ZWORLD_TAG_NODE, [this](CChunkStream &s) { CSceneNode::Write(s); });
    WriteSubChunk(stream, ZWORLD_TAG_PARTICLE_SYSTEM, [this](CChunkStream &s) {
        for (uint32_t entry : FRamp)
            s.WriteULong(entry);
        // The values carry no names in the file: this order must match the list in Read exactly,
        // and the emission rate follows the texture name in both.
        for (float value : {FLifetime, FSpinSpeed, FDrift, FMinAngle, FMaxAngle, FSpeedSpread, FSpeed, FSize,
                            FParticlesPerSecond, FGravity, FJitter, FDamping, FTextureAlpha})
            s.WriteFloat(value);
        s.WriteString(FTextureName.empty() ? nullptr : FTextureName.c_str());
        s.WriteFloat(FEmissionRate);
    });
    return StreamOk(stream);
}

bool CParticleSystem::Read(CChunkStream &stream)
{
    while (StreamOk(stream)) {
        const uint32_t tag = stream.PeekTag();
        stream.TakeTag();
        if (tag == ZMODEL_TAG_END)
            break;
        CChunkStream sub(&stream);
        if (tag == ZWORLD_TAG_NODE) {
            CSceneNode::Read(sub);
        } else if (tag == ZWORLD_TAG_PARTICLE_SYSTEM) {
            for (uint32_t &entry : FRamp)
                sub.ReadULong(entry);
            for (float *value :
                 {&FLifetime, &FSpinSpeed, &FDrift, &FMinAngle, &FMaxAngle, &FSpeedSpread, &FSpeed, &FSize,
                  &FParticlesPerSecond, &FGravity, &FJitter, &FDamping, &FTextureAlpha})
                sub.ReadFloat(*value);
            sub.ReadString(FTextureName);
            sub.ReadFloat(FEmissionRate);
            // The alpha just read is baked into the generated texture, so an existing one is out
            // of date.
            FTextureDirty = true;
            // The values were read through the sub-stream, so its error has to be handed on for
            // the caller to see it.
            if (!StreamOk(sub))
                stream.SetError(sub.GetError());
            break;
        }
    }
    return StreamOk(stream);
}

// ---------------------------------------------------------------------------
// Named texture

bool CParticleSystem::TakeNamedTexture(CChunkNode *node)
{
    // Binds the node only if it is a texture of the wanted name that already has pixels; otherwise
    // the present binding stays. When several match, the last one offered wins.
    auto *texture = dynamic_cast<CTextureNode *>(node);
    if (!texture || !node->HasTag(ZWORLD_TAG_TEXTURE) || texture->GetName() != FTextureName ||
        !texture->GetPixels())
        return false;
    FNamedTexture = texture;
    return true;
}

void CParticleSystem::BindFromWorld()
{
    // Cleared before the search, so a name that is not found does not cost a search at every draw.
    // A texture that arrives later is picked up through OnMessage.
    FBindAgain = 0;
    if (!FTextureName.empty())
        ForEachWorldTexture(GetRoot(), [this](CTextureNode *texture) { TakeNamedTexture(texture); });
}

uint32_t CParticleSystem::OnMessage(uint32_t msg, uintptr_t, uintptr_t, CChunkNode *sender)
{
    // Without a name nothing is bound or subscribed to, so the name must be set before the read or
    // attached message arrives for the system to follow its world's textures.
    if (FTextureName.empty())
        return 0;
    if ((msg == ZMODEL_MSG_NODE_READ || msg == ZMODEL_MSG_ATTACHED) && sender == this) {
        // A system moved to another world draws with that world's textures.
        if (FNamedTexture && IsOfAnotherWorld(FNamedTexture, this))
            FNamedTexture = nullptr;
        BindFromWorld();
        Subscribe(ZMODEL_MSG_NODE_READ, ZWORLD_TAG_PARTICLE_SYSTEM);
        Subscribe(ZMODEL_MSG_NODE_READ, ZWORLD_TAG_TEXTURE);
        Subscribe(ZMODEL_MSG_ATTACHED, ZWORLD_TAG_TEXTURE);
        Subscribe(ZMODEL_MSG_CONTENT_CHANGED, ZWORLD_TAG_TEXTURE);
        // A texture leaving the tree must not stay bound.
        Subscribe(ZMODEL_MSG_DETACHING, ZWORLD_TAG_TEXTURE);
        return 0;
    }
    // Only the bound texture matters here. It is dropped at once, while the search for another
    // waits for the next Draw.
    if (msg == ZMODEL_MSG_DETACHING && sender && sender == FNamedTexture) {
        FNamedTexture = nullptr;
        FBindAgain = 1;
        return 0;
    }
    // A texture that was refused earlier, for want of pixels or for another name, gets a new
    // chance when its content changes.
    if ((msg == ZMODEL_MSG_CONTENT_CHANGED || msg == ZMODEL_MSG_NODE_READ || msg == ZMODEL_MSG_ATTACHED) &&
        sender && sender != this)
        TakeNamedTexture(sender);
    return 0;
}

// ---------------------------------------------------------------------------
// Emission and bounds

void CParticleSystem::Emit()
{
    // Zero in FLastEmission means that no start time is known, so this call only sets one. A clock
    // that has gone back restarts from t, and the test t > ZWORLD_CATCH_UP_MS keeps the unsigned
    // subtraction from wrapping below zero.
    const uint32_t t = FCurrentClock;
    if (FLastEmission == 0)
        FLastEmission = t;
    else if (FLastEmission > t)
        FLastEmission = t;
    else if (t > ZWORLD_CATCH_UP_MS && FLastEmission < t - ZWORLD_CATCH_UP_MS)
        FLastEmission = t - ZWORLD_CATCH_UP_MS;
    double dt = static_cast<double>(t - FLastEmission) * FEmissionRate * 0.001;
    int32_t count = 0;
    if (!FEmitting) {
        FLastEmission = 0;
    } else {
        // Anything emitted longer ago than a lifetime would be dead already. After a pause of 5 s
        // with the default values, the catch-up limit leaves 3 s, this leaves 1.1 s, and 250 per
        // second gives 275 particles.
        dt = std::min(dt, static_cast<double>(FLifetime));
        // Rates come from files: clamp before the whole part is taken.
        const double wanted = dt * FParticlesPerSecond;
        if (wanted > 0)
            count = static_cast<int32_t>(std::min(wanted, static_cast<double>(ZWORLD_MAX_EMITTED)));
        // A full system lets the time pass unemitted rather than catch it
        // up in one burst once particles die.
        const int32_t room = std::max(ZWORLD_MAX_PARTICLES - FParticleCount, 0);
        if (count > room) {
            count = room;
            if (count == 0)
                FLastEmission = t;
        }
    }
    // FLastEmission and FPreviousWorld advance together. If too little time has passed for one
    // particle, both stay, so time and path add up: at 250 per second, 3 ms gives 0.75 and emits
    // nothing, and 6 ms gives 1.5 and emits one.
    if (FLastEmission == t)
        FPreviousWorld = FWorld;
    if (count == 0)
        return;

    const CMatrix4 &W = FWorld;
    const CMatrix4 &P = FPreviousWorld;
    const float c[3] = {W.m[3], W.m[7], W.m[11]};
    const float p[3] = {P.m[3], P.m[7], P.m[11]};
    const double inv = 1.0 / count;
    if (FEmitting)
        FLastEmission = t;
    // Spreads the batch over the elapsed time and the path travelled, so a moving system leaves a
    // trail rather than clumps. Particle 0 is born now at the present matrix; later ones are older
    // and nearer the previous matrix. With a count of 4, f runs 0, 0.25, 0.5, 0.75. The order of
    // the NextRandom calls decides what a given seed produces.
    for (int32_t i = 0; i < count; ++i) {
        const auto f = static_cast<float>(i * inv);
        auto *particle = new CParticle;
        ++FParticleCount;
        particle->Age = static_cast<float>(i * dt * inv);
        const float theta = static_cast<float>(NextRandom()) * ZWORLD_RANDOM_ANGLE;
        const float phi =
            FMinAngle + (FMaxAngle - FMinAngle) * static_cast<float>(NextRandom()) / ZWORLD_RANDOM_MAX;
        const float s =
            FSpeed + FSpeedSpread * (2.0f * static_cast<float>(NextRandom()) / ZWORLD_RANDOM_MAX - 1.0f);
        const float j1 = FJitter * (2.0f * static_cast<float>(NextRandom()) / ZWORLD_RANDOM_MAX - 1.0f);
        const float j2 = FJitter * (2.0f * static_cast<float>(NextRandom()) / ZWORLD_RANDOM_MAX - 1.0f);
        // A direction around the local y axis: phi is the angle away from the axis and theta the
        // turn about it.
        const float u[3] = {s * std::sin(phi) * std::sin(theta), s * std::cos(phi),
                            s * std::sin(phi) * std::cos(theta)};
        float wu[3], pu[3], dc[3], dp[3], nc[3], np[3];
        TransformPoint(W, u, wu);
        TransformPoint(P, u, pu);
        for (int k = 0; k < 3; ++k) {
            // Subtracting the translation leaves just the rotated and scaled velocity. L keeps the
            // present matrix's scale, while the two unit directions are blended by f.
            dc[k] = wu[k] - c[k];
            dp[k] = pu[k] - p[k];
        }
        const float L = Length(dc);
        Normalise(dc, nc);
        Normalise(dp, np);
        const float j3 = FJitter * (2.0f * static_cast<float>(NextRandom()) / ZWORLD_RANDOM_MAX - 1.0f);
        const float jitter[3] = {j1, j2, j3};
        float start[3];
        TransformPoint(W, jitter, start);
        // The particle's age in seconds. Half the gravity goes into the velocity before the move,
        // so the displacement comes to v × a + ½ × g × a².
        const float a = f * static_cast<float>(dt);
        for (int k = 0; k < 3; ++k) {
            particle->Velocity[k] = L * ((1.0f - f) * nc[k] + f * np[k]);
            particle->Position[k] =
                start[k] + static_cast<float>(i) * (p[k] - c[k]) * static_cast<float>(inv);
            particle->Velocity[k] += 0.5f * FGravity * FGravityDirection[k] * a;
            particle->Position[k] += particle->Velocity[k] * a;
        }
        const float alpha = static_cast<float>(NextRandom()) * ZWORLD_RANDOM_ANGLE;
        particle->Drift[0] = FDrift * std::cos(alpha);
        particle->Drift[1] = 0;
        particle->Drift[2] = FDrift * std::sin(alpha);
        particle->SpinPhase =
            WholeOf(static_cast<float>(NextRandom()) * ZWORLD_RANDOM_ANGLE * ZWORLD_RADIANS_TO_STEPS);
        // The random factor lies between 0.5 and 1, so particles of one batch do not sway in step.
        particle->SpinSpeed = WholeOf((static_cast<float>(NextRandom()) / ZWORLD_RANDOM_MAX + 1.0f) *
                                      FSpinSpeed * 0.5f * ZWORLD_RADIANS_TO_STEPS);
        // Size and lifetime are copied, so later changes to the system's settings affect only new
        // particles.
        particle->Size = FSize;
        particle->Lifetime = FLifetime;
        particle->Next = FParticles;
        FParticles = particle;
    }
    FPreviousWorld = FWorld;
}

void CParticleSystem::UpdateBounds()
{
    // Emission comes first, so that the box also holds the particles created by this call.
    Emit();
    std::vector<float> points;
    points.reserve(static_cast<size_t>(FParticleCount) * 3);
    for (const CParticle *particle = FParticles; particle; particle = particle->Next)
        points.insert(points.end(), particle->Position, particle->Position + 3);
    // A quad corner is at most 2 × size from its centre, since it adds two unit axes; the rest
    // leaves some room for motion.
    const float margin = 3.0f * FSize;
    CBoundingBox box;
    if (!points.empty()) {
        const CBoundingBox around(points.data(), static_cast<int32_t>(points.size() / 3));
        box = CBoundingBox(around.xMin - margin, around.xMax + margin, around.yMin - margin,
                           around.yMax + margin, around.zMin - margin, around.zMax + margin);
    } else {
        box = CBoundingBox(-margin, margin, -margin, margin, -margin, margin);
    }
    // Particles live in world space, but the box keeps local corners that MayBeVisible and
    // IsInsideView multiply by view × world. The box is therefore taken back through the inverse
    // first.
    CMatrix4 inverse;
    FWorld.Inverse(inverse);
    box.Transform(FBox, inverse);
    FBox.TransformCorners(FWorld);
}

// ---------------------------------------------------------------------------
// Simulation and drawing

void CParticleSystem::AgeParticles()
{
    // Walks by the address of the link that leads to each particle, so removing the first one
    // needs no special case.
    CParticle **link = &FParticles;
    while (CParticle *particle = *link) {
        particle->Age += FAgeStep;
        // The negated comparison also removes particles whose age or lifetime is NaN. An age below
        // zero arises when the frame clock runs backwards.
        if (FKillAll || !(particle->Age < particle->Lifetime) || particle->Age < 0) {
            *link = particle->Next;
            delete particle;
            --FParticleCount;
        } else {
            link = &particle->Next;
        }
    }
    if (!FParticles)
        FKillAll = false;
}

// Blends two neighbouring ramp entries, channel by channel. An age of 1 in a lifetime of 2 gives
// index 8064 = 31 × 256 + 128, halfway between entries 31 and 32.
uint32_t CParticleSystem::RampColour(float age, float lifetime) const
{
    const int32_t index =
        std::clamp(WholeOf(age * ZWORLD_RAMP_END / lifetime), 0, static_cast<int32_t>(ZWORLD_RAMP_END));
    // Stops at the last entry but one, because entry i + 1 is read as well.
    const int32_t i = std::clamp(index / 256, 0, ZWORLD_RAMP_SIZE - 2);
    const auto w = static_cast<uint32_t>(index % 256);
    uint32_t colour = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t from = FRamp[i] >> shift & 0xFF, to = FRamp[i + 1] >> shift & 0xFF;
        colour |= ((from * (256 - w) + to * w) / 256) << shift;
    }
    return colour;
}

// Draws a round spot that fades from the centre as 1 - r². Pixel (96, 64) has fx = 0.5 and v =
// 0.75, so its grey is 191. Pixels outside the circle stay zero.
void CParticleSystem::BuildTexture()
{
    FTextureDirty = false;
    const uint32_t side = ZWORLD_PARTICLE_TEXTURE_SIDE;
    std::vector<uint8_t> pixels(static_cast<size_t>(side) * side * 4, 0);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            const float fy = (static_cast<float>(y) - 64.0f) / 64.0f;
            const float fx = (static_cast<float>(x) - 64.0f) / 64.0f;
            const float v = 1.0f - fx * fx - fy * fy;
            if (!(v > 0))
                continue;
            // The alpha factor comes from a file and may be out of range, hence the clamp; the
            // grey needs none, as v lies above 0 and does not exceed 1.
            const auto alpha = static_cast<uint32_t>(std::clamp(WholeOf(v * FTextureAlpha * 255.0f), 0, 255));
            const auto c = static_cast<uint32_t>(WholeOf(v * 255.0f));
            PutU32LE(&pixels[(static_cast<size_t>(y) * side + x) * 4], alpha << 24 | c * 0x010101u);
        }
    // Reuses the texture in place, so pointers to it stay valid. The side is constant, so the
    // pixels fit.
    if (FGenerated && FGenerated->EditPixels()) {
        std::copy(pixels.begin(), pixels.end(), FGenerated->EditPixels());
        FGenerated->Touch();
    } else {
        CTextureNode *old = FGenerated;
        FGenerated = nullptr;
        delete old;
        FGenerated = new CTextureNode(side, side, std::move(pixels));
    }
}

void CParticleSystem::MoveParticles(float step, float damping)
{
    for (CParticle *particle = FParticles; particle; particle = particle->Next) {
        const int32_t turn = WholeOf(static_cast<float>(particle->SpinSpeed) * step);
        // The wobble is the change of the cosine over this step's turn, not the cosine itself, so
        // the sway swings back instead of building up. From phase 0 a quarter turn gives entry 0
        // minus entry 384, which is 1 - 0. The mask wraps indexes below zero to the end of the
        // table.
        const int32_t before = WrapSubtract(particle->SpinPhase, turn);
        const float wobble = FCosine[(particle->SpinPhase >> 16) & (ZWORLD_COSINE_SIZE - 1)] -
                             FCosine[(before >> 16) & (ZWORLD_COSINE_SIZE - 1)];
        for (int k = 0; k < 3; ++k) {
            // The position moves with the old velocity, before damping, gravity and drift change
            // it.
            particle->Position[k] += particle->Velocity[k] * step;
            particle->Velocity[k] = particle->Velocity[k] * damping + FGravity * FGravityDirection[k] * step +
                                    particle->Drift[k] * wobble;
        }
        particle->SpinPhase = WrapAdd(particle->SpinPhase, turn);
    }
}

// Expects view × world, as the corners are local. A bit left in common means that all eight
// corners lie beyond the same plane, so nothing can show. A result of true is only a maybe: a box
// can miss the view without such a plane.
bool CParticleSystem::MayBeVisible(const CMatrix4 &matrix, float depth) const
{
    uint32_t common = ~0u;
    for (int k = 0; k < 8; ++k)
        common &= Outcode(matrix, FBox.GetLocalCorner(k), depth);
    return common == 0;
}

// The view volume is convex, so eight corners inside put the whole box inside.
bool CParticleSystem::IsInsideView(const CMatrix4 &matrix, float depth) const
{
    for (int k = 0; k < 8; ++k)
        if (Outcode(matrix, FBox.GetLocalCorner(k), depth) != 0)
            return false;
    return true;
}

bool CParticleSystem::Draw(CRenderTarget *target, uintptr_t, uintptr_t, uintptr_t)
{
    CParticleDevice *device = target ? target->GetParticleDevice() : nullptr;
    return device ? Draw(*device) : false;
}

bool CParticleSystem::Draw(CParticleDevice &device)
{
    if (FTextureDirty)
        BuildTexture();
    FPreviousClock = FCurrentClock;
    FCurrentClock = device.GetFrameClock();
    // The first draw has no earlier clock and gets a step of zero.
    if (FPreviousClock == 0)
        FPreviousClock = FCurrentClock;
    // The difference is taken as signed: a clock that wraps past 2^32 still gives a small positive
    // step, and one that goes back gives a negative step.
    FAgeStep = static_cast<float>(static_cast<double>(static_cast<int32_t>(FCurrentClock - FPreviousClock)) *
                                  FEmissionRate * 0.001);
    // Damping is a factor per second, raised to the step so that the frame rate does not matter:
    // 0.5 applied over two half seconds gives 0.707 × 0.707 = 0.5.
    const float damping = std::pow(FDamping, FAgeStep);

    // The camera's axes in the world, of unit length: the view matrix maps
    // into clip space, and its projection's scale would otherwise make a
    // particle's size depend on the depth range.
    const CMatrix4 &view = device.GetViewMatrix();
    CMatrix4 camera;
    view.Inverse(camera);
    const float rightColumn[3] = {camera.m[0], camera.m[4], camera.m[8]};
    const float upColumn[3] = {camera.m[1], camera.m[5], camera.m[9]};
    float right[3], up[3];
    Normalise(rightColumn, right);
    Normalise(upColumn, up);

    AgeParticles();
    if (FBindAgain)
        BindFromWorld();
    CTextureNode *texture = FNamedTexture ? FNamedTexture.Get() : FGenerated.Get();
    CMatrix4 viewWorld;
    view.Multiply(viewWorld, FWorld);
    const float depth = device.GetDepthLimit();
    if (!IsHidden() && MayBeVisible(viewWorld, depth)) {
        const bool inside = IsInsideView(viewWorld, depth);
        for (const CParticle *particle = FParticles; particle; particle = particle->Next) {
            float centre[3];
            TransformPoint(view, particle->Position, centre);
            // When the box crosses the edge of the view, particles whose centre is outside the
            // depth range are skipped, and the others are queued marked for clipping.
            if (!inside && !(centre[2] > -1.0f && centre[2] < depth))
                continue;
            CParticleQuad quad;
            quad.Flags = ZWORLD_PARTICLE_QUAD;
            quad.Colour = RampColour(particle->Age, particle->Lifetime);
            quad.Texture = texture;
            quad.Clipped = !inside;
            const float signs[4][2] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}};
            for (int n = 0; n < 4; ++n) {
                float corner[3];
                // Size is half a side: the default 0.15 gives a quad 0.3 wide.
                for (int k = 0; k < 3; ++k)
                    corner[k] = particle->Position[k] +
                                (signs[n][0] * right[k] + signs[n][1] * up[k]) * particle->Size;
                TransformPoint(view, corner, quad.Corners[n]);
            }
            device.Queue(quad);
        }
    }
    // Runs even when the system is hidden or out of view, so the particles have moved on when it
    // shows again.
    MoveParticles(FAgeStep, damping);
    return true;
}
