/*
 * Drives CParticleSystem through simulated frames and checks emission, ageing, drawing, limits,
 * texture handling and its saved form. Time comes solely from the clock value a test sets in
 * CTestParticleDevice, in milliseconds, which makes the particle counts exact. Draw ages particles
 * and queues quads into the device, and UpdateBounds then emits new ones; Frame runs the two in
 * that order, and some cases call Draw alone to look at particles without adding more. The first
 * frame just sets the starting time, so a second one is needed before particles exist.
 */
#include "byteorder.h"
#include "chunkregistry.h"
#include "particlesystem.h"
#include "smtestsupport.h"
#include "texturenodes.h"
#include "worldcontainer.h"
#include "worldtesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Queue appends, so Quads grows over successive draws; tests clear it before the draw they want to
// examine. The view starts as a default CMatrix4, and m[11] moves the system along z, negative
// values being in front of the camera.
class CTestParticleDevice : public CParticleDevice
{
  public:
    uint32_t GetFrameClock() const override { return Clock; }
    float GetDepthLimit() const override { return Depth; }
    const CMatrix4 &GetViewMatrix() const override { return View; }
    void Queue(const CParticleQuad &quad) override { Quads.push_back(quad); }

    uint32_t Clock = 0;
    float Depth = 0;
    CMatrix4 View;
    std::vector<CParticleQuad> Quads;
};

// One frame as the renderer runs it: draw (age, queue, move), then the
// bounds update that emits.
void Frame(CParticleSystem &system, CTestParticleDevice &device, uint32_t clock)
{
    device.Clock = clock;
    system.Draw(device);
    system.UpdateBounds();
}

// Walks the linked list from its head, so index 0 is the head's age and the order of the list can
// be tested too.
std::vector<float> Ages(const CParticleSystem &system)
{
    std::vector<float> ages;
    for (const CParticle *p = system.GetFirstParticle(); p; p = p->Next)
        ages.push_back(p->Age);
    return ages;
}

// Flattens the positions to x, y, z triples in list order, so comparing two results also compares
// the order of the particles.
std::vector<float> Positions(const CParticleSystem &system)
{
    std::vector<float> out;
    for (const CParticle *p = system.GetFirstParticle(); p; p = p->Next)
        out.insert(out.end(), p->Position, p->Position + 3);
    return out;
}

// Packs three channels as 0x00aabbcc with the top byte zero, the layout of the ramp entries:
// Bytes(255, 13, 0) is 0xFF0D00.
uint32_t Bytes(uint32_t a, uint32_t b, uint32_t c)
{
    return a << 16 | b << 8 | c;
}

} // namespace

TEST(ParticleSystem, ColourRampAtConstruction)
{
    CParticleSystem system;
    const uint32_t *ramp = system.GetColourRamp();
    EXPECT_EQ(ramp[0], Bytes(255, 13, 0));
    EXPECT_EQ(ramp[21], Bytes(45, 76, 13));
    EXPECT_EQ(ramp[63], Bytes(0, 0, 13));
    // Age 0 is entry 0 exactly; the end of a life blends entries 62 and 63.
    EXPECT_EQ(system.RampColour(0.0f, 1.1f), ramp[0]);
    // A millionth of a second before the end of a 1.1 s life the colour lies between the last two
    // entries. Each of the three channels is checked against the smaller and larger of the two,
    // because a channel may rise or fall along the ramp.
    const uint32_t late = system.RampColour(1.1f - 1e-6f, 1.1f);
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t a = ramp[62] >> shift & 0xFF, b = ramp[63] >> shift & 0xFF, v = late >> shift & 0xFF;
        EXPECT_GE(v, std::min(a, b));
        EXPECT_LE(v, std::max(a, b));
    }
    EXPECT_EQ(late >> 24, 0u);
}

TEST(ParticleSystem, FortyMillisecondsEmitTenParticles)
{
    CParticleSystem system;
    CTestParticleDevice device;
    system.StartEmitting();
    // No time has passed before the first frame, so nothing is emitted; it gives the next frame a
    // clock to measure from.
    Frame(system, device, 1000);
    EXPECT_EQ(system.GetParticleCount(), 0);
    // 40 ms at the default 250 particles a second makes 10 particles, spaced 4 ms apart in age as
    // if they had been emitted evenly during the frame.
    Frame(system, device, 1040);
    ASSERT_EQ(system.GetParticleCount(), 10);
    const std::vector<float> ages = Ages(system);
    ASSERT_EQ(ages.size(), 10u);
    // Newest first: the list runs from 0.036 s down to 0.
    for (size_t i = 0; i < 10; ++i)
        EXPECT_NEAR(ages[9 - i], 0.004 * static_cast<double>(i), 1e-6) << i;
}

