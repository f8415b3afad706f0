/*
 * Holds cursors as lists of frames, each frame a colour or monochrome image with a mask and a
 * hotspot, and writes them as nested sub-chunks. Images can be counted, reduced to fewer colours,
 * mapped to a palette and resized. The colour count is cached behind a dirty flag, and a frame's
 * depth follows from it; depth, width and height together tell the frames of one cursor apart.
 * Resizing a frame has a fixed order, because the colour image averages its pixels under the mask
 * at the old size.
 */
#include "cursor.h"

#include "itemlists.h"
#include "world.h"
#include "worldstream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// Straight-line distance in RGB space: colours that differ by 3 in red and 4 in green are 5 apart.
float Distance(CCursorColor a, CCursorColor b)
{
    const float r = float(a.R) - float(b.R);
    const float g = float(a.G) - float(b.G);
    const float bl = float(a.B) - float(b.B);
    return std::sqrt(r * r + g * g + bl * bl);
}

// The nearest of the first n entries; on equal distance the earlier one.
CCursorColor Nearest(CCursorColor color, const CColorCountList &list, uint32_t n)
{
    // With an empty list or n = 0 the loop does not run and the colour comes back unchanged.
    CCursorColor best = color;
    float bestDistance = 0.0f;
    uint32_t i = 0;
    for (CColorCountEntry *entry = list.GetFirstEntry(); entry && i < n; entry = entry->Next(), ++i) {
        const float d = Distance(color, entry->Color);
        // The first entry is taken whatever its distance; after it only a strictly smaller
        // distance wins.
        if (i == 0 || d < bestDistance) {
            best = entry->Color;
            bestDistance = d;
        }
    }
    return best;
}

// Sorts by count, largest first: each position takes every later entry
// with a larger count in turn.
void SortByCount(CColorCountList &list)
{
    // Contents are swapped rather than links, so the entries stay in place and both loop pointers
    // remain valid. Equal counts may change their order: A2, B2, C3 becomes C3, B2, A2. That
    // decides which of two equally common colours falls inside a limit of n.
    for (CColorCountEntry *i = list.GetFirstEntry(); i; i = i->Next())
        for (CColorCountEntry *j = i->Next(); j; j = j->Next())
            if (j->Count > i->Count) {
                std::swap(i->Color, j->Color);
                std::swap(i->Count, j->Count);
            }
}

// The four pattern values of a colour for the two-level reduction.
void PatternOf(CCursorColor color, uint8_t pattern[4])
{
    // Integer division brings a channel down to coarse steps; 128 becomes 4096 / 255 = 16.
    auto level = [](uint8_t v) { return v * 32 / 255; };
    unsigned bits = 0xF;
    const int red = level(color.R), green = level(color.G), blue = level(color.B);
    if (red >= 13 && red <= 31)
        bits &= ~0x2u;
    if (green >= 13 && green <= 31)
        bits &= ~0x4u;
    if (blue >= 9 && blue <= 31)
        bits &= ~0x1u;
    if (blue >= 12 && blue <= 31)
        bits &= ~0x8u;
    // A bit still set gives 0 and a cleared one 255, with bit 3 first. The colour (128, 0, 0)
    // clears only bit 1, which leaves 1101 and the pattern 0, 0, 255, 0; the grey (128, 128, 128)
    // clears all four bits and gives 255 throughout.
    for (int i = 0; i < 4; ++i)
        pattern[i] = (bits >> (3 - i)) & 1u ? 0 : 255;
}

// The smallest of the depths 1, 4, 8 and 24 that can hold this many colours. The limits are
// inclusive: 16 colours need 4 bits, 17 need 8.
int32_t DepthOfCount(uint32_t count)
{
    return count <= 2 ? 1 : count <= 16 ? 4 : count <= 256 ? 8 : 24;
}

} // namespace

// Side length of the square source block that becomes one target pixel. The larger of the two
// ratios is rounded up, so 48 × 32 to 32 × 32 gives 1.5 and a step of 2. The new sizes must be at
// least 1, which the Resize methods check before they call this.
int32_t CursorBlockStep(uint32_t width, uint32_t height, int32_t newWidth, int32_t newHeight)
{
    // One step serves both axes, so the picture keeps its proportions.
    const float scale = std::max(float(width) / float(newWidth), float(height) / float(newHeight));
    // The tiny subtraction stops a ratio that rounding left just above 1 from becoming 2. When the
    // image grows, the ratio is below 1 and the step stays 1.
    return std::max(1, static_cast<int32_t>(std::ceil(scale - 1.1920929e-7f)));
}

