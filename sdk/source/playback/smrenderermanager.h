#pragma once
// Owns the renderer of one window and decides its kind: 0 the "software"
// renderer (OpenGL off screen, frames handed to the window as images), 1
// OpenGL in the window, 2 Direct3D 8. There is always exactly one renderer
// from construction on, possibly an invalid one; the caller decides what to
// do about that.

#include <memory>

class SMRenderer;
class SMRenderWindow;

enum SMRendererType : int
{
    SMRENDERER_SOFTWARE = 0,
    SMRENDERER_OPENGL = 1,
    SMRENDERER_DIRECT3D = 2,
    SMRENDERER_NONE = 2147483647
};

class SMRendererManager
{
  public:
    explicit SMRendererManager(SMRenderWindow *window);
    SMRendererManager(const SMRendererManager &) = delete;
    SMRendererManager &operator=(const SMRendererManager &) = delete;
    virtual ~SMRendererManager();

    SMRenderer *GetRenderer() { return FRenderer.get(); }
    int GetRendererType() const { return FRendererType; }
    // False when the type is unavailable (nothing changes) or its renderer
    // did not initialise (it stays current all the same).
    bool SetRendererType(int type);
    bool SelectBestRenderer(bool allowDirect3D, bool allowOpenGL);
    // A fresh renderer of the current type, with an empty texture cache.
    bool RecreateRenderer();
    bool Resize();
    static bool IsRendererAvailable(int type);
    int GetScreenDepth();

  private:
    bool CreateRenderer();
    bool DestroyRenderer();
    void ApplyTextureSettings();

    SMRenderWindow *FWindow;
    int FRendererType = SMRENDERER_NONE;
    std::unique_ptr<SMRenderer> FRenderer;
    bool FTextureFiltering = false;
    int FMaxTextureSize = 512;
};
