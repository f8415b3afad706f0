#pragma once
// Mouse pointers of a world: small raster images (a 24-bit colour image and
// a 1-bit mask) and cursors made of frames, one frame per size and colour
// depth, each with a colour plane, a mask plane and a hotspot. A world
// writes each cursor as "72SB" (cursor.cpp gives the payload).
//
// Ownership: an image owns its pixels; a frame owns its planes and name; a
// cursor owns its frames and name.

#include "checkedpointer.h"
#include "chunknode.h"
#include "chunkstream.h"
#include "itemlist.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct CCursorColor
{
    uint8_t R = 0;
    uint8_t G = 0;
    uint8_t B = 0;
    bool operator==(const CCursorColor &) const = default;
};

class CColorCountEntry : public CListItem
{
  public:
    CColorCountEntry(CCursorColor color, uint32_t count) : Color(color), Count(count) {}
    CColorCountEntry *Next() const { return static_cast<CColorCountEntry *>(GetNext()); }
    CCursorColor Color;
    uint32_t Count;
};

class CColorCountList : public CItemList
{
  public:
    CColorCountEntry *GetFirstEntry() const { return static_cast<CColorCountEntry *>(GetFirst()); }
};

class CMaskCursorImage;

class CCursorImage
{
  public:
    virtual ~CCursorImage() = default;
    CCursorImage(const CCursorImage &) = delete;
    CCursorImage &operator=(const CCursorImage &) = delete;

    // Distinct colours, row by row, counted into the list when given.
    virtual uint32_t CountColors(CColorCountList *list) const = 0;
    // Out-of-range coordinates are ignored by set and read as black.
    virtual void SetPixel(int32_t x, int32_t y, CCursorColor color) = 0;
    virtual CCursorColor GetPixel(int32_t x, int32_t y) const = 0;
    virtual void RemapToPalette(const CColorCountList *list) = 0;
    virtual void ReduceColors(uint32_t n) = 0;
    // Shrinks by block averages under the mask, or copies into a larger
    // image. A width or height below 1 is refused (false, nothing changed).
    virtual bool Resize(int32_t width, int32_t height, const CMaskCursorImage *mask) = 0;
    virtual bool Write(CChunkStream &stream) const = 0;
    virtual std::unique_ptr<CCursorImage> Copy() const = 0;

    // The cached colour count, counted again after a change of the image.
    uint32_t GetColorCount();
    void MarkColorsDirty() { FColorCountDirty = 1; }
    const std::vector<uint8_t> &GetPixels() const { return FPixels; }
    uint32_t GetWidth() const { return FWidth; }
    uint32_t GetHeight() const { return FHeight; }
    uint32_t GetSize() const { return static_cast<uint32_t>(FPixels.size()); }

  protected:
    CCursorImage() = default;
    bool InRange(int32_t x, int32_t y) const
    {
        return x >= 0 && y >= 0 && static_cast<uint32_t>(x) < FWidth && static_cast<uint32_t>(y) < FHeight;
    }

    std::vector<uint8_t> FPixels;
    uint32_t FWidth = 0;
    uint32_t FHeight = 0;
    uint32_t FColorCount = 0;
    uint8_t FColorCountDirty = 1;
};

// Red, green, blue bytes per pixel; a new image is black.
class CRgbCursorImage : public CCursorImage
{
  public:
    CRgbCursorImage(uint32_t width, uint32_t height);
    uint32_t CountColors(CColorCountList *list) const override;
    void SetPixel(int32_t x, int32_t y, CCursorColor color) override;
    CCursorColor GetPixel(int32_t x, int32_t y) const override;
    void RemapToPalette(const CColorCountList *list) override;
    // Two colours: the two-level pattern; more: the n most frequent.
    void ReduceColors(uint32_t n) override;
    bool Resize(int32_t width, int32_t height, const CMaskCursorImage *mask) override;
    // "72SC": width, height, pixel bytes.
    bool Write(CChunkStream &stream) const override;
    std::unique_ptr<CCursorImage> Copy() const override;
};

// One bit per pixel, most significant first, rows padded to whole bytes and
// one spare byte at the end; a set bit is white.
class CMaskCursorImage : public CCursorImage
{
  public:
    CMaskCursorImage(uint32_t width, uint32_t height);
    uint32_t CountColors(CColorCountList *) const override { return 2; }
    void SetPixel(int32_t x, int32_t y, CCursorColor color) override;
    CCursorColor GetPixel(int32_t x, int32_t y) const override;
    void RemapToPalette(const CColorCountList *) override {}
    void ReduceColors(uint32_t) override {}
    // Shrinking keeps a bit set unless its block holds a pixel clear both
    // here and in the other mask.
    bool Resize(int32_t width, int32_t height, const CMaskCursorImage *other) override;
    // "72SM": width, height, the bytes.
    bool Write(CChunkStream &stream) const override;
    std::unique_ptr<CCursorImage> Copy() const override;

