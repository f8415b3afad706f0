/*
 * Draws text, shapes, pixels and whole surfaces into 32-bit bitmaps held in memory. SWsurfaces
 * creates the surfaces; getgraphics on a surface gives contexts that draw through that surface's
 * single memory context. Pens, fonts, alignment and clip are selected into that shared context, so
 * what one SWgraphics selects also holds for the others until replaced; the text colour is set
 * again before drawing. Two row orders meet here: drawing calls count y from the top, scan lines
 * from the bottom, hence the FHeight - 1 - y conversions. Without a bitmap there is no memory
 * context, and drawing returns early.
 */
#include "swsurface.h"

#include "smmemorydc.h"
#include "texturenodes.h"

#include <algorithm>
#include <cstring>

namespace {

using SurfaceLock = std::lock_guard<std::recursive_mutex>;

// Packs the bytes as 0x00BBGGRR, the order the memory context takes: r 0x11, g 0x22, b 0x33 give
// 0x00332211.
uint32_t ColourRef(uint8_t r, uint8_t g, uint8_t b)
{
    return r | (uint32_t(g) << 8) | (uint32_t(b) << 16);
}

// 0x00RRGGBB of a 0x00BBGGRR colour.
uint32_t KeyOf(uint32_t colour)
{
    // Swaps the outer bytes and keeps the middle one: 0x00332211 becomes 0x00112233, which can be
    // compared with FKey.
    return ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

} // namespace

SWsurface::SWsurface(int32_t width, int32_t height, uint32_t id) : FId(id), FWidth(width), FHeight(height)
{
    FBitmap = SMDibSection::Create(width, height, 32);
    // FDc stays null when the bitmap cannot be made, and that is what isvalid and the drawing
    // methods test. The requested size is kept even then.
    if (!FBitmap)
        return;
    FDc = std::make_unique<SMMemoryDC>();
    FDc->SelectBitmap(FBitmap.get());
}

SWsurface::~SWsurface()
{
    SurfaceLock guard(FLock);
    // The contexts go first: their destructors reach back into FDc to free pens and fonts, and
    // take FLock again, which the recursive mutex allows.
    FGraphics.clear();
    if (FDc)
        FDc->SelectBitmap(nullptr);
}

bool SWsurface::isvalid() const
{
    return FDc != nullptr;
}

void SWsurface::BeforePixels()
{
    // A surface built outside a set has no owner, and a set may have no hooks; either way the call
    // is skipped.
    if (FOwner && FOwner->getworld())
        FOwner->getworld()->BeforePixelAccess();
}

void SWsurface::AfterPixels()
{
    if (FOwner && FOwner->getworld())
        FOwner->getworld()->AfterPixelAccess();
}

SWgraphics *SWsurface::getgraphics()
{
    SurfaceLock guard(FLock);
    // Every call makes a further context. The vector holds pointers, so its growth does not move
    // contexts already handed out; a context lives until deletegraphics or the end of the surface.
    FGraphics.push_back(std::make_unique<SWgraphics>(this));
    return FGraphics.back().get();
}

void SWsurface::deletegraphics(SWgraphics *g)
{
    if (!g)
        return;
    SurfaceLock guard(FLock);
    const auto at =
        std::find_if(FGraphics.begin(), FGraphics.end(), [g](const auto &p) { return p.get() == g; });
    if (at != FGraphics.end())
        FGraphics.erase(at);
}

bool SWsurface::resize(int32_t width, int32_t height, bool keepContents)
{
    if (width == FWidth && height == FHeight)
        return true;
    SurfaceLock guard(FLock);
    std::unique_ptr<SMDibSection> bitmap = SMDibSection::Create(width, height, 32);
    if (!bitmap)
        return false;
    // A surface that started without a bitmap gets its memory context here and becomes valid.
    if (!FDc)
        FDc = std::make_unique<SMMemoryDC>();
    // Both rectangles have the old size, so nothing is scaled and the picture keeps its top-left
    // corner. The temporary context lets go of the new bitmap before FDc selects it, so two
    // contexts do not hold it at once.
    if (keepContents && FBitmap) {
        SMMemoryDC target;
        target.SelectBitmap(bitmap.get());
        target.StretchBlt(0, 0, FWidth, FHeight, *FDc, 0, 0, FWidth, FHeight);
        target.SelectBitmap(nullptr);
    }
    // Selecting the new bitmap comes before the move, because the move frees the old one, which
    // must no longer be selected by then.
    FDc->SelectBitmap(bitmap.get());
    FBitmap = std::move(bitmap);
    FWidth = width;
    FHeight = height;
    return true;
}

void SWsurface::acquire(const uint8_t *pixels)
{
    if (!pixels || !FBitmap)
        return;
    SurfaceLock guard(FLock);
    BeforePixels();
    // The old key is dropped first; if no pixel has alpha 0 the surface ends up without one.
    FHasKey = false;
    const size_t rowBytes = size_t(FWidth) * 4;
    std::vector<uint32_t> line(static_cast<size_t>(FWidth));
    for (int32_t y = FHeight - 1; y >= 0; --y) {
        std::memcpy(line.data(), pixels + size_t(FHeight - 1 - y) * rowBytes, rowBytes);
        FBitmap->SetScanLines(y, 1, line.data());
        const uint8_t *row = pixels + size_t(y) * rowBytes;
        for (int32_t x = 0; x < FWidth && !FHasKey; ++x) {
            const uint8_t *p = row + size_t(x) * 4;
            if (p[3] == 0) {
                // Bytes B, G, R become 0x00RRGGBB. Setting FHasKey ends the search, so later
                // transparent pixels do not replace the key.
                FKey = (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
                FHasKey = true;
            }
        }
    }
    AfterPixels();
}

void SWsurface::getpixels(uint8_t *buffer)
{
    getpixels(buffer, FWidth);
}

void SWsurface::getpixels(uint8_t *buffer, int32_t stride)
{
    if (!buffer || !FBitmap || stride < FWidth)
        return;
    SurfaceLock guard(FLock);
    BeforePixels();
    for (int32_t y = FHeight - 1; y >= 0; --y)
        FBitmap->GetScanLines(y, 1,
                              reinterpret_cast<uint32_t *>(buffer + size_t(FHeight - 1 - y) * stride * 4));
    AfterPixels();
}

void SWsurface::putimage(const CTextureNode &image, int32_t x, int32_t y)
{
    const uint8_t *pixels = image.GetPixels();
    // The 64-bit sizes keep x + iw and y + ih from overflowing for positions near the ends of the
    // 32-bit range.
    const int64_t iw = image.GetWidth(), ih = image.GetHeight();
    if (!pixels || !FBitmap || iw == 0 || ih == 0 || x + iw <= 0 || y + ih <= 0 || x >= FWidth ||
        y >= FHeight)
        return;
    SurfaceLock guard(FLock);
    BeforePixels();
    // The picture replaces pixels without looking for a transparent one, so drawsurface copies
    // this surface whole afterwards.
    FHasKey = false;
    // Each visible image row goes into its own row, clipped at both sides.
    const int32_t left = std::max(x, 0);
    const int32_t right = static_cast<int32_t>(std::min<int64_t>(x + iw, FWidth));
    const int32_t top = std::max(y, 0);
    const int32_t bottom = static_cast<int32_t>(std::min<int64_t>(y + ih, FHeight));
    std::vector<uint32_t> line(static_cast<size_t>(FWidth));
    for (int32_t row = top; row < bottom; ++row) {
        const int32_t scan = FHeight - 1 - row;
        // The scan line is read first so that the pixels left and right of the image survive the
        // write back.
        FBitmap->GetScanLines(scan, 1, line.data());
        // Skips the part of the image cut off at the top and left: an image 40 wide at x = -10
        // starts at its column 10 and fills surface columns 0 to 29.
        const uint8_t *from = pixels + (size_t(row - y) * size_t(iw) + size_t(left - x)) * 4;
        std::memcpy(line.data() + left, from, size_t(right - left) * 4);
        FBitmap->SetScanLines(scan, 1, line.data());
    }
    AfterPixels();
}

SWgraphics::SWgraphics(SWsurface *surface) : FSurface(surface)
{
    // In the order top, left, bottom, right, hence the height before the width.
    FTextArea = {0, 0, surface->FHeight, surface->FWidth};
    SMMemoryDC *dc = surface->FDc.get();
    if (!dc)
        return;
    SurfaceLock guard(surface->FLock);
    FPen = dc->CreatePen(SMDC_PS_SOLID, 1, 0);
    dc->SelectObject(FPen);
    dc->SetClipRect(0, 0, surface->FWidth, surface->FHeight);
    FHasClip = true;
}

SWgraphics::~SWgraphics()
{
    SMMemoryDC *dc = FSurface->FDc.get();
    if (!dc)
        return;
    SurfaceLock guard(FSurface->FLock);
    // A selected object must be deselected before it is deleted. The comparison leaves the
    // selection alone when another context of this surface has since selected its own font or pen.
    if (FFont) {
        if (dc->GetCurrentFont() == FFont)
            dc->SelectFont(0);
        dc->DeleteFont(FFont);
    }
    if (dc->GetCurrentPen() == FPen)
        dc->SelectObject(SMDC_STOCK_BLACK_PEN);
    dc->DeleteObject(FPen);
}

uint32_t SWgraphics::Colour() const
{
    return ColourRef(FColour[0], FColour[1], FColour[2]);
}

// Puts this context's colour into the shared memory context, where another SWgraphics may have
// left its own. It takes no lock; the drawing methods here call it with the lock held.
void SWgraphics::begindraw()
{
    if (SMMemoryDC *dc = FSurface->FDc.get())
        dc->SetTextColor(Colour());
}

void SWgraphics::settextarea(const SWrectangle &rect)
{
    FTextArea = rect;
}

void SWgraphics::setalignment(uint8_t flags)
{
    SMMemoryDC *dc = FSurface->FDc.get();
    if (!dc)
        return;
    SurfaceLock guard(FSurface->FLock);
    // When several flags are set, baseline wins over bottom, and top is the default; across,
    // centre wins over left, left over right, and left is the default. Flags 65 (1 + 64) give
    // baseline and right.
    uint32_t align = (flags & SW_ALIGN_BASELINE) ? SMDC_TA_BASELINE
                     : (flags & SW_ALIGN_BOTTOM) ? SMDC_TA_BOTTOM
                                                 : SMDC_TA_TOP;
    if (flags & SW_ALIGN_CENTRE)
        align |= SMDC_TA_CENTER;
    else if (!(flags & SW_ALIGN_LEFT) && (flags & SW_ALIGN_RIGHT))
        align |= SMDC_TA_RIGHT;
    // FAlignment changes only on success, so setfont later restores an alignment the context has
    // accepted.
    if (dc->SetTextAlign(align))
        FAlignment = flags;
}

void SWgraphics::setfont(const char *name, uint8_t flags, int32_t size)
{
    SMMemoryDC *dc = FSurface->FDc.get();
    if (!dc)
        return;
    const std::string face = name ? name : "";
    // FHasFontName keeps the first call from matching the initial empty name and zero values.
    if (FHasFontName && face == FFontName && flags == FFontFlags && size == FFontHeight)
        return;
    SurfaceLock guard(FSurface->FLock);
    FFontName = face;
    FHasFontName = true;
    const uint32_t font =
        dc->CreateFont(-size, (flags & SW_FONT_BOLD) ? SMDC_FW_BOLD : SMDC_FW_NORMAL,
                       (flags & SW_FONT_ITALIC) != 0, (flags & SW_FONT_UNDERLINE) != 0, face);
    if (!font)
        return;
    ++FFontsMade;
    // The new font is selected before the old one is deleted, since a selected font must not be
    // deleted.
    dc->SelectFont(font);
    if (FFont)
        dc->DeleteFont(FFont);
    FFont = font;
    SMTextMetrics metrics;
    dc->GetTextMetrics(metrics);
    // The style comes from the metrics of the font obtained, not from the request; a bold italic
    // font gives 1 + 4 + 2 = 7.
    FFontStyle = 1 | (metrics.Italic ? SW_FONT_ITALIC : 0) |
                 (metrics.Weight == SMDC_FW_BOLD ? SW_FONT_BOLD : 0) |
                 (metrics.Underlined ? SW_FONT_UNDERLINE : 0);
    FFontFlags = flags;
    FFontHeight = static_cast<uint16_t>(metrics.Height);
    dc->SetBkTransparent(true);
    setalignment(FAlignment);
}

void SWgraphics::setcolor(uint8_t r, uint8_t g, uint8_t b)
{
    // The colour is stored even without a memory context. Lines and outlines use it through the
    // pen, text through begindraw, and filled rectangles through their own brush.
    FColour[0] = r;
    FColour[1] = g;
    FColour[2] = b;
    SMMemoryDC *dc = FSurface->FDc.get();
    if (!dc)
        return;
    SurfaceLock guard(FSurface->FLock);
    const uint32_t pen = dc->CreatePen(SMDC_PS_SOLID, 1, Colour());
    dc->SelectObject(pen);
    dc->DeleteObject(FPen);
    FPen = pen;
}

void SWgraphics::drawtext(int32_t x, int32_t y, const char *text)
{
    SMMemoryDC *dc = FSurface->FDc.get();
    if (!dc || !text)
        return;
    SurfaceLock guard(FSurface->FLock);
    begindraw();
    // Positions count from the text area's top-left corner: with left 20 and top 10, (5, 3) draws
    // at (25, 13). The right and bottom sides play no part here.
    dc->TextOut(FTextArea.left + x, FTextArea.top + y, text);
    enddraw();
}

void SWgraphics::drawtext(int32_t x, int32_t y, const char *text, const char *font, uint8_t flags,
                          int32_t size)
{
    // The font stays selected afterwards, so later calls without a font argument use it too.
    setfont(font, flags, size);
    drawtext(x, y, text);
}

int32_t SWgraphics::gettextwidth(const char *text)
{
    SMMemoryDC *dc = FSurface->FDc.get();
    if (!dc || !text)
        return 0;
    SurfaceLock guard(FSurface->FLock);
    return dc->GetTextWidth(text);
}

void SWgraphics::drawpixel(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    SMMemoryDC *dc = FSurface->FDc.get();
    if (!dc)
        return;
    SurfaceLock guard(FSurface->FLock);
    begindraw();
    if (a == 255) {
        dc->SetPixel(x, y, ColourRef(r, g, b));
    } else if (x >= 0 && y >= 0 && x < FSurface->FWidth && y < FSurface->FHeight) {
        // Alpha cannot pass through SetPixel, so the scan line is read, four bytes are changed and
        // the line is written back. The range test above protects the index into line.
        std::vector<uint32_t> line(static_cast<size_t>(FSurface->FWidth));
        FSurface->FBitmap->GetScanLines(y, 1, line.data());
        uint8_t *p = reinterpret_cast<uint8_t *>(&line[size_t(x)]);
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = a;
        FSurface->FBitmap->SetScanLines(y, 1, line.data());
        FSurface->FHasKey = true;
    }
    enddraw();
}

void SWgraphics::getpixel(int32_t x, int32_t y, uint8_t *r, uint8_t *g, uint8_t *b, uint8_t *a)
{
    SMMemoryDC *dc = FSurface->FDc.get();
    if (!dc)
        return;
    SurfaceLock guard(FSurface->FLock);
    // Asking for alpha picks the route: bytes from the bitmap's scan line, or else a colour from
    // the memory context. r, g and b may be null in both.
    if (a) {
        if (x < 0 || y < 0 || x >= FSurface->FWidth || y >= FSurface->FHeight)
            return;
        std::vector<uint32_t> line(static_cast<size_t>(FSurface->FWidth));
        FSurface->FBitmap->GetScanLines(y, 1, line.data());
        const uint8_t *p = reinterpret_cast<const uint8_t *>(&line[size_t(x)]);
        if (r)
            *r = p[0];
        if (g)
            *g = p[1];
        if (b)
            *b = p[2];
        *a = p[3];
        return;
    }
    const uint32_t colour = dc->GetPixel(x, y);
    if (colour == SMDC_CLR_INVALID)
        return;
    if (r)
        *r = colour & 0xFF;
    if (g)
        *g = (colour >> 8) & 0xFF;
    if (b)
        *b = (colour >> 16) & 0xFF;
}

void SWgraphics::getpixels(int32_t firstLine, int32_t lineCount, uint8_t *buffer)
{
    if (!FSurface->FDc || !buffer || lineCount <= 0)
        return;
    SurfaceLock guard(FSurface->FLock);
    const size_t rowBytes = size_t(FSurface->FWidth) * 4;
    for (int32_t n = 0; n < lineCount; ++n)
        FSurface->FBitmap->GetScanLines(firstLine + lineCount - 1 - n, 1,
                                        reinterpret_cast<uint32_t *>(buffer + size_t(n) * rowBytes));
}

void SWgraphics::drawrectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    SMMemoryDC *dc = FSurface->FDc.get();
    if (!dc)
        return;
    SurfaceLock guard(FSurface->FLock);
    begindraw();
    // A null brush leaves the inside untouched, so just the pen's outline is drawn. The old brush
    // is selected again before this one is deleted.
    const uint32_t brush = dc->CreateBrushIndirect(SMDC_BS_NULL, 0, 0);
    const uint32_t old = dc->SelectObject(brush);
    dc->Rectangle(x1, y1, x2, y2);
    dc->SelectObject(old);
    dc->DeleteObject(brush);
    enddraw();
}

void SWgraphics::drawfilledrectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    SMMemoryDC *dc = FSurface->FDc.get();
    if (!dc)
        return;
    SurfaceLock guard(FSurface->FLock);
    begindraw();
    const uint32_t brush = dc->CreateBrushIndirect(SMDC_BS_SOLID, Colour(), 0);
    const uint32_t old = dc->SelectObject(brush);
    dc->Rectangle(x1, y1, x2, y2);
    dc->SelectObject(old);
    dc->DeleteObject(brush);
    enddraw();
}