// Counting visits every pixel and searches a list for each, so the result is kept until the flag
// is raised again.
uint32_t CCursorImage::GetColorCount()
{
    if (FColorCountDirty) {
        FColorCountDirty = 0;
        FColorCount = CountColors(nullptr);
    }
    return FColorCount;
}

// ---------------------------------------------------------------------------
// Colour image

CRgbCursorImage::CRgbCursorImage(uint32_t width, uint32_t height)
{
    // Pixels are stored as R, G, B bytes, row after row without padding.
    FWidth = width;
    FHeight = height;
    // Cleared, so that pixels nothing writes are black rather than stale.
    FPixels.assign(static_cast<size_t>(width) * height * 3, 0);
}

// Counts into the caller's list, or into a temporary one when only the number is wanted. Entries
// appear in the order in which the colours are first met, row by row. Pass an empty list: entries
// already in it are counted on and included in the result.
uint32_t CRgbCursorImage::CountColors(CColorCountList *list) const
{
    CColorCountList own;
    CColorCountList &counts = list ? *list : own;
    for (int32_t y = 0; y < static_cast<int32_t>(FHeight); ++y)
        for (int32_t x = 0; x < static_cast<int32_t>(FWidth); ++x) {
            const CCursorColor color = GetPixel(x, y);
            CColorCountEntry *entry = counts.GetFirstEntry();
            // A linear search, so the cost grows with pixels times distinct colours.
            while (entry && !(entry->Color == color))
                entry = entry->Next();
            if (entry)
                ++entry->Count;
            else
                counts.Append(new CColorCountEntry(color, 1));
        }
    return static_cast<uint32_t>(counts.GetCount());
}

void CRgbCursorImage::SetPixel(int32_t x, int32_t y, CCursorColor color)
{
    // Writes outside the image are dropped, so callers need not clip.
    if (!InRange(x, y))
        return;
    // Three bytes per pixel: in an image 4 wide, pixel (1, 2) starts at 3 × (2 × 4 + 1) = 27.
    uint8_t *p = FPixels.data() + 3 * (static_cast<size_t>(y) * FWidth + static_cast<size_t>(x));
    p[0] = color.R;
    p[1] = color.G;
    p[2] = color.B;
}

CCursorColor CRgbCursorImage::GetPixel(int32_t x, int32_t y) const
{
    // A position outside the image reads as a default colour, which lets Resize run its blocks
    // past the edge.
    if (!InRange(x, y))
        return {};
    const uint8_t *p = FPixels.data() + 3 * (static_cast<size_t>(y) * FWidth + static_cast<size_t>(x));
    return {p[0], p[1], p[2]};
}

void CRgbCursorImage::RemapToPalette(const CColorCountList *list)
{
    // Without any palette entry the image is left as it is.
    if (!list || !list->GetFirst())
        return;
    for (int32_t y = 0; y < static_cast<int32_t>(FHeight); ++y)
        for (int32_t x = 0; x < static_cast<int32_t>(FWidth); ++x)
            SetPixel(x, y, Nearest(GetPixel(x, y), *list, UINT32_MAX));
}

void CRgbCursorImage::ReduceColors(uint32_t n)
{
    // An image that already has n colours or fewer stays untouched. The count has to be asked
    // before the cache is marked stale below, or it would be worked out again later for nothing.
    if (n == 0 || n >= GetColorCount())
        return;
    MarkColorsDirty();
    // Two colours are a special case: the result is a black and white pattern, not the two most
    // common colours of the image.
    if (n == 2) {
        // Phases run on through the whole image, one per row parity.
        int phase[2] = {2, 0};
        for (int32_t y = 0; y < static_cast<int32_t>(FHeight); ++y)
            for (int32_t x = 0; x < static_cast<int32_t>(FWidth); ++x) {
                uint8_t pattern[4];
                PatternOf(GetPixel(x, y), pattern);
                // Even rows start at phase 2 and odd rows at phase 0, and a phase is not reset at
                // the end of a row. With a width of 6, row 0 moves the even phase from 2 to (2 +
                // 6) % 4 = 0, so row 2 starts at 0.
                int &at = phase[y & 1];
                const uint8_t p = pattern[at];
                at = (at + 1) % 4;
                SetPixel(x, y, {p, p, p});
            }
        return;
    }
    // The counts are complete before the first pixel changes, so the choice of the n most common
    // colours does not depend on the replacements. Those n colours map to themselves, at distance
    // 0.
    CColorCountList counts;
    CountColors(&counts);
    SortByCount(counts);
    for (int32_t y = 0; y < static_cast<int32_t>(FHeight); ++y)
        for (int32_t x = 0; x < static_cast<int32_t>(FWidth); ++x)
            SetPixel(x, y, Nearest(GetPixel(x, y), counts, n));
}