TEST(ParticleSystem, PauseCatchesUpThreeSecondsLimitedToTheLifetime)
{
    CParticleSystem system;
    CTestParticleDevice device;
    system.StartEmitting();
    Frame(system, device, 1000);
    Frame(system, device, 1040);
    ASSERT_EQ(system.GetParticleCount(), 10);
    // The clock jumps by 10 s. Catching up 3 s would make 750 particles, but those older than the
    // lifetime would already be dead, so 1.1 s at 250 a second leaves 275.
    Frame(system, device, 11040);
    // The first ten died of age; 3 s are caught up, limited to 1.1 s.
    EXPECT_EQ(system.GetParticleCount(), 275);
}

TEST(ParticleSystem, EmissionCountIsClampedForRatesFromFiles)
{
    // The product of rate, emission rate and elapsed time can exceed the range of int32_t or be
    // NaN, so it has to be limited before it becomes a count. Half a second at 1e12 a second would
    // be 5e11 particles. Negative and NaN products emit nothing, while infinity is cut to the
    // maximum.
    struct
    {
        const char *Name;
        float Rate;
        float EmissionRate;
        int32_t Count;
    } const cases[] = {
        {"huge rate", 1e12f, 1.0f, ZWORLD_MAX_EMITTED},
        {"infinite rate", INFINITY, 1.0f, ZWORLD_MAX_EMITTED},
        {"NaN rate", NAN, 1.0f, 0},
        {"negative rate", -250.0f, 1.0f, 0},
        {"negative emission rate", 250.0f, -1.0f, 0},
    };
    for (const auto &c : cases) {
        CParticleSystem system;
        CTestParticleDevice device;
        system.SetParticlesPerSecond(c.Rate);
        system.SetEmissionRate(c.EmissionRate);
        system.SetSize(0);
        system.StartEmitting();
        Frame(system, device, 1000);
        // Half a second is shorter than the default lifetime of 1.1 s, so no particle dies of age
        // and the count is just what this frame emitted.
        Frame(system, device, 1500);
        EXPECT_EQ(system.GetParticleCount(), c.Count) << c.Name;
    }
}

// A rate and a lifetime from a file that would add the emission's maximum
// every frame and never let a particle die: the system stays at its bound,
// in memory and in the work of each frame, and resumes emitting (without a
// burst of the time it spent full) once its particles are gone.
TEST(ParticleSystem, ParticlesAliveAreBoundedForEndlessFountains)
{
    const SMTimeLimit limit("600 frames of an endless fountain", 300);
    CParticleSystem system;
    CTestParticleDevice device;
    device.View.m[11] = -0.5f;
    // Each 40 ms frame asks for 4e7 particles, and with a lifetime of 1e9 s none dies during the
    // 24 s simulated here. The bound on living particles is therefore what limits the count.
    system.SetParticlesPerSecond(1e9f);
    system.SetLifetime(1e9f);
    system.StartEmitting();
    for (uint32_t frame = 0; frame < 600; ++frame) {
        device.Quads.clear();
        Frame(system, device, 1000 + 40 * frame);
        ASSERT_LE(system.GetParticleCount(), ZWORLD_MAX_PARTICLES) << "frame " << frame;
        ASSERT_LE(device.Quads.size(), static_cast<size_t>(ZWORLD_MAX_PARTICLES)) << "frame " << frame;
    }
    EXPECT_EQ(system.GetParticleCount(), ZWORLD_MAX_PARTICLES);
    int32_t listed = 0;
    // Counting the list by hand checks that the stored count and the linked particles still agree
    // after emission has been held at the bound.
    for (const CParticle *p = system.GetFirstParticle(); p; p = p->Next)
        ++listed;
    EXPECT_EQ(listed, ZWORLD_MAX_PARTICLES);

    // Emptied, it emits one frame's worth again, not the 3 s it was full.
    system.SetParticlesPerSecond(250);
    system.KillAll();
    // The loop ended at 1000 + 40 * 599, so this clock is exactly one 40 ms frame later, and 250 a
    // second gives 10 particles. Time spent at the bound must not be saved up, or 3 s of it would
    // add hundreds.
    device.Clock = 1000 + 40 * 600;
    system.Draw(device);
    ASSERT_EQ(system.GetParticleCount(), 0);
    system.UpdateBounds();
    EXPECT_EQ(system.GetParticleCount(), 10);
}

