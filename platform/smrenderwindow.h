#pragma once
// The window a renderer draws for. A host widget implements it; renderers
// and the engine see only this, never a widget.

#include <cstdint>

class SMRenderWindow
{
  public:
    virtual ~SMRenderWindow() = default;

    virtual void GetClientSize(int &width, int &height) = 0;
    // Repaints at once (the host's synchronous repaint).
    virtual void PaintNow() = 0;
    // Makes the window's own GL surface current for drawing into it; false
    // when the window has none.
    virtual bool MakeGLCurrent() = 0;
    // Shows what was drawn into the window's GL surface.
    virtual void PresentGL() = 0;
    // Takes a frame drawn off screen: 32-bit blue, green, red, alpha pixels,
    // top row first, rows width x 4 bytes apart.
    virtual void ShowImage(const uint8_t *pixels, int width, int height) = 0;
    // Bits per pixel of the screen the window is on.
    virtual int GetScreenDepth() { return 24; }

    // Window services of the windows that own their drawing loop (the
    // player): a repaint later without erasing, a repeating timer whose
    // ticks the window hands back to its owner, and filling the client
    // area with the workspace colour when there is nothing to draw.
    virtual void Invalidate() {}
    virtual void StartTimer(int /*id*/, int /*milliseconds*/) {}
    virtual void StopTimer(int /*id*/) {}
    virtual void FillWorkspace() {}

    // Placement and title of the window for the world's views: screen
    // position and outer size, and the caption (empty for none).
    virtual void MoveWindow(int /*x*/, int /*y*/, int /*width*/, int /*height*/) {}
    virtual void GetWindowRect(int &x, int &y, int &width, int &height)
    {
        x = y = 0;
        GetClientSize(width, height);
    }
    virtual void SetTitle(const char * /*text*/) {}
};
