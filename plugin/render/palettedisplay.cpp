/*
 * Shows rendered frames in a window, either by writing straight to the DirectDraw primary surface
 * or by sending a GDI bitmap in bands. A device is attached first; Resize then creates or restores
 * the primary surface and sizes the device, after which BeginFrame, RenderQueued and Present run
 * for each frame. The device owns the pixel buffers and block masks, and CopyDescription passes
 * their current addresses to the blitter, so it must follow any call that resizes or rearranges
 * them. FGdiMode picks the route and also decides whether 8-bit pixels are colour cube indices or
 * are matched to the system palette.
 */
#include "palettedisplay.h"

#include "displaysystem.h"
#include "softwaredevice.h"

#include <bit>
#include <cstring>

namespace {
constexpr int32_t ZRENDER_BAND_ROWS = 32;
// The clip list buffer holds 1056 bytes: a 32-byte header and 64 rectangles.
constexpr int32_t ZRENDER_CLIP_RECTS = 64;
} // namespace

CPaletteDisplay::CPaletteDisplay() : FAccumulator(std::make_unique<CJitterAccumulator>())
{
    // 4 x 4 ordered dither on 8-bit screens, 2 x 2 on 16-bit ones.
    FBlitter.SetDitherModes(2, 1);
    FBlitter.Invalidate();
    // Entry i is 36 r + 6 g + b with levels 0 to 5 in steps of 51. Entry 100 is r = 2, g = 4, b =
    // 4, that is (102, 204, 204).
    for (int32_t i = 0; i < 216; ++i) {
        FCube[i][0] = static_cast<uint8_t>(51 * (i / 36));
        FCube[i][1] = static_cast<uint8_t>(51 * (i / 6 % 6));
        FCube[i][2] = static_cast<uint8_t>(51 * (i % 6));
        FCube[i][3] = 0;
    }
    UpdatePalette();
    FOwnPalette = SMCreatePalette(FCube, 216);
    // The bitmap's colour table stores blue first, so red and blue change places.
    for (int32_t i = 0; i < 216; ++i) {
        FBitmapInfo.Colours[i][0] = FCube[i][2];
        FBitmapInfo.Colours[i][1] = FCube[i][1];
        FBitmapInfo.Colours[i][2] = FCube[i][0];
        FBitmapInfo.Colours[i][3] = 0;
    }
}

CPaletteDisplay::~CPaletteDisplay()
{
    FAccumulator.reset();
    FDevice.reset();
    if (FOwnPalette)
        SMDeletePalette(FOwnPalette);
    ReleaseDirectDraw(true);
}

// Drops the surface objects and, with all set, DirectDraw itself. Passing false keeps DirectDraw
// so that Resize can make a new primary surface. The pointers are nulled, so a repeated call does
// nothing.
void CPaletteDisplay::ReleaseDirectDraw(bool all)
{
    if (FClipper)
        FClipper->Release();
    if (FPrimary)
        FPrimary->Release();
    FClipper = nullptr;
    FPrimary = nullptr;
    if (all && FDirectDraw) {
        FDirectDraw->Release();
        FDirectDraw = nullptr;
    }
}

// Null when there is no device or it is of another class, so callers must test the result before
// using its buffers.
CSoftwareDevice *CPaletteDisplay::Software() const
{
    return dynamic_cast<CSoftwareDevice *>(FDevice.get());
}

// Takes ownership of the device and destroys the previous one. Only DirectDraw itself is set up
// here; the primary surface waits for Resize.
bool CPaletteDisplay::AttachDevice(CRenderDevice *device)
{
    FDevice.reset(device);
    ReleaseDirectDraw(true);
    const uint8_t before = FGdiMode;
    // GDI is assumed until both DirectDraw calls succeed. Restoring the earlier value, rather than
    // 0, keeps a GDI mode that was already on.
    FGdiMode = 1;
    FDirectDraw = SMCreateDirectDraw();
    if (FDirectDraw && FDirectDraw->Initialize(nullptr) == SMDD_OK &&
        FDirectDraw->SetCooperativeLevel(nullptr, SMDDSCL_NORMAL) == SMDD_OK) {
        FGdiMode = before;
    } else {
        ReleaseDirectDraw(true);
    }
    // A GDI bitmap carries the cube as its colour table, so its pixels must
    // stay cube indices: a match made for a direct surface is dropped.
    if (FGdiMode)
        FBlitter.SetDitherModes(2, 1);
    return true;
}