TEST(ParticleSystem, EachSystemHasItsOwnRandomSequence)
{
    // Two systems emitting in step give the same particles, however the
    // process's own generator is used in between.
    CParticleSystem first, second;
    CTestParticleDevice a, b;
    first.StartEmitting();
    second.StartEmitting();
    Frame(first, a, 1000);
    std::srand(99);
    Frame(second, b, 1000);
    // 100 ms at 250 a second gives the 25 particles expected below. The calls to srand and rand
    // fall between the frames of the two systems, so drawing on the shared generator would make
    // their positions differ.
    Frame(first, a, 1100);
    for (int i = 0; i < 7; ++i)
        (void)std::rand();
    Frame(second, b, 1100);
    ASSERT_EQ(first.GetParticleCount(), 25);
    EXPECT_EQ(Positions(first), Positions(second));

    CParticleSystem generator;
    // Staying within 0 to 32767 would also hold for a generator stuck at small values, so one of
    // the 2000 draws has to come out above 30000.
    bool seenHigh = false;
    for (int i = 0; i < 2000; ++i) {
        const int32_t value = generator.NextRandom();
        ASSERT_GE(value, 0);
        ASSERT_LE(value, 32767);
        seenHigh |= value > 30000;
    }
    EXPECT_TRUE(seenHigh);
}

TEST(ParticleSystem, ParticlesDieAtTheirLifetime)
{
    CParticleSystem system;
    CTestParticleDevice device;
    system.StartEmitting();
    Frame(system, device, 1000);
    Frame(system, device, 1040);
    system.StopEmitting();
    // Ages run to 1.036 s: all alive.
    device.Clock = 2040;
    // Draw without UpdateBounds ages and removes particles but adds none. The ages were 0 to 0.036
    // s at clock 1040, and one more second makes them 1.0 to 1.036 s, still below 1.1 s.
    system.Draw(device);
    EXPECT_EQ(system.GetParticleCount(), 10);
    // 0.1 s later every age has passed 1.1 s.
    device.Clock = 2140;
    system.Draw(device);
    EXPECT_EQ(system.GetParticleCount(), 0);
    EXPECT_EQ(system.GetFirstParticle(), nullptr);
}

TEST(ParticleSystem, EmissionRateZeroFreezesEverything)
{
    CParticleSystem system;
    CTestParticleDevice device;
    system.StartEmitting();
    Frame(system, device, 1000);
    Frame(system, device, 1040);
    ASSERT_EQ(system.GetParticleCount(), 10);
    const std::vector<float> ages = Ages(system), positions = Positions(system);
    // An emission rate of 0 stops time for the system, not just new particles. Although the clock
    // moves on by 460 ms, ages and positions must stay equal to the bit.
    system.SetEmissionRate(0);
    Frame(system, device, 1100);
    Frame(system, device, 1500);
    EXPECT_EQ(system.GetParticleCount(), 10);
    EXPECT_EQ(Ages(system), ages);
    EXPECT_EQ(Positions(system), positions);
}

TEST(ParticleSystem, QueuesCameraFacingQuadsWithTheRampColour)
{
    CParticleSystem system;
    // With speed, spread, jitter, gravity and drift at zero the particles stay at the system's
    // origin, so the corners depend on nothing but size and view.
    for (auto setter :
         {&CParticleSystem::SetSpeed, &CParticleSystem::SetSpeedSpread, &CParticleSystem::SetJitter,
          &CParticleSystem::SetGravity, &CParticleSystem::SetDrift})
        (system.*setter)(0);
    system.SetSize(0.01f);
    CTestParticleDevice device;
    device.View.m[11] = -0.5f; // the system half a unit in front of the camera
    system.StartEmitting();
    Frame(system, device, 1000);
    Frame(system, device, 1040);
    ASSERT_EQ(system.GetParticleCount(), 10);
    device.Quads.clear();
    // The clock is unchanged since the last frame, so this draw queues the new particles without
    // ageing them. The last in the list still has age 0, which is why the last quad has ramp entry
    // 0.
    device.Clock = 1040;
    system.Draw(device);
    ASSERT_EQ(device.Quads.size(), 10u);
    for (const CParticleQuad &quad : device.Quads) {
        EXPECT_EQ(quad.Flags, ZWORLD_PARTICLE_QUAD);
        EXPECT_FALSE(quad.Clipped);
        EXPECT_EQ(quad.Texture, system.GetGeneratedTexture());
        // Corners lie one size away from the centre on each axis, so size acts as half the width,
        // and z stays at the view's -0.5.
        EXPECT_NEAR(quad.Corners[0][0], 0.01f, 1e-6f);
        EXPECT_NEAR(quad.Corners[2][1], -0.01f, 1e-6f);
        EXPECT_NEAR(quad.Corners[1][2], -0.5f, 1e-6f);
    }
    EXPECT_EQ(device.Quads.back().Colour, system.GetColourRamp()[0]);

    system.SetHidden(true, true);
    device.Quads.clear();
    system.Draw(device);
    EXPECT_TRUE(device.Quads.empty());
}

