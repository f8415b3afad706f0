#pragma once
// The sprite layer ("LSPR"): a screen-space layer that draws flat textured
// rectangles over the 3D view and tells which one lies under a screen point.
// The sprites are not written to the world file.

#include "checkedpointer.h"
#include "overlay.h"

#include <cstdint>

constexpr uint32_t ZWORLD_TAG_SPRITE_LAYER = ChunkTag("LSPR");

// Header words of a sprite primitive.
constexpr uint32_t ZWORLD_PRIMITIVE_BASE = 0x40001045u;
constexpr uint32_t ZWORLD_PRIMITIVE_TEXTURED = 0x200u;
constexpr uint32_t ZWORLD_PRIMITIVE_BLEND = 0x20000000u;
constexpr uint32_t ZWORLD_PRIMITIVE_ALPHA = 0x80000000u;
// Outcodes of a corner: always 64, plus the sides it lies beyond.
constexpr uint32_t ZWORLD_OUTCODE_SPRITE = 64;

struct CSpriteCorner
{
    float X = 0, Y = 0, Z = 0;
    uint32_t Colour = 0;
    float U = 0, V = 0;
    uint32_t Outcode = 0;
};

// One triangle of a sprite as the render queue takes it: the header words
// (three, or four with an alpha word), then three corners.
struct CSpriteTriangle
{
    uint32_t Words[4] = {0, 0, 0, 0};
    int32_t WordCount = 0;
    TCheckedPtr<CTextureNode, "CSpriteTriangle::Image"> Image;
    CSpriteCorner Corners[3];
};

// What the layer needs of the device that draws it.
class CSpriteDevice
{
  public:
    virtual ~CSpriteDevice() = default;
    virtual int32_t GetWidth() const = 0;
    virtual int32_t GetHeight() const = 0;
    // Queues the triangle, clipped where a corner's outcode asks.
    virtual void ClipAndQueue(const CSpriteTriangle &triangle) = 0;
};

class CSprite
{
  public:
    CSprite() = default;
    virtual ~CSprite() = default;
    CSprite(const CSprite &) = delete;
    CSprite &operator=(const CSprite &) = delete;

    // Shows width × height image pixels from (left, top); nothing without an
    // image of at least one pixel.
    void SetSourceRect(int32_t width, int32_t height, int32_t left, int32_t top);
    void SetSource(float x, float y)
    {
        FPosition[0] = x;
        FPosition[1] = y;
    }
    const float *GetSource() const { return FPosition; }
    void SetXAxis(float x, float y)
    {
        FEdge1[0] = x;
        FEdge1[1] = y;
    }
    const float *GetXAxis() const { return FEdge1; }
    void SetY(float x, float y)
    {
        FEdge2[0] = x;
        FEdge2[1] = y;
    }
    const float *GetYAxis() const { return FEdge2; }
    void SetImage(CTextureNode *image) { FImage = image; }
    CTextureNode *GetWidthSource() const { return FImage; }
    void SetColour(uint32_t colour) { FColour = colour; }
    uint32_t GetHeightSource() const { return FColour; }
    void SetVisible(bool flag) { FVisible = flag ? 1 : 0; }
    bool GetVisible() const { return FVisible != 0; }
    void SetActive(bool flag) { FActive = flag ? 1 : 0; }
    bool GetActive() const { return FActive != 0; }
    CSprite *GetLink() const { return FNext; }
    const float (*GetTexCoords() const)[2] { return FTexCoords; }

    // Links other between this sprite and its next. A sprite is in one
    // layer's list at a time: one a layer lists leaves it first, one already
    // there stays. False, and nothing changed, for a null sprite or this one.
    bool InsertAfter(CSprite *other);
    // Unlinks the sprite and deletes it.
    void Remove();

  private:
    friend class CSpriteLayer;
    bool IsShown() const { return FActive && FImage; }

    float FPosition[2] = {0, 0};
    float FEdge1[2] = {0.1f, 0};
    float FEdge2[2] = {0, 0.1f};
    float FTexCoords[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Cleared when the image is deleted: the sprite then shows nothing.
    TNodeLink<CTextureNode> FImage;
    uint32_t FColour = 0xFFFFFFFFu;
    uint8_t FVisible = 0;
    uint8_t FActive = 0;
    CSprite *FNext = nullptr;
    CSprite *FPrevious = nullptr;
};

class CSpriteLayer;

struct CSpriteHit
{
    TCheckedPtr<CSpriteLayer, "CSpriteHit::Layer"> Layer;
    CSprite *Sprite = nullptr;
    bool Hit = false;
    uint32_t Pixel = 0;
    float U = 0, V = 0;
};

class CSpriteLayer : public COverlayItem
{
  public:
    CSpriteLayer();
    // Removes and deletes every sprite.
    ~CSpriteLayer() override;

    // A new sprite at (x, y), first in the list; with an image it shows the
    // whole image at its pixel size.
    CSprite *AddSprite(float x, float y, CTextureNode *image);
    CSprite *GetFirstSprite() const { return FHead.FNext; }

    // The layer's own operations in the overlay pass: its sprites draw
    // through the target's sprite device, and a hit test (x and y from -1 to
    // 1, y up) answers with the sprite under the point.
    void Draw(CRenderTarget *target) override;
    bool HitTest(CRenderTarget *target, float x, float y, COverlayHit &result) override;
    bool Draw(CSpriteDevice &device);
    bool Pick(CSpriteDevice &device, float x, float y, CSpriteHit &hit);

    void SetPixelUnits(bool flag) { FPixelUnits = flag ? 1 : 0; }
    bool GetPixelUnits() const { return FPixelUnits != 0; }
    void SetExtent(float left, float right, float bottom, float top)
    {
        FLeft = left;
        FRight = right;
        FBottom = bottom;
        FTop = top;
    }

  private:
    void Corners(const CSprite &sprite, float sx, float sy, bool picking, float out[4][2]) const;

    CSprite FHead;
    uint8_t FPixelUnits = 1;
};
