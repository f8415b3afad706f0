#pragma once
// The preview renderer's system object: probes the processor once at
// start-up, records which vector instruction sets the renderer may use,
// builds the shared tables, and makes the display lists of the windows that
// want a preview.

#include "rendersystem.h"

#include <cstdint>

class CDisplay;
class CDisplayList;
class CRenderDevice;

// Bits of CreateDisplays' flags.
constexpr uint8_t ZRENDER_DISPLAY_PALETTE = 1;  // palette display, software device
constexpr uint8_t ZRENDER_DISPLAY_DIRECT3D = 2; // Direct3D display and device

class CRenderSystem : public CRenderSystemBase
{
  public:
    // Probes the processor, sets the permission bytes it proves, builds the
    // tables. True.
    bool Init() override;
    bool Shutdown() override;

    // A new list (owned by the caller) of the displays asked for, in the
    // order Direct3D, palette; null before Init or when none could be made.
    CDisplayList *CreateDisplays(uint8_t flags);

    // Bits 8-15 major and 0-7 minor system version, 16-17 the platform; 0
    // where there is no such version.
    uint32_t GetWindowsVersion() const { return FWindowsVersion; }

  private:
    uint32_t FWindowsVersion = 0;
};

// The process's render system, as its own type.
CRenderSystem &GetDisplaySystem();

// The palette display and the software device that CreateDisplays pairs.
CDisplay *NewPaletteDisplay();
CRenderDevice *NewSoftwareDevice();