TEST(ParticleSystem, ParticleSizeOnScreenDoesNotFollowTheDepthRange)
{
    // Two clip-space view matrices of one camera at the origin looking down
    // -z, with far planes 10 and 50 units away: x and y scale by 2 / far, z
    // by 1 / far. A particle two units ahead covers the same part of the
    // screen in both, its size taken in world units.
    CParticleSystem system;
    for (auto setter :
         {&CParticleSystem::SetSpeed, &CParticleSystem::SetSpeedSpread, &CParticleSystem::SetJitter,
          &CParticleSystem::SetGravity, &CParticleSystem::SetDrift})
        (system.*setter)(0);
    system.SetSize(0.1f);
    CMatrix4 place;
    place.SetTranslation(CVector3(0, 0, -2));
    CSceneNode::UpdateWorldMatrices(&system, place);
    CTestParticleDevice device;
    system.StartEmitting();
    Frame(system, device, 1000);
    Frame(system, device, 1040);
    ASSERT_GT(system.GetParticleCount(), 0);
    std::vector<float> halfWidths;
    for (const float far : {10.0f, 50.0f}) {
        device.View = CMatrix4();
        device.View.m[0] = device.View.m[5] = 2.0f / far;
        device.View.m[10] = 1.0f / far;
        device.Quads.clear();
        system.Draw(device);
        ASSERT_FALSE(device.Quads.empty());
        const auto &c = device.Quads.front().Corners;
        // Dividing x by z projects a corner to the screen. With far 10, x is 0.02 and z is -0.2;
        // with far 50 they are 0.004 and -0.04, so both give 0.1 in magnitude. The negative z
        // flips the sign, hence the fabs below.
        halfWidths.push_back(0.5f * (c[0][0] / c[0][2] - c[2][0] / c[2][2]));
    }
    EXPECT_NEAR(halfWidths[0], halfWidths[1], 1e-5f);
    EXPECT_NEAR(std::fabs(halfWidths[0]), 2.0f * 0.1f / 2.0f, 1e-5f);
}

TEST(ParticleSystem, TextureIsRebuiltOnlyForANewAlpha)
{
    CParticleSystem system;
    CTestParticleDevice device;
    system.Draw(device);
    CTextureNode *texture = system.GetGeneratedTexture();
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(texture->GetWidth(), 128u);
    // Four bytes per pixel and 128 pixels per row: pixel (64, 64) starts at byte 33024. Read as
    // little-endian, its alpha is the top byte.
    const uint32_t centre = GetU32LE(texture->GetPixels() + (64 * 128 + 64) * 4);
    EXPECT_EQ(centre, 0x00FFFFFFu); // alpha 0, brightest grey
    EXPECT_EQ(GetU32LE(texture->GetPixels()), 0u);
    const uint32_t changes = texture->GetChangeCounter();
    // Alpha is 0 already, so setting it again must not cause a rebuild. A new value marks the
    // texture dirty, and the next draw refills the same node and raises its change counter by one.
    system.SetTextureAlpha(0);
    EXPECT_FALSE(system.IsTextureDirty());
    system.SetTextureAlpha(1.0f);
    EXPECT_TRUE(system.IsTextureDirty());
    system.Draw(device);
    EXPECT_EQ(system.GetGeneratedTexture(), texture);
    EXPECT_EQ(texture->GetChangeCounter(), changes + 1);
    EXPECT_EQ(GetU32LE(texture->GetPixels() + (64 * 128 + 64) * 4), 0xFFFFFFFFu);
}