bool CPaletteDisplay::BeginFrame()
{
    if (!FDevice)
        return false;
    const int32_t k = FAccumulator->GetCount();
    float dx = 0, dy = 0;
    // Past the offset table (the count stops one beyond it) the frame is not shifted.
    if (k > 0)
        FAccumulator->GetOffset(k, &dx, &dy);
    FDevice->SetSubpixelOffset(dx, dy);
    // A false result here calls for Resize, which restores or remakes the primary surface even
    // when the size is unchanged.
    if (!FGdiMode && (!FPrimary || FPrimary->IsLost() != SMDD_OK))
        return false;
    return FDevice->BeginFrame();
}

bool CPaletteDisplay::RenderQueued()
{
    return FDevice ? FDevice->RenderQueued() : false;
}

// Starts from the blitter's present description and replaces only the chosen parts; the target
// fields are refreshed whenever the device is a software one. A width of 320 at scale 2 gives a
// targetWidth of 640.
void CPaletteDisplay::CopyDescription(bool sizes, bool frameHalf)
{
    FrameBlitterFrame f = FBlitter.GetFrame();
    if (sizes) {
        f.width = FWidth;
        f.height = FHeight;
        f.targetWidth = FWidth * FXScale;
        f.targetHeight = FHeight * FYScale;
        f.scaleX = FXScale;
        f.scaleY = FYScale;
    }
    if (CSoftwareDevice *device = Software()) {
        if (frameHalf) {
            f.frame = device->GetFrame();
            f.pitch = device->GetFramePitch();
            f.mask = device->GetFrameMask();
            f.prevMask = device->GetFramePrevMask();
            f.blockShift = device->GetFrameBlockShift();
        }
        f.target = device->GetTarget();
        f.targetPitch = device->GetTargetPitch();
        f.targetMask = device->GetTargetMask();
        f.targetPrevMask = device->GetTargetPrevMask();
        f.targetBlockShift = device->GetTargetBlockShift();
    }
    FBlitter.SetFrame(f);
}

bool CPaletteDisplay::ClearFrame()
{
    // The target pointers are refreshed first, so that the clear works on the buffer the device
    // has now.
    CopyDescription(false, false);
    FBlitter.ClearTarget(0);
    if (FDevice)
        FDevice->Clear(0);
    return true;
}

// The height argument is not used: the region takes the full frame height, and only the width
// narrows the blitter's description.
bool CPaletteDisplay::SetRegion(int32_t x, int32_t y, int32_t width, int32_t, int32_t extra)
{
    FRegion = {x, y, width, FHeight, extra};
    FrameBlitterFrame f = FBlitter.GetFrame();
    f.width = width;
    f.height = FHeight;
    f.targetWidth = width * FXScale;
    f.targetHeight = FHeight * FYScale;
    f.scaleX = FXScale;
    f.scaleY = FYScale;
    FBlitter.SetFrame(f);
    return true;
}

bool CPaletteDisplay::Resize(int32_t width, int32_t height)
{
    // A lost primary surface is restored or given up; a missing one is made
    // (after a change of size too, so that the first frame at the new size
    // is not lost); failing that the display falls back to GDI.
    if (FPrimary && FPrimary->IsLost() != SMDD_OK) {
        // Only a surface reported as lost can be restored. Any other error, or a failed restore,
        // releases it, and the block below then makes a new one in the same call.
        if (FPrimary->IsLost() != SMDDERR_SURFACELOST || FPrimary->Restore() != SMDD_OK)
            ReleaseDirectDraw(false);
    }
    if (!FPrimary && !FGdiMode && FDirectDraw) {
        SMDDSurfaceDesc desc;
        desc.Size = 108;
        // Only the capabilities are given: a primary surface takes its size and pixel format from
        // the screen.
        desc.Flags = SMDDSD_CAPS;
        desc.Caps = SMDDSCAPS_PRIMARYSURFACE;
        if (FDirectDraw->CreateSurface(&desc, &FPrimary) != SMDD_OK)
            FPrimary = nullptr;
        // The tests stop at the first failure, so a missing surface or clipper is not used. Any
        // failure undoes the whole set and switches to GDI.
        if (!FPrimary || FDirectDraw->CreateClipper(0, &FClipper) != SMDD_OK ||
            FPrimary->SetClipper(FClipper) != SMDD_OK || FClipper->SetHWnd(0, FWindow) != SMDD_OK) {
            ReleaseDirectDraw(false);
            FGdiMode = 1;
            FBlitter.SetDitherModes(2, 1);
        }
    }
    if (width == FWidth && height == FHeight)
        return true;
    if (!FDevice)
        return false;
    const bool sized = FDevice->SetSize(width, height);
    // A refused size is recorded as 0 x 0, so asking for the same size again is not mistaken for
    // no change and PresentGdi has nothing to draw.
    FWidth = sized ? width : 0;
    FHeight = sized ? height : 0;
    // Copied after SetSize, because the buffers, pitches and masks may have moved.
    CopyDescription(true, true);
    FBlitter.ClearTarget(1);
    FBlitter.Invalidate();
    return sized;
}

