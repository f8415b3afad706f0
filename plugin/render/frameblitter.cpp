// The presentation half of the frame blitter: the dirty-mask bracket of a
// frame, the background fill of the render target and Present.

#include "frameblitter.h"
#include "texturenodes.h"

#include <cstring>
#include <new>

namespace {

// The pitch counts bytes, so the step is taken on a byte pointer; adding it to a uint32_t pointer
// would go four times too far.
uint32_t *RowAt(uint32_t *base, int32_t pitch, int32_t row)
{
    return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(base) +
                                        static_cast<intptr_t>(pitch) * row);
}

// The stored row of screen row r when rows are interleaved (even rows first).
int32_t InterleavedRow(int32_t r, int32_t height)
{
    // For height 5, screen rows 0 to 4 are stored in rows 0, 3, 1, 4, 2; the + 1 gives the even
    // rows the extra row of an odd height.
    return (r & 1) ? r / 2 + (height + 1) / 2 : r / 2;
}

} // namespace

bool CFrameBlitter::Invalidate()
{
    FInvalidate = 1;
    return true;
}

void CFrameBlitter::LinkedNodeGone(CNodeLink &)
{
    SetBackground(FBackground);
}

// An image takes precedence over the colour, and no background at all means a fill with 0, black.
// The whole picture is marked for redrawing, since the dirty masks know nothing of a new
// background.
bool CFrameBlitter::SetBackground(CBackgroundNode *background)
{
    FBackground = background;
    CTextureNode *image = background ? background->GetImage() : nullptr;
    if (image) {
        FBackgroundImage = image;
        FFill = &CFrameBlitter::FillImage;
    } else {
        FBackgroundImage = nullptr;
        FBackgroundColour = background ? background->GetColour() : 0;
        FFill = &CFrameBlitter::FillColour;
    }
    Invalidate();
    return true;
}

// Opens the frame's masks once; further calls do nothing until EndDirty, so Present can call this
// whether or not the owner already has. A pending Invalidate becomes an all-ones force mask here.
void CFrameBlitter::BeginDirty()
{
    if (FDirtyOpen)
        return;
    if (FInvalidate) {
        FInvalidate = 0;
        FForceMask = 0xFFFFFFFFu;
    }
    FDirtyOpen = 1;
    if (!FFrame.mask)
        return;
    uint32_t force = FForceMask;
    FForceMask = 0;
    if (FFrame.targetMask)
        for (int32_t i = 0; i < FFrame.targetHeight; ++i)
            FFrame.targetMask[i] |= force;
    for (int32_t i = 0; i < FFrame.height; ++i) {
        uint32_t mask = FFrame.mask[i];
        // Read before the store below replaces it. With mask 0001, previous 0100 and no force, the
        // row redraws 0101 and leaves 0001 for the next frame, so the place something moved away
        // from is redrawn too.
        uint32_t previous = FFrame.prevMask ? FFrame.prevMask[i] : 0;
        if (FFrame.prevMask)
            FFrame.prevMask[i] = mask | force;
        // A block is redrawn when it changed in this frame or the previous one.
        FFrame.mask[i] = mask | previous | force;
    }
}

void CFrameBlitter::EndDirty()
{
    if (!FDirtyOpen)
        return;
    FDirtyOpen = 0;
    if (!FFrame.mask)
        return;
    // Only a separate supersampled target has its own masks rotated here. The frame's previous
    // mask was already saved by BeginDirty, so its current mask can simply be zeroed.
    if (FFrame.targetWidth != FFrame.width && FFrame.targetMask) {
        for (int32_t i = 0; i < FFrame.targetHeight; ++i) {
            if (FFrame.targetPrevMask)
                FFrame.targetPrevMask[i] = FFrame.targetMask[i];
            FFrame.targetMask[i] = 0;
        }
    }
    std::memset(FFrame.mask, 0, static_cast<size_t>(FFrame.height) * 4);
}

void CFrameBlitter::FillColour(int32_t x, int32_t width, int32_t, uint32_t mask, uint32_t *rowPtr)
{
    uint32_t colour = FBackgroundColour;
    // Run positions count from x, where rowPtr already points; the blocks are the target's, which
    // may differ in size from the frame's.
    WalkMask(x, width, mask, FFrame.targetBlockShift, [&](int32_t pos, int32_t count) {
        for (int32_t i = 0; i < count; ++i)
            rowPtr[pos + i] = colour;
    });
}