bool CRgbCursorImage::Resize(int32_t width, int32_t height, const CMaskCursorImage *mask)
{
    // A size below 1 has no pixels to average into (and no block size).
    if (width < 1 || height < 1 || FWidth == 0 || FHeight == 0)
        return false;
    // The same size is a success without work, and the cached count stays valid.
    if (static_cast<uint32_t>(width) == FWidth && static_cast<uint32_t>(height) == FHeight)
        return true;
    MarkColorsDirty();
    CRgbCursorImage result(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    // One smaller side is enough to take the averaging path, even if the other side grows.
    // Otherwise the pixels are copied to the top left corner without scaling and the added area
    // stays black.
    if (static_cast<uint32_t>(width) < FWidth || static_cast<uint32_t>(height) < FHeight) {
        const int32_t step = CursorBlockStep(FWidth, FHeight, width, height);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                uint32_t sum[3] = {0, 0, 0};
                uint32_t count = 0;
                for (int32_t sy = y * step; sy < (y + 1) * step; ++sy)
                    for (int32_t sx = x * step; sx < (x + 1) * step; ++sx) {
                        // Pixels set in the mask are left out, so their colour does not bleed into
                        // the visible ones. With reds 10, 20 and 30 and a fourth pixel masked, the
                        // block gives 60 / 3 = 20.
                        if (mask && mask->IsSet(sx, sy))
                            continue;
                        const CCursorColor c = GetPixel(sx, sy);
                        sum[0] += c.R;
                        sum[1] += c.G;
                        sum[2] += c.B;
                        ++count;
                    }
                // A block that is masked throughout has nothing to divide by and keeps the black
                // of the new image.
                if (count)
                    result.SetPixel(x, y,
                                    {static_cast<uint8_t>(sum[0] / count),
                                     static_cast<uint8_t>(sum[1] / count),
                                     static_cast<uint8_t>(sum[2] / count)});
            }
    } else {
        for (int32_t y = 0; y < static_cast<int32_t>(FHeight); ++y)
            for (int32_t x = 0; x < static_cast<int32_t>(FWidth); ++x)
                result.SetPixel(x, y, GetPixel(x, y));
    }
    // Size and pixels must change together, since SetPixel and GetPixel compute their offsets from
    // FWidth.
    FWidth = result.FWidth;
    FHeight = result.FHeight;
    FPixels = std::move(result.FPixels);
    return true;
}

bool CRgbCursorImage::Write(CChunkStream &stream) const
{
    // Width comes first, then height, then the raw bytes without a length; a reader gets it as
    // width × height × 3.
    return WriteSubChunk(stream, ChunkTag("72SC"), [&](CChunkStream &out) {
        out.WriteULong(FWidth);
        out.WriteULong(FHeight);
        for (uint8_t byte : FPixels)
            out.WriteUChar(byte);
    });
}

// Copies size and pixels only; the cached colour count is not carried over.
std::unique_ptr<CCursorImage> CRgbCursorImage::Copy() const
{
    auto copy = std::make_unique<CRgbCursorImage>(FWidth, FHeight);
    copy->FPixels = FPixels;
    return copy;
}

// ---------------------------------------------------------------------------
// Mask image

CMaskCursorImage::CMaskCursorImage(uint32_t width, uint32_t height)
{
    FWidth = width;
    FHeight = height;
    // Rows are rounded up to whole bytes: a width of 10 gives 10 / 8 = 1 plus 1 for the rest, so 2
    // bytes.
    FPadFlag = width % 8 ? 1 : 0;
    FRowBytes = width / 8 + FPadFlag;
    // One byte more than the rows need. Write stores it too, so a 32 × 32 mask takes 4 × 32 + 1 =
    // 129 bytes, and dropping it would change the stored form.
    FPixels.assign(static_cast<size_t>(FRowBytes) * height + 1, 0);
}