void SWgraphics::drawline(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    SMMemoryDC *dc = FSurface->FDc.get();
    if (!dc)
        return;
    SurfaceLock guard(FSurface->FLock);
    begindraw();
    dc->MoveToEx(x1, y1);
    dc->LineTo(x2, y2);
    enddraw();
}

void SWgraphics::setclip(int32_t x, int32_t y, int32_t width, int32_t height)
{
    SMMemoryDC *dc = FSurface->FDc.get();
    if (!dc)
        return;
    SurfaceLock guard(FSurface->FLock);
    dc->SetClipRect(x, y, width, height);
    FHasClip = true;
}

void SWgraphics::cliprect(int32_t x, int32_t y, int32_t width, int32_t height)
{
    SMMemoryDC *dc = FSurface->FDc.get();
    if (!dc)
        return;
    SurfaceLock guard(FSurface->FLock);
    // Narrows the present clip, where setclip replaces it. FHasClip is false here only if this
    // context was made before its surface had a bitmap; the rectangle then becomes the first clip.
    if (FHasClip)
        dc->IntersectClipRect(x, y, width, height);
    else
        dc->SetClipRect(x, y, width, height);
    FHasClip = true;
}

void SWgraphics::drawsurface(int32_t x, int32_t y, SWsurface &source)
{
    SMMemoryDC *dc = FSurface->FDc.get();
    if (!dc)
        return;
    // The recursive mutex also allows a surface to be drawn onto itself, when both guards take the
    // same lock.
    SurfaceLock sourceGuard(source.FLock);
    SurfaceLock guard(FSurface->FLock);
    if (!source.FDc)
        return;
    // With a key, pixels are copied one by one and those of the key colour are left out, so the
    // target shows through there. Without one, a block copy of equal size does the work.
    if (source.FHasKey) {
        for (int32_t sy = 0; sy < source.FHeight; ++sy)
            for (int32_t sx = 0; sx < source.FWidth; ++sx) {
                const uint32_t colour = source.FDc->GetPixel(sx, sy);
                if (KeyOf(colour) != source.FKey)
                    dc->SetPixel(x + sx, y + sy, colour);
            }
        return;
    }
    dc->StretchBlt(x, y, source.FWidth, source.FHeight, *source.FDc, 0, 0, source.FWidth, source.FHeight);
}