void CFrameBlitter::FillImage(int32_t x, int32_t width, int32_t row, uint32_t mask, uint32_t *rowPtr)
{
    const uint8_t *pixels = FBackgroundImage ? FBackgroundImage->GetPixels() : nullptr;
    int32_t imageWidth = FBackgroundImage ? static_cast<int32_t>(FBackgroundImage->GetWidth()) : 0;
    int32_t imageHeight = FBackgroundImage ? static_cast<int32_t>(FBackgroundImage->GetHeight()) : 0;
    // Without a complete image or a column map there is nothing to sample.
    if (!pixels || imageWidth <= 0 || imageHeight <= 0 || FColumnMapLength < x + width) {
        FillColour(x, width, row, mask, rowPtr);
        return;
    }
    // With doubled rows, both rows of a pair sample the same image row. Stretching a 64-row image
    // over 512 target rows, row 301 gives y 150, and 150 * 2 / 512 * 64 = 37.5 takes image row 37.
    // Unstretched at scale 1, row 70 wraps to row 6.
    int32_t y = FFrame.scaleY == 2 ? row / 2 : row;
    bool stretch = FBackground && FBackground->GetImageMode() != 0;
    float f = stretch ? static_cast<float>(FFrame.scaleY) / static_cast<float>(FFrame.targetHeight)
                      : 1.0f / static_cast<float>(imageHeight);
    float product = static_cast<float>(y) * f * static_cast<float>(imageHeight);
    int32_t imageRow = static_cast<int32_t>(product) % imageHeight;
    if (imageRow < 0)
        imageRow += imageHeight;
    const uint8_t *source = pixels + static_cast<size_t>(imageRow) * imageWidth * 4;
    const int32_t *columns = FColumnMap.get();
    WalkMask(x, width, mask, FFrame.targetBlockShift, [&](int32_t pos, int32_t count) {
        // The map is indexed by absolute target column, hence the added x, while rowPtr already
        // starts at x.
        for (int32_t i = 0; i < count; ++i)
            std::memcpy(&rowPtr[pos + i], source + static_cast<size_t>(columns[x + pos + i]) * 4, 4);
    });
}

void CFrameBlitter::UpdateColumnMap()
{
    CTextureNode *image = FBackground ? FBackground->GetImage() : nullptr;
    if (!image)
        return;
    int32_t imageWidth = static_cast<int32_t>(image->GetWidth());
    int32_t key = imageWidth * FFrame.scaleX;
    bool changed = FBackground->TakeChanged();
    if (!changed && FColumnMapLength == FFrame.targetWidth && key == FColumnMapKey)
        return;
    FColumnMap.reset();
    // The length stays 0 until the map is complete, so if the allocation fails FillImage finds the
    // map too short and falls back to the plain colour.
    FColumnMapLength = 0;
    FColumnMapKey = key;
    if (FFrame.targetWidth <= 0 || imageWidth <= 0)
        return;
    FColumnMap.reset(new (std::nothrow) int32_t[FFrame.targetWidth]);
    if (!FColumnMap)
        return;
    bool stretch = FBackground->GetImageMode() != 0;
    // The step is per picture pixel, not per target pixel. Stretching a 16-wide image over 8
    // target pixels at scale 2 steps by 0.25 and gives columns 0, 0, 4, 4, 8, 8, 12, 12.
    float f = stretch ? static_cast<float>(FFrame.scaleX) / static_cast<float>(FFrame.targetWidth)
                      : 1.0f / static_cast<float>(imageWidth);
    float t = 0.0f;
    int32_t repeat = FFrame.scaleX == 2 ? 2 : 1;
    for (int32_t i = 0; i < FFrame.targetWidth; i += repeat) {
        int32_t column = static_cast<int32_t>(static_cast<float>(imageWidth) * t) % imageWidth;
        for (int32_t k = 0; k < repeat && i + k < FFrame.targetWidth; ++k)
            FColumnMap[i + k] = column;
        t += f;
    }
    FColumnMapLength = FFrame.targetWidth;
}

void CFrameBlitter::RefreshBackground()
{
    if (!FBackground)
        return;
    UpdateColumnMap();
    CTextureNode *image = FBackground->GetImage();
    uint32_t colour = image ? 0 : FBackground->GetColour();
    RowFill fill = image ? &CFrameBlitter::FillImage : &CFrameBlitter::FillColour;
    // The background node may have gained, lost or recoloured its fill since SetBackground, so its
    // present state is compared with the one last used. An Invalidate from here takes effect at
    // the next BeginDirty that opens the masks.
    bool changed = colour != FBackgroundColour || image != FBackgroundImage || fill != FFill;
    FBackgroundColour = colour;
    FBackgroundImage = image;
    FFill = fill;
    if (changed || FBackground->TakeChanged())
        Invalidate();
}

