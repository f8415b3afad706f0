#pragma once
// The world's off-screen 32-bit drawing surfaces and their graphics
// contexts: text in a chosen font, pixels, rectangles, lines, clipping, and
// whole surfaces with a transparent (key) colour. SWsurfaces owns the
// surfaces of one world and hands out ids; SWsurface is one bottom-up
// 32-bit bitmap with its memory context and lock; SWgraphics draws on one.
//
// Each surface has its own recursive mutex, taken by every operation (the
// same thread may take it again); drawsurface takes the source's lock
// before the target's. Pixel copies in and out of a surface run between the
// world's two pixel-access hooks.
//
// Ownership: the set owns its surfaces, a surface its bitmap, context and
// graphics contexts; the world, the hooks and drawn images are references.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CTextureNode;
class SMDibSection;
class SMMemoryDC;
class SWgraphics;
class SWsurfaces;

// Top, left, bottom, right.
struct SWrectangle
{
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;
};

// Called with no argument before and after a surface's pixels are copied in
// or out; the world installs its own.
class SWpixelHooks
{
  public:
    virtual ~SWpixelHooks() = default;
    virtual void BeforePixelAccess() {}
    virtual void AfterPixelAccess() {}
};

// Alignment flags.
constexpr uint8_t SW_ALIGN_BASELINE = 1;
constexpr uint8_t SW_ALIGN_BOTTOM = 2;
constexpr uint8_t SW_ALIGN_CENTRE = 16;
constexpr uint8_t SW_ALIGN_LEFT = 32;
constexpr uint8_t SW_ALIGN_RIGHT = 64;
// Font flags; the style flags also carry 1.
constexpr uint8_t SW_FONT_BOLD = 2;
constexpr uint8_t SW_FONT_ITALIC = 4;
constexpr uint8_t SW_FONT_UNDERLINE = 8;

class SWsurface
{
  public:
    SWsurface(int32_t width, int32_t height, uint32_t id);
    ~SWsurface();
    SWsurface(const SWsurface &) = delete;
    SWsurface &operator=(const SWsurface &) = delete;

    uint32_t getid() const { return FId; }
    int32_t getwidth() const { return FWidth; }
    int32_t getheight() const { return FHeight; }
    // Whether the bitmap could be made; without it drawing does nothing.
    bool isvalid() const;
    bool haskey() const { return FHasKey; }
    // 0x00RRGGBB.
    uint32_t getkey() const { return FKey; }
    SWsurfaces *getowner() const { return FOwner; }

    SWgraphics *getgraphics();
    // Deletes a context of this surface; null and other surfaces' contexts
    // are ignored.
    void deletegraphics(SWgraphics *g);
    // The contexts alive (for tests of deletegraphics).
    size_t GetGraphicsCount() const { return FGraphics.size(); }
    // True at once for the current size; false (the surface unchanged) when
    // the new bitmap cannot be made.
    bool resize(int32_t width, int32_t height, bool keepContents);
    // A top-down 32-bit BGRA buffer of width × height pixels; the first pixel
    // with alpha 0, scanning from the bottom row, defines the key colour.
    void acquire(const uint8_t *pixels);
    // Into a top-down 32-bit buffer, rows width (or stride) pixels apart.
    void getpixels(uint8_t *buffer);
    void getpixels(uint8_t *buffer, int32_t stride);
    // The visible part of the image with its top-left corner at (x, y)
    // (rows from the top).
    void putimage(const CTextureNode &image, int32_t x, int32_t y);
    void lock() { FLock.lock(); }
    void unlock() { FLock.unlock(); }

  private:
    friend class SWgraphics;
    friend class SWsurfaces;
    void BeforePixels();
    void AfterPixels();

    uint32_t FId;
    int32_t FWidth;
    int32_t FHeight;
    std::recursive_mutex FLock;
    SWsurfaces *FOwner = nullptr;
    std::unique_ptr<SMDibSection> FBitmap;
    std::unique_ptr<SMMemoryDC> FDc;
    bool FHasKey = false;
    uint32_t FKey = 0;
    std::vector<std::unique_ptr<SWgraphics>> FGraphics;
};

class SWgraphics
{
  public:
    explicit SWgraphics(SWsurface *surface);
    ~SWgraphics();
    SWgraphics(const SWgraphics &) = delete;
    SWgraphics &operator=(const SWgraphics &) = delete;

    void begindraw();
    void enddraw() {}
    void settextarea(const SWrectangle &rect);
    void gettextarea(SWrectangle &out) const { out = FTextArea; }
    void setalignment(uint8_t flags);
    uint8_t getalignment() const { return FAlignment; }
    uint8_t getfontstyle() const { return FFontStyle; }
    // The text height of the font last made.
    uint16_t getfontheight() const { return FFontHeight; }
    void setfont(const char *name, uint8_t flags, int32_t size);
    void settextcolor(uint8_t r, uint8_t g, uint8_t b) { setcolor(r, g, b); }
    void setcolor(uint8_t r, uint8_t g, uint8_t b);
    void drawtext(int32_t x, int32_t y, const char *text);
    void drawtext(int32_t x, int32_t y, const char *text, const char *font, uint8_t flags, int32_t size);
    int32_t gettextwidth(const char *text);
    // a = 255: the colour at column x, row y from the top. a < 255: bytes
    // r, g, b, a into pixel x of scan line y (from the bottom), and the
    // surface counts as having a key.
    void drawpixel(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    // With a: bytes 0-3 of pixel x of scan line y (from the bottom); else
    // the colour at column x, row y from the top. Outputs stay untouched
    // outside the surface.
    void getpixel(int32_t x, int32_t y, uint8_t *r, uint8_t *g, uint8_t *b, uint8_t *a);
    // lineCount scan lines from firstLine (from the bottom), the last first.
    void getpixels(int32_t firstLine, int32_t lineCount, uint8_t *buffer);
    void drawrectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void drawfilledrectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void drawline(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void setclip(int32_t x, int32_t y, int32_t width, int32_t height);
    void cliprect(int32_t x, int32_t y, int32_t width, int32_t height);
    void drawsurface(int32_t x, int32_t y, SWsurface &source);

    // The fonts made so far (for tests of setfont).
    int32_t GetFontsMade() const { return FFontsMade; }

  private:
    uint32_t Colour() const;

    SWrectangle FTextArea;
    uint8_t FColour[3] = {0, 0, 0};
    uint8_t FAlignment = SW_ALIGN_LEFT | SW_ALIGN_BASELINE;
    uint8_t FFontStyle = 1;
    uint32_t FFont = 0;
    uint32_t FPen = 0;
    bool FHasClip = false;
    SWsurface *FSurface;
    std::string FFontName;
    bool FHasFontName = false;
    uint8_t FFontFlags = 0;
    uint16_t FFontHeight = 0;
    int32_t FFontsMade = 0;
};

class SWsurfaces
{
  public:
    // The hooks may be null.
    explicit SWsurfaces(SWpixelHooks *world) : FWorld(world) {}
    ~SWsurfaces();
    SWsurfaces(const SWsurfaces &) = delete;
    SWsurfaces &operator=(const SWsurfaces &) = delete;

    // Null for a negative size (no id used up).
    SWsurface *addsurface(int32_t width, int32_t height);
    void deletesurface(SWsurface *surface);
    SWsurface *getsurface(uint32_t id) const;
    SWpixelHooks *getworld() const { return FWorld; }
    size_t getcount() const { return FSurfaces.size(); }

  private:
    std::vector<std::unique_ptr<SWsurface>> FSurfaces;
    uint32_t FNextId = 0;
    SWpixelHooks *FWorld;
};
