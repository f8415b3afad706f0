#pragma once
// OpenGL without a window: a compatibility-profile context on the GL
// driver's surfaceless display that draws into a framebuffer object, so it
// works with no X server. Frames are read back as images.

#include <cstdint>
#include <vector>

class SMOffscreenGL
{
  public:
    SMOffscreenGL() = default;
    ~SMOffscreenGL();
    SMOffscreenGL(const SMOffscreenGL &) = delete;
    SMOffscreenGL &operator=(const SMOffscreenGL &) = delete;

    // A context with a colour and 24-bit depth buffer of the size (each at
    // least 1), made current; false when the driver offers none.
    bool Create(int width, int height);
    void Destroy();
    bool IsValid() const { return FContext != nullptr; }
    bool MakeCurrent();
    int GetWidth() const { return FWidth; }
    int GetHeight() const { return FHeight; }
    // The frame as 32-bit blue, green, red, alpha pixels, top row first.
    void ReadImage(std::vector<uint8_t> &pixels);

  private:
    void *FContext = nullptr;
    unsigned FFramebuffer = 0;
    unsigned FColour = 0;
    unsigned FDepth = 0;
    int FWidth = 0;
    int FHeight = 0;
};

// The hardware level of the current context: 0 for the driver's software
// rasterisers (llvmpipe, softpipe, swrast), else 2.
int SMGLHardwareLevel();
// Whether the current context's extensions name the extension.
bool SMGLHasExtension(const char *name);