TEST(ParticleSystem, WritesAndReadsItsParameters)
{
    CParticleSystem system;
    system.SetName("sparks");
    system.SetLifetime(2.5f);
    system.SetDamping(0.5f);
    system.SetTextureName("dot");
    system.SetEmissionRate(0.75f);
    const std::vector<uint8_t> bytes = PayloadOf(system);
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(GetU32LE(&bytes[0]), ZWORLD_TAG_NODE);
    const uint32_t nodeLength = GetU32LE(&bytes[4]);
    // A sub-chunk is a 4-byte tag, a 4-byte length and the data, so the second one begins 8 bytes
    // after the first one's data length.
    const size_t psys = 8 + nodeLength;
    EXPECT_EQ(GetU32LE(&bytes[psys]), ZWORLD_TAG_PARTICLE_SYSTEM);
    // The sum is 319 bytes, of which 3 are the characters of "dot"; a longer texture name makes
    // the record longer.
    EXPECT_EQ(GetU32LE(&bytes[psys + 4]), 64 * 4 + 13 * 4 + 4 + 3 + 4u);
    EXPECT_EQ(bytes.size(), psys + 8 + GetU32LE(&bytes[psys + 4]));

    CParticleSystem read;
    ASSERT_TRUE(ReadPayload(read, bytes));
    EXPECT_EQ(read.GetName(), "sparks");
    EXPECT_EQ(read.GetLifetime(), 2.5f);
    EXPECT_EQ(read.GetDamping(), 0.5f);
    EXPECT_EQ(read.GetTextureName(), "dot");
    EXPECT_EQ(read.GetEmissionRate(), 0.75f);
    // Writing the copy again must give identical bytes, which also covers the parameters that have
    // no getter check above.
    EXPECT_EQ(PayloadOf(read), bytes);

    // Feeds in a prefix of every seventh length, starting with the empty one. The result is not
    // asserted; the loop asks that reading a cut record returns without running past its end.
    for (size_t cut = 0; cut < bytes.size(); cut += 7) {
        CParticleSystem damaged;
        ReadPayload(damaged,
                    std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
    }
}

TEST(ParticleSystem, VisibilityTestsOfTheBox)
{
    CParticleSystem system;
    system.SetSize(0.01f);
    system.UpdateBounds();
    CMatrix4 view;
    view.m[11] = -0.5f;
    // MayBeVisible accepts a box that is partly in view, while IsInsideView wants the whole box in
    // view. Moving x through 0, 0.49 and 5 at half a unit's distance covers inside, straddling and
    // outside.
    EXPECT_TRUE(system.MayBeVisible(view, 0));
    EXPECT_TRUE(system.IsInsideView(view, 0));
    view.m[3] = 0.49f; // half out at the right
    EXPECT_TRUE(system.MayBeVisible(view, 0));
    EXPECT_FALSE(system.IsInsideView(view, 0));
    view.m[3] = 5.0f;
    EXPECT_FALSE(system.MayBeVisible(view, 0));
}

TEST(ParticleSystem, RegisteredForItsTag)
{
    ASSERT_TRUE(RegisterWorldClasses());
    std::unique_ptr<CChunkNode> node(CChunkRegistry::Create(ZWORLD_TAG_PARTICLE_SYSTEM));
    EXPECT_NE(dynamic_cast<CParticleSystem *>(node.get()), nullptr);
}

TEST(ParticleSystem, BindsTheNamedTextureOfItsWorld)
{
    ASSERT_TRUE(RegisterWorldClasses());
    CWorldContainer world;
    const std::vector<uint8_t> pixels = TestPixels(2, 2, true);
    // Added before "dot", so binding whichever texture comes first would fail the check.
    auto *other = new CRgbaImageNode("other", 2, 2, pixels.data());
    auto *dot = new CRgbaImageNode("dot", 2, 2, pixels.data());
    world.AddTexture(other);
    world.AddTexture(dot);
    auto *system = new CParticleSystem;
    system->SetTextureName("dot");
    world.AddNode(system);
    EXPECT_EQ(system->GetNamedTexture(), dot);

    CTestParticleDevice device;
    device.View.m[11] = -0.5f;
    system->SetSize(0.01f);
    system->StartEmitting();
    Frame(*system, device, 1000);
    Frame(*system, device, 1040);
    device.Quads.clear();
    system->Draw(device);
    ASSERT_FALSE(device.Quads.empty());
    EXPECT_EQ(device.Quads[0].Texture, dot);
    // A device is done with a frame's quads once it has drawn them.
    device.Quads.clear();

    // A texture leaving the world is no longer drawn with.
    dot->Detach();
    delete dot;
    EXPECT_EQ(system->GetNamedTexture(), nullptr);
    auto *later = new CRgbaImageNode("dot", 2, 2, pixels.data());
    world.AddTexture(later);
    EXPECT_EQ(system->GetNamedTexture(), later);
}
