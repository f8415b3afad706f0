#pragma once
// What particle systems and sprite layers draw through on a render device:
// adapters that hand them the device's frame clock, depth limit, view
// matrix and viewport, and queue what they draw into the device's open pass
// (CRenderDevice::QueueParticle and QueueSprite).
//
// Ownership: the device owns both adapters; each refers back to it.

#include "particlesystem.h"
#include "spritelayer.h"

class CRenderDevice;

class CDeviceParticles : public CParticleDevice
{
  public:
    explicit CDeviceParticles(CRenderDevice &device) : FDevice(device) {}
    // The world's time in milliseconds, as the frame step hands it over.
    uint32_t GetFrameClock() const override;
    // The near plane's depth: particles nearer than it are not drawn.
    float GetDepthLimit() const override;
    const CMatrix4 &GetViewMatrix() const override;
    void Queue(const CParticleQuad &quad) override;

  private:
    CRenderDevice &FDevice;
};

class CDeviceSprites : public CSpriteDevice
{
  public:
    explicit CDeviceSprites(CRenderDevice &device) : FDevice(device) {}
    int32_t GetWidth() const override;
    int32_t GetHeight() const override;
    void ClipAndQueue(const CSpriteTriangle &triangle) override;

  private:
    CRenderDevice &FDevice;
};

// The state-block header bits of the queued triangles that passes make
// (the low twelve bits: floats per vertex, per-triangle words, kind 2 and
// the texture layers).
constexpr uint32_t ZRENDER_PASS_COLOUR = 0x0223u;   // 3 floats, 1 word, kind 2, no layer
constexpr uint32_t ZRENDER_PASS_TEXTURED = 0x1245u; // 5 floats, 2 words, kind 2, one layer
constexpr uint32_t ZRENDER_PASS_TEXEL_ALPHA = 0x20000000u;
constexpr uint32_t ZRENDER_PASS_NO_DEPTH = 0x40000000u;
constexpr uint32_t ZRENDER_PASS_OPACITY = 0x80000000u;

// 0xRRGGBB with each channel scaled by alpha / 255 (rounded), as blended
// triangles take their colours.
uint32_t PremultipliedColour(uint32_t rgb, uint32_t alpha);