bool CPaletteDisplay::SetScale(int32_t xFactor, int32_t yFactor)
{
    if (!FDevice)
        return false;
    if (xFactor == FXScale && yFactor == FYScale)
        return true;
    FXScale = xFactor;
    FYScale = yFactor;
    if (!FDevice->SetScale(xFactor, yFactor))
        return false;
    // The size is the same but is set again under the new factors, and the description is copied
    // only afterwards.
    const bool sized = FDevice->SetSize(FWidth, FHeight);
    CopyDescription(true, true);
    FBlitter.ClearTarget(1);
    FBlitter.Invalidate();
    return sized;
}

bool CPaletteDisplay::SetInterlaced(int32_t mode)
{
    if (!FDevice)
        return false;
    if (mode == FInterlaceMode)
        return true;
    FInterlaceMode = mode;
    if (!FDevice->SetInterlaced(mode))
        return false;
    const bool sized = FDevice->SetSize(FWidth, FHeight);
    // Only mode 1 interleaves the rows, the same test that BandBox makes when it looks up a row's
    // mask.
    FBlitter.SetInterlaced(mode == 1);
    CopyDescription(false, true);
    FBlitter.ClearTarget(1);
    FBlitter.Invalidate();
    return sized;
}

bool CPaletteDisplay::SetField(int32_t field)
{
    return FDevice ? FDevice->SetField(field) : false;
}

bool CPaletteDisplay::SetAccumulate(uint8_t on)
{
    FAccumulate = on;
    // BeginFrame reads the count even with accumulation off, so a count left over would go on
    // shifting frames.
    if (!on)
        FAccumulator->Restart();
    return true;
}

void CPaletteDisplay::SetForceGdi(uint8_t on)
{
    const bool switchedToGdi = FGdiMode == 0 && on != 0;
    FGdiMode = on;
    if (switchedToGdi)
        FBlitter.SetDitherModes(2, 1); // cube indices again, as above
    else
        UpdatePalette();
}

bool CPaletteDisplay::SetWindow(SMRenderWindow *window)
{
    FWindow = window;
    FSurface = window ? std::make_unique<SMGdiSurface>(window) : nullptr;
    // The primary surface shows in the clipper's window.
    if (FClipper)
        FClipper->SetHWnd(0, window);
    // A palette given for the old window is forgotten; PresentGdi uses the cube palette until
    // RealizePalette is given another.
    FGivenPalette = 0;
    UpdatePalette();
    return window != nullptr;
}

bool CPaletteDisplay::UpdatePalette()
{
    ++FPaletteUpdates;
    // In GDI mode the pixels must stay cube indices, so the call is counted but nothing is
    // matched.
    if (FGdiMode)
        return true;
    uint8_t palette[256][4];
    // A partly filled table is not used: the blitter keeps its earlier match unless all 256
    // entries were read.
    if (SMGetSystemPaletteEntries(0, 256, palette) == 256)
        FBlitter.MatchPalette(palette);
    return true;
}