bool CMaskCursorImage::IsSet(int32_t x, int32_t y) const
{
    if (!InRange(x, y))
        return false;
    // The highest bit is the leftmost pixel: x = 10 is in byte 1 of its row, shifted down by 7 - 2
    // = 5.
    return (FPixels[static_cast<size_t>(y) * FRowBytes + static_cast<size_t>(x) / 8] >> (7 - x % 8)) & 1u;
}

void CMaskCursorImage::SetPixel(int32_t x, int32_t y, CCursorColor color)
{
    if (!InRange(x, y))
        return;
    uint8_t &byte = FPixels[static_cast<size_t>(y) * FRowBytes + static_cast<size_t>(x) / 8];
    const uint8_t bit = static_cast<uint8_t>(0x80u >> (x % 8));
    // Any colour other than black sets the bit; black clears it.
    byte = color.R || color.G || color.B ? byte | bit : byte & ~bit;
}

CCursorColor CMaskCursorImage::GetPixel(int32_t x, int32_t y) const
{
    // The two states come back as white and black, the inverse of what SetPixel accepts, so one
    // image interface serves both kinds.
    return IsSet(x, y) ? CCursorColor{255, 255, 255} : CCursorColor{};
}

bool CMaskCursorImage::Resize(int32_t width, int32_t height, const CMaskCursorImage *other)
{
    if (width < 1 || height < 1 || FWidth == 0 || FHeight == 0)
        return false;
    if (static_cast<uint32_t>(width) == FWidth && static_cast<uint32_t>(height) == FHeight)
        return true;
    MarkColorsDirty();
    CMaskCursorImage result(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    const CCursorColor white{255, 255, 255};
    // When neither side shrinks, set bits are copied to the top left corner and the added area
    // stays clear.
    if (static_cast<uint32_t>(width) >= FWidth && static_cast<uint32_t>(height) >= FHeight) {
        for (int32_t y = 0; y < static_cast<int32_t>(FHeight); ++y)
            for (int32_t x = 0; x < static_cast<int32_t>(FWidth); ++x)
                if (IsSet(x, y))
                    result.SetPixel(x, y, white);
    } else {
        // Without a second mask the image is tested against itself, which adds no condition.
        const CMaskCursorImage &second = other ? *other : *this;
        const int32_t step = CursorBlockStep(FWidth, FHeight, width, height);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                // A target pixel is set unless its block has an inside pixel that is clear in both
                // masks, so one visible pixel keeps the whole block visible. Blocks wholly outside
                // the source stay set: from 48 × 48 to 32 × 32 the step is 2, the source fills 24
                // × 24 targets, and the rest comes out masked.
                bool set = true;
                for (int32_t sy = y * step; set && sy < (y + 1) * step; ++sy)
                    for (int32_t sx = x * step; set && sx < (x + 1) * step; ++sx)
                        if (InRange(sx, sy) && !IsSet(sx, sy) && !second.IsSet(sx, sy))
                            set = false;
                if (set)
                    result.SetPixel(x, y, white);
            }
    }
    // The row length has to move along with the pixels, or bits would be looked up in the wrong
    // row.
    FWidth = result.FWidth;
    FHeight = result.FHeight;
    FRowBytes = result.FRowBytes;
    FPadFlag = result.FPadFlag;
    FPixels = std::move(result.FPixels);
    return true;
}

bool CMaskCursorImage::Write(CChunkStream &stream) const
{
    return WriteSubChunk(stream, ChunkTag("72SM"), [&](CChunkStream &out) {
        out.WriteULong(FWidth);
        out.WriteULong(FHeight);
        // The packed rows go out as they are in memory, padding bits and the extra byte included.
        for (uint8_t byte : FPixels)
            out.WriteUChar(byte);
    });
}

std::unique_ptr<CCursorImage> CMaskCursorImage::Copy() const
{
    auto copy = std::make_unique<CMaskCursorImage>(FWidth, FHeight);
    copy->FPixels = FPixels;
    return copy;
}

// ---------------------------------------------------------------------------
// Frames