SWsurfaces::~SWsurfaces()
{
    for (auto &surface : FSurfaces) {
        // Taking the lock once waits until an operation running on another thread has finished.
        surface->lock();
        surface->unlock();
    }
    FSurfaces.clear();
}

SWsurface *SWsurfaces::addsurface(int32_t width, int32_t height)
{
    if (width < 0 || height < 0)
        return nullptr;
    // A surface comes back, and uses up an id, even if its bitmap could not be made; isvalid
    // tells.
    auto surface = std::make_unique<SWsurface>(width, height, FNextId++);
    surface->FOwner = this;
    FSurfaces.push_back(std::move(surface));
    return FSurfaces.back().get();
}

void SWsurfaces::deletesurface(SWsurface *surface)
{
    const auto at = std::find_if(FSurfaces.begin(), FSurfaces.end(),
                                 [surface](const auto &p) { return p.get() == surface; });
    if (at == FSurfaces.end())
        return;
    // Drawing on it ends first.
    surface->lock();
    // Taking ownership out of the list lets erase run without destroying a locked surface. owned
    // frees it at the end of the method, after the unlock.
    std::unique_ptr<SWsurface> owned = std::move(*at);
    FSurfaces.erase(at);
    surface->unlock();
}

SWsurface *SWsurfaces::getsurface(uint32_t id) const
{
    for (const auto &surface : FSurfaces)
        if (surface->FId == id)
            return surface.get();
    return nullptr;
}