bool CPaletteDisplay::RealizePalette(SMGdiHandle palette)
{
    SMPaletteHandle chosen = palette ? palette : FOwnPalette;
    // Remembered before the surface is checked, so PresentGdi selects it even if it cannot be
    // realised now. A null argument realises the cube palette but leaves the remembered one in
    // place.
    if (palette)
        FGivenPalette = palette;
    if (!chosen || !FSurface || !FSurface->GetDC())
        return false;
    FSurface->SelectPalette(chosen, true);
    FSurface->RealizePalette();
    FSurface->ReleaseDC();
    return true;
}

bool CPaletteDisplay::Present()
{
    CSoftwareDevice *device = Software();
    // Accumulation runs before the blit, so whatever it does to the frame shows in this same
    // present. It needs the frame buffer of a software device; frames of other devices skip it.
    if (FAccumulate && device) {
        FAccumulator->SetFrame(device->GetFrame(), FWidth, FHeight, device->GetFramePitch());
        FAccumulator->Accumulate();
        FBlitter.Invalidate();
    }
    CopyDescription(false, true);
    return FGdiMode ? PresentGdi() : PresentDirect();
}

bool CPaletteDisplay::PresentDirect()
{
    if (!FPrimary || !FWindow)
        return false;
    int32_t w = 0, h = 0;
    FWindow->GetClientSize(w, h);
    // The frame is shown pixel for pixel, so nothing is drawn until Resize has brought it to the
    // client size.
    if (w < 1 || h < 1 || w != FWidth || h != FHeight)
        return false;
    // The window's client area is its own coordinate space here: the client
    // rectangle starts at (0, 0).
    const SMDDRect client{0, 0, w, h};
    // The last list is kept for comparison: when the visible parts of the window change, areas
    // just uncovered hold none of the frame, and block masks alone would not get them drawn.
    std::vector<SMDDRect> old = FClipList;
    FClipList.assign(ZRENDER_CLIP_RECTS, SMDDRect{});
    int32_t count = 0;
    if (FClipper->GetClipList(&client, FClipList.data(), ZRENDER_CLIP_RECTS, &count) != SMDD_OK) {
        // An empty list differs from the next one that has rectangles, so that present invalidates
        // the blitter.
        FClipList.clear();
        return false;
    }
    // Cut to the rectangles really filled in; a fully covered window leaves none, and the call
    // succeeds without drawing.
    FClipList.resize(static_cast<size_t>(count));
    if (FClipList != old)
        FBlitter.Invalidate();
    for (const SMDDRect &r : FClipList) {
        SMDDSurfaceDesc desc;
        if (FPrimary->Lock(&r, &desc, SMDDLOCK_WAIT | SMDDLOCK_WRITEONLY) != SMDD_OK)
            return false;
        // The surface must be unlocked on this way out too, or it would stay locked after the
        // return.
        if (!(desc.PixelFormat.Flags & SMDDPF_RGB)) {
            FPrimary->Unlock(nullptr);
            return false;
        }
        // A locked rectangle's pointer is at its own top left corner, so the offset cancels the
        // position: for a rectangle at (100, 50) it is (-100, -50), and frame pixel (100, 50)
        // lands at the pointer.
        FBlitter.SetTarget(static_cast<int32_t>(desc.PixelFormat.BitCount), desc.PixelFormat.RedMask,
                           desc.PixelFormat.GreenMask, desc.PixelFormat.BlueMask, 0,
                           static_cast<uint8_t *>(desc.Surface), desc.Pitch, client.left - r.left,
                           client.top - r.top);
        FBlitter.Present(r.left - client.left, r.top - client.top, r.right - r.left, r.bottom - r.top,
                         FClearWhilePresenting);
        FPrimary->Unlock(nullptr);
    }
    return true;
}