bool CFrameBlitter::Present(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t clearWhilePresenting)
{
    BeginDirty();
    RefreshBackground();
    UpdateColumnMap();
    FClearWhilePresenting = clearWhilePresenting;
    if (!FConvert || !FDest || !FDestPitch || !FFrame.frame || !FFrame.pitch || width <= 0)
        return false;
    // Never read or write outside the frame, whatever rectangle is asked for.
    if (x < 0) {
        // A rectangle at x = -3 of width 10 becomes x = 0, width 7; the destination shifts with
        // it, as it uses the same x.
        width += x;
        x = 0;
    }
    if (y < 0) {
        height += y;
        y = 0;
    }
    if (x + width > FFrame.width)
        width = FFrame.width - x;
    if (y + height > FFrame.height)
        height = FFrame.height - y;
    if (width <= 0 || height <= 0)
        return false;
    // Used as a shift: with a supersampled target, frame row 5 matches target rows 10 and 11, and
    // pixel 20 starts at 40. The size test below keeps the fill inside the target.
    int32_t d = FFrame.targetWidth != FFrame.width ? 1 : 0;
    bool fillRows = FClearWhilePresenting && FFill && FFrame.target &&
                    FFrame.targetWidth >= FFrame.width << d && FFrame.targetHeight >= FFrame.height << d;
    for (int32_t r = y; r < y + height; ++r) {
        // Masks and pixels are looked up by stored row, while the screen row r sets the
        // destination and the dither phase.
        int32_t fr = FInterleaved ? InterleavedRow(r, FFrame.height) : r;
        uint32_t mask = FFrame.mask ? FFrame.mask[fr] : 0xFFFFFFFFu;
        uint32_t targetMask0 = FFrame.targetMask ? FFrame.targetMask[fr << d] : 0xFFFFFFFFu;
        uint32_t targetMask1 = d && FFrame.targetMask ? FFrame.targetMask[(fr << d) + 1] : 0xFFFFFFFFu;
        const uint32_t *src = RowAt(FFrame.frame, FFrame.pitch, fr) + x;
        uint8_t *dst = FDest + static_cast<intptr_t>(FDestPitch) * r + FBytesPerPixel * x;
        // Conversion must come before the fill: without supersampling the target is the frame
        // itself, and filling first would wipe the picture before it is copied.
        ConvertRow(r, x, width, mask, src, dst);
        if (!fillRows)
            continue;
        uint32_t *targetRow = RowAt(FFrame.target, FFrame.targetPitch, fr << d) + (x << d);
        (this->*FFill)(x << d, width << d, r << d, targetMask0, targetRow);
        if (d) {
            targetRow = RowAt(FFrame.target, FFrame.targetPitch, (fr << d) + 1) + (x << d);
            (this->*FFill)(x << d, width << d, (r << d) + 1, targetMask1, targetRow);
        }
    }
    return false;
}

bool CFrameBlitter::ClearTarget(uint8_t all)
{
    // Present has already filled behind the picture in this mode, so unless everything is to be
    // cleared only the masks need closing.
    if ((FClearWhilePresenting && !all) || !FFill) {
        EndDirty();
        return true;
    }
    if (!FFrame.target || FFrame.targetWidth <= 0 || FFrame.targetHeight <= 0)
        return false;
    UpdateColumnMap();
    uint32_t force = all ? 0xFFFFFFFFu : FForceMask;
    FForceMask = 0;
    for (int32_t r = 0; r < FFrame.targetHeight; ++r) {
        int32_t stored = FInterleaved ? InterleavedRow(r, FFrame.targetHeight) : r;
        uint32_t mask = (FFrame.targetMask ? FFrame.targetMask[stored] : 0xFFFFFFFFu) | force;
        // The image is sampled by screen row r but written to the stored row, so an interleaved
        // target still shows it in order.
        if (mask)
            (this->*FFill)(0, FFrame.targetWidth, r, mask, RowAt(FFrame.target, FFrame.targetPitch, stored));
    }
    // The masks are closed last because the loop above still reads the target's.
    EndDirty();
    return true;
}