CCursorFrame::CCursorFrame(uint32_t width, uint32_t height, uint8_t kind) : FKind(kind)
{
    // Every kind gets a mask. A kind that is neither monochrome nor colour has no colour image,
    // which is why the other methods test FColor.
    FMask = std::make_unique<CMaskCursorImage>(width, height);
    if (kind == ZRUNTIME_CURSOR_MONOCHROME)
        FColor = std::make_unique<CMaskCursorImage>(width, height);
    else if (kind == ZRUNTIME_CURSOR_COLOR)
        FColor = std::make_unique<CRgbCursorImage>(width, height);
}

// The list base is built fresh rather than copied, so the new frame does not start out linked into
// the other frame's list.
CCursorFrame::CCursorFrame(const CCursorFrame &other) : CListItem()
{
    *this = other;
}

// Copies the images themselves, so neither frame sees later changes to the other. The frame's own
// place in a list is not touched.
CCursorFrame &CCursorFrame::operator=(const CCursorFrame &other)
{
    if (this == &other)
        return *this;
    FName = other.FName;
    FKind = other.FKind;
    FHotspotX = other.FHotspotX;
    FHotspotY = other.FHotspotY;
    FColor = other.FColor ? other.FColor->Copy() : nullptr;
    // Copy returns the base type, but a mask's Copy makes a mask, so the downcast holds; release
    // hands the object over to FMask.
    FMask.reset(other.FMask ? static_cast<CMaskCursorImage *>(other.FMask->Copy().release()) : nullptr);
    return *this;
}

// Follows the number of colours rather than the kind, so it can change when pixels do: reducing 20
// colours to 16 takes a frame from 8 to 4.
int32_t CCursorFrame::GetDepth() const
{
    return DepthOfCount(GetColorCount());
}

void CCursorFrame::ReduceColors(uint32_t n)
{
    if (FColor)
        FColor->ReduceColors(n);
}

void CCursorFrame::RemapToPalette(const CColorCountList *list)
{
    if (FColor)
        FColor->RemapToPalette(list);
}

bool CCursorFrame::Resize(int32_t width, int32_t height)
{
    if (!FColor || !FMask || width < 1 || height < 1 || GetWidth() == 0 || GetHeight() == 0)
        return false;
    // Computed from the old size, before either image changes, and equal to the step the images
    // use. A hotspot at (9, 5) with step 2 moves to (4, 2), the pixel its block became; when the
    // frame grows, the step is 1 and it stays.
    const int32_t step = CursorBlockStep(GetWidth(), GetHeight(), width, height);
    FHotspotX /= step;
    FHotspotY /= step;
    // The colour image goes first because it looks up mask pixels at the old size. With the order
    // reversed, it would test a mask that has already shrunk.
    FColor->Resize(width, height, FMask.get());
    FMask->Resize(width, height, FMask.get());
    return true;
}

bool CCursorFrame::Write(CChunkStream &stream) const
{
    // Height is stored before width here, the other way round from the image chunks.
    WriteSubChunk(stream, ChunkTag("72St"), [&](CChunkStream &out) {
        out.WriteULong(GetHeight());
        out.WriteULong(GetWidth());
        out.WriteUChar(FKind);
        out.WriteString(GetName());
    });
    // The image and mask chunks are written even when there is no image; an empty chunk then marks
    // the absence.
    WriteSubChunk(stream, ChunkTag("72SX"), [&](CChunkStream &out) {
        if (FColor)
            FColor->Write(out);
    });
    WriteSubChunk(stream, ChunkTag("72SA"), [&](CChunkStream &out) {
        if (FMask)
            FMask->Write(out);
    });
    WriteSubChunk(stream, ChunkTag("72SH"), [&](CChunkStream &out) {
        out.WriteULong(static_cast<uint32_t>(FHotspotX));
        out.WriteULong(static_cast<uint32_t>(FHotspotY));
    });
    return true;
}

// ---------------------------------------------------------------------------
// Cursors

bool CCursor::IsUniqueFrame(const CCursorFrame *frame, const CCursorFrame *except) const
{
    if (!frame)
        return false;
    // Two frames clash when depth, width and height all agree; name and kind do not count. The
    // frame itself is skipped, and so is the one about to be replaced.
    for (CCursorFrame *f = GetFirstFrame(); f; f = f->Next())
        if (f != except && f != frame && f->GetDepth() == frame->GetDepth() &&
            f->GetWidth() == frame->GetWidth() && f->GetHeight() == frame->GetHeight())
            return false;
    return true;
}

