// Reading damaged particle systems ("PSYS") and running what was read: the
// whole input is the node's payload; the parameters it holds then drive a
// few frames of emission, ageing and drawing.
#include "blockbuffer.h"
#include "chunkstream.h"
#include "particlesystem.h"
#include "worldcontainer.h"

#include <cstdint>

namespace {

class CFuzzDevice : public CParticleDevice
{
  public:
    uint32_t GetFrameClock() const override { return Clock; }
    float GetDepthLimit() const override { return 0; }
    const CMatrix4 &GetViewMatrix() const override { return View; }
    void Queue(const CParticleQuad &) override { ++Queued; }

    uint32_t Clock = 0;
    CMatrix4 View;
    uint64_t Queued = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!RegisterWorldClasses())
        return 0;
    CWorldContainer world;
    auto *system = new CParticleSystem;
    world.AddNode(system);
    CBlockBuffer buffer;
    const auto length = static_cast<uint32_t>(size);
    const uint8_t prefix[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    buffer.Write(prefix, 4);
    if (size > 0)
        buffer.Write(data, static_cast<int32_t>(size));
    CChunkStream raw(&buffer, false);
    {
        CChunkStream payload(&raw);
        system->Read(payload);
    }
    CFuzzDevice device;
    device.View.m[11] = -0.5f;
    system->StartEmitting();
    for (uint32_t clock : {1000u, 1040u, 1100u, 9000u, 9017u}) {
        device.Clock = clock;
        system->Draw(device);
        system->UpdateBounds();
    }
    world.Tick();
    return 0;
}