DisplayBandBox CPaletteDisplay::BandBox(int32_t y0, int32_t y1) const
{
    const FrameBlitterFrame &f = FBlitter.GetFrame();
    DisplayBandBox box;
    uint32_t m = 0;
    int32_t top = -1, bottom = -1;
    for (int32_t r = y0; r <= y1; ++r) {
        // Interleaved rows: the second field starts where the blitter and
        // the device put it, (height + 1) / 2 rows down.
        const int32_t fr = FInterlaceMode == 1 ? ((r & 1) ? r / 2 + (FHeight + 1) / 2 : r / 2) : r;
        const uint32_t mask = f.mask ? f.mask[fr] : 0xFFFFFFFFu;
        // Blocks drawn last time count towards the columns as well, so that what was erased there
        // is sent. Without a mask every column counts.
        m |= mask | (f.prevMask ? f.prevMask[fr] : 0u);
        if (mask) {
            if (top < 0)
                top = r;
            bottom = r;
        }
    }
    if (!m || top < 0)
        return box;
    const int32_t shift = f.blockShift;
    // Each bit covers 1 << shift pixels: bits 1 and 2 with shift 4 give columns 16 to 47. The last
    // block may reach past the frame, hence the limit below.
    box.x0 = std::countr_zero(m) << shift;
    box.x1 = ((32 - std::countl_zero(m)) << shift) - 1;
    if (box.x1 > FWidth - 1)
        box.x1 = FWidth - 1;
    box.y0 = top;
    box.y1 = bottom;
    return box;
}

bool CPaletteDisplay::PresentGdi()
{
    FBands.clear();
    if (!FSurface || FWidth <= 0 || FHeight <= 0 || !FSurface->GetDC())
        return false;
    const int32_t width = FWidth, height = FHeight;
    const int32_t bits = FSurface->GetDeviceCaps(SMGDI_BITSPIXEL);
    int32_t pitch = 0;
    uint32_t red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF;
    // Bitmap rows must fill whole 4-byte units: a width of 5 gives 8, 12, 16 and 20 bytes at 8,
    // 16, 24 and 32 bits. The 8-bit masks are zero because those pixels are indices, and 16-bit
    // bitmaps are 5-5-5.
    switch (bits) {
    case 8:
        pitch = (width + 3) & ~3;
        red = green = blue = 0;
        break;
    case 16:
        pitch = (2 * width + 3) & ~3;
        red = 0x7C00;
        green = 0x03E0;
        blue = 0x001F;
        break;
    case 24:
        pitch = (3 * (width + 1)) & ~3;
        break;
    case 32:
        pitch = 4 * width;
        break;
    default:
        FSurface->ReleaseDC();
        return false;
    }
    const int32_t size = pitch * height;
    if (size != FDibSize) {
        FDib.assign(static_cast<size_t>(size), 0);
        FDibSize = size;
    }
    FDibPitch = pitch;
    FBitmapInfo.BitCount = static_cast<uint16_t>(bits);
    FBitmapInfo.ColoursUsed = FBitmapInfo.ColoursImportant = bits == 8 ? 216 : 0;
    FBlitter.SetTarget(bits, red, green, blue, 0, FDib.data(), pitch, 0, 0);
    FBlitter.Present(0, 0, width, height, FClearWhilePresenting);
    FBitmapInfo.Width = width;
    // A negative height marks the bitmap as stored from the top row down.
    FBitmapInfo.Height = -height;
    if (bits == 8)
        FSurface->SelectPalette(FGivenPalette ? FGivenPalette : FOwnPalette, true);
    auto send = [&](int32_t y0, int32_t y1) {
        const DisplayBandBox box = BandBox(y0, y1);
        if (box.x1 < box.x0)
            return;
        FBands.push_back(box);
        // Box edges are inclusive, hence the + 1. The source row is counted from the bottom: at
        // height 100, rows 32 to 63 give 36.
        FSurface->SetDIBitsToDevice(box.x0, box.y0, box.x1 - box.x0 + 1, box.y1 - box.y0 + 1, box.x0,
                                    height - box.y1 - 1, 0, height, FDib.data(), &FBitmapInfo,
                                    SMGDI_DIB_RGB_COLORS);
    };
    int32_t y = 0;
    // Stopping short leaves 1 to 32 rows for the last band, never none: height 100 ends with rows
    // 96 to 99, height 64 with 32 to 63.
    for (; y < height - ZRENDER_BAND_ROWS; y += ZRENDER_BAND_ROWS)
        send(y, y + ZRENDER_BAND_ROWS - 1);
    send(y, height - 1);
    FSurface->ReleaseDC();
    return false;
}

// The caller owns the result and must expect null when memory runs out.
CDisplay *NewPaletteDisplay()
{
    return new (std::nothrow) CPaletteDisplay;
}

// A device made here is meant for AttachDevice, which takes it over; until then the caller owns
// it.
CRenderDevice *NewSoftwareDevice()
{
    return new (std::nothrow) CSoftwareDevice;
}