bool CCursor::AddFrame(CCursorFrame *frame)
{
    // A refused frame is not linked, so it stays with the caller.
    if (!frame || Holds(frame) || !IsUniqueFrame(frame, nullptr))
        return false;
    Append(frame);
    return true;
}

bool CCursor::ReplaceFrame(CCursorFrame *old, CCursorFrame *frame)
{
    // The old frame is exempt from the comparison, so a replacement may have the same size and
    // depth as the frame it replaces.
    if (!old || !frame || !Holds(old) || Holds(frame) || !IsUniqueFrame(frame, old))
        return false;
    // The old frame marks the position, so it must still be linked when the new one goes in before
    // it.
    InsertBefore(frame, old);
    Unlink(old);
    return true;
}

CCursorFrame *CCursor::FindBestFrame(int32_t width, int32_t height, int16_t depth) const
{
    // The first frame is the starting candidate, so an empty cursor gives null and any other gives
    // some frame, however poor the match.
    CCursorFrame *best = GetFirstFrame();
    for (CCursorFrame *f = best ? best->Next() : nullptr; f; f = f->Next()) {
        const int32_t dd = std::abs(f->GetDepth() - depth), bd = std::abs(best->GetDepth() - depth);
        // Widened to 64 bits so that subtracting from an unsigned size cannot wrap around.
        const int64_t dw = std::llabs(int64_t(f->GetWidth()) - width);
        const int64_t bw = std::llabs(int64_t(best->GetWidth()) - width);
        const int64_t dh = std::llabs(int64_t(f->GetHeight()) - height);
        const int64_t bh = std::llabs(int64_t(best->GetHeight()) - height);
        // Depth decides first. At equal depth a frame has to be closer in both width and height to
        // win, and in a tie the earlier frame stays.
        if (dd < bd || (dd == bd && dw < bw && dh < bh))
            best = f;
    }
    return best;
}

bool CCursor::Write(CChunkStream &stream) const
{
    // The name and id come in a chunk of their own, followed by one chunk that wraps all frames,
    // each again in its own.
    WriteSubChunk(stream, ChunkTag("72Sb"), [&](CChunkStream &out) {
        out.WriteString(GetName());
        out.WriteULong(FId);
    });
    WriteSubChunk(stream, ChunkTag("72Ss"), [&](CChunkStream &out) {
        for (CCursorFrame *f = GetFirstFrame(); f; f = f->Next())
            WriteSubChunk(out, ChunkTag("72ST"), [&](CChunkStream &frame) { f->Write(frame); });
    });
    return true;
}

// ---------------------------------------------------------------------------
// The world's list

CCursorList::CCursorList(CWorld *world) : FWorld(static_cast<CWorldHost *>(world)) {}

CWorld *CCursorList::GetWorld() const
{
    // The constructor stores the world as its CWorldHost base, so the cast goes back to the type
    // that was passed in.
    return static_cast<CWorld *>(FWorld.Get());
}

CCursor *CCursorList::AddCursor()
{
    auto *cursor = new CCursor;
    // Numbered from the count before the append: the first cursor is Cursor1, and with two in the
    // list the next is Cursor3.
    cursor->SetName(("Cursor" + std::to_string(GetCount() + 1)).c_str());
    Append(cursor);
    cursor->SetId(NextObjectId());
    return cursor;
}

CCursor *CCursorList::FindById(uint32_t id) const
{
    for (CCursor *c = GetFirstCursor(); c; c = c->GetNextCursor())
        if (c->GetId() == id)
            return c;
    return nullptr;
}

CCursor *CCursorList::FindByName(const char *name) const
{
    // A null name finds nothing, and cursors without a name are passed over. The comparison is
    // case-sensitive and the first match wins.
    for (CCursor *c = GetFirstCursor(); name && c; c = c->GetNextCursor())
        if (c->GetName() && std::strcmp(c->GetName(), name) == 0)
            return c;
    return nullptr;
}

bool CCursorList::Write(CChunkStream &stream) const
{
    // Each cursor gets its own sub-chunk in list order; an empty list writes nothing.
    for (CCursor *c = GetFirstCursor(); c; c = c->GetNextCursor())
        WriteSubChunk(stream, ChunkTag("72SB"), [&](CChunkStream &out) { c->Write(out); });
    return true;
}
