#pragma once
// The base of the preview renderer's single system object: which vector
// instruction sets the renderer may use, the shared lookup tables, and the
// factory of the per-mesh pipelines that every mesh object owns.

#include <cstdint>

class CMeshRenderer;

class CRenderSystemBase
{
  public:
    CRenderSystemBase() = default;
    virtual ~CRenderSystemBase() = default;

    // Builds the lookup tables; true.
    virtual bool Init();
    virtual bool Shutdown();
    // A new mesh pipeline, owned by the caller; null when memory runs out.
    virtual CMeshRenderer *CreateMeshRenderer();

    void SetSSE2Allowed(uint8_t allowed) { FSSE2Allowed = allowed; }
    void SetSSEAllowed(uint8_t allowed) { FSSEAllowed = allowed; }
    void SetMMXAllowed(uint8_t allowed) { FMMXAllowed = allowed; }
    int32_t IsMMXAllowed() const { return static_cast<int8_t>(FMMXAllowed); }
    bool IsInitialised() const { return FInitialised != 0; }

  protected:
    uint8_t FInitialised = 0;
    uint8_t FSSE2Allowed = 0;
    uint8_t FSSEAllowed = 0;
    uint8_t FMMXAllowed = 0;
};

// The process's render system.
CRenderSystemBase &GetRenderSystem();
// Makes the world's mesh objects take their renderers from the render
// system; the plug-in calls it at start-up, before any world is loaded.
void InstallRenderSystem();