    bool IsSet(int32_t x, int32_t y) const;
    uint32_t GetRowBytes() const { return FRowBytes; }
    uint8_t GetPadFlag() const { return FPadFlag; }

  private:
    uint32_t FRowBytes = 0;
    uint8_t FPadFlag = 0;
};

constexpr uint8_t ZRUNTIME_CURSOR_MONOCHROME = 1;
constexpr uint8_t ZRUNTIME_CURSOR_COLOR = 2;

class CCursorFrame : public CListItem
{
  public:
    CCursorFrame() = default;
    // Planes of the size: a mask colour plane for kind 1, RGB for kind 2.
    CCursorFrame(uint32_t width, uint32_t height, uint8_t kind);
    CCursorFrame(const CCursorFrame &other);
    CCursorFrame &operator=(const CCursorFrame &other);
    CCursorFrame *Next() const { return static_cast<CCursorFrame *>(GetNext()); }

    void SetName(const char *text) { FName = text ? std::optional<std::string>(text) : std::nullopt; }
    const char *GetName() const { return FName ? FName->c_str() : nullptr; }
    uint8_t GetKind() const { return FKind; }
    CCursorImage *GetColorPlane() const { return FColor.get(); }
    CMaskCursorImage *GetMask() const { return FMask.get(); }
    uint32_t GetWidth() const { return FColor ? FColor->GetWidth() : 0; }
    uint32_t GetHeight() const { return FColor ? FColor->GetHeight() : 0; }
    // Bits for the colour plane's colour count: 1, 4, 8 or 24.
    int32_t GetDepth() const;
    uint32_t GetColorCount() const { return FColor ? FColor->GetColorCount() : 0; }
    void SetHotspotX(int32_t x) { FHotspotX = x; }
    void SetHotspotY(int32_t y) { FHotspotY = y; }
    int32_t GetHotspotX() const { return FHotspotX; }
    int32_t GetHotspotY() const { return FHotspotY; }
    void ReduceColors(uint32_t n);
    void RemapToPalette(const CColorCountList *list);
    // Resizes both planes and scales the hotspot down by the block size;
    // false (nothing changed) for a size below 1 or a frame without planes.
    bool Resize(int32_t width, int32_t height);
    // "72St", "72SX", "72SA", "72SH".
    bool Write(CChunkStream &stream) const;

  private:
    std::optional<std::string> FName;
    uint8_t FKind = 0;
    std::unique_ptr<CCursorImage> FColor;
    std::unique_ptr<CMaskCursorImage> FMask;
    int32_t FHotspotX = 0;
    int32_t FHotspotY = 0;
};

class CCursor : public CItemList, public CListItem
{
  public:
    CCursor() = default;
    void SetName(const char *text) { FName = text ? std::optional<std::string>(text) : std::nullopt; }
    const char *GetName() const { return FName ? FName->c_str() : nullptr; }
    uint32_t GetId() const { return FId; }
    void SetId(uint32_t id) { FId = id; }
    CCursorFrame *GetFirstFrame() const { return static_cast<CCursorFrame *>(CItemList::GetFirst()); }
    CCursor *GetNextCursor() const { return static_cast<CCursor *>(CListItem::GetNext()); }
    // Takes the frame unless one of its depth and size is there (false,
    // the frame stays the caller's).
    bool AddFrame(CCursorFrame *frame);
    bool IsUniqueFrame(const CCursorFrame *frame, const CCursorFrame *except) const;
    // The new frame takes the old one's place (the old one is the caller's
    // again) when no other frame has its depth and size.
    bool ReplaceFrame(CCursorFrame *old, CCursorFrame *frame);
    // The frame nearest in depth, then in both width and height.
    CCursorFrame *FindBestFrame(int32_t width, int32_t height, int16_t depth) const;
    // "72Sb" (name, id) and "72Ss" with one "72ST" per frame.
    bool Write(CChunkStream &stream) const;

  private:
    // A list and an item at once.
    const CItemList *AsList() const override { return this; }
    const CListItem *AsItem() const override { return this; }
    std::optional<std::string> FName;
    uint32_t FId = 0;
};

// The block size of a shrink from (width, height) to (newWidth, newHeight).
int32_t CursorBlockStep(uint32_t width, uint32_t height, int32_t newWidth, int32_t newHeight);

class CWorld;
class CWorldHost;

// The world's cursors, each named "Cursor<count + 1>" when added and given
// the next object id.
class CCursorList : public CItemList
{
  public:
    explicit CCursorList(CWorld *world = nullptr);
    CCursor *AddCursor();
    CCursor *GetFirstCursor() const { return static_cast<CCursor *>(GetFirst()); }
    CCursor *FindById(uint32_t id) const;
    // Case-sensitive; null for a null name.
    CCursor *FindByName(const char *name) const;
    // One "72SB" per cursor.
    bool Write(CChunkStream &stream) const;
    // None once the world went (a list the host made may outlive it).
    CWorld *GetWorld() const;

  private:
    TNodeLink<CWorldHost> FWorld;
};
